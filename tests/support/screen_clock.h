#pragma once

// A count on the whole X screen that goes up every 20 ms (the puppet's "clock"), and a recorded
// movie's frames mapped back to when the screen showed what each frame shows. Times are seconds of
// the steady clock, which every process on the machine shares.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "support/media.h"
#include "support/xvfb.h"

namespace tarnwick::testing {

inline double steady_seconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

inline double steady_now() { return steady_seconds(std::chrono::steady_clock::now()); }

// What a clock printed when its count ended: one line per count, the count and the steady clock's
// microseconds when it came on the screen.
inline std::map<unsigned, double> parse_clock_output(const std::string& output) {
  std::map<unsigned, double> shown;
  std::istringstream lines(output);
  unsigned count = 0;
  long long micros = 0;
  while (lines >> count >> micros) shown[count] = static_cast<double>(micros) / 1e6;
  return shown;
}

class ScreenClock {
 public:
  // Starts the count for `seconds` and waits until it is on the screen.
  explicit ScreenClock(double seconds) {
    auto puppet = Child::start(TARNWICK_PUPPET, {"clock", std::to_string(seconds)}, {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    if (!puppet) throw std::runtime_error(puppet.error().text());
    if (read_line(*puppet) != "ready") throw std::runtime_error("the clock did not start: " + puppet->read_all_errors());
    puppet_.emplace(std::move(*puppet));
  }

  // When each count came on the screen; waits for the count to end.
  const std::map<unsigned, double>& shown() {
    if (!puppet_) return shown_;
    auto output = puppet_->read_all_output();
    (void)puppet_->wait();
    puppet_.reset();
    if (!output) throw std::runtime_error("the clock's output: " + output.error().text());
    shown_ = parse_clock_output(*output);
    return shown_;
  }

 private:
  std::optional<Child> puppet_;
  std::map<unsigned, double> shown_;
};

// A frame of a movie of the clock: its time in the movie and the screen time it shows (when the
// count it shows came on the screen, and when the next one replaced it).
struct ClockFrame {
  double pts = 0;
  double shown_from = 0;
  double shown_until = 0;
};

// The movie's frames whose count could be read; a frame taken while a count was being drawn shows
// a mix and is left out.
inline std::vector<ClockFrame> clock_frames(const std::filesystem::path& movie, const std::map<unsigned, double>& shown) {
  const GreyFrames bars = decode_grey(movie, 16, 1);  // each of the 16 bars as one grey value
  std::vector<ClockFrame> frames;
  for (std::size_t f = 0; f < bars.times.size(); ++f) {
    unsigned count = 0;
    bool clear = true;
    for (int bar = 0; bar < 16; ++bar) {
      const std::uint8_t grey = bars.at(f, bar, 0);
      if (grey > 64 && grey < 192) clear = false;
      if (grey >= 128) count |= 1U << bar;
    }
    const auto at = shown.find(count);
    if (!clear || at == shown.end()) continue;
    const auto next = shown.find(count + 1);
    frames.push_back({bars.times[f], at->second, next != shown.end() ? next->second : at->second + 0.02});
  }
  return frames;
}

// How far the movie's times stray from the screen's. Each frame was taken while its count was on
// the screen, so with true times some single moment T puts every frame's T + pts within its
// count's time there. This is how much the frames' intervals miss having such a moment in common;
// 0 when one fits them all. A count that the busy clock left up long only widens its interval:
// it is not mistaken for a frame out of time, as comparing with the first frame's count would.
inline double time_stray(const std::vector<ClockFrame>& frames) {
  double latest_from = -std::numeric_limits<double>::infinity();
  double earliest_until = std::numeric_limits<double>::infinity();
  for (const auto& frame : frames) {
    latest_from = std::max(latest_from, frame.shown_from - frame.pts);
    earliest_until = std::min(earliest_until, frame.shown_until - frame.pts);
  }
  return std::max(0.0, latest_from - earliest_until);
}

// Two loops that keep both cores busy while they live, as other programs would.
class BusyCores {
 public:
  BusyCores() {
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;
  ~BusyCores() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick::testing
