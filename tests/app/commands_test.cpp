/*
 * Tests the list and track commands, and how the commands that take a take report one that is
 * missing, against a library built for each test in a temporary folder. The fixture points
 * TARNWICK_LIBRARY at that folder. make_take fills it with take folders named like timestamps,
 * each with a movie of a chosen byte count and optionally a saved 1920×1080 project of 65.5
 * seconds with one zoom and pause cutting. Commands run through run_words; the tests match their
 * status, output and error text exactly or parse the output as JSON.
 */
#include "app/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "support/cli_run.h"

#include "app/takes.h"
#include "base/json_read.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ScopedEnv;
using testing::TempDir;

using testing::run_words;

class Commands : public ::testing::Test {
 protected:
  // The movie is just movie_bytes copies of 'm', enough for the size the listing reports; the
  // project needs no real recording, and its event log is empty.
  fs::path make_take(const std::string& name, std::size_t movie_bytes, bool with_project) {
    const fs::path dir = library_ / name;
    fs::create_directories(dir);
    testing::write_text(dir / takes::kMovie, std::string(movie_bytes, 'm'));
    if (with_project) {
      Project project = Project::create(1920, 1080, EventLog{}, 65.5);
      project.zooms.push_back(Zoom{1, 2, 1.8F, 0.5F, 0.5F});
      project.blanks = BlankParams{};
      EXPECT_TRUE(project.save(dir / takes::kProject));
    }
    return dir;
  }

  // Members are initialised in declaration order, so library_ is built from the temporary folder
  // before the environment variable is set to it.
  TempDir dir_;
  fs::path library_ = dir_ / "library";
  ScopedEnv library_env_{"TARNWICK_LIBRARY", library_.string()};
};

TEST_F(Commands, ListSaysSoWhenThereAreNoTakes) {
  auto ran = run_words({"list"});
  EXPECT_EQ(ran.status, kExitOk);
  EXPECT_EQ(ran.out, "No recordings yet.\n");
  EXPECT_EQ(run_words({"list", "--json"}).out, "[]\n");
}

TEST_F(Commands, ListShowsEachTakeNewestFirst) {
  make_take("2025-03-07 09.00.00", 4'100'000, false);
  make_take("2025-03-07 14.05.09", 12'300'000, true);
  auto ran = run_words({"list"});
  EXPECT_EQ(ran.status, kExitOk);
  // Takes list newest first. 12'300'000 bytes show as 12.3 MB and the 65.5 s duration as 1:05; a
  // take without a project shows only its name and size.
  EXPECT_EQ(ran.out,
            "2025-03-07 14.05.09  1:05  1920×1080  12.3 MB  1 zoom  pause cutting on\n"
            "2025-03-07 09.00.00  4.1 MB\n");
}

TEST_F(Commands, DocumentsThatAreNoRegularFilesNeitherStopNorHangTheCommands) {
  const fs::path zero = make_take("2025-03-07 09.00.00", 10, false);
  // A project that links to /dev/zero would never reach end of file, and an events file that is a
  // FIFO would block on open with no writer; listing must still show both takes.
  fs::create_symlink("/dev/zero", zero / takes::kProject);
  const fs::path fifo = make_take("2025-03-07 10.00.00", 10, true);
  ASSERT_EQ(::mkfifo((fifo / takes::kEvents).c_str(), 0600), 0);
  make_take("2025-03-07 14.05.09", 10, true);
  auto listed = run_words({"list"});
  EXPECT_EQ(listed.status, kExitOk);
  EXPECT_THAT(listed.out, HasSubstr("2025-03-07 14.05.09"));
  EXPECT_THAT(listed.out, HasSubstr("2025-03-07 09.00.00"));

  // The project behind the link is refused with an error rather than read.
  auto track = run_words({"track", "2025-03-07 09.00.00"});
  EXPECT_EQ(track.status, kExitFailure);
  EXPECT_THAT(track.err, HasSubstr("project.json is not a regular file"));
  EXPECT_EQ(run_words({"track", "2025-03-07 10.00.00"}).status, kExitOk);  // as without a pointer log
}

TEST_F(Commands, ListAsJsonIsAnArrayForScripts) {
  make_take("2025-03-07 14.05.09", 1000, true);
  make_take("2025-03-07 09.00.00", 10, false);
  auto ran = run_words({"list", "--json"});
  auto document = json::parse(ran.out);
  ASSERT_TRUE(document) << document.error().text();
  auto items = document->root().children();
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items[0].member("name")->string().value(), "2025-03-07 14.05.09");
  EXPECT_EQ(items[0].member("zooms")->u32().value(), 1U);
  EXPECT_EQ(items[0].member("pause_cutting")->boolean().value(), true);
  EXPECT_EQ(items[1].member("size")->u32().value(), 10U);
  EXPECT_EQ(items[1].member("project")->type(), json::Type::Null);
  // The space in the folder name is percent-encoded in the file URI.
  EXPECT_EQ(items[1].member("uri")->string().value(), "file://" + (library_ / "2025-03-07%2009.00.00").string());
}

TEST_F(Commands, ListAsJsonStaysValidForNamesThatAreNotUtf8) {
  // The byte 0xff is not valid UTF-8: the text fields replace it with U+FFFD, while the URI
  // percent-encodes the raw byte.
  make_take("2025-03-07 09.00.00 \xff", 10, false);
  auto ran = run_words({"list", "--json"});
  auto document = json::parse(ran.out);
  ASSERT_TRUE(document) << document.error().text() << "\n" << ran.out;
  const auto item = document->root().children().at(0);
  EXPECT_EQ(item.member("name")->string().value(), "2025-03-07 09.00.00 \uFFFD");
  EXPECT_THAT(item.member("dir")->string().value(), ::testing::EndsWith("09.00.00 \uFFFD"));
  EXPECT_THAT(item.member("uri")->string().value(), ::testing::EndsWith("09.00.00%20%FF"));
}

TEST_F(Commands, TrackPrintsThePreviewTrackOfANamedTake) {
  const fs::path take = make_take("2025-03-07 14.05.09", 10, true);
  auto by_name = run_words({"track", "2025-03-07 14.05.09", "--size", "800", "--fps", "10"});
  EXPECT_EQ(by_name.status, kExitOk) << by_name.err;
  // A width of 800 at 1920×1080 gives 800 × 1080 / 1920 = 450 high, and the output ends with a
  // newline.
  EXPECT_THAT(by_name.out, ::testing::StartsWith(R"({"fps":10.0,"width":800,"height":450,)"));
  EXPECT_EQ(by_name.out.back(), '\n');
  auto by_path = run_words({"track", take.string(), "--size", "800", "--fps", "10"});
  // A take can be named by its folder name or by its path, with identical output.
  EXPECT_EQ(by_path.out, by_name.out);

  auto document = json::parse(by_name.out);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->root().member("frames")->size(), 6U * 656U);  // 65.5 s at 10 fps, both ends
}

TEST_F(Commands, TrackOfATakeWithoutAProjectFails) {
  make_take("2025-03-07 09.00.00", 10, false);
  auto ran = run_words({"track", "2025-03-07 09.00.00"});
  EXPECT_EQ(ran.status, kExitFailure);
  EXPECT_THAT(ran.err, ::testing::StartsWith("Can't open this take's project: "));
  EXPECT_EQ(ran.out, "");
}

TEST_F(Commands, ATakeThatIsNotThereIsNamedWithTheLibrary) {
  make_take("take", 10, true);
  const std::string library = takes::library().string();
  for (const char* command : {"track", "export", "measure", "compact"}) {
    auto by_name = run_words({command, "nosuchtake"});
    EXPECT_EQ(by_name.status, kExitFailure) << command;
    // A name is looked up in the library, and the message names that library; a path is taken as a
    // folder and reported as such.
    EXPECT_EQ(by_name.err, "No take named 'nosuchtake' in " + library + "\n") << command;
    auto by_path = run_words({command, "/no/such/take"});
    EXPECT_EQ(by_path.err, "There is no take folder at /no/such/take\n") << command;
  }
}

TEST_F(Commands, TrackRejectsSizesAndRatesOutOfRange) {
  make_take("take", 10, true);
  // "--size=1" is taken as the value of --size and is no whole number; 0 is below the allowed
  // sizes and 100000 above them. All are usage errors, as is track with no take.
  for (const char* bad : {"--size=1", "0", "100000"}) {
    auto ran = run_words({"track", "take", "--size", bad});
    EXPECT_EQ(ran.status, kExitUsage) << bad;
  }
  EXPECT_EQ(run_words({"track", "take", "--fps", "0"}).status, kExitUsage);
  EXPECT_EQ(run_words({"track"}).status, kExitUsage);
}

}  // namespace
}  // namespace tarnwick::cli
