// Puts something on the X screen that a recording can be checked against.
//
//   puppet follow SECONDS   a 16×16 white square that jumps with the pointer: both are moved in
//                           one request batch every 200 ms, and each place is printed as
//                           "x y" when it is set
//   puppet flash COUNT      the whole screen flashes white for 200 ms every 700 ms, exactly
//                           when a 1 kHz tone played into the default sound output is heard
//   puppet clock SECONDS    the whole screen shows a count that goes up every 20 ms, as 16 bars
//                           from the left (white for a bit that is set, the lowest first), and
//                           prints "COUNT MICROSECONDS" with the steady clock's time at which
//                           each count was on the screen
//   puppet noise SECONDS    the whole screen shows new random grey pixels 30 times a second,
//                           which no encoder can make small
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
#include <cstdint>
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

int show_clock(Display* display, double seconds) {
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  const Window cover = make_window(display, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                   BlackPixel(display, screen));
  GC gc = XCreateGC(display, cover, 0, nullptr);
  std::puts("ready");
  std::fflush(stdout);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  std::string lines;
  for (unsigned count = 0; Clock::now() < end; ++count) {
    for (int bar = 0; bar < 16; ++bar) {
      const bool set = ((count >> bar) & 1U) != 0;
      XSetForeground(display, gc, set ? WhitePixel(display, screen) : BlackPixel(display, screen));
      const int left = bar * width / 16;
      XFillRectangle(display, cover, gc, left, 0, static_cast<unsigned>((bar + 1) * width / 16 - left),
                     static_cast<unsigned>(height));
    }
    XSync(display, False);
    const auto shown = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    lines += std::to_string(count) + " " + std::to_string(shown) + "\n";
    std::this_thread::sleep_until(start + std::chrono::milliseconds(20) * (count + 1));
  }
  std::fputs(lines.c_str(), stdout);
  XFreeGC(display, gc);
  return 0;
}

int show_noise(Display* display, double seconds) {
  const int screen = DefaultScreen(display);
  const auto width = static_cast<unsigned>(DisplayWidth(display, screen));
  const auto height = static_cast<unsigned>(DisplayHeight(display, screen));
  const Window cover = make_window(display, 0, 0, width, height, BlackPixel(display, screen));
  GC gc = XCreateGC(display, cover, 0, nullptr);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                               ZPixmap, 0, nullptr, width, height, 32, 0);
  std::vector<char> pixels(static_cast<std::size_t>(image->bytes_per_line) * height);
  image->data = pixels.data();
  std::puts("ready");
  std::fflush(stdout);
  std::uint32_t state = 2463534242U;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const char grey = static_cast<char>(state & 0xFF);
      pixels[i] = pixels[i + 1] = pixels[i + 2] = grey;
    }
    XPutImage(display, cover, gc, image, 0, 0, 0, 0, width, height);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  image->data = nullptr;
  XDestroyImage(image);
  XFreeGC(display, gc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: puppet follow SECONDS | flash COUNT | clock SECONDS | noise SECONDS\n");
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
                     : mode == "clock" ? show_clock(display, std::atof(argv[2]))
                     : mode == "noise" ? show_noise(display, std::atof(argv[2]))
                                       : 2;
  XCloseDisplay(display);
  return status;
}
