// The desktop window (WebKitGTK under a private Xvfb): the launch, from starting the program until
// the Record button is drawn; opening a ten-minute take, from a click on the take in the sidebar
// until the stage shows it, its background drawn and the video's first frame in the content box
// (another take, a short one with a light plain background, is open before each click; the
// median of seven openings); and the resident memory of the program and its web processes with
// the ten-minute take open and playing.
// Usage: desktop_open path/to/tarnwick [take-cache-folder]   (the cache that editor_figures.mjs fills)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "core/project.h"
#include "x11_screen.h"

namespace fs = std::filesystem;
using namespace tarnwick;
using bench::Clock;
using bench::pixel;
using bench::Rgb;
using bench::wait_for;

namespace {

void click(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

// Resident memory of `pid` and every process below it, in megabytes.
double resident_megabytes(pid_t pid) {
  std::vector<pid_t> family{pid};
  for (std::size_t i = 0; i < family.size(); ++i) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(line.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      if (parent == family[i]) family.push_back(std::stoi(name));
    }
  }
  double kilobytes = 0;
  for (pid_t member : family) {
    std::ifstream status(fmt::format("/proc/{}/status", member));
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) kilobytes += std::stod(line.substr(6));
  }
  return kilobytes / 1024;
}

fs::path cached_take(const fs::path& folder) {
  if (fs::exists(folder))
    for (const auto& entry : fs::directory_iterator(folder))
      if (fs::exists(entry.path() / "project.json")) return entry.path();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: desktop_open path/to/tarnwick [take-cache-folder]\n");
    return 2;
  }
  const fs::path binary = fs::absolute(argv[1]);
  const fs::path cache = fs::absolute(argc > 2 ? argv[2] : "build/bench-takes");
  const fs::path long_take = cached_take(cache / "ten-minutes");
  const fs::path short_take = cached_take(cache / "three-seconds");
  if (long_take.empty() || short_take.empty()) {
    std::fprintf(stderr, "no takes in %s: run bench/editor_figures.mjs first\n", cache.c_str());
    return 1;
  }

  const fs::path root = fs::temp_directory_path() / fmt::format("tarnwick-desktop-open-{}", ::getpid());
  const fs::path library = root / "library";
  for (const auto& [take, name] : {std::pair{long_take, "2025-01-01 10.00.00"}, std::pair{short_take, "2025-01-01 11.00.00"}}) {
    fs::create_directories(library / name);
    for (const char* file : {"screen.mov", "events.json"}) fs::create_symlink(take / file, library / name / file);
    Project project = Project::load(take / "project.json").value();
    // The short take shows a light plain background, so that the long one's gradient tells them apart.
    if (take == short_take) project.style.background = Background{Background::Color{"#f4f4f5"}};
    (void)project.save(library / name / "project.json");
  }

  auto xvfb = bench::start_xvfb();
  if (!xvfb) return 1;
  const std::string display_name = xvfb->display;
  ::setenv("DISPLAY", display_name.c_str(), 1);
  ::setenv("TARNWICK_LIBRARY", library.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);  // the default window, no kept choices
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return 1;
  const auto launched = Clock::now();
  auto app = Child::start(binary, {}, {Stdio::Null, Stdio::Null, Stdio::Null});
  if (!app) return 1;
  // The Record button, red, in the sidebar's header.
  auto record_drawn = [&] {
    for (int x = 160; x < 240; x += 8) {
      const Rgb c = pixel(display, x, 32);
      if (c.r > 200 && c.g < 100 && c.b < 100) return true;
    }
    return false;
  };
  if (!wait_for(record_drawn, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the Record button never showed\n");
    return 1;
  }
  const double launch_ms = std::chrono::duration<double, std::milli>(Clock::now() - launched).count();

  // Places in the 1280 × 820 window: the two takes in the sidebar (the newest, short one is
  // selected at first: its box is found by its colour), a corner of the stage's background and the
  // middle of its content box.
  int top = 40;
  const auto selected = [&](int y) {
    const Rgb c = pixel(display, 20, y);
    return c.r == 63 && c.g == 63 && c.b == 70;
  };
  (void)wait_for([&] {
    for (top = 40; top < 400 && !selected(top); ++top) {}
    return top < 400;
  }, std::chrono::seconds(60));
  int bottom = top;
  while (bottom < 600 && selected(bottom + 1)) ++bottom;
  const int kShortItem[] = {100, (top + bottom) / 2};
  const int kLongItem[] = {100, bottom + 8 + (bottom - top) / 2};
  constexpr int kBackground[] = {290, 165};
  constexpr int kContent[] = {640, 363};
  auto light_background = [&] {
    const Rgb c = pixel(display, kBackground[0], kBackground[1]);
    return c.r > 230 && c.g > 230 && c.b > 230;
  };
  auto gradient_background = [&] {
    const Rgb c = pixel(display, kBackground[0], kBackground[1]);
    return c.b > 150 && c.r < 150;
  };
  auto video_shown = [&] {
    const Rgb c = pixel(display, kContent[0], kContent[1]);
    return c.r > 150 && c.g > 150 && c.b > 150;
  };

  std::vector<double> times;
  for (int round = 0; round < 8; ++round) {
    click(display, kShortItem[0], kShortItem[1]);
    if (!wait_for([&] { return light_background() && video_shown(); }, std::chrono::seconds(60))) {
      std::fprintf(stderr, "the short take never showed\n");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto started = Clock::now();
    click(display, kLongItem[0], kLongItem[1]);
    if (!wait_for([&] { return gradient_background() && video_shown(); }, std::chrono::seconds(60))) {
      std::fprintf(stderr, "the long take never showed\n");
      break;
    }
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (round > 0) times.push_back(took);  // the first opening also starts the media stack
  }
  // Playing the long take: Space, with the window focused.
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_space), True, CurrentTime);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_space), False, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double resident = resident_megabytes(app->pid());
  XCloseDisplay(display);
  app->kill();
  (void)app->wait();
  xvfb->server.kill();
  (void)xvfb->server.wait();
  fs::remove_all(root);
  if (times.empty()) return 1;
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  std::string all;
  for (double t : times) all += fmt::format("{}{:.0f}", all.empty() ? "" : ", ", t);
  std::printf("launch to the Record button drawn: %.0f ms\n", launch_ms);
  std::printf("opening the ten-minute take in the desktop window: median %.0f ms (%s)\n", sorted[sorted.size() / 2], all.c_str());
  std::printf("resident memory with its web processes, the ten-minute take open and playing: %.0f MB\n", resident);
  return 0;
}
