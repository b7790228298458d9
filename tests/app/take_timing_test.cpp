// Every second the user records reaches the movie, timed from the user's side: from the command's
// start or the hot key to the first frame, from Enter or the hot key to the last, at full size
// with the microphone, on an idle machine and beside two loops that keep both cores busy.
//
// The screen shows a count that goes up every 20 ms (the puppet's clock), so each frame of the
// movie tells when the screen looked as it shows. The bounds are loose for a shared machine, and
// still far from what a recording that lost its start (2 s) or its end (1.3 s) gives.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#include "app/takes.h"
#include "app/views.h"
#include "base/child.h"
#include "core/events.h"
#include "support/env.h"
#include "support/fake_page.h"
#include "support/media.h"
#include "support/screen_clock.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

constexpr double kStartBound = 0.5;  // seconds from the action to the screen in the first frame
constexpr double kEndBound = 0.3;    // from the screen in the last frame to the stop action
constexpr double kTimeBound = 0.15;  // the frames' places in the movie against the screen they show

struct Load {
  const char* name;
  bool busy;
};

void PrintTo(const Load& load, std::ostream* out) { *out << load.name; }

// A private full-size screen with the clock on it, a private sound server, a library of its own.
class TakeTiming : public ::testing::TestWithParam<Load> {
 protected:
  TempDir dir_;
  ScopedEnv library_{"TARNWICK_LIBRARY", (dir_ / "library").string()};
  testing::Xvfb xvfb_ = testing::start_xvfb("1920x1080x24");
  ScopedEnv display_{"DISPLAY", xvfb_.display};
  ScopedEnv no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
  testing::SoundServer sound_;  // the microphone

  // Checks the take recorded between the two actions against the clock.
  void expect_whole(const fs::path& take, double started, double stopped, testing::ScreenClock& clock) {
    const auto frames = testing::clock_frames(take / takes::kMovie, clock.shown());
    ASSERT_GT(frames.size(), 10U);
    const double movie = testing::probe(take / takes::kMovie).video_seconds;
    const double start_delay = frames.front().shown_from - started;
    const double end_loss = stopped - frames.back().shown_until;
    std::cout << "start delay " << start_delay << " s, end lost " << end_loss << " s, movie " << movie << " s of "
              << stopped - started << " s\n";
    EXPECT_LT(start_delay, kStartBound) << "the first frame shows the screen too late";
    EXPECT_LT(end_loss, kEndBound) << "the movie ends before the stop";
    EXPECT_NEAR(movie, stopped - started, kStartBound + kEndBound);
    const double stray = testing::time_stray(frames);
    std::cout << "movie's time against the screen's: " << stray << " s off\n";
    EXPECT_LT(stray, kTimeBound) << "the movie's time strays from the screen's";
    const EventLog log = events::read_or_empty(take / takes::kEvents);
    ASSERT_TRUE(log.frames.has_value());
    std::cout << log.frames->dropped << " of " << log.frames->total << " frames dropped\n";
    EXPECT_GE(log.frames->total, static_cast<std::uint32_t>((movie - 0.1) * 60));
  }
};

TEST_P(TakeTiming, TheCommandRecordsFromItsStartToEnter) {
  std::optional<testing::BusyCores> busy;
  if (GetParam().busy) busy.emplace();
  testing::ScreenClock clock(12);
  const double started = testing::steady_now();
  auto running = Child::start(TARNWICK_BINARY, {"record"}, {Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(running);
  Collector errors = running->collect_errors();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const double stopped = testing::steady_now();
  const std::string enter = "\n";
  ASSERT_TRUE(running->write(std::as_bytes(std::span(enter.data(), enter.size()))));
  const auto out = running->read_all_output();
  ASSERT_EQ(running->wait().value_or(-1), 0) << errors.join();
  busy.reset();
  const std::string said = errors.join();
  EXPECT_NE(said.find("Recording; Enter or Ctrl-C stops."), std::string::npos) << said;
  EXPECT_NE(said.find("Recorded 0:0"), std::string::npos) << said;
  expect_whole(fs::path(out->substr(0, out->find('\n'))), started, stopped, clock);
}

TEST_P(TakeTiming, TheHotKeyRecordsFromPressToPress) {
  std::optional<testing::BusyCores> busy;
  if (GetParam().busy) busy.emplace();
  ui::EventLoop loop;
  testing::FakeHost host(loop);
  views::App* app = nullptr;
  host.mount([&app] {
    auto made = std::make_unique<views::App>();
    made->grab_hot_key = true;
    app = made.get();
    return made;
  });
  auto work_until = [&](auto&& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end) {
      loop.run_pending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  auto key = [] {
    auto pressed = run_and_collect("xdotool", {"key", "super+shift+2"});
    ASSERT_TRUE(pressed && pressed->status == 0);
  };
  testing::ScreenClock clock(12);
  const double started = testing::steady_now();
  key();
  ASSERT_TRUE(work_until([&] { return std::holds_alternative<views::Recording>(app->status()); }));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  work_until([&] { return std::chrono::steady_clock::now() >= until; });
  const double stopped = testing::steady_now();
  key();
  ASSERT_TRUE(work_until([&] { return std::holds_alternative<views::Idle>(app->status()); }));
  busy.reset();
  fs::path take;
  for (const auto& entry : fs::directory_iterator(dir_ / "library"))
    if (fs::is_directory(entry.path())) take = entry.path();
  ASSERT_TRUE(fs::exists(take / takes::kProject)) << take;
  expect_whole(take, started, stopped, clock);
}

INSTANTIATE_TEST_SUITE_P(Machines, TakeTiming, ::testing::Values(Load{"Idle", false}, Load{"BothCoresBusy", true}),
                         [](const auto& load) { return std::string(load.param.name); });

}  // namespace
}  // namespace tarnwick
