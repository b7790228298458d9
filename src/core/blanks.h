#pragma once

// Silent pauses ("blanks"): found in the sound's loudness curve, kept as cuts with the user's
// keep choices, and turned into the timeline of source time that the video shows.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarnwick {

// The sound's level over time: level i covers source time [i · window, (i + 1) · window).
struct Loudness {
  std::vector<float> db;  // dBFS; digital silence is far below any threshold
  double window = 0;      // seconds

  bool operator==(const Loudness&) const = default;
};

struct BlankParams {
  float threshold_db = -45.0F;  // a window below this level is quiet
  double min_pause_secs = 1.0;  // a quiet stretch this long is a pause
  double margin_secs = 0.25;    // sound left on each side of a pause that has speech there

  bool operator==(const BlankParams&) const = default;
};

struct Cut {
  double start = 0;
  double end = 0;
  bool keep = false;  // the user chose to leave this pause in the video

  bool operator==(const Cut&) const = default;
};

using Span = std::pair<double, double>;  // (start, end) of source time

// The spans of source time that remain after the cuts, in order, disjoint and non-empty.
class Timeline {
 public:
  Timeline(const std::vector<Cut>& cuts, double duration);

  bool shows(double t) const;
  // The gaps between the spans, and after the last one up to `until`.
  std::vector<Span> skips(double until) const;
  // The edited length: the sum of the span lengths.
  double duration() const;

  const std::vector<Span>& spans() const { return spans_; }

 private:
  std::vector<Span> spans_;
};

namespace blanks {

// The pauses of `loudness`, all not kept.
std::vector<Cut> detect(const Loudness& loudness, const BlankParams& params, double duration);

// The pauses found anew, each kept when its middle lies inside a pause that the user kept.
std::vector<Cut> redetect(const std::vector<Cut>& cuts, const Loudness& loudness, const BlankParams& params,
                          double duration);

// "loudness.json": compact, {"window":…,"db":[…]}: about 120 bytes a second of recording at
// 0.05 s windows, so 64 MB holds more than a day.
inline constexpr std::uint64_t kMaxLoudnessBytes = 64'000'000;
std::string loudness_to_json(const Loudness& loudness);
Result<Loudness> parse_loudness(std::string_view text);
Result<Loudness> read_loudness(const std::filesystem::path& path);
Result<void> write_loudness(const std::filesystem::path& path, const Loudness& loudness);

}  // namespace blanks

}  // namespace tarnwick
