/*
 * Checks the project of one take. Project::create builds it from a recording's size, event log and
 * length. project::to_json and parse, through save and load, keep it in an indented JSON file.
 * timeline() combines the trim, the user's cuts and the pause cuts into what plays, and the edits
 * functions add cuts and trims. Reading refuses values no recording can have and names the field.
 * Optional members take their defaults, and members still at their defaults are not written, so a
 * file without them loads and saves back byte for byte.
 */
#include "core/project.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// This is the file a fresh take with one zoom and one pause cut saves: two-space indents, members
// in a fixed order, and no by_hand, auto_zoom, keep, trim or hand_cuts while they hold nothing
// new.
constexpr const char* kExample = R"({
  "duration": 12.5,
  "width": 3024,
  "height": 1964,
  "zooms": [
    {
      "start": 2.2,
      "end": 4.5,
      "scale": 1.8,
      "x": 0.25,
      "y": 0.5
    }
  ],
  "style": {
    "background": {
      "Gradient": [
        "#4f46e5",
        "#db2777"
      ]
    },
    "padding": 0.06,
    "radius": 0.015,
    "shadow": true,
    "aspect": "Source",
    "cursor_scale": 1.5,
    "cursor_smoothing": 0.08
  },
  "blanks": {
    "threshold_db": -45.0,
    "min_pause_secs": 1.0,
    "margin_secs": 0.25
  },
  "cuts": [
    {
      "start": 6.25,
      "end": 8.75
    }
  ]
})";

// Matches kExample: an empty event log gives no zooms, so the one zoom is pushed directly, and
// BlankParams{} is written as -45, 1.0 and 0.25.
Project example_project() {
  Project project = Project::create(3024, 1964, EventLog{}, 12.5);
  project.zooms.push_back(Zoom{2.2, 4.5, 1.8F, 0.25F, 0.5F});
  project.blanks = BlankParams{};
  project.cuts.push_back(Cut{6.25, 8.75, false});
  return project;
}

TEST(ProjectFile, AFreshRecordingIsWrittenByteForByte) {
  EXPECT_EQ(project::to_json(example_project()), kExample);
}

TEST(ProjectFile, TheExampleLoadsBackToTheSameProject) {
  auto loaded = project::parse(kExample);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, example_project());
}

// A new project takes the default style, and blanks and cuts are left out of the file while pause
// cutting is off and there are no cuts.
TEST(ProjectCreate, WithoutClicksThereAreNoZoomsAndNoBlanksOrCuts) {
  Project project = Project::create(1920, 1080, EventLog{}, 10.0);
  EXPECT_TRUE(project.zooms.empty());
  EXPECT_EQ(project.style, Style::defaults());
  const std::string text = project::to_json(project);
  EXPECT_THAT(text, HasSubstr("\"zooms\": [],"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("blanks")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("cuts")));
}

// Both clicks give a zoom at the default scale of 1.8, whichever button made them.
TEST(ProjectCreate, ClicksOfEitherButtonBecomeZooms) {
  EventLog log;
  log.clicks = {{3.0, 0.1F, 0.1F, Button::Right}, {9.0, 0.9F, 0.9F, Button::Left}};
  Project project = Project::create(1920, 1080, log, 20.0);
  ASSERT_EQ(project.zooms.size(), 2U);
  EXPECT_EQ(project.zooms[0].scale, 1.8F);
}

// Values the editor can produce, including 32-bit ones that have no short 64-bit expansion.
TEST(ProjectFile, SaveAndLoadRoundTripEveryField) {
  TempDir dir;
  Project project = example_project();
  project.zooms.push_back(Zoom{5.0, 7.3, 3.7F, 0.123F, 0.987F, true});
  project.auto_zoom = AutoZoomParams{0.3, 2.1, 0.7000000000000001, 2.3F, 4.5};
  project.style.background.fill = Background::Color{"#18181b"};
  project.style.padding = 0.2F;
  project.style.radius = 0.033F;
  project.style.shadow = false;
  project.style.aspect = Aspect::Portrait9x16;
  project.style.cursor_scale = 2.7F;
  project.style.cursor_smoothing = 0.17;
  project.blanks = BlankParams{-37.0F, 0.7000000000000001, 0.25};
  project.cuts = {{0.0, 1.25, true}, {6.25, 8.75, false}};
  project.trim = Trim{0.5, 12.25};
  project.hand_cuts = {{2.0, 3.5}, {9.0, 9.25}};
  for (Aspect aspect : {Aspect::Source, Aspect::Landscape16x9, Aspect::Portrait9x16, Aspect::Square}) {
    project.style.aspect = aspect;
    ASSERT_TRUE(project.save(dir / "project.json"));
    auto loaded = Project::load(dir / "project.json");
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, project);
  }
  // A float is written in its shortest form, 0.2, and not as the longer double it widens to.
  EXPECT_THAT(testing::read_text(dir / "project.json"), HasSubstr("\"padding\": 0.2,"));
}

// Only duration, width, height and zooms are required; everything else falls back to its default.
TEST(ProjectFile, OptionalMembersTakeTheirDefaults) {
  auto loaded = project::parse(R"({"duration": 10, "width": 1920, "height": 1080, "zooms": []})");
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->style, Style::defaults());
  EXPECT_EQ(loaded->auto_zoom, AutoZoomParams{});
  EXPECT_FALSE(loaded->blanks);
  EXPECT_TRUE(loaded->cuts.empty());
  EXPECT_FALSE(loaded->trim);
  EXPECT_TRUE(loaded->hand_cuts.empty());
  EXPECT_EQ(loaded->duration, 10.0);
}

// A take's zooms from before they could be told apart are automatic, and the settings they were
// made with are today's defaults; neither is written while it says nothing new.
TEST(ProjectFile, ZoomsOfOlderFilesAreAutomaticAndTheirSettingsTheDefaults) {
  auto loaded = project::parse(kExample);
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->zooms.size(), 1U);
  EXPECT_FALSE(loaded->zooms[0].by_hand);
  // The defaults are lead 0.8 s, hold 1.5 s, gap 1.0 s, scale 1.8 and apart 0.
  EXPECT_EQ(loaded->auto_zoom, (AutoZoomParams{0.8, 1.5, 1.0, 1.8F, 0}));
  EXPECT_EQ(project::to_json(*loaded), kExample);

  // Once a zoom is made by hand, or a setting differs from its default, both are written, with
  // whole numbers keeping a decimal point.
  loaded->zooms[0].by_hand = true;
  loaded->auto_zoom.apart_secs = 2;
  const std::string text = project::to_json(*loaded);
  EXPECT_THAT(text, HasSubstr("\"by_hand\": true"));
  EXPECT_THAT(text, HasSubstr("\"apart_secs\": 2.0"));
}

TEST(ProjectFile, CutsWithoutBlanksAreKeptButDoNotCut) {
  // Cuts load whether or not keep is given, and keep defaults to false. While blanks is absent,
  // pause cutting is off and the timeline plays all 10 s; once blanks is set, the three cuts split
  // it into four spans.
  auto loaded = project::parse(R"({"duration": 10.0, "width": 4, "height": 2, "zooms": [],
    "cuts": [{"start": 1.0, "end": 2.0}, {"start": 3.0, "end": 4.0, "keep": false}, {"start": 5.0, "end": 6.0}]})");
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->cuts.size(), 3U);
  EXPECT_FALSE(loaded->cuts[1].keep);
  EXPECT_EQ(loaded->timeline().spans(), (std::vector<Span>{{0.0, 10.0}}));
  // "keep": false is not written back.
  EXPECT_THAT(project::to_json(*loaded), ::testing::Not(HasSubstr("keep")));

  loaded->blanks = BlankParams{};
  EXPECT_EQ(loaded->timeline().spans(), (std::vector<Span>{{0, 1}, {2, 3}, {4, 5}, {6, 10}}));
}

// Wraps a style object in the smallest project that parses, so any error can only come from the
// style.
std::string with_style(const std::string& style) {
  return R"({"duration": 1.0, "width": 4, "height": 2, "zooms": [], "style": )" + style + "}";
}

// Every style member except the background, with the default values.
const char* const kStyleMembers =
    R"("padding": 0.06, "radius": 0.015, "shadow": true, "aspect": "Source", "cursor_scale": 1.5, "cursor_smoothing": 0.08)";

TEST(ProjectFile, LoadFailuresNameTheProblem) {
  const std::string gradient = R"("background": {"Gradient": ["#4f46e5", "#db2777"]}, )";
  const std::pair<std::string, const char*> cases[] = {
      {with_style("{" + gradient + R"("padding": 0.06, "radius": 0.015, "shadow": true, "aspect": "Source", "cursor_scale": 1.5})"),
       "missing key \"cursor_smoothing\""},
      {with_style("{" + gradient + R"("padding": 0.06, "radius": 0.015, "shadow": true, "aspect": "Landscape", "cursor_scale": 1.5, "cursor_smoothing": 0.08})"),
       "unknown aspect the string \"Landscape\""},
      {with_style(R"({"background": "#18181b", )" + std::string(kStyleMembers) + "}"),
       "\"background\": expected an object with one member"},
      {with_style(R"({"background": {"Gradient": ["#000"]}, )" + std::string(kStyleMembers) + "}"),
       "expected two colours"},
      {with_style(R"({"background": {"Pattern": "dots"}, )" + std::string(kStyleMembers) + "}"),
       "unknown background \"Pattern\""},
      {R"({"duration": 1.0, "width": 4, "width": 5, "height": 2, "zooms": []})", "duplicate key \"width\""},
      {R"({"duration": 1.0, "width": 4, "height": 2, "zooms": []} {})", "line 1, column"},
      {R"({"duration": 1.0, "width": -4, "height": 2, "zooms": []})", "\"width\": integer out of range"},
      {R"({"duration": 1.0, "width": 4, "height": 2})", "missing key \"zooms\""},
      {R"({"duration": 1.0, "width": 4, "height": 2, "zooms": [{"start": 1, "end": 2, "scale": 2, "x": 0.5}]})",
       "missing key \"y\""},
      {"", "line 1, column 1"},
  };
  for (const auto& [text, expected] : cases) {
    auto loaded = project::parse(text);
    ASSERT_FALSE(loaded) << text;
    EXPECT_THAT(loaded.error().text(), HasSubstr(expected)) << text;
  }
}

TEST(ProjectFile, ValuesNoRecordingCanHaveAreRefusedNamingTheField) {
  // Swaps in one member's value: it finds the key through its colon and replaces everything up to
  // the next comma. cursor_smoothing is the last member and has no comma after it, so the length
  // reaches past the end of the string and replace runs to the end.
  auto style = [](const std::string& member) {
    std::string members = kStyleMembers;
    const std::string key = member.substr(0, member.find(':') + 1);
    const auto at = members.find(key);
    members.replace(at, members.find(',', at) - at, member);
    return with_style(R"({"background": {"Color": "#18181b"}, )" + members + "}");
  };
  // Each value lies past a limit: a duration of a billion seconds or below zero, a size of 0 or
  // four billion, padding 10, a negative radius, a huge cursor scale or smoothing, an auto-zoom
  // scale below 1, a negative lead, a trim ending before its start or past the end, and user's
  // cuts out of order, empty or starting before 0, each named with its index.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"duration": 1e9, "width": 1920, "height": 1080, "zooms": []})", "\"duration\": 1000000000 is outside"},
      {R"({"duration": -1, "width": 1920, "height": 1080, "zooms": []})", "\"duration\": -1 is outside"},
      {R"({"duration": 10, "width": 1, "height": 4000000000, "zooms": []})", "\"height\": 4000000000 is outside"},
      {R"({"duration": 10, "width": 0, "height": 1080, "zooms": []})", "\"width\": 0 is outside"},
      {style(R"("padding": 10)"), "\"padding\": 10 is outside"},
      {style(R"("radius": -0.1)"), "\"radius\": -0.1"},
      {style(R"("cursor_scale": 3.4028234e38)"), "\"cursor_scale\""},
      {style(R"("cursor_smoothing": 1e300)"), "\"cursor_smoothing\""},
      {R"({"duration": 10, "width": 4, "height": 2, "zooms": [], "auto_zoom": {"lead_secs": 0.8, "hold_secs": 1.5,
          "gap_secs": 1.0, "scale": 0.5, "apart_secs": 0}})", "\"scale\": 0.5 is outside 1 to 10"},
      {R"({"duration": 10, "width": 4, "height": 2, "zooms": [], "auto_zoom": {"lead_secs": -1, "hold_secs": 1.5,
          "gap_secs": 1.0, "scale": 2, "apart_secs": 0}})", "\"lead_secs\": -1 is outside"},
      {R"({"duration": 10, "width": 4, "height": 2, "zooms": [], "auto_zoom": {"lead_secs": 0.8, "hold_secs": 1.5,
          "gap_secs": 1.0, "scale": 2}})", "missing key \"apart_secs\""},
      {R"({"duration": 10, "width": 4, "height": 2, "zooms": [], "trim": {"start": 4, "end": 3}})",
       "\"trim\": 4 to 3 is no part of a recording of 10 s"},
      {R"({"duration": 10, "width": 4, "height": 2, "zooms": [], "trim": {"start": 0, "end": 11}})", "\"trim\": 0 to 11"},
      {R"({"duration": 10, "width": 4, "height": 2, "zooms": [], "trim": {"start": 1}})", "missing key \"end\""},
      {R"({"duration": 10, "width": 4, "height": 2, "zooms": [], "hand_cuts": [{"start": 5, "end": 6}, {"start": 2, "end": 3}]})",
       "\"hand_cuts\" [1]: 2 to 3"},
      {R"({"duration": 10, "width": 4, "height": 2, "zooms": [], "hand_cuts": [{"start": 5, "end": 5}]})",
       "\"hand_cuts\" [0]: 5 to 5"},
      {R"({"duration": 10, "width": 4, "height": 2, "zooms": [], "hand_cuts": [{"start": -1, "end": 2}]})",
       "\"hand_cuts\" [0]: -1 to 2"},
  };
  for (const auto& [text, expected] : cases) {
    auto loaded = project::parse(text);
    ASSERT_FALSE(loaded) << text;
    EXPECT_THAT(loaded.error().text(), HasSubstr(expected)) << text;
  }
  // A day-long take, a 16384 by 1 frame and padding 0.45 all still load.
  EXPECT_TRUE(project::parse(R"({"duration": 86400, "width": 16384, "height": 1, "zooms": []})"));
  EXPECT_TRUE(project::parse(style(R"("padding": 0.45)")));
}

TEST(ProjectFile, LoadOfAMissingFileReportsTheFileSystemError) {
  TempDir dir;
  auto loaded = Project::load(dir / "project.json");
  ASSERT_FALSE(loaded);
  // The operating system's own message is passed on.
  EXPECT_THAT(loaded.error().text(), HasSubstr("No such file or directory"));
}

// Dying or failing in the middle of a save must not lose the take's edits.
TEST(ProjectFile, AFailedSaveLeavesThePreviousFileAsItWas) {
  // With the file size limited to 100 inside the block, the second save fails. The earlier file
  // must still be there unchanged, and no other file may be left beside it.
  TempDir dir;
  Project project = example_project();
  ASSERT_TRUE(project.save(dir / "project.json"));
  const std::string before = testing::read_text(dir / "project.json");

  project.zooms.clear();
  Result<void> result;
  {
    testing::FileSizeLimit limit(100);
    result = project.save(dir / "project.json");
  }

  ASSERT_FALSE(result);
  EXPECT_EQ(testing::read_text(dir / "project.json"), before);
  EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"project.json"});
}

// What plays is what no pause cut (while cutting is on), no cut of the user's and no trimmed end
// removes.
TEST(ProjectTimeline, IsWhatTheTrimsTheUsersCutsAndTheCutPausesLeave) {
  struct Case {
    const char* name;
    std::vector<Cut> pauses;  // pause cutting on
    std::vector<Span> hand_cuts;
    std::optional<Trim> trim;
    std::vector<Span> spans;
  };
  // A kept pause makes no gap of its own, but it is still removed when a user's cut covers it. The
  // trim clips the spans, so with a trim from 0.75 to 8.5, the cut from 0.5 to 1 and the pause
  // from 8 to 9 leave 1 to 8.
  const Case cases[] = {
      {"the user's cuts alone", {}, {{1, 2}, {5, 6}}, std::nullopt, {{0, 1}, {2, 5}, {6, 10}}},
      {"a cut overlapping a pause", {{3, 5, false}}, {{4, 6}}, std::nullopt, {{0, 3}, {6, 10}}},
      {"a cut touching a pause", {{3, 4, false}}, {{4, 6}}, std::nullopt, {{0, 3}, {6, 10}}},
      {"a cut inside a pause", {{2, 6, false}}, {{3, 4}}, std::nullopt, {{0, 2}, {6, 10}}},
      {"a kept pause inside a cut", {{3, 4, true}}, {{2, 6}}, std::nullopt, {{0, 2}, {6, 10}}},
      {"trimmed ends", {}, {}, Trim{1.5, 8}, {{1.5, 8}}},
      {"a trim past a cut", {}, {{1, 3}}, Trim{2, 9}, {{3, 9}}},
      {"a trim past a pause and a cut", {{8, 9, false}}, {{0.5, 1}}, Trim{0.75, 8.5}, {{1, 8}}},
      {"everything cut", {}, {{0, 10}}, std::nullopt, {}},
  };
  for (const Case& test : cases) {
    Project project = Project::create(4, 2, EventLog{}, 10.0);
    project.blanks = BlankParams{};
    project.cuts = test.pauses;
    project.hand_cuts = test.hand_cuts;
    project.trim = test.trim;
    EXPECT_EQ(project.timeline().spans(), test.spans) << test.name;

    // The user's cuts and trims stay whatever pause cutting does.
    project.blanks.reset();
    // With pause cutting off, the pause cuts must make no difference: the timeline equals that of
    // a copy without them.
    Project without_pauses = project;
    without_pauses.cuts.clear();
    EXPECT_EQ(project.timeline().spans(), without_pauses.timeline().spans()) << test.name;
  }
}

// with_cut adds one stretch to the sorted list of the user's cuts. It merges with every cut it
// overlaps or touches, is clipped to 0..10, and is dropped when it is empty or wholly outside. For
// example, 2.5 to 5.5 laid over 2 to 3 and 5 to 6 leaves one cut from 2 to 6.
TEST(ProjectEdits, ACutJoinsTheCutsItOverlapsOrTouchesAndStaysInsideTheRecording) {
  struct Case {
    std::vector<Span> before;
    Span stretch;
    std::vector<Span> after;
  };
  const Case cases[] = {
      {{}, {2, 3}, {{2, 3}}},
      {{{5, 6}}, {2, 3}, {{2, 3}, {5, 6}}},
      {{{2, 3}, {5, 6}}, {2.5, 5.5}, {{2, 6}}},
      {{{2, 3}}, {3, 4}, {{2, 4}}},
      {{{2, 3}}, {2.2, 2.8}, {{2, 3}}},
      {{}, {-2, 0.5}, {{0, 0.5}}},
      {{}, {9.5, 12}, {{9.5, 10}}},
      {{{2, 3}}, {4, 4}, {{2, 3}}},
      {{{2, 3}}, {12, 14}, {{2, 3}}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(edits::with_cut(test.before, test.stretch, 10.0), test.after)
        << test.stretch.first << " to " << test.stretch.second;
  }
}

// A trim covering the whole recording counts as no trim and gives nullopt. Otherwise the kept part
// never falls below 0.1 s, so moving the start to 9 while the end is at 7 gives 6.9 to 7. A NaN
// start leaves the trim as it was.
TEST(ProjectEdits, TrimmingLeavesAtLeastALittleAndTheWholeRecordingIsNoTrim) {
  Project project = Project::create(4, 2, EventLog{}, 10.0);
  EXPECT_EQ(edits::trim_start(project, 2.5), (Trim{2.5, 10}));
  EXPECT_EQ(edits::trim_end(project, 7), (Trim{0, 7}));
  EXPECT_EQ(edits::trim_start(project, -3), std::nullopt);
  EXPECT_EQ(edits::trim_end(project, 99), std::nullopt);

  project.trim = Trim{2, 7};
  EXPECT_EQ(edits::trim_start(project, 9), (Trim{6.9, 7}));   // never past the end
  EXPECT_EQ(edits::trim_end(project, 1), (Trim{2, 2.1}));     // nor before the start
  EXPECT_EQ(edits::trim_end(project, 10), (Trim{2, 10}));
  EXPECT_EQ(edits::trim_start(project, std::nan("")), project.trim);
}

// Without blanks the cuts stay in the project but remove nothing, so all 10 s remain.
TEST(ProjectTimeline, IgnoresCutsWhilePauseCuttingIsOff) {
  Project project = Project::create(4, 2, EventLog{}, 10.0);
  project.cuts = {{1, 2, false}, {3, 4, false}, {5, 6, false}};
  EXPECT_EQ(project.timeline().spans(), (std::vector<Span>{{0.0, 10.0}}));
  EXPECT_DOUBLE_EQ(project.timeline().duration(), 10.0);
}

}  // namespace
}  // namespace tarnwick
