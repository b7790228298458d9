/*
 * Checks the zoom functions against worked timelines: auto_zoom turns clicks into zooms, insert
 * fits one zoom into a gap or refuses it, set_bounds moves one zoom's ends, and rebuild remakes
 * the automatic zooms from places() around the user's own zooms. Every timeline is checked against
 * a 20-second recording, so zooms never pass 20.0. In these cases a click zooms from 0.8 s before
 * it to 1.5 s after it, and a zoom is at least 0.3 s long.
 */
#include "core/zoom.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// With these values a click at 3.0 gives a zoom from 2.2 to 4.5 at scale 1.8; the expected bounds
// below follow from that.
const AutoZoomParams kParams{0.8, 1.5, 1.0, 1.8F};

// A left click, by default at the middle of the screen.
Click click_at(double t, float x = 0.5F, float y = 0.5F) { return Click{t, x, y, Button::Left}; }

struct Bounds {
  double start;
  double end;
};

// The size is asserted first, so the loop never indexes past either list; a failed assert returns
// only from this helper.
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
  // A click at 5.0 starts its lead-in at 4.2, before the 4.5 end, and merges; one at 7.0 starts at
  // 6.2 and doesn't. A click at 21.0 would start at 20.2, past the end, so it yields no zoom.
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

// Focus is the mean of the clicks, here (0.1 + 0.4 + 0.7) / 3 = 0.4 and (0.2 + 0.5 + 0.8) / 3 =
// 0.5, and a right click counts as well.
TEST(AutoZoom, MergedZoomFocusesOnTheMeanOfItsClicks) {
  std::vector<Click> clicks{click_at(3.0, 0.1F, 0.2F), click_at(4.0, 0.4F, 0.5F),
                            {5.0, 0.7F, 0.8F, Button::Right}};
  auto zooms = zoom::auto_zoom(clicks, kParams, 20.0);
  ASSERT_EQ(zooms.size(), 1U);
  EXPECT_NEAR(zooms[0].x, 0.4F, 1e-6);
  EXPECT_NEAR(zooms[0].y, 0.5F, 1e-6);
  EXPECT_EQ(zooms[0].scale, 1.8F);
}

// Two zooms, 2 to 4 and 6 to 8, with the gap 4 to 6 between them.
std::vector<Zoom> two_zooms() { return {{2, 4, 2, 0.5F, 0.5F}, {6, 8, 2, 0.5F, 0.5F}}; }

TEST(Insert, FitsAZoomIntoAGapOrRefusesIt) {
  struct Case {
    const char* name;
    Bounds proposed;
    std::optional<std::size_t> index;
    std::vector<Bounds> after;
  };
  // insert returns the new zoom's index, or nullopt and leaves the list alone; 5.8 to 8.3 clips to
  // 5.8 to 6, only 0.2 s, so it is refused, while a start equal to the previous end is accepted.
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
  // 0.2 s is below the minimum and 0.3 s reaches it, even with no neighbours.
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
  // Bounds clamp to the previous end, the next start, 0 and the duration; 8.9 to 8.95 has its end
  // held at the next start 9.0, then its start pulled back to 8.7 to keep 0.3 s.
  const Case cases[] = {
      {"stretched past both neighbours", 1, {1, 10}, {4, 9}},
      {"pushed against the next one", 1, {8.9, 8.95}, {8.7, 9.0}},
      {"the last one stops at the end", 2, {9, 25}, {9, 20}},
      {"the first one stops at zero", 0, {-5, 3}, {0, 3}},
      {"an end before the start keeps the minimum", 1, {5, 4}, {5, 5.3}},
  };
  for (const auto& c : cases) {
    std::vector<Zoom> zooms{{2, 4, 2, 0.1F, 0.2F}, {6, 8, 3, 0.3F, 0.4F}, {9, 12, 2, 0.5F, 0.6F}};
    // A copy, so the scale, the focus and the other zooms can be proved unchanged.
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

// The gap 4.0 to 4.2 is narrower than the 0.3 s minimum; set_bounds then fills it exactly rather
// than overlapping a neighbour.
TEST(SetBounds, ANarrowGapIsFilledExactly) {
  std::vector<Zoom> zooms{{2, 4, 2, 0.5F, 0.5F}, {4.05, 4.15, 2, 0.5F, 0.5F}, {4.2, 6, 2, 0.5F, 0.5F}};
  zoom::set_bounds(zooms, 1, 3.0, 5.0, 20.0);
  EXPECT_EQ(zooms[1].start, 4.0);
  EXPECT_EQ(zooms[1].end, 4.2);
}

// Rebuilding the automatic zooms of a 20-second take with other settings, around the user's zooms.
TEST(Rebuild, RemakesTheAutomaticZoomsAndLeavesTheUsersAlone) {
  struct Span {
    double start;
    double end;
    bool by_hand;
  };
  // A copy of kParams with one change applied.
  auto params = [](auto change) {
    AutoZoomParams changed = kParams;
    change(changed);
    return changed;
  };
  auto same = [](AutoZoomParams&) {};
  struct Case {
    const char* name;
    std::vector<Click> clicks;
    std::vector<CursorSample> marks;
    std::vector<Zoom> before;
    AutoZoomParams params;
    std::vector<Span> after;
  };
  // A hand-made zoom, 2 to 4, with a scale and focus that no automatic zoom uses.
  const Zoom mine{2.0, 4.0, 2.5F, 0.1F, 0.9F, true};
  // Traced: a click at 4.5 would start at 3.7, inside mine, so it starts at 4.0 and ends at 6.0;
  // with at least 3 s between zooms, 6.2 comes 1.7 s after 4.5 and is skipped, while 11.2 is kept.
  const Case cases[] = {
      {"a mark joins the click before it", {click_at(3.0), click_at(10.0)}, {{5.0, 0.5F, 0.5F}}, {}, kParams,
       {{2.2, 6.5, false}, {9.2, 11.5, false}}},
      {"a mark alone zooms as a click does", {}, {{8.0, 0.2F, 0.3F}}, {}, kParams, {{7.2, 9.5, false}}},
      {"the old automatic zooms go", {click_at(3.0)}, {}, {{10, 12, 1.8F, 0.5F, 0.5F, false}}, kParams,
       {{2.2, 4.5, false}}},
      {"starting inside the user's zoom, it starts after it", {click_at(4.5)}, {}, {mine}, kParams,
       {{2.0, 4.0, true}, {4.0, 6.0, false}}},
      {"reaching into the user's zoom, it ends before it", {click_at(1.0)}, {}, {mine}, kParams,
       {{0.2, 2.0, false}, {2.0, 4.0, true}}},
      {"too little left between the user's zooms", {click_at(4.1)}, {},
       {{1.0, 4.0, 2.5F, 0.1F, 0.9F, true}, {4.2, 6.0, 2.5F, 0.1F, 0.9F, true}}, kParams,
       {{1.0, 4.0, true}, {4.2, 6.0, true}}},
      {"a click inside the user's zoom is theirs, and joins no other", {click_at(3.0), click_at(5.5)}, {}, {mine},
       kParams, {{2.0, 4.0, true}, {4.7, 7.0, false}}},
      {"a gap that merges everything", {click_at(3.0), click_at(10.0), click_at(18.0)}, {}, {},
       params([](AutoZoomParams& p) { p.gap_secs = 30; }), {{2.2, 19.5, false}}},
      {"a later lead-in and a shorter hold", {click_at(3.0)}, {}, {},
       params([](AutoZoomParams& p) { p.lead_secs = 0; p.hold_secs = 0.5; }), {{3.0, 3.5, false}}},
      {"fewest seconds between zooms skips the zoom that comes too soon", {click_at(3.0), click_at(7.0), click_at(12.0)},
       {}, {}, params([](AutoZoomParams& p) { p.apart_secs = 3; }), {{2.2, 4.5, false}, {11.2, 13.5, false}}},
      {"no places: only the user's zooms stay", {}, {}, {mine, {10, 12, 1.8F, 0.5F, 0.5F, false}}, kParams,
       {{2.0, 4.0, true}}},
      {"unchanged settings give the zooms of a new take", {click_at(3.0), click_at(7.0)}, {}, {}, params(same),
       {{2.2, 4.5, false}, {6.2, 8.5, false}}},
  };
  for (const auto& c : cases) {
    EventLog log;
    log.clicks = c.clicks;
    log.marks = c.marks;
    std::vector<Zoom> zooms = c.before;
    // places gathers the clicks and marks; rebuild drops the old automatic zooms before it makes
    // new ones.
    zoom::rebuild(zooms, zoom::places(log), c.params, 20.0);
    ASSERT_EQ(zooms.size(), c.after.size()) << c.name;
    for (std::size_t i = 0; i < zooms.size(); ++i) {
      EXPECT_NEAR(zooms[i].start, c.after[i].start, 1e-9) << c.name << ", zoom " << i;
      EXPECT_NEAR(zooms[i].end, c.after[i].end, 1e-9) << c.name << ", zoom " << i;
      EXPECT_EQ(zooms[i].by_hand, c.after[i].by_hand) << c.name << ", zoom " << i;
      // By-hand zooms keep their own scale and focus; automatic ones take the scale from the
      // parameters.
      if (zooms[i].by_hand) {
        EXPECT_EQ(zooms[i].scale, 2.5F) << c.name;
        EXPECT_EQ(zooms[i].x, 0.1F) << c.name;
      } else {
        EXPECT_EQ(zooms[i].scale, c.params.scale) << c.name;
      }
    }
  }
}

TEST(Rebuild, TheDepthIsEveryAutomaticZoomsAndTheMarkIsItsFocus) {
  EventLog log;
  log.marks = {{8.0, 0.2F, 0.3F}};
  for (const float depth : {1.1F, 4.0F}) {
    std::vector<Zoom> zooms;
    // Only scale is set and the other fields keep their defaults; the lone mark still gives one
    // zoom, focused on the mark's point.
    zoom::rebuild(zooms, zoom::places(log), AutoZoomParams{.scale = depth}, 20.0);
    ASSERT_EQ(zooms.size(), 1U);
    EXPECT_EQ(zooms[0].scale, depth);
    EXPECT_EQ(zooms[0].x, 0.2F);
    EXPECT_EQ(zooms[0].y, 0.3F);
  }
}

}  // namespace
}  // namespace tarnwick
