#include "export/sound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <fmt/format.h>

#include "base/child.h"
#include "export/tools.h"

namespace tarnwick::sound {

namespace fs = std::filesystem;

Result<bool> has_audio(const fs::path& ffmpeg, const fs::path& movie) {
  auto listing = stream_listing(ffmpeg, movie);
  if (!listing) return fail(std::move(listing.error()));
  return audio_in_listing(*listing);
}

Result<bool> audio_in_listing(std::string_view listing) {
  // ffmpeg's exit status says nothing here: without an output file it always ends with an error.
  // Whether it could read the movie at all shows in the listing of its input.
  if (listing.find("Input #0") == std::string_view::npos) {
    const auto last = listing.rfind('\n');
    return fail(fmt::format("Can't read the recording: {}", last == std::string_view::npos ? listing : listing.substr(last + 1)));
  }
  // Anything ffmpeg reads that holds no picture (random bytes can pass for a subtitle file) is not
  // a recording, whatever its sound.
  if (!stream_line(listing, "Video")) return fail("Can't read the recording: it has no picture");
  return stream_line(listing, "Audio").has_value();
}

namespace {

// The analysis rate from 48 kHz: a low-pass filter below 8 kHz, then every third sample. ffmpeg
// decodes the sound at its own rate and this runs on our thread, beside the decoding, instead of
// after it in ffmpeg's one thread. The filter is the one ffmpeg's resampler uses by default for
// this ratio (a sinc cut off at 0.97 of the new Nyquist frequency under a Kaiser window of beta 9,
// 32 taps of the output rate), so the levels are the same.
class Decimator {
 public:
  static constexpr int kFactor = kDecodeRate / kSampleRate;
  static_assert(kFactor * kSampleRate == kDecodeRate);

  Decimator() : taps_(make_taps()), pending_(kHalf, 0.0F) {}

  // Filters `samples` (48 kHz) into `out` (16 kHz).
  void feed(std::span<const float> samples, std::vector<float>& out) {
    const std::size_t at = pending_.size();
    pending_.resize(at + samples.size());
    std::transform(samples.begin(), samples.end(), pending_.begin() + static_cast<std::ptrdiff_t>(at),
                   [](float sample) { return std::isfinite(sample) ? sample : 0.0F; });  // damage is silence
    fed_ += samples.size();
    drain(out);
  }

  // The last samples, with silence after the end: as many as the input held, divided by three.
  void finish(std::vector<float>& out) {
    pending_.insert(pending_.end(), kHalf, 0.0F);
    drain(out);
  }

 private:
  static constexpr std::size_t kHalf = 48;            // taps either side of the centre
  static constexpr std::size_t kTaps = 2 * kHalf + 1;  // odd, so the filter delays by whole samples

  static std::vector<float> make_taps() {
    constexpr double pi = 3.14159265358979323846;
    const double cutoff = 0.97 / kFactor;  // of the input's Nyquist frequency
    const double beta = 9.0;
    std::vector<double> taps(kTaps);
    double sum = 0;
    for (std::size_t i = 0; i < kTaps; ++i) {
      const double t = static_cast<double>(i) - static_cast<double>(kHalf);
      const double sinc = t == 0 ? 1.0 : std::sin(pi * cutoff * t) / (pi * cutoff * t);
      const double ratio = t / static_cast<double>(kHalf);
      taps[i] = sinc * std::cyl_bessel_i(0.0, beta * std::sqrt(1 - ratio * ratio)) / std::cyl_bessel_i(0.0, beta);
      sum += taps[i];
    }
    std::vector<float> normalised(kTaps);
    for (std::size_t i = 0; i < kTaps; ++i) normalised[i] = static_cast<float>(taps[i] / sum);
    return normalised;
  }

  // Output k is centred on input 3k, which sits at pending_[3k - consumed_ + kHalf].
  void drain(std::vector<float>& out) {
    std::size_t at = next_ * kFactor - consumed_;
    const std::size_t wanted = (fed_ + kFactor - 1) / kFactor;  // outputs for every input fed
    while (next_ < wanted && at + kTaps <= pending_.size()) {
      out.push_back(dot(pending_.data() + at, taps_.data()));
      ++next_;
      at += kFactor;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    consumed_ += at;
  }

  // Eight running sums side by side, which the compiler keeps in one vector register.
  __attribute__((target_clones("avx2", "default"))) static float dot(const float* samples, const float* taps) {
    std::array<float, 8> sums{};
    std::size_t i = 0;
    for (; i + 8 <= kTaps; i += 8)
      for (std::size_t lane = 0; lane < 8; ++lane) sums[lane] += samples[i + lane] * taps[i + lane];
    float total = 0;
    for (; i < kTaps; ++i) total += samples[i] * taps[i];
    for (float sum : sums) total += sum;
    return total;
  }

  std::vector<float> taps_;
  std::vector<float> pending_;  // starts with kHalf samples of silence before the first
  std::uint64_t fed_ = 0;
  std::uint64_t consumed_ = 0;  // samples of pending_ dropped so far, the leading silence included
  std::uint64_t next_ = 0;      // the next output's number
};

// Turns a stream of samples into levels, one per 800-sample window, as the samples arrive.
class LevelMeter {
 public:
  LevelMeter() { loudness_.window = kWindowSecs; }

  void add(std::span<const float> samples) {
    while (!samples.empty()) {
      const std::size_t taken = std::min(samples.size(), kWindowSamples - count_);
      sum_ += sum_of_squares(samples.first(taken));
      count_ += taken;
      samples = samples.subspan(taken);
      if (count_ == kWindowSamples) close_window();
    }
  }

  bool empty() const { return count_ == 0 && loudness_.db.empty(); }

  Loudness finish() {
    if (count_ > 0) close_window();  // the last window may be shorter
    return std::move(loudness_);
  }

 private:
  // Four running sums side by side, which the compiler keeps in one vector register. The decimator
  // has already silenced samples that are no number, but a damaged stream's huge ones can still
  // sum to infinity in its filter; those count as silence too, so that every level is one.
  __attribute__((target_clones("avx2", "default"))) static double sum_of_squares(std::span<const float> samples) {
    std::array<double, 4> sums{};
    std::size_t i = 0;
    for (; i + 4 <= samples.size(); i += 4)
      for (std::size_t lane = 0; lane < 4; ++lane) {
        const float sample = samples[i + lane];
        const double value = std::isfinite(sample) ? static_cast<double>(sample) : 0.0;
        sums[lane] += value * value;
      }
    double total = 0;
    for (; i < samples.size(); ++i) {
      const double value = std::isfinite(samples[i]) ? static_cast<double>(samples[i]) : 0.0;
      total += value * value;
    }
    return total + sums[0] + sums[1] + sums[2] + sums[3];
  }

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
  // One ffmpeg, no stream listing first: a movie without sound is told by the map that finds no
  // stream, and one that can't be read by an error before any sample.
  if (auto readable = readable_movie(movie); !readable) return fail(std::move(readable.error()));
  auto child = Child::start(ffmpeg,
                            {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0:a:0", "-af",
                             "aresample=async=1:first_pts=0", "-ac", "1", "-ar", std::to_string(kDecodeRate),
                             // Written in full buffers rather than a small write per decoded packet.
                             "-flush_packets", "0", "-f", "f32le", "-"},
                            {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  if (!child) return fail(std::move(child.error()).context("Starting ffmpeg"));
  if (!child->has_stdout()) return fail("ffmpeg output");
  child->enlarge_pipes(1 << 20);  // fewer, larger reads of the 192 KB a second
  // The samples are measured as they stream in; the error stream stays tiny at this log level, so
  // it is read after them.
  LevelMeter meter;
  Decimator decimator;
  std::vector<float> chunk(kWindowSamples * Decimator::kFactor * 64);
  std::vector<float> analysed;
  Result<void> streamed;
  while (true) {
    auto got = child->read_exact(std::as_writable_bytes(std::span(chunk)));
    if (!got) {
      streamed = fail(std::move(got.error()));
      break;
    }
    const bool ended = *got < chunk.size() * sizeof(float);  // a trailing partial sample is dropped
    analysed.clear();
    decimator.feed(std::span(chunk).first(*got / sizeof(float)), analysed);  // f32le on a little-endian machine
    if (ended) decimator.finish(analysed);
    meter.add(analysed);
    if (ended) break;
  }
  const std::string errors = trimmed_text(child->read_all_errors());
  auto status = child->wait();
  if (!streamed) return fail(std::move(streamed.error()));
  if (!status) return fail(std::move(status.error()));
  if (*status != 0 && meter.empty()) {
    if (errors.find("matches no streams") != std::string::npos) {
      // No sound: a recording without it, or no recording at all when there is no picture either.
      auto audible = has_audio(ffmpeg, movie);
      if (!audible) return fail(std::move(audible.error()));
      return std::optional<Loudness>();
    }
    const auto last = errors.rfind('\n');
    return fail(fmt::format("Can't read the recording: {}", last == std::string::npos ? errors : errors.substr(last + 1)));
  }
  if (*status != 0) return fail(fmt::format("Reading the sound failed: {}", errors));
  return std::optional<Loudness>(meter.finish());
}

std::vector<SampleRun> kept_samples(const Timeline& timeline, std::uint32_t fps, std::uint64_t frames, int sample_rate) {
  // Frame k shows from k / fps to (k + 1) / fps; its sound is the samples of that stretch.
  auto sample_at = [&](std::uint64_t frame) {
    return (frame * static_cast<std::uint64_t>(sample_rate) + fps / 2) / fps;
  };
  std::vector<SampleRun> runs;
  std::optional<std::uint64_t> first;
  for (std::uint64_t k = 0; k <= frames; ++k) {
    const bool shown = k < frames && timeline.shows(static_cast<double>(k) / fps);
    if (shown && !first) first = k;
    if (!shown && first) {
      runs.push_back({sample_at(*first), sample_at(k)});
      first.reset();
    }
  }
  return runs;
}

SampleCutter::SampleCutter(std::vector<SampleRun> runs, int channels, int sample_rate)
    : runs_(std::move(runs)),
      channels_(static_cast<std::size_t>(std::max(channels, 1))),
      fade_(static_cast<std::uint64_t>(sample_rate) / 100) {}

void SampleCutter::feed(std::span<const float> samples, std::vector<float>& out) {
  const std::uint64_t count = samples.size() / channels_;
  const std::uint64_t begin = position_;
  const std::uint64_t end = position_ + count;
  position_ = end;
  while (run_ < runs_.size() && runs_[run_].end <= begin) ++run_;
  for (std::size_t r = run_; r < runs_.size() && runs_[r].start < end; ++r) {
    const SampleRun& run = runs_[r];
    const std::uint64_t from = std::max(run.start, begin);
    const std::uint64_t to = std::min(run.end, end);
    const std::uint64_t length = run.end - run.start;
    const std::uint64_t fade = std::min(fade_, length / 2);
    const std::size_t at = out.size();
    out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>((from - begin) * channels_),
               samples.begin() + static_cast<std::ptrdiff_t>((to - begin) * channels_));
    // Samples that are no numbers would stop the encoder; they are silence, as the levels count them.
    for (auto sample = out.begin() + static_cast<std::ptrdiff_t>(at); sample != out.end(); ++sample)
      if (!std::isfinite(*sample)) *sample = 0.0F;
    if (fade == 0) continue;
    // Only the samples near either end of the run are faded.
    for (std::uint64_t i = from; i < to; ++i) {
      const std::uint64_t into = i - run.start;
      const std::uint64_t left = run.end - 1 - i;
      if (into >= fade && left >= fade) {
        i = std::min(to, run.end - fade) - 1;  // skip the run's untouched middle
        continue;
      }
      const float gain = static_cast<float>(std::min(into, left)) / static_cast<float>(fade);
      float* frame = out.data() + at + (i - from) * channels_;
      for (std::size_t c = 0; c < channels_; ++c) frame[c] *= gain;
    }
  }
}

std::vector<std::string> decode_arguments(const fs::path& movie) {
  return {"-v", "error", "-nostdin", "-i", movie.string(), "-vn", "-map", "0:a:0", "-af",
          "aresample=async=1:first_pts=0", "-flush_packets", "0", "-f", "f32le", "-ac", std::to_string(kCutChannels),
          "-ar", std::to_string(kCutRate), "-"};
}

}  // namespace tarnwick::sound
