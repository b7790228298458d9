#pragma once

// Compaction: a fresh recording re-encoded into a smaller movie that looks the same; the new file
// replaces the old one in one step, and only when it is smaller.

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace tarnwick::compact {

// Re-encodes the movie at `path` through ".compacting.mov" beside it; returns the movie's size
// afterwards, which is the old size when the re-encoding did not come out smaller.
Result<std::uint64_t> compact(const std::filesystem::path& path);

// The same with a given ffmpeg.
Result<std::uint64_t> compact_with(const std::filesystem::path& ffmpeg, const std::filesystem::path& path);

}  // namespace tarnwick::compact
