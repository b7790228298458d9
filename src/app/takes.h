#pragma once

// The takes library: one folder per recording inside the library folder.
//
// A take folder is named after the local time at which recording was asked for
// ("2025-03-07 14.05.09") and holds "screen.mov" (the recording), "events.json" (the pointer log),
// "project.json" (the edits), "loudness.json" (the measured sound) and, while compaction runs,
// ".compacting.mov". A folder is a take when it holds a regular file "screen.mov", or "project.json"
// without it (a take whose movie went missing, listed so that the user can put it back or trash
// the take). The exported video lies beside the folder, as "<take folder name>.mp4". Folders whose
// names start with "." are never takes (a take still being made is hidden so).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/events.h"
#include "core/project.h"

namespace tarnwick::takes {

inline constexpr const char* kMovie = "screen.mov";
inline constexpr const char* kEvents = "events.json";
inline constexpr const char* kProject = "project.json";
inline constexpr const char* kLoudness = "loudness.json";
inline constexpr const char* kCompacting = ".compacting.mov";

// One listed take.
struct Entry {
  std::filesystem::path dir;
  std::string name;                // the folder's name, invalid UTF-8 replaced
  std::optional<Project> project;  // absent when "project.json" is missing or broken
  std::uint64_t size = 0;          // bytes of "screen.mov"; 0 when unknown
  bool missing = false;            // "screen.mov" is not there

  bool operator==(const Entry&) const = default;
};

inline constexpr const char* kMissingMovie = "The recording is missing";

// "TARNWICK_LIBRARY" when set; otherwise the user's videos folder joined with "Tarnwick". Not
// created here: it comes into being with the first take.
std::filesystem::path library();

// The takes of the library, newest first (names are timestamps of fixed width, so the larger
// name first). Never fails: anything unreadable just makes the list shorter.
std::vector<Entry> list();
std::vector<Entry> list(const std::filesystem::path& library_dir);

// Where a take made now goes, without creating anything.
std::filesystem::path new_dir_path();

// Creates the folder of a take recorded now, and the library with it on first use. A folder that
// exists is never handed out: a second take within the same second gets "NAME-2", then "NAME-3"…
Result<std::filesystem::path> new_dir();

// The same naming for a folder that comes into being some other way: `claim` tries to make one
// path the take's and says whether it could (false: the name is taken).
Result<std::filesystem::path> claim_new_dir(const std::function<Result<bool>(const std::filesystem::path&)>& claim);

// What the recording command says of a finished take's frames: "Recorded 0:10, 600 frames, none
// dropped." or "Recorded 0:10, 600 frames: 12 were dropped because the machine was busy."
std::string frames_text(double duration, std::uint64_t frames, std::uint64_t dropped);

// The editor's note on a take that lost more than one frame in a hundred: "12 of 600 frames were
// dropped because the machine was busy."; nothing otherwise.
std::optional<std::string> dropped_note(const FrameCount& frames);

// The editor's note on a take whose desktop shared no pointer or no clicks, which is why it has no
// automatic zooms (and no redrawn pointer); nothing for a take that saw both.
std::optional<std::string> unshared_pointer_note(const EventLog& events);

// Writes the project of a finished recording, with automatic zooms that `params` make of its
// pointer log.
Result<Project> create_project(const std::filesystem::path& dir, std::uint32_t width, std::uint32_t height,
                               double duration, const AutoZoomParams& params);

// Why nothing can be written into `folder` ("Can't write to /path: permission denied. Choose
// another folder."), found by making a file there and removing it; nothing when it can be.
std::optional<std::string> folder_problem(const std::filesystem::path& folder);

// Moves the take folder to the user's Trash, where the file manager can restore it from.
Result<void> trash(const std::filesystem::path& dir);

// The take that a command line names: a take folder's path, or a take's name in the library; made
// absolute, without "." and ".." and without a trailing separator.
std::filesystem::path resolve(const std::string& name_or_path);
// The same, for a folder that must be there: "No take named 'NAME' in LIBRARY" otherwise.
Result<std::filesystem::path> find(const std::string& name_or_path);

// Where the take's export goes: "<folder name>.mp4" beside the folder ("Tarnwick.mp4" for a
// path without a last component).
std::filesystem::path export_path(const std::filesystem::path& dir);

// A folder name from the file system's bytes, with invalid UTF-8 replaced by U+FFFD.
std::string display_name(const std::filesystem::path& dir);

// A whole path as text, invalid UTF-8 replaced; and as a "file://" address that keeps every byte.
std::string path_text(const std::filesystem::path& path);
std::string file_uri(const std::filesystem::path& path);

}  // namespace tarnwick::takes
