#pragma once

// The sound of a take's movie: whether there is any, how loud it is over time, and the filter
// graph that cuts it to the timeline of the video.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "core/blanks.h"

namespace tarnwick::sound {

inline constexpr int kSampleRate = 16000;
inline constexpr std::size_t kWindowSamples = 800;  // 0.05 s
inline constexpr double kWindowSecs = 0.05;

// Whether ffmpeg's listing of the movie's streams names a sound stream. A movie that ffmpeg can't
// read (missing, empty, cut short, not a movie) is "Can't read the recording: " and its reason;
// a ffmpeg that can't be started is the bare system error.
Result<bool> has_audio(const std::filesystem::path& ffmpeg, const std::filesystem::path& movie);

// The movie's level per 0.05 s window, from its first sound track; nothing without sound.
Result<std::optional<Loudness>> loudness(const std::filesystem::path& ffmpeg, const std::filesystem::path& movie);

// The levels of mono samples, 800 to a window (the last may be shorter); silence is -180 dB.
Loudness levels(std::span<const float> samples);

// The filter graph that keeps the timeline's spans of the second input's sound, in order, with
// 10 ms fades at every join, labelled "[aout]".
std::string cut_filter(const Timeline& timeline);

}  // namespace tarnwick::sound
