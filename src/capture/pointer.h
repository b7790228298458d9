#pragma once

// The pointer logger: samples where the pointer is and which buttons are down, about 240 times a
// second on a thread of its own while a recording runs, and turns the samples into the take's
// pointer log.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/events.h"

namespace tarnwick::capture {

using Clock = std::chrono::steady_clock;

// What the system says of the pointer: its place in global display coordinates (origin at the
// top left, y downwards) and its two buttons.
struct PointerState {
  double x = 0;
  double y = 0;
  bool left = false;
  bool right = false;
};

// A press as the system reported it, with the pointer's place when it was read.
struct PressEvent {
  double x = 0;
  double y = 0;
  Button button = Button::Left;
};

// Where the pointer's state comes from: the platform's interface.
class PointerSource {
 public:
  virtual ~PointerSource() = default;
  // Nothing when the system can't answer right now; that pass is skipped.
  virtual std::optional<PointerState> query() = 0;
  // When the pointer was where the last `query` said, for a source that learns of it later (from
  // a desktop's stream); nothing when it was there as it was asked.
  virtual std::optional<std::chrono::steady_clock::time_point> seen_at() const { return std::nullopt; }
  // The presses reported since the last call, for a source that is told of every press however
  // short (a tap whose press and release come together); nothing for one that is not, and then
  // presses are found as buttons that went down between two samples.
  virtual std::optional<std::vector<PressEvent>> presses() { return std::nullopt; }
  // Whether the desktop lets this source see the pointer's path, and its presses: a log without
  // them is then not a pointer that stood still.
  virtual bool sees_path() const { return true; }
  virtual bool sees_presses() const { return true; }
};

// The pointer of the X11 display named by DISPLAY, with its presses from XInput 2's raw button
// events (left is button 1, right button 3); without XInput 2 the buttons are polled, and it says
// so once on standard error. nullptr when the display can't be opened.
std::unique_ptr<PointerSource> x11_pointer();

struct Move {
  Clock::time_point t;
  double x = 0;
  double y = 0;
};

struct Press {
  Clock::time_point t;
  double x = 0;
  double y = 0;
  Button button = Button::Left;
};

// The samples as taken: every change of position and every press, in order.
struct Raw {
  std::vector<Move> moves;
  std::vector<Press> clicks;
  std::vector<Clock::time_point> marks;  // when the user asked for a zoom at the pointer's place
  bool path_seen = true;
  bool presses_seen = true;
};

// The recorded display, in the same global coordinates.
struct DisplayFrame {
  double x = 0;
  double y = 0;
  double width = 1;
  double height = 1;
};

class Logger {
 public:
  static constexpr std::chrono::nanoseconds kPeriod{4'167'000};  // a 240th of a second

  // Starts sampling `source` on a thread of its own.
  static Logger start(std::unique_ptr<PointerSource> source);

  Logger(Logger&&) noexcept = default;
  Logger& operator=(Logger&&) = delete;
  // A logger dropped without `finish` stops at its next pass, which it waits for; its samples are
  // discarded.
  ~Logger();

  // Stops the sampling and returns what it took.
  Raw finish();

  struct Shared;

 private:
  Logger() = default;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The take's pointer log: times in seconds since `start` (earlier presses are dropped, and the
// last position seen before it becomes the sample at time 0), places as fractions of `frame`.
// A mark lies where the pointer last was at its time; the middle of the display when nothing says.
EventLog event_log(const Raw& raw, Clock::time_point start, DisplayFrame frame);

}  // namespace tarnwick::capture
