// Opening a ten-minute take in the desktop window (WebKitGTK under a private Xvfb): from a click on
// the take in the sidebar until the stage shows it, its background drawn and the video's first
// frame in the content box. Another take (a short one with a light plain background) is open
// before each click. Prints the median of seven openings.
// Usage: desktop_open path/to/tarnwick [take-cache-folder]   (the cache that editor_figures.mjs fills)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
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
  auto app = Child::start(binary, {}, {Stdio::Null, Stdio::Null, Stdio::Null});
  if (!app) return 1;
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return 1;

  // Places in the 1280 × 820 window: the two takes in the sidebar, a corner of the stage's
  // background and the middle of its content box.
  constexpr int kShortItem[] = {100, 70};
  constexpr int kLongItem[] = {100, 150};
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
  std::printf("opening the ten-minute take in the desktop window: median %.0f ms (%s)\n", sorted[sorted.size() / 2], all.c_str());
  return 0;
}
