#pragma once

// A synthetic take, so that anyone can try the editor without recording: a screen-like movie
// (still windows, lines of text, a small playing clip, a moving button) with speech-like sound
// and tones between silent pauses, a pointer path at 240 Hz with clicks, and its project.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/error.h"
#include "core/events.h"

namespace tarnwick::demo {

struct MovieSize {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 60;
};

// How far the movie is made, 0 to 1, told now and then while ffmpeg works.
using OnProgress = std::function<void(double)>;

// Writes the movie with ffmpeg: H.264 in a QuickTime movie, AAC sound, as a capture would.
Result<void> write_movie(const std::filesystem::path& ffmpeg, const std::filesystem::path& movie, double seconds,
                         MovieSize size = {}, const OnProgress& progress = {});

// A plausible pointer: it travels between a few targets, rests, and clicks on some of them.
EventLog pointer_path(double seconds);

// Makes a take of `seconds` in the library and returns its folder.
Result<std::filesystem::path> create(double seconds, const OnProgress& progress = {});

}  // namespace tarnwick::demo
