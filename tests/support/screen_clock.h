#pragma once

// A count on the whole X screen that goes up every 20 ms (the puppet's "clock"), and a recorded
// movie's frames mapped back to when the screen showed what each frame shows. Times are seconds of
// the steady clock, which every process on the machine shares.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "support/xvfb.h"

namespace tarnwick::testing {

inline double steady_seconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

inline double steady_now() { return steady_seconds(std::chrono::steady_clock::now()); }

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
    std::istringstream lines(*output);
    unsigned count = 0;
    long long micros = 0;
    while (lines >> count >> micros) shown_[count] = static_cast<double>(micros) / 1e6;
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
  auto times = run_and_collect("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                           "-of", "csv=p=0", movie.string()});
  if (!times || times->status != 0) throw std::runtime_error("ffprobe failed");
  std::vector<double> pts;
  std::istringstream lines(times->out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line.front()))) pts.push_back(std::atof(line.c_str()));
  // Each of the 16 bars as one grey value.
  auto bars = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0:v", "-fps_mode",
                                         "passthrough", "-vf", "scale=16:1:flags=area,format=gray", "-f", "rawvideo", "-"});
  if (!bars || bars->status != 0 || bars->out.size() != pts.size() * 16)
    throw std::runtime_error("decoding the clock's frames failed");
  std::vector<ClockFrame> frames;
  for (std::size_t f = 0; f < pts.size(); ++f) {
    unsigned count = 0;
    bool clear = true;
    for (unsigned bar = 0; bar < 16; ++bar) {
      const auto grey = static_cast<unsigned char>(bars->out[f * 16 + bar]);
      if (grey > 64 && grey < 192) clear = false;
      if (grey >= 128) count |= 1U << bar;
    }
    const auto at = shown.find(count);
    if (!clear || at == shown.end()) continue;
    const auto next = shown.find(count + 1);
    frames.push_back({pts[f], at->second, next != shown.end() ? next->second : at->second + 0.02});
  }
  return frames;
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
