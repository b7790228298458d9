// Records a private X screen at 60 frames a second while the flash puppet's clock counts on it,
// idle or beside two programs that keep both cores busy, and reports how the recording kept up:
// frames dropped, holes in the picture longer than 0.2 s, the CPU and the peak memory of this
// process and of its ffmpeg, this process's memory early and at the end, the movie's size per
// minute and the time from Stop to Finished.
//
//   capture_figures [SECONDS] [--size WIDTHxHEIGHT] [--busy]

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "capture/recorder.h"
#include "export/encoders.h"
#include "support/env.h"
#include "support/media.h"
#include "support/screen_clock.h"
#include "support/temp_dir.h"

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double peak_megabytes(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

// This process's resident memory now, from /proc.
double resident_megabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  std::string size = "1920x1080";
  bool busy = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--busy") == 0) busy = true;
    else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) size = argv[++i];
    else seconds = std::atof(argv[i]);
  }
  testing::Xvfb xvfb = testing::start_xvfb(size + "x24");
  testing::ScopedEnv display("DISPLAY", xvfb.display);
  testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  testing::TempDir dir;

  // Two programs that use a core each for as long as they run.
  std::vector<Child> loops;
  if (busy)
    for (int i = 0; i < 2; ++i)
      if (auto loop = Child::start("sha256sum", {"/dev/zero"}, {Stdio::Null, Stdio::Null, Stdio::Null}))
        loops.push_back(std::move(*loop));
  testing::ScreenClock clock(seconds + 10);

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
  recorder.start(dir.path(), options);
  if (auto started = next(); !std::holds_alternative<capture::event::Started>(started))
    return std::fprintf(stderr, "did not start\n"), 1;
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::min(5s, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::duration<double>(seconds / 2))));
  const double early_memory = resident_megabytes();
  std::this_thread::sleep_until(began + std::chrono::duration<double>(seconds));
  const double late_memory = resident_megabytes();
  const auto stopped = std::chrono::steady_clock::now();
  recorder.stop();
  const auto finished = next();
  const auto done = std::chrono::steady_clock::now();
  if (!std::holds_alternative<capture::event::Finished>(finished))
    return std::fprintf(stderr, "failed: %s\n", std::get<capture::event::Failed>(finished).message.c_str()), 1;
  const double wall = std::chrono::duration<double>(stopped - began).count();
  // ffmpeg has been waited for; the busy loops and the clock have not.
  const double our_cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
  const double ffmpeg_cpu = cpu_seconds(RUSAGE_CHILDREN);
  const double our_peak = peak_megabytes(RUSAGE_SELF);
  const double ffmpeg_peak = peak_megabytes(RUSAGE_CHILDREN);
  loops.clear();

  const auto& result = std::get<capture::event::Finished>(finished);
  const auto movie = dir / "screen.mov";
  const auto frames = testing::clock_frames(movie, clock.shown());
  int holes = 0;
  double longest = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const double hole = frames[i].shown_from - frames[i - 1].shown_from;
    longest = std::max(longest, hole);
    if (hole > 0.2) ++holes;
  }
  const double megabytes = static_cast<double>(std::filesystem::file_size(movie)) / 1e6;
  std::printf("recorded %.1f s of %s at 60 fps%s: %llu of %llu frames dropped (%.2f%%)\n", result.duration,
              size.c_str(), busy ? " beside two busy loops" : "", static_cast<unsigned long long>(result.dropped),
              static_cast<unsigned long long>(result.frames),
              100.0 * static_cast<double>(result.dropped) / static_cast<double>(std::max<std::uint64_t>(result.frames, 1)));
  std::printf("holes in the picture longer than 0.2 s: %d; the longest step between frames: %.0f ms\n", holes,
              longest * 1000);
  std::printf("CPU over %.1f s: this process %.0f%% of one core, ffmpeg %.0f%%\n", wall, 100 * our_cpu / wall,
              100 * ffmpeg_cpu / wall);
  std::printf("peak memory: this process %.0f MB, ffmpeg %.0f MB; this process %.0f MB early, %.0f MB at the end\n",
              our_peak, ffmpeg_peak, early_memory, late_memory);
  std::printf("%.1f MB per minute; Stop to Finished: %.0f ms\n", megabytes / (result.duration / 60),
              std::chrono::duration<double, std::milli>(done - stopped).count());
  return 0;
}
