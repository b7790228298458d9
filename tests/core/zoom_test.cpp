#include "core/zoom.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

const AutoZoomParams kParams{0.8, 1.5, 1.0, 1.8F};

Click click_at(double t, float x = 0.5F, float y = 0.5F) { return Click{t, x, y, Button::Left}; }

struct Bounds {
  double start;
  double end;
};

void expect_bounds(const std::vector<Zoom>& zooms, const std::vector<Bounds>& expected, const char* name) {
  ASSERT_EQ(zooms.size(), expected.size()) << name;
  for (std::size_t i = 0; i < zooms.size(); ++i) {
    EXPECT_NEAR(zooms[i].start, expected[i].start, 1e-9) << name << ", zoom " << i;
    EXPECT_NEAR(zooms[i].end, expected[i].end, 1e-9) << name << ", zoom " << i;
  }
}

TEST(AutoZoom, GroupsNearbyClicksAndBoundsZoomsByTheRecording) {
  struct Case {
    const char* name;
    std::vector<Click> clicks;
    std::vector<Bounds> zooms;
  };
  const Case cases[] = {
      {"clicks within the gap merge", {click_at(3.0), click_at(5.0)}, {{2.2, 6.5}}},
      {"clicks further apart do not", {click_at(3.0), click_at(7.0)}, {{2.2, 4.5}, {6.2, 8.5}}},
      {"a click near the start", {click_at(0.3)}, {{0.0, 1.8}}},
      {"a click near the end", {click_at(19.5)}, {{18.7, 20.0}}},
      {"a click just after the end", {click_at(20.5)}, {{19.7, 20.0}}},
      {"a click at the recording's end yields no zoom", {click_at(21.0)}, {}},
      {"no clicks", {}, {}},
  };
  for (const auto& c : cases) expect_bounds(zoom::auto_zoom(c.clicks, kParams, 20.0), c.zooms, c.name);
}

TEST(AutoZoom, MergedZoomFocusesOnTheMeanOfItsClicks) {
  std::vector<Click> clicks{click_at(3.0, 0.1F, 0.2F), click_at(4.0, 0.4F, 0.5F),
                            {5.0, 0.7F, 0.8F, Button::Right}};
  auto zooms = zoom::auto_zoom(clicks, kParams, 20.0);
  ASSERT_EQ(zooms.size(), 1U);
  EXPECT_NEAR(zooms[0].x, 0.4F, 1e-6);
  EXPECT_NEAR(zooms[0].y, 0.5F, 1e-6);
  EXPECT_EQ(zooms[0].scale, 1.8F);
}

std::vector<Zoom> two_zooms() { return {{2, 4, 2, 0.5F, 0.5F}, {6, 8, 2, 0.5F, 0.5F}}; }

TEST(Insert, FitsAZoomIntoAGapOrRefusesIt) {
  struct Case {
    const char* name;
    Bounds proposed;
    std::optional<std::size_t> index;
    std::vector<Bounds> after;
  };
  const Case cases[] = {
      {"into the gap, clipped to the next start", {4, 6.5}, 1, {{2, 4}, {4, 6}, {6, 8}}},
      {"starting inside a zoom", {3, 5}, std::nullopt, {{2, 4}, {6, 8}}},
      {"too short once clipped", {5.8, 8.3}, std::nullopt, {{2, 4}, {6, 8}}},
      {"before the first", {0, 1}, 0, {{0, 1}, {2, 4}, {6, 8}}},
      {"after the last", {8, 9}, 2, {{2, 4}, {6, 8}, {8, 9}}},
      {"at the same start as a zoom", {2, 3}, std::nullopt, {{2, 4}, {6, 8}}},
  };
  for (const auto& c : cases) {
    auto zooms = two_zooms();
    EXPECT_EQ(zoom::insert(zooms, Zoom{c.proposed.start, c.proposed.end, 1.8F, 0.5F, 0.5F}), c.index) << c.name;
    expect_bounds(zooms, c.after, c.name);
  }
}

TEST(Insert, IntoAnEmptyListNeedsOnlyTheMinimumLength) {
  std::vector<Zoom> zooms;
  EXPECT_EQ(zoom::insert(zooms, Zoom{1.0, 1.2, 1.8F, 0.5F, 0.5F}), std::nullopt);
  EXPECT_EQ(zoom::insert(zooms, Zoom{1.0, 1.3, 1.8F, 0.5F, 0.5F}), 0U);
}

TEST(SetBounds, KeepsAZoomBetweenItsNeighbours) {
  struct Case {
    const char* name;
    std::size_t index;
    Bounds requested;
    Bounds result;
  };
  const Case cases[] = {
      {"stretched past both neighbours", 1, {1, 10}, {4, 9}},
      {"pushed against the next one", 1, {8.9, 8.95}, {8.7, 9.0}},
      {"the last one stops at the end", 2, {9, 25}, {9, 20}},
      {"the first one stops at zero", 0, {-5, 3}, {0, 3}},
      {"an end before the start keeps the minimum", 1, {5, 4}, {5, 5.3}},
  };
  for (const auto& c : cases) {
    std::vector<Zoom> zooms{{2, 4, 2, 0.1F, 0.2F}, {6, 8, 3, 0.3F, 0.4F}, {9, 12, 2, 0.5F, 0.6F}};
    const auto untouched = zooms;
    zoom::set_bounds(zooms, c.index, c.requested.start, c.requested.end, 20.0);
    EXPECT_NEAR(zooms[c.index].start, c.result.start, 1e-9) << c.name;
    EXPECT_NEAR(zooms[c.index].end, c.result.end, 1e-9) << c.name;
    EXPECT_EQ(zooms[c.index].scale, untouched[c.index].scale) << c.name;
    EXPECT_EQ(zooms[c.index].x, untouched[c.index].x) << c.name;
    for (std::size_t i = 0; i < zooms.size(); ++i) {
      if (i != c.index) {
        EXPECT_EQ(zooms[i], untouched[i]) << c.name;
      }
    }
  }
}

TEST(SetBounds, ANarrowGapIsFilledExactly) {
  std::vector<Zoom> zooms{{2, 4, 2, 0.5F, 0.5F}, {4.05, 4.15, 2, 0.5F, 0.5F}, {4.2, 6, 2, 0.5F, 0.5F}};
  zoom::set_bounds(zooms, 1, 3.0, 5.0, 20.0);
  EXPECT_EQ(zooms[1].start, 4.0);
  EXPECT_EQ(zooms[1].end, 4.2);
}

}  // namespace
}  // namespace tarnwick
