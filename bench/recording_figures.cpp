// Recording from the desktop window (WebKitGTK under a private Xvfb, a private sound server for the
// microphone), started and stopped with the global hot key:
//  - the program's own CPU while it records with its window hidden (its process and its web
//    view's processes; not ffmpeg), as a share of one core;
//  - from the stopping key press until the finished take's editor shows the recording's first
//    frame (the desktop's colour in the middle of the stage).
// Usage: recording_figures path/to/tarnwick [seconds]   (60 by default)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <unistd.h>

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
#include "x11_screen.h"

namespace fs = std::filesystem;
using namespace tarnwick;
using bench::Clock;
using bench::pixel;
using bench::Rgb;
using bench::wait_for;

namespace {

void hot_key(Display* display) {
  const KeyCode keys[] = {XKeysymToKeycode(display, XK_Super_L), XKeysymToKeycode(display, XK_Shift_L),
                          XKeysymToKeycode(display, XK_2)};
  for (KeyCode key : keys) XTestFakeKeyEvent(display, key, True, CurrentTime);
  for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(display, keys[i], False, CurrentTime);
  XFlush(display);
}

// Processor time of one process (its threads, not its children), in clock ticks.
long long cpu_ticks(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto after_name = text.rfind(')');
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) {
      stime = std::atoll(field.c_str());
      break;
    }
  }
  return utime + stime;
}

// The program and its web view's processes: everything under it but ffmpeg.
std::vector<pid_t> program_processes(pid_t root) {
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat(fmt::format("/proc/{}/stat", pid));
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      const std::string name = text.substr(open + 1, close - open - 1);
      const pid_t parent = std::atoi(text.c_str() + close + 4);
      if (parent == found[i] && name != "ffmpeg") found.push_back(pid);
    }
    if (proc) ::closedir(proc);
  }
  return found;
}

long long total_ticks(const std::vector<pid_t>& pids) {
  long long sum = 0;
  for (pid_t pid : pids) sum += cpu_ticks(pid);
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: recording_figures path/to/tarnwick [seconds]\n");
    return 2;
  }
  const fs::path binary = fs::absolute(argv[1]);
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const fs::path root = fs::temp_directory_path() / fmt::format("tarnwick-recording-figures-{}", ::getpid());
  fs::create_directories(root / "pulse");

  auto xvfb = bench::start_xvfb();
  if (!xvfb) return 1;
  const std::string display_name = xvfb->display;
  const fs::path socket = root / "pulse" / "native";
  auto pulse = Child::start("pulseaudio", {"--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
                                           "--use-pid-file=false", "--load=module-null-sink sink_name=nullsink",
                                           "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()},
                            {Stdio::Null, Stdio::Null, Stdio::Null});
  if (!pulse) return 1;
  for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::setenv("DISPLAY", display_name.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
  ::setenv("TARNWICK_LIBRARY", (root / "library").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // The desktop in a colour of its own, which the recording and then the stage show.
  (void)run_and_collect("display", {"-window", "root", "-size", "1600x1000", "xc:#00c000"});

  auto app = Child::start(binary, {}, {Stdio::Null, Stdio::Null, Stdio::Null});
  if (!app) return 1;
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return 1;
  auto page_shown = [&] {
    const Rgb c = pixel(display, 1150, 400);  // the inspector's side of the window, empty and dark
    return c.r < 40 && c.g < 40 && c.b < 40;
  };
  auto green = [&](int x, int y) {
    const Rgb c = pixel(display, x, y);
    return c.g > 150 && c.r < 60 && c.b < 60;
  };
  if (!wait_for(page_shown, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the window never showed\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));

  hot_key(display);
  if (!wait_for([&] { return green(1150, 400); }, std::chrono::seconds(20))) {
    std::fprintf(stderr, "the window never hid\n");
    return 1;
  }
  // CPU over the middle of the recording, once the capture runs steadily.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const auto pids = program_processes(app->pid());
  const long long ticks_before = total_ticks(pids);
  const long long main_before = cpu_ticks(app->pid());
  const auto measured_from = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(std::max(1, seconds - 10)));
  const double wall = std::chrono::duration<double>(Clock::now() - measured_from).count();
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double share = static_cast<double>(total_ticks(pids) - ticks_before) / tick / wall * 100;
  const double main_share = static_cast<double>(cpu_ticks(app->pid()) - main_before) / tick / wall * 100;
  std::this_thread::sleep_for(std::chrono::seconds(5));

  const auto stopped = Clock::now();
  hot_key(display);
  // Shown: the window's dark inspector is back and the middle of the stage holds the recording.
  const bool shown = wait_for([&] { return page_shown() && green(640, 380); }, std::chrono::seconds(60));
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - stopped).count();

  XCloseDisplay(display);
  app->kill();
  (void)app->wait();
  pulse->kill();
  (void)pulse->wait();
  xvfb->server.kill();
  (void)xvfb->server.wait();
  fs::remove_all(root);
  std::printf("CPU while recording %d s with the window hidden: %.1f%% of one core (main process %.1f%%, "
              "%zu processes)\n",
              seconds, share, main_share, pids.size());
  if (!shown) {
    std::fprintf(stderr, "the finished take never showed\n");
    return 1;
  }
  std::printf("stop pressed until the take's editor shows its first frame: %.0f ms\n", took);
  return 0;
}
