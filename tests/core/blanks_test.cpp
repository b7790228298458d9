/*
 * Checks pause detection on loudness levels. detect turns runs of quiet windows that last at least
 * the minimum pause into cuts, each shrunk by a margin on any side that has sound next to it.
 * redetect carries keep choices from earlier cuts over to new ones. Timeline turns the cuts into
 * the spans that play and the skips between them. The loudness file is written compactly and read
 * back whole or not at all. Every expected time follows from 0.05 s windows and the default
 * threshold (-45 dB), minimum pause (1 s) and margin (0.25 s).
 */
#include "core/blanks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

// These sit on either side of the default threshold: -20 dB counts as sound and -60 dB as silence.
constexpr float kLoud = -20.0F;
constexpr float kQuiet = -60.0F;

// `count` levels of 0.05 s, quiet from `first` up to, not including, `end`.
Loudness levels(std::size_t count, std::size_t first, std::size_t end) {
  // Window i covers i * 0.05 s to (i + 1) * 0.05 s, so levels(200, 40, 70) is quiet from 2.0 s to
  // 3.5 s of a 10 s sound, and first == end gives all loud levels.
  Loudness loudness{std::vector<float>(count, kLoud), 0.05};
  for (std::size_t i = first; i < end; ++i) loudness.db[i] = kQuiet;
  return loudness;
}

// Every cut that detect returns has keep set to false, so only start and end are compared against
// the expected cuts.
struct DetectCase {
  const char* name;
  Loudness loudness;
  BlankParams params;
  std::vector<Cut> expected;
};

// Quiet from 2.0 to 3.5 s loses 0.25 s at each end, giving 2.25 to 3.25. At the start there is no
// sound before the pause to keep, so 0 to 1.5 becomes 0 to 1.25. A pause reaching the last level
// runs to the video's 10 s, even when the levels stop at 9 s. Twenty windows (1.0 s) are just
// enough and nineteen are not. With a 0.3 s minimum, a 0.5 s pause qualifies, but its two margins
// leave nothing to cut.
TEST(Detect, FindsPausesWithMarginsExceptAtTheEdges) {
  const BlankParams defaults;
  BlankParams short_pause = defaults;
  short_pause.min_pause_secs = 0.3;
  const DetectCase cases[] = {
      {"a pause in the middle", levels(200, 40, 70), defaults, {{2.25, 3.25, false}}},
      {"a pause at the start has no margin there", levels(200, 0, 30), defaults, {{0.0, 1.25, false}}},
      {"a pause to the end of the sound runs to the end", levels(200, 150, 200), defaults, {{7.75, 10.0, false}}},
      {"even when the sound is shorter than the video", levels(180, 150, 180), defaults, {{7.75, 10.0, false}}},
      {"exactly the minimum", levels(200, 40, 60), defaults, {{2.25, 2.75, false}}},
      {"one window short of the minimum", levels(200, 40, 59), defaults, {}},
      {"margins swallow the whole pause", levels(200, 40, 50), short_pause, {}},
      {"no levels", Loudness{{}, 0.05}, defaults, {}},
      {"no window", Loudness{{kQuiet, kQuiet}, 0.0}, defaults, {}},
  };
  for (const auto& c : cases) {
    // The third argument is the video's length; a pause that lasts to the end of the levels is
    // stretched to it.
    auto cuts = blanks::detect(c.loudness, c.params, 10.0);
    ASSERT_EQ(cuts.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      EXPECT_NEAR(cuts[i].start, c.expected[i].start, 1e-9) << c.name;
      EXPECT_NEAR(cuts[i].end, c.expected[i].end, 1e-9) << c.name;
      EXPECT_FALSE(cuts[i].keep) << c.name;
    }
  }
}

// A single -45 dB level splits the quiet run 40..70 into 0.75 s and 0.7 s, both under the 1 s
// minimum, so nothing is cut; a NaN level splits it the same way.
TEST(Detect, ALevelAtTheThresholdOrNotANumberIsLoud) {
  auto loudness = levels(200, 40, 70);
  loudness.db[55] = -45.0F;
  EXPECT_TRUE(blanks::detect(loudness, BlankParams{}, 10.0).empty());
  loudness.db[55] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(blanks::detect(loudness, BlankParams{}, 10.0).empty());
}

// Quiet from 0.5 to 2.0 s and from 5.0 to 6.5 s gives cuts starting at 0.75 and 5.25, in time
// order.
TEST(Detect, SeveralPausesComeOutInOrder) {
  auto loudness = levels(200, 10, 40);
  for (std::size_t i = 100; i < 130; ++i) loudness.db[i] = kQuiet;
  auto cuts = blanks::detect(loudness, BlankParams{}, 10.0);
  ASSERT_EQ(cuts.size(), 2U);
  EXPECT_NEAR(cuts[0].start, 0.75, 1e-9);
  EXPECT_NEAR(cuts[1].start, 5.25, 1e-9);
}

// Each new cut takes the keep choice of the old cut that holds its middle: the first new cut's
// middle, 2.75, lies in the kept 2.0 to 4.0, so it stays kept.
TEST(Redetect, CarriesKeepChoicesOverByTheMiddleOfEachNewPause) {
  Loudness loudness = levels(200, 0, 0);
  // New pauses (2.5, 3.0) and (3.9, 5.0): 20-window runs with margins of 0.25.
  for (std::size_t i = 45; i < 65; ++i) loudness.db[i] = kQuiet;
  for (std::size_t i = 73; i < 105; ++i) loudness.db[i] = kQuiet;
  const std::vector<Cut> old{{2.0, 4.0, true}, {4.0, 6.0, false}};
  auto cuts = blanks::redetect(old, loudness, BlankParams{}, 10.0);
  ASSERT_EQ(cuts.size(), 2U);
  EXPECT_NEAR(cuts[0].start, 2.5, 1e-9);
  EXPECT_NEAR(cuts[1].end, 5.0, 1e-9);
  EXPECT_TRUE(cuts[0].keep);
  EXPECT_FALSE(cuts[1].keep);  // its middle 4.45 lies outside the kept pause
}

using Spans = std::vector<Span>;

// Timeline works only from cuts that are not kept, clipped to 0..duration, sorted, and merged when
// they overlap or touch. Spans are the gaps between them, duration() is the spans' total length
// and skips() gives the merged cuts. For example, 1 to 2 and 1.5 to 3 become one skip from 1 to 3,
// leaving 0 to 1 and 3 to 10, 8 s in all.
TEST(Timeline, MergesOverlappingCutsAndIgnoresKeptOnes) {
  struct Case {
    const char* name;
    std::vector<Cut> cuts;
    Spans spans;
    double duration;
    Spans skips;
  };
  const Case cases[] = {
      {"no cuts", {}, {{0, 10}}, 10, {}},
      {"overlapping cuts merge", {{1, 2, false}, {1.5, 3, false}}, {{0, 1}, {3, 10}}, 8, {{1, 3}}},
      {"out of order and touching", {{5, 6, false}, {1, 2, false}, {2, 3, false}}, {{0, 1}, {3, 5}, {6, 10}}, 7,
       {{1, 3}, {5, 6}}},
      {"a kept cut changes nothing", {{1, 2, true}}, {{0, 10}}, 10, {}},
      {"everything cut", {{0, 10, false}}, {}, 0, {{0, 10}}},
      {"cuts outside the recording are clipped", {{-3, 1, false}, {9, 14, false}, {12, 13, false}}, {{1, 9}}, 8,
       {{0, 1}, {9, 10}}},
  };
  for (const auto& c : cases) {
    Timeline timeline(c.cuts, 10.0);
    EXPECT_EQ(timeline.spans(), c.spans) << c.name;
    EXPECT_DOUBLE_EQ(timeline.duration(), c.duration) << c.name;
    EXPECT_EQ(timeline.skips(10.0), c.skips) << c.name;
  }
}

// Spans are half-open: a span's start shows and its end does not, so 1 and 10 are hidden while 0,
// 3 and 7 show. A time before 0 never shows, and with no spans nothing does.
TEST(Timeline, ShowsSourceTimesInsideTheSpansOnly) {
  Timeline timeline({{1, 3, false}, {6, 7, false}}, 10.0);
  const std::pair<double, bool> cases[] = {{0, true},  {0.99, true}, {1, false}, {2.9, false}, {3, true},
                                           {6.5, false}, {7, true},  {9.99, true}, {10, false}, {-1, false}};
  for (const auto& [t, shown] : cases) EXPECT_EQ(timeline.shows(t), shown) << "at " << t;
  Timeline everything_cut({{0, 10, false}}, 10.0);
  for (double t : {0.0, 5.0, 10.0}) EXPECT_FALSE(everything_cut.shows(t));
}

// Numbers are written in their shortest form with no spaces, so -61.9F prints as -61.9, and the
// file read back compares equal to what was written.
TEST(LoudnessFile, WritesTheCompactFormatAndRoundTrips) {
  Loudness loudness{{-62.5F, -61.9F, -20.25F}, 0.05};
  EXPECT_EQ(blanks::loudness_to_json(loudness), R"({"window":0.05,"db":[-62.5,-61.9,-20.25]})");
  testing::TempDir dir;
  ASSERT_TRUE(blanks::write_loudness(dir / "loudness.json", loudness));
  EXPECT_EQ(blanks::read_loudness(dir / "loudness.json").value(), loudness);
}

// A missing window, a missing db, or one element of the wrong type yields no value rather than a
// partial one; a file that does not exist fails as well.
TEST(LoudnessFile, AMissingMemberOrWrongTypeFailsAsAWhole) {
  for (const char* text : {R"({"db":[1.0]})", R"({"window":0.05})", R"({"window":0.05,"db":[1.0,"x"]})"})
    EXPECT_FALSE(blanks::parse_loudness(text)) << text;
  testing::TempDir dir;
  EXPECT_FALSE(blanks::read_loudness(dir / "loudness.json"));
}

}  // namespace
}  // namespace tarnwick
