/*
 * Builds a Timeline of the source time that remains after the cuts: it clips, sorts and merges the
 * stretches that are removed and keeps the spans between them, which the queries then walk in
 * order. blanks::detect turns runs of quiet windows in the loudness levels into cuts that aren't
 * kept. redetect runs detect again and carries the user's keep choices over to the new cuts. The
 * loudness curve is saved as compact JSON and read back through the general parser.
 */
#include "core/blanks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/files.h"
#include "base/json_read.h"
#include "base/json_write.h"

namespace tarnwick {

namespace {

// IEEE 754 total order, so that sorting stays well defined even for NaN bounds.
bool total_order_less(double a, double b) {
  auto key = [](double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    // A negative value has all of its bits but the sign flipped, so a larger magnitude sorts lower
    // and the keys compare as signed integers: -2.0 below -1.0 below 0.0 below 1.0.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}

}  // namespace

Timeline::Timeline(const std::vector<Cut>& cuts, double duration) {
  std::vector<Span> removed;
  for (const auto& cut : cuts) {
    if (cut.keep) continue;
    // Clipped to the recording; a kept cut, or one wholly outside [0, duration], removes nothing.
    Span stretch{std::max(cut.start, 0.0), std::min(cut.end, duration)};
    if (stretch.second > stretch.first) removed.push_back(stretch);
  }
  std::stable_sort(removed.begin(), removed.end(),
                   [](const Span& a, const Span& b) { return total_order_less(a.first, b.first); });
  double cursor = 0;
  // The cursor is the latest end removed so far, so overlapping cuts merge: duration 10 with cuts
  // (2, 4) and (3, 6) gives spans (0, 2) and (6, 10).
  for (const auto& [start, end] : removed) {
    if (start > cursor) spans_.emplace_back(cursor, start);
    cursor = std::max(cursor, end);
  }
  if (duration > cursor) spans_.emplace_back(cursor, duration);
}

bool Timeline::shows(double t) const {
  // The first span that ends after t is the only one that can hold it.
  auto span = std::upper_bound(spans_.begin(), spans_.end(), t,
                               [](double time, const Span& s) { return time < s.second; });
  // Spans are half-open: a t equal to a span's end is not shown by that span.
  return span != spans_.end() && span->first <= t;
}

std::vector<Span> Timeline::skips(double until) const {
  std::vector<Span> gaps;
  double cursor = 0;
  for (const auto& [start, end] : spans_) {
    if (start > cursor) gaps.emplace_back(cursor, start);
    cursor = end;
  }
  // With no spans at all, the whole of [0, until) is a single skip.
  if (until > cursor) gaps.emplace_back(cursor, until);
  return gaps;
}

double Timeline::duration() const {
  double total = 0;
  for (const auto& [start, end] : spans_) total += end - start;
  return total;
}

namespace blanks {

std::vector<Cut> detect(const Loudness& loudness, const BlankParams& params, double duration) {
  std::vector<Cut> cuts;
  // The negated test also turns away a NaN window, which would otherwise make every division below
  // meaningless.
  if (!(loudness.window > 0)) return cuts;
  // For example, a 1 s minimum at 0.05 s windows needs a run of 20 quiet windows.
  const double windows = std::ceil(params.min_pause_secs / loudness.window);
  // NaN or a huge minimum: no run can be that long.
  const std::size_t min_run = windows >= 1 ? (windows < 1e18 ? static_cast<std::size_t>(windows)
                                                             : std::numeric_limits<std::size_t>::max())
                                           : 1;
  const std::size_t count = loudness.db.size();
  auto quiet = [&](std::size_t i) { return i < count && loudness.db[i] < params.threshold_db; };

  std::size_t i = 0;
  while (i < count) {
    if (!quiet(i)) {
      ++i;
      continue;
    }
    const std::size_t s = i;
    while (quiet(i)) ++i;
    const std::size_t j = i;  // the first loud window, or the end of the levels
    // Too short a run is passed over; i already stands at its first loud window, so the scan goes
    // on from there.
    if (j - s < min_run) continue;
    // The margins keep a little sound beside speech; a pause at the very start or end of the
    // levels is cut to the edge. With window 0.05, margin 0.25 and quiet windows 40 to 79 (j =
    // 80), the cut runs from 2.25 s to 3.75 s.
    const double start = s == 0 ? 0.0 : static_cast<double>(s) * loudness.window + params.margin_secs;
    const double end =
        j == count ? duration : std::min(static_cast<double>(j) * loudness.window - params.margin_secs, duration);
    // Margins can swallow a run that is just over the minimum, and such a run gives no cut.
    if (end > start) cuts.push_back(Cut{start, end, false});
  }
  return cuts;
}

std::vector<Cut> redetect(const std::vector<Cut>& cuts, const Loudness& loudness, const BlankParams& params,
                          double duration) {
  auto fresh = detect(loudness, params, duration);
  for (auto& cut : fresh) {
    // The new cut takes the keep choice of a kept old cut that holds its midpoint, half-open at
    // the old end, so a pause moved a little by new parameters keeps that choice.
    const double mid = (cut.start + cut.end) * 0.5;
    cut.keep = std::any_of(cuts.begin(), cuts.end(),
                           [&](const Cut& old) { return old.keep && old.start <= mid && mid < old.end; });
  }
  return fresh;
}

std::string loudness_to_json(const Loudness& loudness) {
  json::Writer out;
  out.begin_object().key("window").f64(loudness.window).key("db").begin_array();
  for (float level : loudness.db) out.f32(level);
  out.end_array().end_object();
  return out.take();
}

Result<Loudness> parse_loudness(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(std::move(document.error()));
  Loudness loudness;
  json::ObjectReader object(document->root());
  object.required("window", loudness.window);
  object.required("db", loudness.db, [](json::Value v) { return json::read_array<float>(v, [](json::Value level) { return level.f32(); }); });
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  return loudness;
}

Result<Loudness> read_loudness(const std::filesystem::path& path) {
  auto text = read_file(path, kMaxLoudnessBytes);
  if (!text) return fail(std::move(text.error()));
  return with_context(parse_loudness(*text), "Reading " + path.string());
}

Result<void> write_loudness(const std::filesystem::path& path, const Loudness& loudness) {
  return write_atomic(path, loudness_to_json(loudness));
}

}  // namespace blanks

}  // namespace tarnwick
