/*
 * Checks compact(), which re-encodes a take's screen.mov and returns the movie's size afterwards,
 * against real movies that ffmpeg makes in a temporary folder. The tests cover each outcome. A
 * smaller result replaces the movie, and one that does not shrink is left byte for byte. A damaged
 * or missing movie fails with a message. An exclusive lock already held on the take's folder
 * refuses a second run, and a cancel stops ffmpeg. Most tests end by listing the folder to show
 * that the temporary .compacting.mov is never left behind.
 */
#include "export/compact.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/files.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace tarnwick::compact {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::TempDir;

TEST(Compact, ALargeRecordingIsReplacedByASmallerOne) {
  TempDir dir;
  // Lossless video, as large as a capture gets.
  auto made = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=30",
                                         "-f", "lavfi", "-i", "sine", "-t", "2", "-c:v", "libx264", "-qp", "0",
                                         "-c:a", "aac", "-f", "mov", (dir / "screen.mov").string()});
  ASSERT_TRUE(made && made->status == 0);
  // A stale temporary file is planted first; the closing file list shows that compaction neither
  // fails on it nor leaves it behind.
  testing::write_text(dir / ".compacting.mov", "left over from an earlier run");
  const auto before = fs::file_size(dir / "screen.mov");
  auto after = compact(dir / "screen.mov");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_LT(*after, before);
  // The returned value is the movie's new size on disk, not the number of bytes saved.
  EXPECT_EQ(*after, fs::file_size(dir / "screen.mov"));
  EXPECT_THAT(testing::file_names(dir.path()), ElementsAre("screen.mov"));
  const auto facts = testing::probe(dir / "screen.mov");
  // Two seconds from the 30 fps testsrc2 source give 60 frames, so a re-encode that dropped frames
  // fails here.
  EXPECT_EQ(facts.frames, 60);  // every frame kept
  EXPECT_TRUE(facts.has_audio);
}

TEST(Compact, AMovieThatDoesNotShrinkIsLeftAsItWas) {
  TempDir dir;
  // -crf 51 is x264's coarsest quality, so this movie is already too small for a re-encode to beat
  // it.
  auto made = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=30",
                                         "-t", "2", "-c:v", "libx264", "-crf", "51", "-f", "mov",
                                         (dir / "screen.mov").string()});
  ASSERT_TRUE(made && made->status == 0);
  const std::string bytes = testing::read_text(dir / "screen.mov");
  auto after = compact(dir / "screen.mov");
  ASSERT_TRUE(after) << after.error().text();
  // When nothing shrinks, the returned size is that of the untouched file, and the byte comparison
  // shows it was not swapped for a copy.
  EXPECT_EQ(*after, bytes.size());
  EXPECT_TRUE(testing::read_text(dir / "screen.mov") == bytes);
  EXPECT_THAT(testing::file_names(dir.path()), ElementsAre("screen.mov"));
}

TEST(Compact, ADamagedMovieFailsAndStays) {
  TempDir dir;
  testing::write_text(dir / "screen.mov", "this is not a movie");
  auto after = compact(dir / "screen.mov");
  ASSERT_FALSE(after);
  EXPECT_THAT(after.error().text(), ::testing::StartsWith("Compacting failed: "));
  EXPECT_EQ(testing::read_text(dir / "screen.mov"), "this is not a movie");
  EXPECT_THAT(testing::file_names(dir.path()), ElementsAre("screen.mov"));
}

// A lossless movie, as large as a capture gets.
void make_large_movie(const fs::path& path, int seconds) {
  auto made = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=30",
                                         "-t", std::to_string(seconds), "-c:v", "libx264", "-qp", "0", "-f", "mov",
                                         path.string()});
  ASSERT_TRUE(made && made->status == 0);
}

TEST(Compact, OneCompactionOfATakeAtATime) {
  TempDir dir;
  make_large_movie(dir / "screen.mov", 1);
  const std::string bytes = testing::read_text(dir / "screen.mov");
  // Another compaction holds the take.
  const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto second = compact(dir / "screen.mov");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "This take is being compacted already.");
  EXPECT_TRUE(testing::read_text(dir / "screen.mov") == bytes);
  ::close(held);
  // Closing the descriptor releases the lock and the same call then succeeds, so the earlier
  // refusal came from the lock alone.
  EXPECT_TRUE(compact(dir / "screen.mov"));
}

TEST(Compact, ACancelStopsFfmpegAndLeavesTheMovieAndNoTemporaryFile) {
  TempDir dir;
  // Twenty seconds of lossless 640 × 360 keep ffmpeg busy long enough for the cancel to land
  // mid-encode.
  make_large_movie(dir / "screen.mov", 20);
  const std::string bytes = testing::read_text(dir / "screen.mov");
  std::atomic<bool> cancel{false};
  // The flag is raised only once the temporary file exists, so the cancel reaches a running ffmpeg
  // rather than arriving before it starts.
  std::thread canceller([&] {
    while (!fs::exists(dir / ".compacting.mov")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel = true;
  });
  auto after = compact(dir / "screen.mov", &cancel);
  canceller.join();
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().cancelled());
  EXPECT_TRUE(testing::read_text(dir / "screen.mov") == bytes);
  EXPECT_THAT(testing::file_names(dir.path()), ElementsAre("screen.mov"));
  // No child process left shows that ffmpeg was stopped and reaped, not orphaned.
  EXPECT_TRUE(testing::child_processes().empty());
}

TEST(Compact, AMissingMovieIsTheSystemsError) {
  TempDir dir;
  auto after = compact(dir / "screen.mov");
  ASSERT_FALSE(after);
  // The error text carries the operating system's own message for the missing path.
  EXPECT_THAT(after.error().text(), ::testing::HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace tarnwick::compact
