// Puts something on the X screen that a recording can be checked against.
//
//   puppet follow SECONDS   a 16×16 white square that jumps with the pointer: both are moved in
//                           one request batch every 200 ms, and each place is printed as
//                           "x y" when it is set
//   puppet flash COUNT      the whole screen flashes white for 200 ms every 700 ms, exactly
//                           when a 1 kHz tone played into the default sound output is heard
//
// Prints "ready" once its window is on the screen.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

Window make_window(Display* display, int x, int y, unsigned width, unsigned height, unsigned long colour) {
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = colour;
  const Window window =
      XCreateWindow(display, RootWindow(display, screen), x, y, width, height, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  return window;
}

int follow(Display* display, double seconds) {
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  const Window square = make_window(display, 0, 0, 16, 16, WhitePixel(display, screen));
  std::puts("ready");
  std::fflush(stdout);
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (int step = 0; Clock::now() < end; ++step) {
    // Places spread over the screen, never twice the same in a row.
    const int x = 40 + (step * 211) % (width - 80);
    const int y = 40 + (step * 137) % (height - 80);
    XWarpPointer(display, None, RootWindow(display, screen), 0, 0, 0, 0, x, y);
    XMoveWindow(display, square, x - 8, y - 8);
    XSync(display, False);
    std::printf("%d %d\n", x, y);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return 0;
}

// Writes sound continuously, a tone every `period`, and tells when each tone starts to be heard.
class TonePlayer {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kChunk = kRate / 200;  // 5 ms

  bool open() {
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = kChunk * 4 * 4;  // 20 ms queued ahead at most
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "puppet", PA_STREAM_PLAYBACK, nullptr, "tones", &format, nullptr, &attr, &error);
    if (stream_ == nullptr) std::fprintf(stderr, "puppet: %s\n", pa_strerror(error));
    return stream_ != nullptr;
  }

  // Plays `count` tones of 50 ms, one every 700 ms, and calls `heard` with the moment each starts
  // to be played.
  template <class Heard>
  void play(int count, Heard&& heard) {
    std::vector<float> chunk(kChunk);
    const long period = kRate * 7 / 10;
    const long tone = kRate / 20;
    const long total = period * (count + 1);
    for (long at = 0; at < total; at += kChunk) {
      const long into_period = at % period;
      const bool starts_tone = at >= period && into_period == 0;
      if (starts_tone) {
        int error = 0;
        // Everything written so far is heard before this chunk's first sample.
        const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
        heard(Clock::now() + std::chrono::microseconds(latency));
      }
      for (long i = 0; i < kChunk; ++i) {
        const long in_period = (at + i) % period;
        const bool sounding = at + i >= period && in_period < tone;
        chunk[static_cast<std::size_t>(i)] =
            sounding ? 0.8F * static_cast<float>(std::sin(2 * M_PI * 1000.0 * static_cast<double>(in_period) / kRate))
                     : 0.0F;
      }
      int error = 0;
      pa_simple_write(stream_, chunk.data(), chunk.size() * sizeof(float), &error);
    }
    int error = 0;
    pa_simple_drain(stream_, &error);
  }

  ~TonePlayer() {
    if (stream_ != nullptr) pa_simple_free(stream_);
  }

 private:
  pa_simple* stream_ = nullptr;
};

int flash(Display* display, int count) {
  const int screen = DefaultScreen(display);
  const Window cover = make_window(display, 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                                   static_cast<unsigned>(DisplayHeight(display, screen)), BlackPixel(display, screen));
  TonePlayer player;
  if (!player.open()) return 1;
  std::puts("ready");
  std::fflush(stdout);

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Clock::time_point> flashes;
  bool finished = false;
  std::thread painter([&] {
    for (;;) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return finished || !flashes.empty(); });
      if (flashes.empty()) return;
      const auto at = flashes.front();
      flashes.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(at);
      for (const unsigned long colour : {WhitePixel(display, screen), BlackPixel(display, screen)}) {
        XSetWindowBackground(display, cover, colour);
        XClearWindow(display, cover);
        XSync(display, False);
        std::printf("%s\n", colour == WhitePixel(display, screen) ? "white" : "black");
        std::fflush(stdout);
        // Long enough to be in a grabbed frame even when a busy machine grabs only every 170 ms.
        if (colour == WhitePixel(display, screen)) std::this_thread::sleep_until(at + std::chrono::milliseconds(200));
      }
    }
  });
  player.play(count, [&](Clock::time_point heard) {
    std::lock_guard lock(mutex);
    flashes.push_back(heard);
    changed.notify_one();
  });
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  changed.notify_one();
  painter.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: puppet follow SECONDS | puppet flash COUNT\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "puppet: no X display\n");
    return 1;
  }
  const std::string mode = argv[1];
  const int status = mode == "follow" ? follow(display, std::atof(argv[2]))
                     : mode == "flash" ? flash(display, std::atoi(argv[2]))
                                       : 2;
  XCloseDisplay(display);
  return status;
}
