/*
 * Carries out the desktop calls declared in platform.h for Linux: showing a file in a file
 * manager, and choosing what recordings run on. reveal makes the path absolute, then asks the
 * session bus whether the FileManager1 name is owned or can be started. Only when neither holds
 * does it spawn xdg-open on the file's folder, catching the child's error output in a memory file
 * that is read back if the child ends within the wait. The recording helpers each ask
 * capture_backend afresh, so a backend that can't be told surfaces as failing screens, not as an
 * error here.
 */
#include "app/platform.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "capture/wayland.h"
#include "export/encoders.h"
#include "export/tools.h"

// The process environment, passed to xdg-open so that it runs with the same variables as this
// program.
extern char** environ;

namespace tarnwick::platform {

namespace {

// Serves both as the bus name asked about and as the destination and interface that ShowItems is
// sent to.
constexpr const char* kFileManager = "org.freedesktop.FileManager1";

// Whether a file manager answers on the session bus, running or ready to be started by it.
bool file_manager_on(GDBusConnection* bus) {
  GError* error = nullptr;
  // Asks the bus daemon, waiting at most 1000 ms, whether some process holds the name now; a
  // failed call counts as no file manager.
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kFileManager),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  if (owned == nullptr) {
    g_error_free(error);
    return false;
  }
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  if (has_owner) return true;

  // Not running now, but the bus can still start it on demand if it is among the activatable
  // names.
  GVariant* activatable = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                                                      &error);
  if (activatable == nullptr) {
    g_error_free(error);
    return false;
  }
  GVariantIter* names = nullptr;
  const char* name = nullptr;
  bool found = false;
  // Stops at the first match; "&s" borrows each string from the variant, so no name needs freeing.
  g_variant_get(activatable, "(as)", &names);
  while (!found && g_variant_iter_next(names, "&s", &name)) found = g_strcmp0(name, kFileManager) == 0;
  g_variant_iter_free(names);
  g_variant_unref(activatable);
  return found;
}

bool show_over_dbus(const std::filesystem::path& path) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  const bool sent = file_manager_on(bus);
  if (sent) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri != nullptr) {
      const gchar* uris[] = {uri, nullptr};
      // Sent without waiting for the answer; the file manager shows the window in its own time.
      g_dbus_connection_call(bus, kFileManager, "/org/freedesktop/FileManager1", kFileManager, "ShowItems",
                             g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             nullptr, nullptr);
      // Flushed before the connection is released, so the ShowItems message leaves even though no
      // reply is awaited.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_free(uri);
    }
  }
  g_object_unref(bus);
  return sent;
}

// The text a file descriptor holds from its start, trimmed.
std::string read_back(int fd) {
  // The child writes through the same open file, which leaves the shared offset at the end, so the
  // read must rewind first; end of file or a read error ends the loop with what was read.
  std::string text;
  char buffer[1024];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Trailing newlines and spaces are dropped, so "no such file\n" comes back as "no such file".
  return text;
}

std::optional<std::string> open_folder(const std::filesystem::path& path) {
  // A path with no parent opens the working folder ".".
  std::string folder = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
  const std::string cant = fmt::format("Can't show it in a file manager; its folder is {}", folder);
  // What xdg-open says goes to a file in memory, which nothing can fill up or close under it.
  const int said = ::memfd_create("xdg-open-errors", MFD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's input and output go to /dev/null; its error output goes to the memory file when
  // one was made, and otherwise stays this process's own.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (said >= 0) posix_spawn_file_actions_adddup2(&actions, said, 2);
  char* argv[] = {const_cast<char*>("xdg-open"), folder.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp looks xdg-open up on PATH; a nonzero result is an errno value, turned into words
  // below.
  const int spawned = ::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    if (said >= 0) ::close(said);
    return cant + " (no file manager answered, and xdg-open can't be run: " +
           std::error_code(spawned, std::generic_category()).message() + ").";
  }
  // Checks without blocking up to 40 times, 50 ms apart, so the wait lasts at most 2 s.
  for (int waited = 0; waited < 40; ++waited) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::string text = said >= 0 ? read_back(said) : std::string();
      if (said >= 0) ::close(said);
      // Only a normal exit with status 0 counts as shown; a nonzero status or a signal gives the
      // message, with xdg-open's own words when it wrote any.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
      return cant + (text.empty() ? std::string(".") : " (xdg-open: " + text + ").");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Still running: it found a program for the folder, which may run as long as the user keeps it.
  // It is reaped whenever it ends.
  if (said >= 0) ::close(said);
  // Reaping on a detached thread keeps the ended child from staying a zombie without making the
  // caller wait.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> reveal(const std::filesystem::path& path) {
  std::error_code error;
  // When the path can't be made absolute, it is used as given.
  std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) full = path;
  // xdg-open is tried only when no file manager answered on the bus.
  if (show_over_dbus(full)) return std::nullopt;
  return open_folder(full);
}

capture::Tools recording_tools() {
  capture::Tools tools;
  // The ffmpeg lookup is deferred into the lambda, so it runs only when the recorder calls it, not
  // when the tools are made.
  tools.ffmpeg = [] { return tarnwick::ensure_ffmpeg(nullptr, [] { return false; }); };
  tools.video_codec = encoders::capture_video;
  auto backend = capture::capture_backend();
  // The backend error is captured, so every request for screens fails with that same error.
  if (!backend) {
    tools.screens = [error = backend.error()]() -> Result<capture::Screens> { return fail(error); };
  } else if (*backend == capture::CaptureBackend::Wayland) {
    // On Wayland the tools are rewired by use_wayland, given the screen token file; any other
    // backend keeps the tools as made above.
    capture::use_wayland(tools, capture::screen_token_file());
  }
  return tools;
}

bool records_through_portal() {
  const auto backend = capture::capture_backend();
  // False also when the backend can't be told.
  return backend && *backend == capture::CaptureBackend::Wayland;
}

std::optional<std::string> pointer_problem() {
  if (!records_through_portal()) return std::nullopt;
  return capture::pointer_problem();
}

Result<void> forget_shared_screen() {
  const auto file = capture::screen_token_file();
  // With no token file there is nothing to remove, so this succeeds.
  if (!file) return {};
  return capture::forget_shared_screen(*file);
}

}  // namespace tarnwick::platform
