#include "export/compact.h"

#include <sys/resource.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <thread>

#include "base/child.h"
#include "export/encoders.h"
#include "export/tools.h"

namespace tarnwick::compact {

namespace fs = std::filesystem;

namespace {

// The take folder, locked for one compaction at a time; released when dropped. The lock is on the
// folder itself, so that no lock file is ever left behind.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // 0 once taken, or the system's error number (EWOULDBLOCK while another process holds it).
  int take() {
    if (fd_ < 0) return errno;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

 private:
  int fd_;
};

}  // namespace

Result<std::uint64_t> compact(const fs::path& path, const std::atomic<bool>* cancel) {
  auto tool = ensure_ffmpeg([](float) {}, [cancel] { return cancel && cancel->load(); });
  if (!tool) return fail(std::move(tool.error()));
  return compact_with(*tool, path, cancel);
}

Result<std::uint64_t> compact_with(const fs::path& ffmpeg, const fs::path& path, const std::atomic<bool>* cancel) {
  std::error_code error;
  const fs::path movie = fs::absolute(path, error);
  const std::uintmax_t before = fs::file_size(movie, error);
  if (error) return fail(error.message());
  const fs::path folder = movie.parent_path();
  FolderLock lock(folder);
  if (const int taken = lock.take(); taken == EWOULDBLOCK) {
    return fail("This take is being compacted already.");
  } else if (taken != 0) {
    return fail(fmt::format("Can't lock {}: {}", folder.string(), std::strerror(taken)));
  }
  // Under the lock this name is ours alone; a file there is what a killed compaction left, and
  // ffmpeg writes over it.
  const fs::path temporary = folder / ".compacting.mov";
  auto discard = [&temporary] {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  };

  std::vector<std::string> arguments{"-v", "error", "-nostdin", "-y", "-i", movie.string(), "-map", "0",
                                     "-fps_mode", "passthrough"};
  const auto video = encoders::compact_video();
  arguments.insert(arguments.end(), video.begin(), video.end());
  arguments.insert(arguments.end(), {"-c:a", "copy", temporary.string()});

  auto child = Child::start(ffmpeg, arguments, {Stdio::Null, Stdio::Null, Stdio::Pipe});
  if (!child) return fail(std::move(child.error()).context("Starting ffmpeg"));
  // Compaction is background work: the editor that opens the same take meanwhile goes first.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(child->pid()), 10);
  Collector errors = child->collect_errors();
  std::optional<int> status;
  while (!(status = child->poll())) {
    if (cancel && cancel->load()) {
      child->kill();
      (void)child->wait();
      discard();
      return fail(Error("Compaction cancelled", ErrorKind::Cancelled));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string error_text = trimmed_text(errors.join());
  if (*status != 0) {
    discard();
    return fail(fmt::format("Compacting failed: {}", error_text));
  }
  const std::uintmax_t after = fs::file_size(temporary, error);
  if (error) {
    const std::string reason = error.message();  // read before the clean-up can change it
    discard();
    return fail(reason);
  }
  if (after > 0 && after < before) {
    fs::rename(temporary, movie, error);
    if (error) {
      const std::string reason = error.message();
      discard();
      return fail(reason);
    }
    return after;
  }
  discard();
  return before;
}

}  // namespace tarnwick::compact
