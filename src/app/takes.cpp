/*
 * Finds, names and creates take folders in the library, and words the notes shown about finished
 * takes. list walks the library folder once, turns each qualifying subfolder into an Entry through
 * entry_of, and sorts by name; that order is newest first because local_timestamp gives names of
 * fixed width. New folders take their names from the same timestamp, and claim_new_dir tries
 * numbered variants until a claim succeeds. new_dir claims by mkdir, so an existing folder is
 * never reused. Path text goes through glib, so names that aren't valid UTF-8 still display.
 */
#include "app/takes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "base/text.h"

namespace tarnwick::takes {

namespace fs = std::filesystem;

namespace {

// Deleter for the glib-allocated strings held below, so they are freed with g_free.
struct GFree {
  void operator()(void* p) const { g_free(p); }
};

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // Year first and every field zero-padded, so comparing names as text orders them by time.
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local);
  return std::string(text, length);
}

std::optional<Entry> entry_of(const fs::directory_entry& item) {
  std::error_code error;
  const fs::path dir = item.path();
  if (dir.filename().native().starts_with('.')) return std::nullopt;  // hidden: a take being made
  const fs::path movie = dir / kMovie;
  const bool has_movie = fs::is_regular_file(movie, error);
  // A folder with neither the movie nor a project is not a take; a failed check counts as absent.
  if (!has_movie && !fs::is_regular_file(dir / kProject, error)) return std::nullopt;
  Entry entry;
  entry.dir = dir;
  entry.name = display_name(dir);
  entry.missing = !has_movie;
  // A project that fails to load is left out, but the take is still listed.
  if (auto project = Project::load(dir / kProject)) entry.project = std::move(*project);
  if (entry.missing) return entry;
  // A size that can't be read is stored as 0.
  const auto size = fs::file_size(movie, error);
  entry.size = error ? 0 : size;
  return entry;
}

}  // namespace

std::string display_name(const fs::path& dir) { return path_text(dir.filename()); }

fs::path export_path(const fs::path& dir) {
  const fs::path folder = dir.has_filename() ? dir : dir.parent_path();  // "a/take/" names "take"
  const std::string name = folder.has_filename() ? display_name(folder) : std::string("Tarnwick");
  // For "a/take/", folder is "a/take", so the export lands at "a/take.mp4".
  return folder.parent_path() / (name + ".mp4");
}

std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  // The byte count is passed, so the text need not end in a zero byte.
  std::unique_ptr<char, GFree> valid(g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size())));
  return valid ? std::string(valid.get()) : std::string();
}

std::string file_uri(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  // g_filename_to_uri gives null for a path that isn't absolute, as when making it absolute
  // failed; a null result gives empty text.
  std::unique_ptr<char, GFree> uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

fs::path library() {
  // Tried in order: the environment variable, glib's videos folder, "Movies" in the home folder,
  // and last a path relative to the working folder.
  if (const char* chosen = std::getenv("TARNWICK_LIBRARY")) return fs::path(chosen);
  if (const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS)) return fs::path(videos) / "Tarnwick";
  if (const char* home = g_get_home_dir(); home != nullptr && *home != '\0')
    return fs::path(home) / "Movies" / "Tarnwick";
  return fs::path("Movies") / "Tarnwick";
}

std::vector<Entry> list() { return list(library()); }

std::vector<Entry> list(const fs::path& library_dir) {
  std::vector<Entry> entries;
  std::error_code error;
  fs::directory_iterator items(library_dir, error);
  if (error) return entries;
  // An error while advancing ends the walk with what was found so far; an unreadable library gives
  // an empty list.
  for (auto item = fs::begin(items); item != fs::end(items); item.increment(error)) {
    if (error) break;
    if (auto entry = entry_of(*item)) entries.push_back(std::move(*entry));
  }
  // Descending name order puts later timestamps first; "NAME-2" sorts before "NAME" because it is
  // longer with the same start, and stable_sort keeps equal names in the order found.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name > b.name; });
  return entries;
}

fs::path new_dir_path() { return library() / local_timestamp(); }

Result<fs::path> claim_new_dir(const std::function<Result<bool>(const fs::path&)>& claim) {
  const fs::path first = new_dir_path();
  // Tries the plain name, then "-2" through "-999"; a claim that errors stops the search with that
  // error.
  for (int n = 1; n < 1000; ++n) {
    const fs::path dir = n == 1 ? first : fs::path(first.string() + "-" + std::to_string(n));
    auto claimed = claim(dir);
    if (!claimed) return fail(std::move(claimed.error()));
    if (*claimed) return dir;
  }
  return fail("every name for a take made in this second is taken");
}

Result<fs::path> new_dir() {
  std::error_code error;
  fs::create_directories(library(), error);
  if (error) return fail(fmt::format("{}: {}", library().string(), error.message()));
  return claim_new_dir([](const fs::path& dir) -> Result<bool> {
    // mkdir both checks and creates in one call, so two takes can't get the same folder; EEXIST
    // passes the turn to the next name, and the umask narrows mode 0777.
    if (::mkdir(dir.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) return false;
    return fail(fmt::format("{}: {}", dir.string(), std::error_code(errno, std::generic_category()).message()));
  });
}

std::string frames_text(double duration, std::uint64_t frames, std::uint64_t dropped) {
  const std::string recorded = fmt::format("Recorded {}, {} frames", text::minutes_seconds(duration), frames);
  if (dropped == 0) return recorded + ", none dropped.";
  // Example: 1 dropped frame reads "1 was dropped", and 12 read "12 were dropped".
  return fmt::format("{}: {} {} dropped because the machine was busy.", recorded, dropped, dropped == 1 ? "was" : "were");
}

std::optional<std::string> dropped_note(const FrameCount& frames) {
  // More than one in a hundred: 6 of 600 gives no note (600 ≤ 600), while 7 of 600 does (700 >
  // 600).
  if (frames.dropped * 100ULL <= frames.total) return std::nullopt;
  return fmt::format("{} of {} frames were dropped because the machine was busy.", frames.dropped, frames.total);
}

std::optional<std::string> unshared_pointer_note(const EventLog& events) {
  // The pointer is checked first, so a desktop that shares neither gets the pointer note.
  if (!events.pointer_shared)
    return "This desktop doesn't share the pointer with other programs, so the recording shows it as it was and "
           "nothing zooms by itself: add zooms with Z.";
  if (!events.clicks_shared)
    return "This desktop doesn't share the clicks, so nothing zooms by itself: add zooms with Z. Members of the input "
           "group have their clicks recorded.";
  return std::nullopt;
}

Result<Project> create_project(const fs::path& dir, std::uint32_t width, std::uint32_t height, double duration,
                               const AutoZoomParams& params) {
  // A missing or unreadable pointer log gives an empty one, so the project is still created.
  const EventLog events = events::read_or_empty(dir / kEvents);
  Project project = Project::create(width, height, events, duration, params);
  // The project is returned only once saved, so the caller's copy matches the file.
  if (auto saved = project.save(dir / kProject); !saved) return fail(std::move(saved.error()));
  return project;
}

std::optional<std::string> folder_problem(const fs::path& folder) {
  std::string probe = (folder / ".tarnwick-write-check-XXXXXX").string();
  // mkstemp replaces the X's with a unique name and creates the file, so the probe can't clash
  // with an existing file; errno is read right after it fails.
  const int fd = ::mkstemp(probe.data());
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
  }
  std::string reason = std::error_code(errno, std::generic_category()).message();
  // The first letter is lowered so the system's message fits mid-sentence: "Permission denied"
  // becomes "permission denied".
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return fmt::format("Can't write to {}: {}. Choose another folder.", path_text(folder), reason);
}

Result<void> trash(const fs::path& dir) {
  GFile* file = g_file_new_for_path(dir.c_str());
  GError* error = nullptr;
  const gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (!moved) {
    // The message is copied before the GError is freed.
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail(std::move(text));
  }
  return {};
}

fs::path resolve(const std::string& name_or_path) {
  std::error_code error;
  const fs::path given(name_or_path);
  // An existing directory is taken as it stands; anything else is joined to the library, and an
  // absolute path stays itself because / with an absolute right side replaces the left.
  fs::path dir = fs::is_directory(given, error) ? given : library() / given;
  // "take/", "." and "take/." name the folder too: its own name is what the export is called after.
  dir = fs::absolute(dir, error).lexically_normal();
  // Example: "." becomes the working folder with a trailing separator after normalizing, and its
  // empty file name is stepped over to reach the folder itself.
  if (dir.filename().empty() && dir.has_parent_path()) dir = dir.parent_path();
  return dir;
}

Result<fs::path> find(const std::string& name_or_path) {
  fs::path dir = resolve(name_or_path);
  std::error_code error;
  if (fs::is_directory(dir, error)) return dir;
  // An argument with a slash is taken as a path and the message names that folder; a bare name is
  // reported against the library.
  if (name_or_path.find('/') != std::string::npos) return fail(fmt::format("There is no take folder at {}", dir.string()));
  return fail(fmt::format("No take named '{}' in {}", name_or_path, library().string()));
}

}  // namespace tarnwick::takes
