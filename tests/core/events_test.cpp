/*
 * Checks a recording's event log. position_at and position_at_from interpolate the cursor at a
 * given time. events::to_json, write, parse and read_or_empty move the log to and from its compact
 * JSON. Text laid out exactly as to_json writes it takes a fast reading path, and any other JSON
 * goes through the general parser, so many tests run each text both ways and require the same
 * result, down to the bits of every number. read_or_empty turns every failure into an empty log,
 * while parse reports what was wrong.
 */
#include "core/events.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::TempDir;

// Between samples the place is linear in time: at 1.25, a quarter of the way from 1 to 2, x is
// 0.25 and y is 0.125. Before the first sample and after the last, the nearest sample holds.
TEST(PositionAt, InterpolatesBetweenSamplesAndStandsStillOutside) {
  const std::vector<CursorSample> samples{{1.0, 0.0F, 0.0F}, {2.0, 1.0F, 0.5F}};
  const std::pair<double, Position> cases[] = {
      {1.5, {0.5F, 0.25F}}, {0.2, {0.0F, 0.0F}}, {1.0, {0.0F, 0.0F}},
      {2.0, {1.0F, 0.5F}},  {7.0, {1.0F, 0.5F}}, {1.25, {0.25F, 0.125F}},
  };
  for (const auto& [t, expected] : cases) EXPECT_EQ(events::position_at(samples, t), expected) << "at " << t;
}

// With no samples there is no place at all; with one sample, its place holds at every time.
TEST(PositionAt, EmptyAndSingleSampleLists) {
  EXPECT_EQ(events::position_at({}, 1.0), std::nullopt);
  const std::vector<CursorSample> one{{3.0, 0.3F, 0.7F}};
  for (double t : {-1.0, 0.0, 3.0, 100.0}) EXPECT_EQ(events::position_at(one, t), (Position{0.3F, 0.7F}));
}

// Two samples share t = 1.0, and the one later in the list gives the answer.
TEST(PositionAt, OfTwoSamplesAtTheSameTimeTheLaterWins) {
  const std::vector<CursorSample> samples{{0.0, 0.0F, 0.0F}, {1.0, 0.2F, 0.2F}, {1.0, 0.8F, 0.9F}, {2.0, 1.0F, 1.0F}};
  EXPECT_EQ(events::position_at(samples, 1.0), (Position{0.8F, 0.9F}));
}

// The log interpolates its own cursor samples: at t = 0.5, halfway from x 0.5 to x 0.7, x is 0.6.
TEST(EventLog, CursorAtLooksUpTheLogsOwnSamples) {
  EventLog log;
  EXPECT_EQ(log.cursor_at(0.5), std::nullopt);
  log.cursor = {{0.0, 0.5F, 0.25F}, {1.0, 0.7F, 0.25F}};
  auto position = log.cursor_at(0.5);
  ASSERT_TRUE(position);
  EXPECT_FLOAT_EQ(position->x, 0.6F);
  EXPECT_FLOAT_EQ(position->y, 0.25F);
}

// The log as written by this program is read by a fast path; anything else by the general JSON
// parser. Adding white space after the first brace forces the general path, so both can be compared.
std::string force_general_path(std::string text) { return "{ " + text.substr(1); }

// The members are the cursor samples, then the clicks, then the frame count, which is absent here.
EventLog example_log() {
  return EventLog{{{0.0, 0.5F, 0.25F}, {0.016, 0.52F, 0.25F}}, {{0.016, 0.52F, 0.25F, Button::Left}}, std::nullopt};
}

// Times keep a decimal point even when whole (0.0), and the frames member is written only when a
// count is set.
TEST(EventsFile, WritesTheCompactFormatByteForByte) {
  EXPECT_EQ(events::to_json(example_log()),
            R"({"cursor":[{"t":0.0,"x":0.5,"y":0.25},{"t":0.016,"x":0.52,"y":0.25}],)"
            R"("clicks":[{"t":0.016,"x":0.52,"y":0.25,"button":"Left"}]})");
  EXPECT_EQ(events::to_json(EventLog{}), R"({"cursor":[],"clicks":[]})");
  EventLog counted;
  counted.frames = FrameCount{600, 12};
  EXPECT_EQ(events::to_json(counted), R"({"cursor":[],"clicks":[],"frames":{"total":600,"dropped":12}})");
}

// A place off the display, a third of a second, and a total beyond the signed 32-bit range must
// all come back from the file unchanged.
TEST(EventsFile, RoundTripsThroughTheFile) {
  TempDir dir;
  EventLog log = example_log();
  log.cursor.push_back({1.0 / 3.0, -0.1F, 1.7F});  // off the display: kept as it is
  log.clicks.push_back({2.5, 0.1F, 0.9F, Button::Right});
  log.frames = FrameCount{4'000'000'000U, 3};
  ASSERT_TRUE(events::write(dir / "events.json", log));
  EXPECT_EQ(events::read_or_empty(dir / "events.json"), log);
}

// Each text is wrong in one way: a button other than Left or Right, a sample without y, no clicks
// member, text after the object, more frames dropped than taken, a negative total, and text that
// is not JSON at all.
TEST(EventsFile, AnyUnreadableLogReadsAsEmpty) {
  TempDir dir;
  const char* cases[] = {
      R"({"cursor":[],"clicks":[{"t":1.0,"x":0.5,"y":0.5,"button":"Middle"}]})",
      R"({"cursor":[{"t":0.0,"x":0.5}],"clicks":[]})",
      R"({"cursor":[]})",
      R"({"cursor":[],"clicks":[]} trailing)",
      R"({"cursor":[],"clicks":[],"frames":{"total":5,"dropped":6}})",
      R"({"cursor":[],"clicks":[],"frames":{"total":-5,"dropped":0}})",
      "not json",
  };
  for (const char* text : cases) {
    testing::write_text(dir / "events.json", text);
    EXPECT_EQ(events::read_or_empty(dir / "events.json"), EventLog{}) << text;
  }
  EXPECT_EQ(events::read_or_empty(dir / "missing.json"), EventLog{});
}

// Places from -100 to 100 inclusive are read. Beyond that, the error names the field, the number
// as read and the range, and the first case also expects the line. Each text goes through both
// reading paths.
TEST(EventsFile, APlaceFarOutsideTheScreensIsRefusedNamingItsFieldAndPlace) {
  struct Case {
    const char* text;
    const char* said;  // empty: read
  };
  const Case cases[] = {
      {R"({"cursor":[{"t":0.0,"x":0.5,"y":3.4e38}],"clicks":[]})", R"("y": 3.4e+38 is outside -100 to 100 at line 1)"},
      {R"({"cursor":[],"clicks":[{"t":1.0,"x":-100.5,"y":0.5,"button":"Left"}]})", R"("x": -100.5 is outside -100 to 100)"},
      {R"({"cursor":[{"t":0.0,"x":-100,"y":100}],"clicks":[]})", ""},
      {R"({"cursor":[{"t":0.0,"x":-1.5,"y":2.25}],"clicks":[]})", ""},
  };
  for (const auto& c : cases) {
    for (const std::string& text : {std::string(c.text), force_general_path(c.text)}) {
      auto log = events::parse(text);
      if (*c.said == '\0') {
        EXPECT_TRUE(log) << text;
      } else {
        ASSERT_FALSE(log) << text;
        EXPECT_NE(log.error().text().find(c.said), std::string::npos) << log.error().text();
      }
    }
  }
}

// Members the reader does not know, whether at the top or inside a sample, are skipped without
// error.
TEST(EventsFile, UnknownMembersAreIgnored) {
  auto log = events::parse(R"({"version":2,"cursor":[{"t":0.5,"x":0.1,"y":0.2,"pressure":1}],"clicks":[]})");
  ASSERT_TRUE(log) << log.error().text();
  EXPECT_EQ(log->cursor, (std::vector<CursorSample>{{0.5, 0.1F, 0.2F}}));
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {


// Compares the cursor numbers by their bytes, so 0.0 and -0.0, or two NaNs with different bits,
// count as different where == would not; clicks use ordinary equality.
bool same_bits(const EventLog& a, const EventLog& b) {
  if (a.cursor.size() != b.cursor.size() || a.clicks.size() != b.clicks.size()) return false;
  for (std::size_t i = 0; i < a.cursor.size(); ++i) {
    const auto &p = a.cursor[i], &q = b.cursor[i];
    if (std::memcmp(&p.t, &q.t, sizeof p.t) || std::memcmp(&p.x, &q.x, sizeof p.x) ||
        std::memcmp(&p.y, &q.y, sizeof p.y))
      return false;
  }
  return a.clicks == b.clicks;
}

// Each number form is placed in t and in x of a single sample. Whether one path accepts or rejects
// it, the other must decide the same and produce the same bits. The list mixes plain JSON numbers,
// values past the range of a double or a float, integers beyond what a double holds exactly, and
// forms JSON forbids, such as 01, .5, +1 and nan.
TEST(EventsFile, BothReadingPathsAgreeOnEveryNumberForm) {
  const char* numbers[] = {"0", "-0", "5", "-7", "0.5", "-0.0", "1E5", "2.5e-3", "1e-400", "1e400",
                           "18446744073709551616", "9007199254740993", "123456789012345678901234567890",
                           "4.9e-324", "0.30000000000000004", "3.4028235e38", "3.5e38", "01", ".5", "1.",
                           "+1", "1e", "--1", "nan", "inf", "0x10"};
  for (const char* number : numbers) {
    for (const char* field : {"t", "x"}) {
      std::string sample = std::string(field) == "t"
                               ? fmt::format(R"({{"t":{},"x":0.5,"y":0.25}})", number)
                               : fmt::format(R"({{"t":1.0,"x":{},"y":0.25}})", number);
      std::string text = R"({"cursor":[)" + sample + R"(],"clicks":[]})";
      auto fast = events::parse(text);
      auto general = events::parse(force_general_path(text));
      // ASSERT rather than EXPECT, because comparing values means nothing once only one path has
      // read the text.
      ASSERT_EQ(fast.has_value(), general.has_value()) << text;
      if (fast) {
        EXPECT_TRUE(same_bits(*fast, *general)) << text;
      }
    }
  }
}

// The cases include more dropped than total, a total of 2^32 (one past the largest 32-bit unsigned
// value), a leading zero, a fraction, members in reverse order and a missing member; both paths
// must agree on each.
TEST(EventsFile, BothReadingPathsAgreeOnTheFrameCount) {
  const char* counts[] = {R"({"total":60,"dropped":0})", R"({"total":0,"dropped":0})", R"({"total":60,"dropped":61})",
                          R"({"total":4294967296,"dropped":0})", R"({"total":07,"dropped":0})",
                          R"({"total":6.5,"dropped":0})", R"({"dropped":0,"total":60})", R"({"total":60})"};
  for (const char* count : counts) {
    const std::string text = std::string(R"({"cursor":[],"clicks":[],"frames":)") + count + "}";
    auto fast = events::parse(text);
    auto general = events::parse(force_general_path(text));
    ASSERT_EQ(fast.has_value(), general.has_value()) << text;
    if (fast) {
      EXPECT_EQ(fast->frames, general->frames) << text;
    }
  }
}

// A log without the two flags reads as sharing both. to_json writes each flag only when it is
// false, and a flag that is not a boolean is refused.
TEST(EventsFile, WhatTheDesktopDidNotShareIsKeptAndOlderLogsShareEverything) {
  struct Case {
    const char* text;
    bool pointer_shared, clicks_shared;
  };
  const Case cases[] = {
      {R"({"cursor":[],"clicks":[]})", true, true},
      {R"({"cursor":[],"clicks":[],"clicks_shared":false})", true, false},
      {R"({"cursor":[],"clicks":[],"frames":{"total":60,"dropped":0},"pointer_shared":false,"clicks_shared":false})",
       false, false},
      {R"({"cursor":[],"clicks":[],"pointer_shared":true})", true, true},
  };
  for (const auto& c : cases) {
    for (const auto& text : {std::string(c.text), force_general_path(c.text)}) {
      auto log = events::parse(text);
      ASSERT_TRUE(log) << text;
      EXPECT_EQ(log->pointer_shared, c.pointer_shared) << text;
      EXPECT_EQ(log->clicks_shared, c.clicks_shared) << text;
    }
  }
  EventLog unshared;
  unshared.pointer_shared = false;
  unshared.clicks_shared = false;
  EXPECT_EQ(events::to_json(unshared), R"({"cursor":[],"clicks":[],"pointer_shared":false,"clicks_shared":false})");
  EXPECT_EQ(events::parse(events::to_json(unshared)), unshared);
  EXPECT_FALSE(events::parse(R"({"cursor":[],"clicks":[],"pointer_shared":"no"})"));
}

// The zoom marks are kept after the clicks, only when there are any, and both paths read them.
TEST(EventsFile, ZoomMarksAreKeptAndOlderLogsHaveNone) {
  // A mark's place may lie off the display, as 1.5 and -0.25 do here, while it stays within ±100.
  EventLog log = example_log();
  log.marks = {{1.25, 0.5F, 0.75F}, {3.0, 1.5F, -0.25F}};
  log.frames = FrameCount{600, 0};
  const std::string text = events::to_json(log);
  EXPECT_EQ(text, R"({"cursor":[{"t":0.0,"x":0.5,"y":0.25},{"t":0.016,"x":0.52,"y":0.25}],)"
                  R"("clicks":[{"t":0.016,"x":0.52,"y":0.25,"button":"Left"}],)"
                  R"("marks":[{"t":1.25,"x":0.5,"y":0.75},{"t":3.0,"x":1.5,"y":-0.25}],"frames":{"total":600,"dropped":0}})");
  for (const auto& form : {text, force_general_path(text)}) EXPECT_EQ(events::parse(form), log) << form;
  auto older = events::parse(R"({"cursor":[],"clicks":[]})");
  ASSERT_TRUE(older);
  EXPECT_TRUE(older->marks.empty());
  // A mark at x 500 fails the same range check the cursor samples do.
  EXPECT_FALSE(events::parse(R"({"cursor":[],"clicks":[],"marks":[{"t":1.0,"x":500,"y":0.5}]})"));
}

// The fixed seed keeps the log the same on every run: 5000 samples over ten minutes, with places
// between -0.5 and 1.5, are written by to_json, read both ways, and must come back bit for bit.
TEST(EventsFile, BothReadingPathsAgreeOnALongRandomLog) {
  std::mt19937 random(99);
  std::uniform_real_distribution<double> time(0.0, 600.0);
  std::uniform_real_distribution<float> place(-0.5F, 1.5F);
  EventLog log;
  for (int i = 0; i < 5000; ++i) log.cursor.push_back({time(random), place(random), place(random)});
  for (int i = 0; i < 50; ++i)
    log.clicks.push_back({time(random), place(random), place(random), i % 2 ? Button::Left : Button::Right});
  const std::string text = events::to_json(log);
  auto fast = events::parse(text);
  auto general = events::parse(force_general_path(text));
  ASSERT_TRUE(fast && general);
  EXPECT_TRUE(same_bits(*fast, log));
  EXPECT_TRUE(same_bits(*general, log));
}

// Indentation, reordered members and extra members each take the text off the fast form, and the
// general parser must still read it.
TEST(EventsFile, NonCanonicalButValidTextsStillRead) {
  const char* texts[] = {
      "{\n  \"cursor\": [ {\"y\": 0.25, \"x\": 0.5, \"t\": 0.0} ],\n  \"clicks\": []\n}\n",
      R"({"clicks":[{"button":"Right","t":1.0,"x":0.5,"y":0.5}],"cursor":[]})",
      R"({"cursor":[{"t":0.0,"x":0.5,"y":0.25,"extra":true}],"clicks":[]})",
  };
  for (const char* text : texts) EXPECT_TRUE(events::parse(text)) << text;
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// position_at_from takes an index carried from call to call. Stepping at 30 per second from before
// the first sample to a second past the last, it must match position_at exactly. Every fifth
// sample repeats the previous time, which exercises the later-wins rule on this path as well.
TEST(PositionAtFrom, GivesExactlyWhatAFullSearchGives) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> gap(0.0, 0.02);
  for (std::size_t count : {0U, 1U, 2U, 7U, 3000U}) {
    std::vector<CursorSample> samples;
    double t = 0.5;
    for (std::size_t i = 0; i < count; ++i) {
      if (i % 5 != 0) t += gap(random);  // some samples share a time
      samples.push_back({t, static_cast<float>(i % 13), static_cast<float>(i % 7)});
    }
    // The same index is passed to every call for one list, and the calls come in increasing time.
    std::size_t from = 0;
    for (double time = 0.0; time < t + 1.0; time += 1.0 / 30) {
      ASSERT_EQ(events::position_at_from(samples, time, from), events::position_at(samples, time))
          << count << " samples, at " << time;
    }
  }
}

}  // namespace
}  // namespace tarnwick
