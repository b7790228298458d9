// Records a private 1920×1080 X screen at 60 frames a second for a minute while a window moves
// over it, and reports how the recording kept up: frames missing from the movie, CPU use, size
// per minute, and the time from Stop to Finished.
//
//   capture_figures [SECONDS]

#include <X11/Xlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/child.h"
#include "capture/recorder.h"
#include "export/encoders.h"

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Moves a 400×300 window around the screen 60 times a second, so that every frame differs.
void keep_moving(const std::atomic<bool>& stop) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display, screen);
  const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, 400, 300, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  for (int step = 0; !stop; ++step) {
    XMoveWindow(display, window, (step * 7) % 1500, (step * 5) % 760);
    XWarpPointer(display, None, RootWindow(display, screen), 0, 0, 0, 0, (step * 7) % 1900, (step * 5) % 1060);
    XSync(display, False);
    std::this_thread::sleep_for(16ms);
  }
  XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  auto server = Child::start("Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                             {Stdio::Null, Stdio::Pipe, Stdio::Null});
  if (!server) return std::fprintf(stderr, "Xvfb: %s\n", server.error().text().c_str()), 1;
  std::string number;
  std::byte byte{};
  while (server->read_exact(std::span(&byte, 1)).value_or(0) == 1 && static_cast<char>(byte) != '\n')
    number += static_cast<char>(byte);
  ::setenv("DISPLAY", (":" + number).c_str(), 1);

  const auto dir = std::filesystem::temp_directory_path() / "tarnwick-capture-figures";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  std::atomic<bool> stop{false};
  std::thread mover([&] { keep_moving(stop); });

  capture::Tools tools;
  tools.ffmpeg = [] { return Result<std::filesystem::path>("ffmpeg"); };
  tools.video_codec = encoders::capture_video;
  auto recorder = capture::Recorder::spawn(tools);
  capture::Options options;
  options.microphone = false;

  auto next = [&] {
    for (;;) {
      if (auto event = recorder.try_event()) return *event;
      std::this_thread::sleep_for(1ms);
    }
  };
  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  recorder.start(dir, options);
  if (auto started = next(); !std::holds_alternative<capture::event::Started>(started))
    return std::fprintf(stderr, "did not start\n"), 1;
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto stopped = std::chrono::steady_clock::now();
  recorder.stop();
  const auto finished = next();
  const auto done = std::chrono::steady_clock::now();
  stop = true;
  mover.join();
  if (!std::holds_alternative<capture::event::Finished>(finished))
    return std::fprintf(stderr, "failed: %s\n", std::get<capture::event::Failed>(finished).message.c_str()), 1;
  const double wall = std::chrono::duration<double>(stopped - began).count();
  // The recorder's own threads, and ffmpeg once it has been waited for.
  const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before + cpu_seconds(RUSAGE_CHILDREN);

  // Frames missing from the movie: every gap longer than a frame and a half between two frames.
  const auto movie = dir / "screen.mov";
  auto times = run_and_collect("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                                           "-of", "csv=p=0", movie.string()});
  long frames = 0, missing = 0;
  double previous = -1;
  std::istringstream lines(times ? times->out : "");
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const double t = std::atof(line.c_str());
    if (previous >= 0 && t - previous > 1.5 / 60) missing += std::lround((t - previous) * 60) - 1;
    previous = t;
    ++frames;
  }
  const auto& result = std::get<capture::event::Finished>(finished);
  const double megabytes = static_cast<double>(std::filesystem::file_size(movie)) / 1e6;
  std::printf("recorded %.1f s of 1920x1080 at 60 fps: %ld frames, %ld missing (%.2f%%)\n", result.duration, frames,
              missing, 100.0 * static_cast<double>(missing) / static_cast<double>(frames + missing));
  std::printf("CPU %.0f%% of one core over %.1f s (this process and ffmpeg)\n", 100 * cpu / wall, wall);
  std::printf("%.1f MB per minute\n", megabytes / (result.duration / 60));
  std::printf("Stop to Finished: %.0f ms\n", std::chrono::duration<double, std::milli>(done - stopped).count());
  std::filesystem::remove_all(dir);
  return 0;
}
