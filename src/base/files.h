#pragma once

// Whole-file reading and writing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick {

// The whole content of a regular file of at most `limit` bytes. The error names the path and the
// system's reason, or says that it "is not a regular file" (a FIFO, a device, a folder) or "is too
// large (N MB)".
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit);

// Removes the files and folders in `folder` named `prefix` followed by the id of a process that has
// ended: what writers that were killed left behind. Those of processes still running stay.
void remove_leftovers_of_ended_processes(const std::filesystem::path& folder, std::string_view prefix);

// Replaces `path` with `content` so that a reader sees either the old file or the new one, never a
// part: the bytes go to a temporary file in the same folder, which is flushed to disk and renamed
// over the target. On failure the target is untouched and the temporary file is removed; those
// that killed writers left beside it are removed too.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view content);

// The user's config folder: XDG_CONFIG_HOME when it is an absolute path, else ~/.config; nothing
// without a home.
std::optional<std::filesystem::path> user_config_folder();

}  // namespace tarnwick
