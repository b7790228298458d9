#include "export/compact.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  testing::write_text(dir / ".compacting.mov", "left over from an earlier run");
  const auto before = fs::file_size(dir / "screen.mov");
  auto after = compact(dir / "screen.mov");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_LT(*after, before);
  EXPECT_EQ(*after, fs::file_size(dir / "screen.mov"));
  EXPECT_THAT(testing::file_names(dir.path()), ElementsAre("screen.mov"));
  const auto facts = testing::probe(dir / "screen.mov");
  EXPECT_EQ(facts.frames, 60);  // every frame kept
  EXPECT_TRUE(facts.has_audio);
}

TEST(Compact, AMovieThatDoesNotShrinkIsLeftAsItWas) {
  TempDir dir;
  auto made = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=30",
                                         "-t", "2", "-c:v", "libx264", "-crf", "51", "-f", "mov",
                                         (dir / "screen.mov").string()});
  ASSERT_TRUE(made && made->status == 0);
  const std::string bytes = testing::read_text(dir / "screen.mov");
  auto after = compact(dir / "screen.mov");
  ASSERT_TRUE(after) << after.error().text();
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

TEST(Compact, AMissingMovieIsTheSystemsError) {
  TempDir dir;
  auto after = compact(dir / "screen.mov");
  ASSERT_FALSE(after);
  EXPECT_THAT(after.error().text(), ::testing::HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace tarnwick::compact
