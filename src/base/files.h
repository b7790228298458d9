#pragma once

// Whole-file reading and writing.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick {

// The whole content of a file. The error names the path and the system's reason.
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces `path` with `content` so that a reader sees either the old file or the new one, never a
// part: the bytes go to a temporary file in the same folder, which is flushed to disk and renamed
// over the target. On failure the target is untouched and the temporary file is removed.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace tarnwick
