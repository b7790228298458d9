#pragma once

// The export: a take turned into a finished MP4.
//
// One ffmpeg decodes the recording into raw frames at the export's rate, just large enough for
// the deepest zoom; every frame whose time the timeline shows is drawn by the compositor and piped
// into a second ffmpeg, which encodes it together with the sound cut to the same spans. Runs on a
// worker thread; progress goes out through atomics and a cancel flag comes in.

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace tarnwick {

struct Settings {
  std::uint32_t size = 1920;  // the output's long side in pixels
  std::uint32_t fps = 60;
};

struct Progress {
  std::atomic<std::uint64_t> done{0};  // frames written; while ffmpeg downloads, the fraction × 1000
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> fetching{false};   // ffmpeg is being downloaded

  float fraction() const;
  bool downloading() const { return fetching.load(); }
};

// The error of an export stopped by its cancel flag; recognise it by `Error::cancelled()`.
Error export_cancelled();

struct DecodeSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const DecodeSize&) const = default;
};

// The size at which the recording is decoded: one recording pixel per output pixel at the deepest
// zoom, never larger than the recording, even and at least 2 on each side.
DecodeSize decode_size(float content_width, float largest_zoom, std::uint32_t recording_width,
                       std::uint32_t recording_height);

// Exports the take in `folder` to `output`. The export is written to a temporary file beside the
// output and moved into place when it is complete: on any failure, the cancel included, a file
// already at `output` stays as it was. An output that is one of the take's own files is refused.
Result<void> export_take(const std::filesystem::path& folder, const std::filesystem::path& output, std::uint32_t size,
                         std::uint32_t fps, Progress& progress, const std::atomic<bool>& cancel);

// The pipeline itself; leaves a partial output behind on failure (`export_take` removes it).
Result<void> run_export(const std::filesystem::path& folder, const std::filesystem::path& output, std::uint32_t size,
                        std::uint32_t fps, Progress& progress, const std::atomic<bool>& cancel);

}  // namespace tarnwick
