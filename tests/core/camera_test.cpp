/*
 * Checks camera::viewport_at, which turns a list of zooms and a time into the visible part of the
 * frame, as x, y, width and height in 0..1 units. Outside every zoom the view is the whole frame.
 * Inside a zoom the view is 1/scale wide around the focus, eased in at the zoom's start and out at
 * its end, and pushed back inside the frame when it would cross an edge.
 */
#include "core/camera.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

void expect_view(const View& got, const View& expected, const std::string& name) {
  EXPECT_NEAR(got.x, expected.x, 1e-5) << name;
  EXPECT_NEAR(got.y, expected.y, 1e-5) << name;
  EXPECT_NEAR(got.w, expected.w, 1e-5) << name;
  EXPECT_NEAR(got.h, expected.h, 1e-5) << name;
}

// The expected values fit a 0.6 s ease at each end. Halfway through the ease, at 2.3 s, the scale
// is 1.5 and the view 2/3 wide. A focus at (1, 0) would centre a half-wide view at x 0.75, past
// the edge, so the view is moved to start at 0.5 and 0.
TEST(ViewportAt, EasesInOnTheFocusAndBackOut) {
  const std::vector<Zoom> centred{{2, 6, 2.0F, 0.5F, 0.5F}};
  const std::vector<Zoom> corner{{2, 6, 2.0F, 1.0F, 0.0F}};
  const float third = 1.0F / 1.5F;
  struct Case {
    const char* name;
    const std::vector<Zoom>* zooms;
    double t;
    View view;
  };
  const Case cases[] = {
      {"before the zoom", &centred, 1.0, {0, 0, 1, 1}},
      {"exactly at its start", &centred, 2.0, {0, 0, 1, 1}},
      {"half way in", &centred, 2.3, {0.5F - third / 2, 0.5F - third / 2, third, third}},
      {"fully in", &centred, 2.6, {0.25F, 0.25F, 0.5F, 0.5F}},
      {"still fully in", &centred, 5.4, {0.25F, 0.25F, 0.5F, 0.5F}},
      {"half way out", &centred, 5.7, {0.5F - third / 2, 0.5F - third / 2, third, third}},
      {"exactly at its end", &centred, 6.0, {0, 0, 1, 1}},
      {"a focus in the corner is pushed inside", &corner, 4.0, {0.5F, 0.0F, 0.5F, 0.5F}},
  };
  for (const auto& c : cases) expect_view(camera::viewport_at(*c.zooms, c.t), c.view, c.name);
}

TEST(ViewportAt, NoZoomsShowTheWholeFrame) {
  for (double t : {-1.0, 0.0, 3.0, 1e9}) EXPECT_EQ(camera::viewport_at({}, t), View{});
}

// A 0.5 s zoom is too short for a full ease in and out, so it reaches scale 3 only at 2.25 s and
// stays wider than 1/3 on either side of that.
TEST(ViewportAt, AShortZoomReachesFullScaleOnlyAtItsMiddle) {
  const std::vector<Zoom> zooms{{2, 2.5, 3.0F, 0.5F, 0.5F}};
  EXPECT_NEAR(1.0F / camera::viewport_at(zooms, 2.25).w, 3.0F, 1e-5);
  EXPECT_GT(camera::viewport_at(zooms, 2.2).w, 1.0F / 3.0F + 1e-3F);
  EXPECT_GT(camera::viewport_at(zooms, 2.3).w, 1.0F / 3.0F + 1e-3F);
}

TEST(ViewportAt, PicksTheZoomThatHoldsTheTime) {
  const std::vector<Zoom> zooms{{1, 3, 2.0F, 0.5F, 0.5F}, {3, 5, 4.0F, 0.5F, 0.5F}};
  EXPECT_NEAR(camera::viewport_at(zooms, 2.0).w, 0.5F, 1e-6);
  EXPECT_NEAR(camera::viewport_at(zooms, 4.0).w, 0.25F, 1e-6);
}

// A scale below 1 breaks the zoom rules; the view is then meaningless but must stay defined.
TEST(ViewportAt, AScaleBelowOneStaysDefined) {
  // The width is still 1/scale, so a scale of 0.5 gives a view twice the frame's width.
  const std::vector<Zoom> zooms{{0, 4, 0.5F, 0.2F, 0.2F}};
  View view = camera::viewport_at(zooms, 2.0);
  EXPECT_FLOAT_EQ(view.w, 2.0F);
}

}  // namespace
}  // namespace tarnwick
