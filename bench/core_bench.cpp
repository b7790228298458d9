// The project model on a long take: ten minutes of pointer samples at 240 Hz.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "core/cursor.h"
#include "core/events.h"
#include "core/zoom.h"

namespace tarnwick {
namespace {

constexpr double kRate = 240.0;
constexpr std::size_t kSamples = 144000;  // 10 minutes at 240 Hz

EventLog long_log(std::size_t clicks) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> jitter(-0.002F, 0.002F);
  EventLog log;
  log.cursor.reserve(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    log.cursor.push_back({t, 0.5F + 0.4F * static_cast<float>(std::sin(t * 0.7)) + jitter(random),
                          0.5F + 0.4F * static_cast<float>(std::cos(t * 0.3)) + jitter(random)});
  }
  const double span = static_cast<double>(kSamples) / kRate;
  for (std::size_t i = 0; i < clicks; ++i) {
    const double t = span * (static_cast<double>(i) + 0.5) / static_cast<double>(clicks);
    log.clicks.push_back({t, 0.3F, 0.6F, i % 7 == 0 ? Button::Right : Button::Left});
  }
  return log;
}

void ReadEventsFile(benchmark::State& state) {
  const std::string text = events::to_json(long_log(500));
  for (auto _ : state) {
    auto log = events::parse(text);
    benchmark::DoNotOptimize(log);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(ReadEventsFile)->Unit(benchmark::kMillisecond);

// The same log laid out by another writer (white space after the first brace) takes the general
// JSON parser.
void ReadEventsFileOtherLayout(benchmark::State& state) {
  const std::string text = "{ " + events::to_json(long_log(500)).substr(1);
  for (auto _ : state) {
    auto log = events::parse(text);
    benchmark::DoNotOptimize(log);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(ReadEventsFileOtherLayout)->Unit(benchmark::kMillisecond);

void WriteEventsFile(benchmark::State& state) {
  const EventLog log = long_log(500);
  for (auto _ : state) benchmark::DoNotOptimize(events::to_json(log));
}
BENCHMARK(WriteEventsFile)->Unit(benchmark::kMillisecond);

void SmoothPointer(benchmark::State& state) {
  const EventLog log = long_log(0);
  for (auto _ : state) benchmark::DoNotOptimize(cursor::smooth(log.cursor, 0.08));
}
BENCHMARK(SmoothPointer)->Unit(benchmark::kMillisecond);

void AutoZoomThousandClicks(benchmark::State& state) {
  const EventLog log = long_log(1000);
  const AutoZoomParams params{0.8, 1.5, 1.0, 1.8F};
  for (auto _ : state) benchmark::DoNotOptimize(zoom::auto_zoom(log.clicks, params, 600.0));
}
BENCHMARK(AutoZoomThousandClicks)->Unit(benchmark::kMicrosecond);

// What each input of an automatic-zoom slider costs the model: an hour's take with 2,000 clicks,
// 100 zoom marks and 40 zooms of the user's, its automatic zooms rebuilt with a new lead-in.
void RebuildAutomaticZoomsOfAnHour(benchmark::State& state) {
  constexpr double kHour = 3600;
  EventLog log;
  for (int i = 0; i < 2000; ++i) log.clicks.push_back({kHour * (i + 0.5) / 2000, 0.3F, 0.6F, Button::Left});
  for (int i = 0; i < 100; ++i) log.marks.push_back({kHour * (i + 0.25) / 100, 0.7F, 0.2F});
  std::vector<Zoom> zooms;
  for (int i = 0; i < 40; ++i) zooms.push_back({kHour * (i + 0.1) / 40, kHour * (i + 0.1) / 40 + 3, 2.0F, 0.5F, 0.5F, true});
  AutoZoomParams params;
  int step = 0;
  for (auto _ : state) {
    params.lead_secs = 0.1 * (step++ % 30);
    zoom::rebuild(zooms, zoom::places(log), params, kHour);
    benchmark::DoNotOptimize(zooms.data());
  }
}
BENCHMARK(RebuildAutomaticZoomsOfAnHour)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwick
