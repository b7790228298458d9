#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/std.h>

namespace tarnwick {

namespace {

std::string system_reason(int error_number) { return std::strerror(error_number); }

Error file_error(std::string_view doing, const std::filesystem::path& path, int error_number) {
  return Error(fmt::format("Can't {} {}: {}", doing, path.string(), system_reason(error_number)));
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the error that a deferred write may only show at this point.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// 0 when everything was written, otherwise the system's error number.
int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  auto name = fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), counter++);
  return path.parent_path() / name;
}

// Makes the rename itself durable; a failure here loses nothing that the rename did not already
// do, so it is not reported.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit) {
  // Without blocking, so that opening a FIFO does not wait for a writer; it is refused below.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return fail(file_error("read", path, errno));
  struct stat facts {};
  if (::fstat(file.get(), &facts) != 0) return fail(file_error("read", path, errno));
  if (!S_ISREG(facts.st_mode)) return fail(fmt::format("{} is not a regular file", path.string()));
  auto too_large = [&](std::uint64_t size) {
    return fail(fmt::format("{} is too large ({} MB)", path.string(), (size + 999'999) / 1'000'000));
  };
  if (static_cast<std::uint64_t>(facts.st_size) > limit) return too_large(static_cast<std::uint64_t>(facts.st_size));
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  std::string content;
  content.reserve(static_cast<std::size_t>(facts.st_size));
  char buffer[1 << 16];
  while (true) {
    if (content.size() > limit) return too_large(content.size());  // it grew while being read
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(file_error("read", path, errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

void remove_leftovers_of_ended_processes(const std::filesystem::path& folder, std::string_view prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    // A process that still runs (or that we may not signal) keeps what it writes.
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

Result<void> write_atomic(const std::filesystem::path& path, std::string_view content) {
  // Temporary siblings that writers killed before their rename left behind.
  remove_leftovers_of_ended_processes(path.parent_path(), fmt::format(".{}.tmp-", path.filename().string()));
  auto temporary = temporary_sibling(path);
  // 0666 less the umask, the mode that a plain create would give.
  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.get() < 0) return fail(file_error("write", path, errno));

  auto failed = [&](int error_number) {
    ::unlink(temporary.c_str());
    return fail(file_error("write", path, error_number));
  };
  // A file that is replaced keeps its permissions (a read-only document stays read-only).
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && ::fchmod(file.get(), existing.st_mode & 07777) != 0)
    return failed(errno);
  if (int error_number = write_all(file.get(), content); error_number != 0) return failed(error_number);
  if (::fsync(file.get()) != 0) return failed(errno);
  if (file.close() != 0) return failed(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(errno);
  sync_folder(path.parent_path());
  return {};
}

std::optional<std::filesystem::path> user_config_folder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
    return std::filesystem::path(config);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    return std::filesystem::path(home) / ".config";
  return std::nullopt;
}

}  // namespace tarnwick
