/*
 * Tests read_file and write_atomic. read_file returns the whole content of a regular file up to a
 * size limit, and otherwise an error naming the path and the reason. write_atomic writes to a
 * temporary file named like .doc.json.tmp-<pid>-0 and then puts it in place, so a failed write
 * leaves the previous file untouched and no temporary behind. Stale temporaries of dead writers of
 * the same target are removed at the next save.
 */
#include "base/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <sys/stat.h>

#include "base/child.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

TEST(ReadFile, ReadsTheWholeFileOrNamesThePathAndTheReason) {
  TempDir dir;
  std::string big(200000, 'x');
  big += "end";
  testing::write_text(dir / "big", big);
  // All 200003 bytes are read under a limit of 1,000,000.
  EXPECT_EQ(read_file(dir / "big", 1'000'000).value(), big);

  auto missing = read_file(dir / "missing.json", 1'000'000);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), HasSubstr("missing.json: No such file or directory"));
}

TEST(ReadFile, OnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  testing::write_text(dir / "big", std::string(2'500'000, 'x'));
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    const char* error;
  };
  // Sizes are shown in whole megabytes, so 2,500,000 bytes read as 3 MB. The symlink is followed,
  // so its target /dev/zero counts as not a regular file.
  const Case cases[] = {
      {"big", "big is too large (3 MB)"},
      {"zero", "zero is not a regular file"},
      {"fifo", "fifo is not a regular file"},  // and no wait for a writer
      {"folder", "folder is not a regular file"},
  };
  for (const auto& c : cases) {
    auto read = read_file(dir / c.name, 1'000'000);
    ASSERT_FALSE(read) << c.name;
    EXPECT_THAT(read.error().text(), ::testing::EndsWith(c.error));
  }
}

TEST(WriteAtomic, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  ASSERT_TRUE(write_atomic(dir / "doc.json", "first"));
  ASSERT_TRUE(write_atomic(dir / "doc.json", "second"));
  EXPECT_EQ(testing::read_text(dir / "doc.json"), "second");
  EXPECT_THAT(testing::file_names(dir.path()), ElementsAre("doc.json"));
}

TEST(WriteAtomic, TemporaryFilesOfKilledWritersAreRemovedAtTheNextSave) {
  TempDir dir;
  auto finished = Child::start("true", {}, {Stdio::Null, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(finished);
  // This is the pid of a child that has already exited and been waited for, so a temporary
  // carrying it has no living writer.
  const int gone = finished->pid();
  ASSERT_TRUE(finished->wait());
  const std::string stale = ".doc.json.tmp-" + std::to_string(gone) + "-0";
  testing::write_text(dir / stale, "half a document");
  testing::write_text(dir / ".doc.json.tmp-1-0", "a writer that still runs");  // process 1 always does
  // Another document's temporary is kept even though its writer is dead, because the cleanup
  // covers only the target being saved.
  testing::write_text(dir / (".other.json.tmp-" + std::to_string(gone) + "-0"), "another document's");
  ASSERT_TRUE(write_atomic(dir / "doc.json", "whole"));
  EXPECT_THAT(testing::file_names(dir.path()),
              ::testing::UnorderedElementsAre("doc.json", ".doc.json.tmp-1-0", ".other.json.tmp-" + std::to_string(gone) + "-0"));
}

TEST(WriteAtomic, AReplacedFileKeepsItsPermissions) {
  TempDir dir;
  ASSERT_TRUE(write_atomic(dir / "doc.json", "first"));
  // Only the owner and group may read. The second save still succeeds because the file is replaced
  // rather than written into, and the new file keeps these permissions.
  std::filesystem::permissions(dir / "doc.json", std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  ASSERT_TRUE(write_atomic(dir / "doc.json", "second"));
  EXPECT_EQ(testing::read_text(dir / "doc.json"), "second");
  EXPECT_EQ(std::filesystem::status(dir / "doc.json").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
}

TEST(WriteAtomic, AFailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "taken");
  testing::write_text(dir / "taken" / "inside", "x");
  // The target is a non-empty folder, so putting the temporary in its place fails.
  auto written = write_atomic(dir / "taken", "content");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().text(), HasSubstr("taken"));
  EXPECT_THAT(testing::file_names(dir.path()), ElementsAre("taken"));
}

TEST(WriteAtomic, MissingFolderIsAnError) {
  TempDir dir;
  EXPECT_FALSE(write_atomic(dir / "no" / "such" / "file", "content"));
}

// A write that fails half-way (here: the file-size limit) must not touch the file it replaces.
TEST(WriteAtomic, FailureMidWriteKeepsThePreviousFileIntact) {
  TempDir dir;
  ASSERT_TRUE(write_atomic(dir / "doc.json", "previous content"));

  Result<void> written;
  {
    // A 64-byte limit on file size makes the 4096-byte write fail partway. The limit ends with
    // this block, before the checks below.
    testing::FileSizeLimit limit(64);
    written = write_atomic(dir / "doc.json", std::string(4096, 'n'));
  }

  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().text(), HasSubstr("File too large"));
  EXPECT_EQ(testing::read_text(dir / "doc.json"), "previous content");
  EXPECT_THAT(testing::file_names(dir.path()), ElementsAre("doc.json"));
}

}  // namespace
}  // namespace tarnwick
