// How soon a recording's first frame shows the screen after it was asked for, how close its last
// frame comes to the stop, and how its length compares with the time between them: for each size
// of screen (720p, 1080p, 4K), each choice of sound (none, the microphone, the microphone and the
// system sound) and each sound server (PulseAudio, PipeWire), over several takes of 1.5 s.
//
// The screen shows a count that goes up every 20 ms (the flash puppet's clock), so each frame
// tells when the screen looked as it shows. The recorder is driven as the window drives it on the
// hot key; the actions are the calls to start and stop.
//
//   take_timing_figures [TAKES] [720p|1080p|4K]   (the second: that size alone)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/recorder.h"
#include "export/encoders.h"
#include "support/env.h"
#include "support/media.h"
#include "support/screen_clock.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

struct Take {
  double start_delay = 0;  // action to the screen in the first frame
  double end_loss = 0;     // the screen in the last frame to the stop
  double length_error = 0; // the movie's length less the time between the actions
};

std::optional<capture::Event> next_event(capture::Recorder& recorder) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    if (auto event = recorder.try_event()) return event;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

std::optional<Take> record_once(const capture::Options& options, const std::filesystem::path& dir) {
  capture::Tools tools;
  tools.ffmpeg = [] { return Result<std::filesystem::path>("ffmpeg"); };
  tools.video_codec = encoders::capture_video;
  auto recorder = capture::Recorder::spawn(tools);
  testing::ScreenClock clock(4);
  std::filesystem::create_directories(dir);
  const double started = testing::steady_now();
  recorder.start(dir, options);
  auto event = next_event(recorder);
  if (!event || !std::holds_alternative<capture::event::Started>(*event)) {
    std::fprintf(stderr, "did not start: %s\n",
                 event && std::holds_alternative<capture::event::Failed>(*event)
                     ? std::get<capture::event::Failed>(*event).message.c_str()
                     : "no answer");
    return std::nullopt;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(started + 1.5 - testing::steady_now()));
  const double stopped = testing::steady_now();
  recorder.stop();
  event = next_event(recorder);
  if (!event || !std::holds_alternative<capture::event::Finished>(*event)) return std::nullopt;
  const auto movie = dir / "screen.mov";
  const auto frames = testing::clock_frames(movie, clock.shown());
  if (frames.empty()) return std::nullopt;
  Take take;
  take.start_delay = frames.front().shown_from - started;
  take.end_loss = stopped - frames.back().shown_until;
  take.length_error = testing::probe(movie).video_seconds - (stopped - started);
  std::filesystem::remove_all(dir);
  return take;
}

void report(const char* what, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf("  %s median %+.3f s, worst %+.3f s", what, values[values.size() / 2],
              std::abs(values.front()) > std::abs(values.back()) ? values.front() : values.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int takes = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string only = argc > 2 ? argv[2] : "";
  const std::pair<const char*, const char*> sizes[] = {
      {"720p", "1280x720x24"}, {"1080p", "1920x1080x24"}, {"4K", "3840x2160x24"}};
  struct Sound {
    const char* name;
    bool microphone;
    bool system;
  };
  const Sound sounds[] = {{"no sound", false, false}, {"microphone", true, false}, {"microphone+system", true, true}};
  const testing::SoundServerKind servers[] = {testing::SoundServerKind::PulseAudio, testing::SoundServerKind::PipeWire};
  testing::TempDir work;
  int run = 0;
  for (const auto& [size_name, screen] : sizes) {
    if (!only.empty() && only != size_name) continue;
    testing::Xvfb xvfb = testing::start_xvfb(screen);
    testing::ScopedEnv display("DISPLAY", xvfb.display);
    testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    for (const auto server : servers) {
      testing::SoundServer sound(server);
      for (const auto& choice : sounds) {
        capture::Options options;
        options.microphone = choice.microphone;
        options.system_audio = choice.system;
        std::vector<double> starts, ends, lengths;
        for (int i = 0; i < takes; ++i) {
          const auto take = record_once(options, work / std::to_string(run++));
          if (!take) continue;
          starts.push_back(take->start_delay);
          ends.push_back(take->end_loss);
          lengths.push_back(take->length_error);
        }
        std::printf("%-5s %-10s %-17s %2zu takes:", size_name, testing::to_string(server).c_str(), choice.name,
                    starts.size());
        if (!starts.empty()) {
          report("start", starts);
          report("end lost", ends);
          report("length", lengths);
        }
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
