/*
 * Tests for the take library: where the library folder is found, which folders `list` counts as
 * takes and in what order, how `new_dir` names new folders, how a project and its zooms are made
 * from a take's event log, the kept zoom defaults, trashing and resolving a take. Each test builds
 * its own temporary folders and points the environment at them through `ScopedEnv`, so no test
 * sees another's library or settings. `make_take` and `names` are the helpers most tests share.
 */
#include "app/takes.h"

#include "app/preferences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick::takes {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::ScopedEnv;
using testing::TempDir;

// A take, for these tests, is a folder with a file at `kMovie`; the default text is 11 bytes, and
// missing parents are made so that nested paths such as library/name work.
void make_take(const fs::path& dir, std::string_view movie = "movie bytes") {
  fs::create_directories(dir);
  testing::write_text(dir / kMovie, movie);
}

// Keeps the entries' order, so `ElementsAre` checks the order that `list` gives as well as the
// names.
std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> result;
  for (const auto& entry : entries) result.push_back(entry.name);
  return result;
}

TEST(Library, TheEnvironmentVariableWinsUnchanged) {
  // A relative value is expected back as it was given, not made absolute.
  ScopedEnv library_env("TARNWICK_LIBRARY", "relative/lib");
  EXPECT_EQ(library(), fs::path("relative/lib"));
}

TEST(Library, OtherwiseTheVideosFolderHoldsIt) {
  TempDir home;
  fs::create_directories(home / ".config");
  // The videos folder is written with $HOME, so `library()` must expand it and then add
  // "Tarnwick".
  testing::write_text(home / ".config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n");
  ScopedEnv library_env("TARNWICK_LIBRARY", std::nullopt);
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config_env("XDG_CONFIG_HOME", (home / ".config").string());
  EXPECT_EQ(library(), home / "Clips" / "Tarnwick");
}

TEST(Library, WithoutAVideosFolderTheHomeFoldersMoviesHoldsIt) {
  TempDir home;
  ScopedEnv library_env("TARNWICK_LIBRARY", std::nullopt);
  ScopedEnv home_env("HOME", home.path().string());
  // The config folder does not exist, so no user-dirs file can name a videos folder.
  ScopedEnv config_env("XDG_CONFIG_HOME", (home / "no-config").string());
  EXPECT_EQ(library(), home / "Movies" / "Tarnwick");
}

TEST(List, ListsOnlyFoldersWithAMovieNewestFirst) {
  TempDir library_dir;
  make_take(library_dir / "2025-03-07 09.00.00");
  // Its movie is 2500 bytes, which `size` must report.
  make_take(library_dir / "2025-03-07 14.05.09", std::string(2500, 'm'));
  make_take(library_dir / "zzz");
  // The next three lines make things `list` must skip: a folder without a movie, a folder whose
  // movie path is itself a folder, and a plain file beside the takes.
  fs::create_directories(library_dir / "2025-03-08 10.00.00");  // a failed recording: no movie
  fs::create_directories(library_dir / "2025-03-09 10.00.00" / kMovie);  // a folder named like the movie
  testing::write_text(library_dir / "2025-03-07 14.05.09.mp4", "an export beside the take");

  auto entries = list(library_dir.path());
  // Names sort from highest to lowest, so "zzz" comes before the dated folders.
  EXPECT_THAT(names(entries), ElementsAre("zzz", "2025-03-07 14.05.09", "2025-03-07 09.00.00"));
  EXPECT_EQ(entries[1].size, 2500U);
  EXPECT_EQ(entries[1].dir, library_dir / "2025-03-07 14.05.09");
  EXPECT_FALSE(entries[1].project);
}

// A take whose movie went away is still listed, so that the user sees it and can put it back; a
// folder with neither movie nor project is not a take.
TEST(List, ATakeWithoutItsMovieIsListedAsMissing) {
  TempDir library_dir;
  make_take(library_dir / "2025-03-07 09.00.00");
  fs::create_directories(library_dir / "2025-03-07 10.00.00");
  // A folder with a project but no movie is listed and marked missing.
  ASSERT_TRUE(Project::create(1920, 1080, EventLog{}, 12.0).save(library_dir / "2025-03-07 10.00.00" / kProject));
  fs::create_directories(library_dir / "2025-03-07 11.00.00");
  // A folder that only has an event log is neither, so it is left out.
  testing::write_text(library_dir / "2025-03-07 11.00.00" / kEvents, "{}");
  const auto entries = list(library_dir.path());
  ASSERT_THAT(names(entries), ElementsAre("2025-03-07 10.00.00", "2025-03-07 09.00.00"));
  EXPECT_TRUE(entries[0].missing);
  EXPECT_TRUE(entries[0].project);
  EXPECT_FALSE(entries[1].missing);
}

TEST(List, ReadsEachProjectAndDropsBrokenOnes) {
  TempDir library_dir;
  make_take(library_dir / "good");
  make_take(library_dir / "broken");
  ASSERT_TRUE(Project::create(1920, 1080, EventLog{}, 12.0).save(library_dir / "good" / kProject));
  // Truncated JSON: the take stays in the list but its project is empty.
  testing::write_text(library_dir / "broken" / kProject, "{\"duration\": 1");
  auto entries = list(library_dir.path());
  ASSERT_EQ(entries.size(), 2U);
  // In the highest-first order "good" comes before "broken".
  ASSERT_TRUE(entries[0].project);  // "good" sorts first
  EXPECT_EQ(entries[0].project->duration, 12.0);
  EXPECT_FALSE(entries[1].project);
}

TEST(List, AMissingLibraryListsNothingAndIsNotCreated) {
  TempDir dir;
  EXPECT_TRUE(list(dir / "nowhere").empty());
  // Listing must not create the library as a side effect.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(List, NamesThatAreNotUtf8AreShownWithReplacements) {
  TempDir library_dir;
  make_take(library_dir / "take \xff");
  auto entries = list(library_dir.path());
  ASSERT_EQ(entries.size(), 1U);
  // The byte 0xff is not valid UTF-8 and becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(entries[0].name, "take \xef\xbf\xbd");
}

TEST(NewDir, CreatesTheLibraryAndAFolderNamedAfterTheLocalTime) {
  TempDir dir;
  ScopedEnv library_env("TARNWICK_LIBRARY", (dir / "library").string());
  auto first = new_dir();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(fs::is_directory(*first));
  EXPECT_EQ(first->parent_path(), dir / "library");
  // The name is the local time as year-month-day hour.minute.second.
  EXPECT_THAT(first->filename().string(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}[.][0-9]{2}[.][0-9]{2}"));
}

TEST(NewDir, TakesWithinOneSecondGetFoldersOfTheirOwnThatListNewestFirst) {
  // Up to five tries, because all three calls must fall within the same clock second.
  for (int attempt = 0; attempt < 5; ++attempt) {
    TempDir dir;
    ScopedEnv library_env("TARNWICK_LIBRARY", dir.path().string());
    std::vector<fs::path> made;
    for (int i = 0; i < 3; ++i) made.push_back(new_dir().value());
    // The third name starts with the first one only if no new second began between the calls.
    if (made[0].filename() != fs::path(made[2].filename().string().substr(0, made[0].filename().string().size())))
      continue;  // the clock turned a second in between; try again
    // Later folders in the same second get "-2" and "-3" added to the first name.
    EXPECT_EQ(made[1], fs::path(made[0].string() + "-2"));
    EXPECT_EQ(made[2], fs::path(made[0].string() + "-3"));
    for (const auto& folder : made) testing::write_text(folder / "screen.mov", "movie");
    std::vector<fs::path> listed;
    for (const auto& entry : list(dir.path())) listed.push_back(entry.dir);
    // Sorting highest first puts "X-3" before "X-2" before "X", since "X" is a prefix of both, so
    // the newest comes first.
    EXPECT_EQ(listed, (std::vector<fs::path>{made[2], made[1], made[0]}));
    return;
  }
  FAIL() << "never saw three calls within one second";
}

TEST(NewDir, AnUnwritableLibraryIsAnError) {
  TempDir dir;
  testing::write_text(dir / "file", "not a folder");
  // The library path runs through a regular file, so its folders cannot be made.
  ScopedEnv library_env("TARNWICK_LIBRARY", (dir / "file" / "library").string());
  EXPECT_FALSE(new_dir());
}

TEST(CreateProject, DerivesZoomsFromThePointerLogWhenThereIsOne) {
  TempDir take;
  // There is no event log yet, so the project gets no zooms.
  auto plain = create_project(take.path(), 1920, 1080, 20.0, AutoZoomParams{});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->zooms.empty());

  EventLog log;
  // One left click at 3.0 s, at a quarter of the width and half the height, should give exactly
  // one zoom.
  log.clicks = {{3.0, 0.25F, 0.5F, Button::Left}};
  ASSERT_TRUE(events::write(take / kEvents, log));
  auto zoomed = create_project(take.path(), 1920, 1080, 20.0, AutoZoomParams{});
  ASSERT_TRUE(zoomed);
  EXPECT_EQ(zoomed->zooms.size(), 1U);
  // `create_project` also saves the project into the take, and the saved copy must equal the
  // returned one.
  EXPECT_EQ(Project::load(take / kProject).value(), *zoomed);
}

// The zoom settings a user keeps for new recordings: none kept gives the built-in ones; kept ones
// come back; a broken file is told of once and changes nothing else.
TEST(ZoomDefaults, KeptForNewTakesAndABrokenFileIsToldOfOnce) {
  TempDir home;
  ScopedEnv config_env("XDG_CONFIG_HOME", (home / "config").string());
  auto none = preferences::zoom_defaults();
  // With no kept file, the built-in settings are used and no problem is reported.
  EXPECT_EQ(none.params, AutoZoomParams{});
  EXPECT_FALSE(none.problem);

  const AutoZoomParams mine{0.4, 2.5, 0.5, 2.4F, 6};
  ASSERT_TRUE(preferences::save_zoom_defaults(mine));
  EXPECT_EQ(preferences::zoom_defaults().params, mine);
  EventLog log;
  log.clicks = {{3.0, 0.25F, 0.5F, Button::Left}};
  TempDir take;
  ASSERT_TRUE(events::write(take / kEvents, log));
  auto made = create_project(take.path(), 1920, 1080, 20.0, preferences::zoom_defaults().params);
  ASSERT_TRUE(made);
  ASSERT_EQ(made->zooms.size(), 1U);
  // The zoom begins at 2.6 s, before the click at 3.0 s, and uses the kept scale of 2.4.
  EXPECT_EQ(made->zooms[0].start, 2.6);
  EXPECT_EQ(made->zooms[0].scale, 2.4F);
  // The project keeps the settings it was made with.
  EXPECT_EQ(Project::load(take / kProject)->auto_zoom, mine);

  // A string where a number belongs makes the whole file unreadable.
  testing::write_text(home / "config" / "tarnwick" / preferences::kZoomDefaultsName, R"({"lead_secs": "soon"})");
  auto broken = preferences::zoom_defaults();
  EXPECT_EQ(broken.params, AutoZoomParams{});
  ASSERT_TRUE(broken.problem);
  EXPECT_THAT(*broken.problem, ::testing::StartsWith("Your zoom settings for new recordings can't be read, so the "
                                                     "built-in ones are used: " + (home / "config").string()));
  EXPECT_THAT(*broken.problem, ::testing::HasSubstr("lead_secs"));
  // The problem is reported only on the first read after the file broke.
  EXPECT_FALSE(preferences::zoom_defaults().problem);  // once

  // Saving again replaces the broken file.
  ASSERT_TRUE(preferences::save_zoom_defaults(mine));
  EXPECT_EQ(preferences::zoom_defaults().params, mine);
}

TEST(Trash, MovesTheTakeToTheUsersTrashWithItsRecord) {
  TempDir dir;
  ScopedEnv data_env("XDG_DATA_HOME", (dir / "data").string());
  make_take(dir / "library" / "2025-03-07 14.05.09");
  // An export named after the take sits beside it and must not be trashed with it.
  testing::write_text(dir / "library" / "2025-03-07 14.05.09.mp4", "export");

  ASSERT_TRUE(trash(dir / "library" / "2025-03-07 14.05.09"));
  EXPECT_FALSE(fs::exists(dir / "library" / "2025-03-07 14.05.09"));
  EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "files" / "2025-03-07 14.05.09" / kMovie));
  // The trash keeps a .trashinfo record for each item, named after it, which starts with the
  // "[Trash Info]" header.
  const std::string info = testing::read_text(dir / "data" / "Trash" / "info" / "2025-03-07 14.05.09.trashinfo");
  EXPECT_THAT(info, ::testing::HasSubstr("[Trash Info]"));
  EXPECT_TRUE(fs::exists(dir / "library" / "2025-03-07 14.05.09.mp4"));  // the export stays
}

TEST(Trash, AFailureCarriesTheSystemsText) {
  TempDir dir;
  ScopedEnv data_env("XDG_DATA_HOME", (dir / "data").string());
  auto trashed = trash(dir / "no such take");
  ASSERT_FALSE(trashed);
  // The error text carries the system's message for a missing path.
  EXPECT_THAT(trashed.error().text(), ::testing::HasSubstr("No such file or directory"));
}

TEST(Resolve, AcceptsAFolderOrANameInTheLibrary) {
  TempDir dir;
  make_take(dir / "somewhere" / "take");
  ScopedEnv library_env("TARNWICK_LIBRARY", (dir / "library").string());
  EXPECT_EQ(resolve((dir / "somewhere" / "take").string()), dir / "somewhere" / "take");
  // A bare name resolves into the library even when no such folder exists there.
  EXPECT_EQ(resolve("2025-03-07 14.05.09"), dir / "library" / "2025-03-07 14.05.09");
  // However the folder is spelled, its own name comes last: the export is named after it.
  EXPECT_EQ(resolve((dir / "somewhere" / "take").string() + "/"), dir / "somewhere" / "take");
  // A trailing slash or "/." would otherwise leave an empty or "." file name.
  EXPECT_EQ(resolve((dir / "somewhere" / "take" / ".").string()), dir / "somewhere" / "take");
  testing::ScopedCwd inside(dir / "somewhere" / "take");
  // Relative paths resolve against the working directory, including "." and "..".
  EXPECT_EQ(resolve("."), dir / "somewhere" / "take");
  EXPECT_EQ(resolve("../take"), dir / "somewhere" / "take");
}

}  // namespace
}  // namespace tarnwick::takes
