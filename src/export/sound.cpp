#include "export/sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

#include "base/child.h"

namespace tarnwick::sound {

namespace fs = std::filesystem;

Result<bool> has_audio(const fs::path& ffmpeg, const fs::path& movie) {
  auto listing = run_and_collect(ffmpeg, {"-hide_banner", "-nostdin", "-i", movie.string()});
  if (!listing) return fail(std::move(listing.error()));
  // The exit status says nothing here: without an output file ffmpeg always ends with an error.
  // Whether it could read the movie at all shows in the listing of its input.
  const std::string text = trimmed_text(listing->err);
  if (text.find("Input #0") == std::string::npos) {
    const auto last = text.rfind('\n');
    return fail(fmt::format("Can't read the recording: {}", last == std::string::npos ? text : text.substr(last + 1)));
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("Stream #") != std::string_view::npos && line.find("Audio:") != std::string_view::npos) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

namespace {

// Turns a stream of samples into levels, one per 800-sample window, as the samples arrive.
class LevelMeter {
 public:
  LevelMeter() { loudness_.window = kWindowSecs; }

  void add(std::span<const float> samples) {
    for (float sample : samples) {
      // A sample that is no number (a damaged stream) counts as silence, so that every level is one.
      const double value = std::isfinite(sample) ? static_cast<double>(sample) : 0.0;
      sum_ += value * value;
      if (++count_ == kWindowSamples) close_window();
    }
  }

  Loudness finish() {
    if (count_ > 0) close_window();  // the last window may be shorter
    return std::move(loudness_);
  }

 private:
  void close_window() {
    const double rms = std::max(std::sqrt(sum_ / static_cast<double>(count_)), 1e-9);
    loudness_.db.push_back(static_cast<float>(20.0 * std::log10(rms)));
    sum_ = 0;
    count_ = 0;
  }

  Loudness loudness_;
  double sum_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

Loudness levels(std::span<const float> samples) {
  LevelMeter meter;
  meter.add(samples);
  return meter.finish();
}

Result<std::optional<Loudness>> loudness(const fs::path& ffmpeg, const fs::path& movie) {
  auto audible = has_audio(ffmpeg, movie);
  if (!audible) return fail(std::move(audible.error()));
  if (!*audible) return std::optional<Loudness>();

  auto child = Child::start(ffmpeg,
                            {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0:a:0", "-af",
                             "aresample=async=1:first_pts=0", "-ac", "1", "-ar", std::to_string(kSampleRate), "-f",
                             "f32le", "-"},
                            {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  if (!child) return fail(std::move(child.error()).context("Starting ffmpeg"));
  if (!child->has_stdout()) return fail("ffmpeg output");
  // The samples are measured as they stream in; the error stream stays tiny at this log level, so
  // it is read after them.
  LevelMeter meter;
  std::vector<float> chunk(kWindowSamples * 64);
  Result<void> streamed;
  while (true) {
    auto got = child->read_exact(std::as_writable_bytes(std::span(chunk)));
    if (!got) {
      streamed = fail(std::move(got.error()));
      break;
    }
    meter.add(std::span(chunk).first(*got / sizeof(float)));  // f32le on a little-endian machine
    if (*got < chunk.size() * sizeof(float)) break;  // the end; a trailing partial sample is dropped
  }
  const std::string errors = child->read_all_errors();
  auto status = child->wait();
  if (!streamed) return fail(std::move(streamed.error()));
  if (!status) return fail(std::move(status.error()));
  if (*status != 0) return fail(fmt::format("Reading the sound failed: {}", trimmed_text(errors)));
  return std::optional<Loudness>(meter.finish());
}

std::string cut_filter(const Timeline& timeline) {
  const auto& spans = timeline.spans();
  const std::size_t n = spans.size();
  std::string graph = fmt::format("[1:a]aresample=async=1:first_pts=0,asplit={}", n);
  for (std::size_t i = 0; i < n; ++i) graph += fmt::format("[s{}]", i);
  for (std::size_t i = 0; i < n; ++i) {
    const auto [a, b] = spans[i];
    const double fade = std::min((b - a) * 0.5, 0.01);
    const double fade_out = std::max(b - a - fade, 0.0);
    graph += fmt::format(";[s{}]atrim=start={:.6f}:end={:.6f},asetpts=PTS-STARTPTS,afade=t=in:d={:.6f},"
                         "afade=t=out:st={:.6f}:d={:.6f}[a{}]",
                         i, a, b, fade, fade_out, fade, i);
  }
  graph += ";";
  for (std::size_t i = 0; i < n; ++i) graph += fmt::format("[a{}]", i);
  graph += fmt::format("concat=n={}:v=0:a=1[aout]", n);
  return graph;
}

}  // namespace tarnwick::sound
