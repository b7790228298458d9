#pragma once

// Compaction: a fresh recording re-encoded into a smaller movie that looks the same; the new file
// replaces the old one in one step, and only when it is smaller.

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace tarnwick::compact {

// Re-encodes the movie at `path` through a temporary ".compacting.mov" beside it; returns the
// movie's size afterwards, which is the old size when the re-encoding did not come out smaller.
// One compaction of a take runs at a time: another one says "This take is being compacted
// already." A cancel (when a flag is given) stops ffmpeg and removes the temporary file; one left by
// a compaction that was killed is removed by the next.
Result<std::uint64_t> compact(const std::filesystem::path& path, const std::atomic<bool>* cancel = nullptr);

// The same with a given ffmpeg.
Result<std::uint64_t> compact_with(const std::filesystem::path& ffmpeg, const std::filesystem::path& path,
                                   const std::atomic<bool>* cancel = nullptr);

}  // namespace tarnwick::compact
