/*
 * Keeps GIO directory monitors on the takes library and on each folder directly inside it. They
 * run on a private GLib main context, driven by a thread of their own. `start` fills Parts and
 * then launches the thread, which sets up the first monitors and runs the loop. Every monitor's
 * "changed" signal reaches `on_changed`, which adds or drops monitors as folders come and go and
 * then calls the user's callback. The destructor asks the loop to quit, joins the thread, and only
 * then frees the loop and context.
 */
#include "app/library_watch.h"

#include <gio/gio.h>

#include <map>
#include <string>
#include <thread>

namespace tarnwick::platform {

namespace fs = std::filesystem;

struct LibraryWatch::Parts {
  fs::path library;
  std::function<void()> changed;
  // The context and loop are made together with Parts, so they exist before the thread starts and
  // after it ends; the destructor releases both.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::map<std::string, GFileMonitor*> monitors;  // by folder; touched on the watch's thread only
  std::thread thread;

  ~Parts() {
    if (thread.joinable()) {
      // The quit is posted into the watch's own context, so the loop stops on its own thread. The
      // join then waits for run to cancel and release the monitors before the loop and context are
      // unreferenced.
      g_main_context_invoke(context, [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      }, loop);
      thread.join();
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void run() {
    // Making the context the thread-default one makes the monitors created below dispatch their
    // signals through this loop rather than the application's default loop.
    g_main_context_push_thread_default(context);
    std::error_code error;
    // The library comes into being with the first take: until then its parent is watched for it.
    if (!fs::is_directory(library, error)) watch(library.parent_path());
    // When the library is missing, this returns at once and only the parent's monitor is active
    // until on_changed sees the library arrive.
    watch_library();
    g_main_loop_run(loop);
    // The monitors are cancelled and released here, on the thread that created them, once the loop
    // has been told to quit.
    for (auto& [folder, monitor] : monitors) {
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
    }
    monitors.clear();
    g_main_context_pop_thread_default(context);
  }

  void watch_library() {
    std::error_code error;
    if (!fs::is_directory(library, error)) return;
    watch(library);
    // Only folders directly inside the library are watched. With the error_code overload, a
    // library that can't be opened gives an empty loop instead of an exception.
    for (const auto& item : fs::directory_iterator(library, error))
      if (item.is_directory(error)) watch(item.path());
  }

  void watch(const fs::path& folder) {
    // The map is keyed by the folder's string form, so repeated watch_library calls never put a
    // second monitor on the same folder.
    if (monitors.count(folder.string()) > 0) return;
    GFile* file = g_file_new_for_path(folder.c_str());
    // WATCH_MOVES reports renames within a folder as RENAMED, with the new name in `other`, and
    // moves across folders as MOVED_IN and MOVED_OUT; on_changed relies on these events.
    GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(file);
    if (monitor == nullptr) return;
    // `this` is the Parts, which outlives every monitor because run releases them all before the
    // thread ends.
    g_signal_connect(monitor, "changed", G_CALLBACK(on_changed), this);
    monitors.emplace(folder.string(), monitor);
  }

  void forget(const fs::path& folder) {
    auto found = monitors.find(folder.string());
    if (found == monitors.end()) return;
    g_file_monitor_cancel(found->second);
    g_object_unref(found->second);
    monitors.erase(found);
  }

  static void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
    auto& self = *static_cast<Parts*>(data);
    // A folder that comes into the library is watched too, so that a movie copied into it later
    // is seen; one that leaves is no longer.
    auto path_of = [](GFile* of) {
      char* path = of != nullptr ? g_file_get_path(of) : nullptr;
      fs::path result = path != nullptr ? fs::path(path) : fs::path();
      g_free(path);
      return result;
    };
    const fs::path changed = path_of(file);
    // Only direct children of the library change which folders are watched. Example: with the
    // library at /v/takes, /v/takes/a1 is in the library but /v/takes/a1/movie.mp4 is not.
    const bool in_library = changed.parent_path() == self.library;
    std::error_code error;
    const bool arrived = event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN;
    // The library appearing in its parent, by creation, by a move in, or by a rename to its name,
    // starts the watch on it and its folders.
    if (changed == self.library && arrived) self.watch_library();
    if (event == G_FILE_MONITOR_EVENT_RENAMED && path_of(other) == self.library) self.watch_library();
    if (in_library && (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN) &&
        fs::is_directory(changed, error))
      self.watch(changed);
    if (in_library && (event == G_FILE_MONITOR_EVENT_DELETED || event == G_FILE_MONITOR_EVENT_MOVED_OUT))
      self.forget(changed);
    if (event == G_FILE_MONITOR_EVENT_RENAMED) {
      const fs::path renamed = path_of(other);
      if (in_library) self.forget(changed);
      if (renamed.parent_path() == self.library && fs::is_directory(renamed, error)) self.watch(renamed);
    }
    // The callback runs for every event from any monitor, including events that change no monitor,
    // so one change may call it several times.
    if (self.changed) self.changed();
  }
};

std::unique_ptr<LibraryWatch> LibraryWatch::start(fs::path library, std::function<void()> changed) {
  auto parts = std::make_unique<Parts>();
  parts->library = std::move(library);
  parts->changed = std::move(changed);
  Parts* raw = parts.get();
  // All of Parts' fields are set before the thread starts, so run reads them without a lock. The
  // raw pointer stays valid because Parts joins the thread in its destructor.
  parts->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<LibraryWatch>(new LibraryWatch(std::move(parts)));
}

LibraryWatch::LibraryWatch(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

LibraryWatch::~LibraryWatch() = default;

}  // namespace tarnwick::platform
