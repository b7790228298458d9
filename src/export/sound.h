#pragma once

// The sound of a take's movie: whether there is any, how loud it is over time, and the filter
// graph that cuts it to the timeline of the video.

#include <filesystem>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/blanks.h"

namespace tarnwick::sound {

inline constexpr int kSampleRate = 16000;  // of the loudness analysis
inline constexpr int kDecodeRate = 48000;  // what ffmpeg hands the analysis, three times its rate
inline constexpr std::size_t kWindowSamples = 800;  // 0.05 s
inline constexpr double kWindowSecs = 0.05;

// Whether ffmpeg's listing of the movie's streams names a sound stream. A movie that ffmpeg can't
// read (missing, empty, cut short, not a movie) is "Can't read the recording: " and its reason;
// a ffmpeg that can't be started is the bare system error.
Result<bool> has_audio(const std::filesystem::path& ffmpeg, const std::filesystem::path& movie);
// The same from a listing already taken (`stream_listing`).
Result<bool> audio_in_listing(std::string_view listing);

// The movie's level per 0.05 s window, from its first sound track; nothing without sound. A
// movie that can't be read is "Can't read the recording: " and ffmpeg's reason.
Result<std::optional<Loudness>> loudness(const std::filesystem::path& ffmpeg, const std::filesystem::path& movie);

// The levels of mono samples, 800 to a window (the last may be shorter); silence is -180 dB.
Loudness levels(std::span<const float> samples);

// The sound that an export keeps: 48 kHz stereo 32-bit float samples, cut in our process by
// sample counts, which costs the same per sample however many pauses are cut.
inline constexpr int kCutRate = 48000;
inline constexpr int kCutChannels = 2;

// A stretch of samples kept, [start, end), counted from the recording's start.
struct SampleRun {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const SampleRun&) const = default;
};

// The samples under the video frames that the timeline shows, with video frames at `fps` and
// `frames` of them: exactly as many samples as frames shown, so picture and sound stay together
// after every cut.
std::vector<SampleRun> kept_samples(const Timeline& timeline, std::uint32_t fps, std::uint64_t frames,
                                    int sample_rate = kCutRate);

// Keeps the runs of an interleaved sample stream fed in pieces of any size, with a linear fade of
// 10 ms (at most half the run) in and out of every run, so that no join clicks.
class SampleCutter {
 public:
  SampleCutter(std::vector<SampleRun> runs, int channels = kCutChannels, int sample_rate = kCutRate);

  // Appends what `samples` (whole frames of `channels` values) hold of the kept runs to `out`.
  void feed(std::span<const float> samples, std::vector<float>& out);

 private:
  std::vector<SampleRun> runs_;
  std::size_t channels_;
  std::uint64_t fade_;
  std::size_t run_ = 0;      // the first run not yet passed
  std::uint64_t position_ = 0;  // sample frames fed so far
};

// ffmpeg's arguments that decode the movie's first sound track to the samples cut here, on
// standard output, the start padded or trimmed to the recording's time zero.
std::vector<std::string> decode_arguments(const std::filesystem::path& movie);

}  // namespace tarnwick::sound
