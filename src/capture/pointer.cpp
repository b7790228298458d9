#include "capture/pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <cmath>

namespace tarnwick::capture {

namespace {

class X11Pointer final : public PointerSource {
 public:
  explicit X11Pointer(Display* display) : display_(display) { listen_for_presses(); }
  ~X11Pointer() override { XCloseDisplay(display_); }

  std::optional<std::vector<PressEvent>> presses() override {
    if (!raw_presses_) return std::nullopt;
    std::vector<PressEvent> found;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie)) continue;
      if (cookie->evtype == XI_RawButtonPress) {
        const int button = static_cast<const XIRawEvent*>(cookie->data)->detail;
        if (button == 1 || button == 3) {
          const auto place = query();
          if (place) found.push_back(PressEvent{place->x, place->y, button == 1 ? Button::Left : Button::Right});
        }
      }
      XFreeEventData(display_, cookie);
    }
    return found;
  }

  std::optional<PointerState> query() override {
    Window root_return = 0, child = 0;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &root_x, &root_y, &window_x,
                       &window_y, &mask))
      return std::nullopt;  // the pointer is on another screen
    return PointerState{static_cast<double>(root_x), static_cast<double>(root_y), (mask & Button1Mask) != 0,
                        (mask & Button3Mask) != 0};
  }

 private:
  // Raw presses reach the root window whichever window is under the pointer, without grabbing.
  void listen_for_presses() {
    int event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error) ||
        XIQueryVersion(display_, &major, &minor) != Success) {
      static std::once_flag said;
      std::call_once(said, [] {
        std::fputs("tarnwick: this X server has no XInput 2; the buttons are polled, so quick clicks may be missed\n",
                   stderr);
      });
      return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XFlush(display_);
    raw_presses_ = true;
  }

  Display* display_;
  int opcode_ = 0;
  bool raw_presses_ = false;
};

double seconds_since(Clock::time_point start, Clock::time_point t) {
  const auto elapsed = t - start;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace

std::unique_ptr<PointerSource> x11_pointer() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::make_unique<X11Pointer>(display);
}

// Written by the sampling thread only, and read once it has been joined.
struct Logger::Shared {
  std::atomic<bool> stop{false};
  Raw raw;
};

namespace {

void sample(PointerSource& source, Logger::Shared& shared);

}  // namespace

Logger Logger::start(std::unique_ptr<PointerSource> source) {
  Logger logger;
  logger.shared_ = std::make_shared<Shared>();
  if (source) {
    logger.shared_->raw.path_seen = source->sees_path();
    logger.shared_->raw.presses_seen = source->sees_presses();
  }
  logger.thread_ = std::thread([shared = logger.shared_, source = std::move(source)] {
    if (source) sample(*source, *shared);
  });
  return logger;
}

Logger::~Logger() {
  if (!thread_.joinable()) return;
  shared_->stop = true;
  // Waited for, a pass at most: a thread left running could still be asking a display server
  // that goes away next, and the windowing library ends the whole process when one does.
  thread_.join();
}

Raw Logger::finish() {
  if (!thread_.joinable()) return {};
  shared_->stop = true;
  thread_.join();
  return std::move(shared_->raw);
}

namespace {

void sample(PointerSource& source, Logger::Shared& shared) {
  std::optional<std::pair<double, double>> last;
  bool left_was_down = false;
  bool right_was_down = false;
  // A source told of every press is asked for them; the polled buttons then only track the state.
  const bool reports_presses = source.presses().has_value();
  while (!shared.stop) {
    const auto t = Clock::now();
    if (auto state = source.query()) {
      // A value that is not a number differs from everything, itself included.
      if (!last || !(state->x == last->first) || !(state->y == last->second)) {
        shared.raw.moves.push_back(Move{source.seen_at().value_or(t), state->x, state->y});
        last = std::pair{state->x, state->y};
      }
      if (!reports_presses) {
        if (state->left && !left_was_down) shared.raw.clicks.push_back(Press{t, state->x, state->y, Button::Left});
        if (state->right && !right_was_down) shared.raw.clicks.push_back(Press{t, state->x, state->y, Button::Right});
      }
      left_was_down = state->left;
      right_was_down = state->right;
    }
    // Presses the system reported, each logged at the pass that read it (within a period of it).
    if (reports_presses)
      for (const auto& press : source.presses().value_or(std::vector<PressEvent>{}))
        shared.raw.clicks.push_back(Press{t, press.x, press.y, press.button});
    std::this_thread::sleep_for(Logger::kPeriod);
  }
}

}  // namespace

EventLog event_log(const Raw& raw, Clock::time_point start, DisplayFrame frame) {
  // A pointer that far from a tiny display is kept at the farthest place the log holds.
  auto fraction = [](double offset, double side) {
    return static_cast<float>(std::clamp(offset / side, -double{events::kFarthestPlace}, double{events::kFarthestPlace}));
  };
  auto place = [&](double x, double y) { return std::pair{fraction(x - frame.x, frame.width), fraction(y - frame.y, frame.height)}; };
  EventLog log;
  log.pointer_shared = raw.path_seen;
  log.clicks_shared = raw.presses_seen;
  // The position when recording began: the last one seen before, since only changes are kept.
  for (auto move = raw.moves.rbegin(); move != raw.moves.rend(); ++move) {
    if (move->t < start) {
      const auto [x, y] = place(move->x, move->y);
      log.cursor.push_back({0.0, x, y});
      break;
    }
  }
  for (const auto& move : raw.moves) {
    if (move.t < start) continue;
    const auto [x, y] = place(move.x, move.y);
    log.cursor.push_back({seconds_since(start, move.t), x, y});
  }
  for (const auto& press : raw.clicks) {
    if (press.t < start) continue;
    const auto [x, y] = place(press.x, press.y);
    log.clicks.push_back({seconds_since(start, press.t), x, y, press.button});
  }
  for (const auto mark : raw.marks) {
    if (mark < start) continue;
    const auto after = std::upper_bound(raw.moves.begin(), raw.moves.end(), mark,
                                        [](Clock::time_point t, const Move& move) { return t < move.t; });
    const auto [x, y] = after == raw.moves.begin() ? std::pair{0.5F, 0.5F} : place(std::prev(after)->x, std::prev(after)->y);
    log.marks.push_back({seconds_since(start, mark), x, y});
  }
  return log;
}

}  // namespace tarnwick::capture
