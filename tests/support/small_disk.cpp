// Runs a program with a small, empty disk of its own mounted on a folder, then copies what the
// program left there to another folder, so that a test can look at it after the disk is gone.
//
//   small_disk MEGABYTES FOLDER KEEP PROGRAM [ARGUMENTS…]
//
// The disk is a tmpfs in a mount namespace of this process's own (in a user namespace of its own
// when not run as root), so nothing outside sees it. Exits with the program's status.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// A mount namespace of our own, with the right to mount in it.
bool own_mounts() {
  if (::geteuid() == 0) return ::unshare(CLONE_NEWNS) == 0;
  const auto uid = ::geteuid();
  const auto gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  return write_file("/proc/self/setgroups", "deny") && write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: small_disk MEGABYTES FOLDER KEEP PROGRAM [ARGUMENTS…]\n");
    return 2;
  }
  const std::string size = "size=" + std::string(argv[1]) + "m";
  const std::filesystem::path folder = argv[2];
  const std::filesystem::path keep = argv[3];
  std::filesystem::create_directories(folder);
  if (!own_mounts() || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) {
    std::fprintf(stderr, "small_disk: can't mount a disk on %s: %s\n", folder.c_str(), std::strerror(errno));
    return 2;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::execvp(argv[4], argv + 4);
    std::fprintf(stderr, "small_disk: can't run %s: %s\n", argv[4], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::error_code error;
  std::filesystem::create_directories(keep, error);
  std::filesystem::copy(folder, keep, std::filesystem::copy_options::recursive, error);
  if (error) std::fprintf(stderr, "small_disk: can't keep what was left: %s\n", error.message().c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
