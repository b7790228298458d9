// Real recordings of a private X server through the real ffmpeg.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include "base/child.h"
#include "base/files.h"
#include "capture/recorder.h"
#include "capture/screen.h"
#include "core/events.h"
#include "export/encoders.h"
#include "support/env.h"
#include "support/media.h"
#include "support/screen_clock.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace tarnwick::capture {
namespace {

using namespace std::chrono_literals;

Tools test_tools() {
  Tools tools;
  tools.ffmpeg = [] { return Result<std::filesystem::path>("ffmpeg"); };
  tools.video_codec = encoders::capture_video;
  return tools;
}

Options silent() {
  Options options;
  options.microphone = false;
  return options;
}

std::optional<Event> wait_event(Recorder& recorder, std::chrono::milliseconds patience = 30s) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    if (auto event = recorder.try_event()) return event;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

void xdotool(const std::vector<std::string>& words) {
  auto ran = run_and_collect("xdotool", words);
  ASSERT_TRUE(ran && ran->status == 0) << (ran ? ran->err : ran.error().text());
}

EventLog read_log(const std::filesystem::path& path) {
  auto text = read_file(path, events::kMaxFileBytes);
  if (!text) throw std::runtime_error(text.error().text());
  auto log = events::parse(*text);
  if (!log) throw std::runtime_error(log.error().text());
  return *log;
}

// Records until `act` returns, and expects the recording to finish.
event::Finished record(Recorder& recorder, const std::filesystem::path& dir, const Options& options,
                       const std::function<void()>& act) {
  recorder.start(dir, options);
  auto started = wait_event(recorder);
  if (!started || !std::holds_alternative<event::Started>(*started))
    throw std::runtime_error(started && std::holds_alternative<event::Failed>(*started)
                                 ? std::get<event::Failed>(*started).message
                                 : "no start");
  act();
  recorder.stop();
  auto finished = wait_event(recorder);
  if (!finished || !std::holds_alternative<event::Finished>(*finished))
    throw std::runtime_error(finished && std::holds_alternative<event::Failed>(*finished)
                                 ? std::get<event::Failed>(*finished).message
                                 : "no finish");
  return std::get<event::Finished>(*finished);
}



// The sound of a movie, mono at 48 kHz.
std::vector<float> decode_sound(const std::filesystem::path& movie) {
  auto decoded = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0:a", "-ac", "1",
                                            "-ar", "48000", "-f", "f32le", "-"});
  if (!decoded || decoded->status != 0) throw std::runtime_error("decoding the sound failed");
  std::vector<float> samples(decoded->out.size() / sizeof(float));
  std::memcpy(samples.data(), decoded->out.data(), samples.size() * sizeof(float));
  return samples;
}


// Starts the puppet and waits until its window is on the screen.
Child start_puppet(const std::vector<std::string>& words) {
  auto puppet = Child::start(TARNWICK_PUPPET, words, {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  if (!puppet) throw std::runtime_error(puppet.error().text());
  if (testing::read_line(*puppet) != "ready") throw std::runtime_error("the puppet did not start: " + puppet->read_all_errors());
  return std::move(*puppet);
}

class Recording : public ::testing::Test {
 protected:
  explicit Recording(const std::string& screen = "1280x720x24") : xvfb_(testing::start_xvfb(screen)) {}

  // This program's children other than the X server.
  std::vector<int> recording_processes() const {
    auto children = testing::child_processes();
    std::erase(children, xvfb_.server.pid());
    return children;
  }

  testing::Xvfb xvfb_;
  testing::ScopedEnv display_{"DISPLAY", xvfb_.display};
  testing::ScopedEnv no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
  testing::TempDir take_;
};

TEST_F(Recording, TheScreenAndThePointerAtTheirPlacesAndTimes) {
  auto recorder = Recorder::spawn(test_tools());
  xdotool({"mousemove", "640", "360"});
  const auto began = std::chrono::steady_clock::now();
  const auto finished = record(recorder, take_.path(), silent(), [] {
    std::this_thread::sleep_for(400ms);
    xdotool({"mousemove", "320", "180"});
    std::this_thread::sleep_for(300ms);
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(100ms);
    xdotool({"mouseup", "1"});
    xdotool({"mousemove", "960", "540"});
    xdotool({"mousedown", "3"});
    std::this_thread::sleep_for(100ms);
    xdotool({"mouseup", "3"});
    std::this_thread::sleep_for(600ms);
  });
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  EXPECT_EQ(finished.dir, take_.path());
  EXPECT_EQ(finished.width, 1280U);
  EXPECT_EQ(finished.height, 720U);
  EXPECT_GT(finished.duration, 1.2);
  EXPECT_LT(finished.duration, elapsed + 0.1);

  const auto movie = take_ / "screen.mov";
  EXPECT_EQ(testing::probe_number(movie, "v:0", "width"), 1280);
  EXPECT_EQ(testing::probe_number(movie, "v:0", "height"), 720);
  EXPECT_FALSE(testing::probe(movie).has_audio);
  EXPECT_NEAR(testing::probe(movie).video_seconds, finished.duration, 0.1);

  const EventLog log = read_log(take_ / "events.json");
  ASSERT_GE(log.cursor.size(), 3U);
  EXPECT_EQ(log.cursor[0].t, 0.0);
  EXPECT_EQ(log.cursor[0].x, 0.5F);
  EXPECT_EQ(log.cursor[0].y, 0.5F);
  EXPECT_EQ(log.cursor[1].x, 0.25F);
  EXPECT_EQ(log.cursor[1].y, 0.25F);
  EXPECT_NEAR(log.cursor[1].t, 0.4, 0.25);
  EXPECT_EQ(log.cursor.back().x, 0.75F);
  EXPECT_EQ(log.cursor.back().y, 0.75F);
  ASSERT_EQ(log.clicks.size(), 2U);
  EXPECT_EQ(log.clicks[0].button, Button::Left);
  EXPECT_EQ(log.clicks[0].x, 0.25F);
  EXPECT_EQ(log.clicks[0].y, 0.25F);
  EXPECT_NEAR(log.clicks[0].t, 0.7, 0.25);
  EXPECT_EQ(log.clicks[1].button, Button::Right);
  EXPECT_EQ(log.clicks[1].x, 0.75F);
  EXPECT_LE(log.clicks[1].t, finished.duration);
}

// An encoder far slower than the screen, as on a machine that other programs keep busy: pictures
// are skipped evenly, the movie keeps true time up to the stop, the stop waits only for the few
// pictures the pool holds, and the take says how many frames were dropped.
TEST_F(Recording, AnEncoderThatCantKeepUpDropsFramesEvenlyAndKeepsTrueTime) {
  Tools tools = test_tools();
  tools.video_codec = [](bool) {
    return std::vector<std::string>{"-c:v", "libx264", "-preset", "veryslow", "-tune", "zerolatency", "-threads", "1"};
  };
  auto recorder = Recorder::spawn(tools);
  testing::ScreenClock clock(10);
  const double started = testing::steady_now();
  recorder.start(take_.path(), silent());
  auto event = wait_event(recorder);
  ASSERT_TRUE(event && std::holds_alternative<event::Started>(*event));
  std::this_thread::sleep_for(std::chrono::duration<double>(started + 3 - testing::steady_now()));
  const double stopped = testing::steady_now();
  recorder.stop();
  event = wait_event(recorder);
  const double drained = testing::steady_now() - stopped;
  ASSERT_TRUE(event && std::holds_alternative<event::Finished>(*event));
  const auto& finished = std::get<event::Finished>(*event);

  const auto frames = testing::clock_frames(take_ / "screen.mov", clock.shown());
  ASSERT_GE(frames.size(), 10U);
  std::cout << finished.dropped << " of " << finished.frames << " frames dropped; the stop took " << drained << " s\n";
  EXPECT_GT(finished.dropped, finished.frames / 5);
  EXPECT_LT(drained, 10.0);
  EXPECT_NEAR(testing::probe(take_ / "screen.mov").video_seconds, stopped - started, 0.4);
  EXPECT_LT(stopped - frames.back().shown_until, 0.3) << "the end was lost";
  std::vector<double> gaps;
  EXPECT_LT(testing::time_stray(frames), 0.15) << "the movie's time strays from the screen's";
  for (std::size_t i = 1; i < frames.size(); ++i) gaps.push_back(frames[i].pts - frames[i - 1].pts);
  std::sort(gaps.begin(), gaps.end());
  // Evenly: no hole much longer than the usual step between the pictures that were kept.
  EXPECT_LT(gaps.back(), 3 * gaps[gaps.size() / 2] + 0.05) << "median step " << gaps[gaps.size() / 2];
  const EventLog log = read_log(take_ / "events.json");
  ASSERT_TRUE(log.frames);
  EXPECT_EQ(log.frames->dropped, finished.dropped);
}

class OddSizedScreen : public Recording {
 protected:
  OddSizedScreen() : Recording("1001x751x24") {}
};

TEST_F(OddSizedScreen, IsRecordedEvenInBothDirectionsAndAStillPointerGivesOneSample) {
  auto recorder = Recorder::spawn(test_tools());
  xdotool({"mousemove", "500", "375"});
  const auto finished = record(recorder, take_.path(), silent(), [] { std::this_thread::sleep_for(800ms); });
  EXPECT_EQ(finished.width, 1000U);
  EXPECT_EQ(finished.height, 750U);
  EXPECT_EQ(testing::probe_number(take_ / "screen.mov", "v:0", "width"), 1000);
  EXPECT_EQ(testing::probe_number(take_ / "screen.mov", "v:0", "height"), 750);
  const EventLog log = read_log(take_ / "events.json");
  ASSERT_EQ(log.cursor.size(), 1U);
  EXPECT_EQ(log.cursor[0].t, 0.0);
  EXPECT_EQ(log.cursor[0].x, 0.5F);
  EXPECT_EQ(log.cursor[0].y, 0.5F);
  EXPECT_TRUE(log.clicks.empty());
}

TEST_F(Recording, AStopWithNothingActiveAndASecondStartSayNothing) {
  auto recorder = Recorder::spawn(test_tools());
  recorder.stop();
  EXPECT_EQ(wait_event(recorder, 500ms), std::nullopt);

  testing::TempDir other;
  const auto finished = record(recorder, take_.path(), silent(), [&] {
    recorder.start(other.path(), silent());
    EXPECT_EQ(wait_event(recorder, 1s), std::nullopt);
  });
  EXPECT_EQ(finished.dir, take_.path());
  EXPECT_TRUE(std::filesystem::is_empty(other.path()));
  EXPECT_EQ(wait_event(recorder, 300ms), std::nullopt);
}

TEST_F(Recording, TheDisplayUnderThePointerIsTheOneRecorded) {
  // XRandR on this server has one monitor; the choice among several is made on a list that
  // says the screen's two halves are two monitors.
  Tools tools = test_tools();
  tools.screens = [real = tools.screens]() -> Result<Screens> {
    auto screens = real();
    if (!screens) return screens;
    screens->displays = {{0, 0, 640, 720}, {640, 0, 640, 720}};
    return screens;
  };
  auto recorder = Recorder::spawn(tools);
  xdotool({"mousemove", "960", "360"});
  const auto finished = record(recorder, take_.path(), silent(), [] { std::this_thread::sleep_for(500ms); });
  EXPECT_EQ(finished.width, 640U);
  EXPECT_EQ(finished.height, 720U);
  const EventLog log = read_log(take_ / "events.json");
  ASSERT_FALSE(log.cursor.empty());
  EXPECT_EQ(log.cursor[0].x, 0.5F);
  EXPECT_EQ(log.cursor[0].y, 0.5F);
}

TEST_F(Recording, WithoutADisplayOneFailureSaysWhy) {
  testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  auto recorder = Recorder::spawn(test_tools());
  recorder.start(take_.path(), silent());
  auto event = wait_event(recorder);
  ASSERT_TRUE(event && std::holds_alternative<event::Failed>(*event));
  EXPECT_EQ(std::get<event::Failed>(*event).message, "Can't record the screen: there is no X display (DISPLAY is not set)");
  recorder.stop();
  EXPECT_EQ(wait_event(recorder, 500ms), std::nullopt);
}

TEST_F(Recording, RecordingThroughX11InAWaylandSessionWithoutXSaysSo) {
  testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  auto recorder = Recorder::spawn(test_tools());
  recorder.start(take_.path(), silent());
  auto event = wait_event(recorder);
  ASSERT_TRUE(event && std::holds_alternative<event::Failed>(*event));
  EXPECT_EQ(std::get<event::Failed>(*event).message,
            "Can't record the screen: this Wayland session has no X display (DISPLAY is not set) for recording "
            "through X11");
}

TEST_F(Recording, AMicrophoneThatCantBeOpenedFailsTheStartOnce) {
  testing::ScopedEnv nowhere("PULSE_SERVER", "unix:" + (take_ / "no-sound-server").string());
  auto recorder = Recorder::spawn(test_tools());
  recorder.start(take_.path(), Options{});
  auto event = wait_event(recorder);
  ASSERT_TRUE(event && std::holds_alternative<event::Failed>(*event));
  EXPECT_TRUE(std::get<event::Failed>(*event).message.starts_with("Microphone: can't open the sound server's default input"))
      << std::get<event::Failed>(*event).message;
  EXPECT_EQ(wait_event(recorder, 300ms), std::nullopt);
  EXPECT_TRUE(recording_processes().empty());
}

TEST_F(Recording, DroppingTheRecorderWhileRecordingLeavesNoProcessAndNoLog) {
  {
    auto recorder = Recorder::spawn(test_tools());
    recorder.start(take_.path(), silent());
    auto started = wait_event(recorder);
    ASSERT_TRUE(started && std::holds_alternative<event::Started>(*started))
        << (started && std::holds_alternative<event::Failed>(*started) ? std::get<event::Failed>(*started).message : "");
    EXPECT_FALSE(recording_processes().empty());
  }
  EXPECT_TRUE(recording_processes().empty());
  EXPECT_FALSE(std::filesystem::exists(take_ / "events.json"));
}

TEST_F(Recording, AMovieCutOffByACrashStillPlaysUpToItsLastSecond) {
  auto recorder = Recorder::spawn(test_tools());
  recorder.start(take_.path(), silent());
  auto started = wait_event(recorder);
  ASSERT_TRUE(started && std::holds_alternative<event::Started>(*started));
  std::this_thread::sleep_for(3s);
  const auto children = recording_processes();
  ASSERT_EQ(children.size(), 1U);
  ::kill(children.front(), SIGKILL);  // as if the machine had died: nothing is finalised
  recorder.stop();
  auto failed = wait_event(recorder);
  ASSERT_TRUE(failed && std::holds_alternative<event::Failed>(*failed));
  EXPECT_TRUE(std::get<event::Failed>(*failed).message.starts_with("Recording failed: "));

  const auto facts = testing::probe(take_ / "screen.mov");
  EXPECT_GE(facts.frames, 60L * 2) << "the movie's first two seconds decode";
}


class SmallScreen : public Recording {
 protected:
  SmallScreen() : Recording("640x360x24") {}
};

TEST_F(SmallScreen, ThePointerLogAndThePictureAgreeWithinAFrame) {
  auto recorder = Recorder::spawn(test_tools());
  const auto finished = record(recorder, take_.path(), silent(), [] {
    auto puppet = start_puppet({"follow", "3"});
    ASSERT_EQ(puppet.wait().value_or(-1), 0);
  });
  const EventLog log = read_log(take_ / "events.json");
  const testing::GreyFrames frames = testing::decode_grey(take_ / "screen.mov", 640, 360);

  // Where the square is in each frame: the middle of its white pixels.
  std::vector<std::optional<Point>> squares;
  for (std::size_t f = 0; f < frames.times.size(); ++f) {
    double sum_x = 0, sum_y = 0, count = 0;
    for (int y = 0; y < frames.height; ++y)
      for (int x = 0; x < frames.width; ++x)
        if (frames.at(f, x, y) > 128) sum_x += x, sum_y += y, ++count;
    squares.push_back(count > 100 ? std::optional(Point{sum_x / count + 0.5, sum_y / count + 0.5}) : std::nullopt);
  }
  // Each logged move shows in the first frame taken after it, on a quiet machine within a frame.
  // On a busy shared virtual machine the picture falls behind now and then, from some point in a
  // recording by 35 to 47 ms. The bound of 100 ms allows that and still catches a log whose clock
  // is out of step. The other way, a move is logged when the logger next looks, every 4 ms, but a
  // busy machine can hold its thread up for more than a frame (24 ms seen under the sanitizers);
  // a move logged more than two frames after the frame that shows it is a fault.
  const double frame = 1.0 / 60;
  int compared = 0;
  for (std::size_t i = 1; i < log.cursor.size(); ++i) {
    const auto& move = log.cursor[i];
    const Point place{move.x * 640.0, move.y * 360.0};
    for (std::size_t f = 0; f < frames.times.size(); ++f) {
      if (frames.times[f] < move.t - 0.1 || !squares[f]) continue;
      if (std::abs(squares[f]->x - place.x) > 1.5 || std::abs(squares[f]->y - place.y) > 1.5) continue;
      const double offset = frames.times[f] - move.t;
      std::cout << "pointer to picture: " << offset << " s\n";
      EXPECT_GE(offset, -2 * frame) << "move " << i << " at " << move.t;
      EXPECT_LE(offset, 0.1) << "move " << i << " at " << move.t;
      ++compared;
      break;
    }
  }
  EXPECT_GE(compared, 10);
  EXPECT_GT(finished.duration, 3.0);
}

// Each of the puppet's six flashes lands on its tone in `movie`, give or take `bound` seconds.
void expect_flashes_on_their_tones(const std::filesystem::path& movie, double bound) {
  const testing::GreyFrames frames = testing::decode_grey(movie, 32, 18);
  std::vector<double> flashes;
  bool was_bright = false;
  for (std::size_t f = 0; f < frames.times.size(); ++f) {
    const bool bright = frames.at(f, 16, 9) > 128;
    if (bright && !was_bright) flashes.push_back(frames.times[f]);
    was_bright = bright;
  }
  const auto samples = decode_sound(movie);
  std::vector<double> tones;
  std::size_t quiet = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) < 0.05F) {
      ++quiet;
      continue;
    }
    if (quiet >= 4800) tones.push_back(static_cast<double>(i) / 48000);  // after a tenth of a second of quiet
    quiet = 0;
  }
  ASSERT_EQ(flashes.size(), 6U);
  ASSERT_EQ(tones.size(), 6U);
  // The web view of the desktop window plays movies through GStreamer's playbin.
  auto played = run_and_collect("gst-launch-1.0", {"-q", "playbin", "uri=file://" + movie.string(),
                                                   "video-sink=fakesink sync=false", "audio-sink=fakesink sync=false"});
  ASSERT_TRUE(played);
  EXPECT_EQ(played->status, 0) << played->out << played->err;
  for (std::size_t i = 0; i < 6; ++i) {
    std::cout << "sound to picture: " << flashes[i] - tones[i] << " s\n";
    EXPECT_NEAR(flashes[i], tones[i], bound) << "flash " << i;
  }
}

// How far a tone may sit from its flash, in seconds.
constexpr double kSoundToPicture = 0.15;

struct SoundCase {
  testing::SoundServerKind server;
  double bound;  // seconds
};

void PrintTo(const SoundCase& sound_case, std::ostream* out) {
  *out << testing::to_string(sound_case.server) << ", within " << sound_case.bound << " s";
}

class SoundServers : public SmallScreen, public ::testing::WithParamInterface<SoundCase> {};

// Two things move the offsets on a shared two-core virtual machine: the grabbed frame that first
// shows a change comes 0–30 ms after it, and the tone player's idea of when a tone is heard jumps
// by 20 ms when its output runs dry, more often on PipeWire, whose output runs in steps of 21 ms.
// Quiet, both servers measured from −24 to +57 ms, and a busy test run up to +84 ms. On PipeWire
// the tone player's latency reports, and with them its flashes, now and then wander by up to
// 200 ms within a take while the sanitized recorder keeps both cores busy; its bound is wider.
// The bounds allow that and still catch a start that is out of step: the naive command line was
// 740 ms off, a sound that the resampler's start padded with silence came out 0.29–0.99 s late on
// PipeWire, and a source that begins 0.3 s after the other adds tones of its own to the mix. The
// offsets are printed, for measuring on other machines.
TEST_P(SoundServers, SoundAndPictureAgreeWithinAFrame) {
  testing::SoundServer sound(GetParam().server);
  auto recorder = Recorder::spawn(test_tools());
  Options options;
  options.microphone = true;
  record(recorder, take_.path(), options, [] {
    auto puppet = start_puppet({"flash", "6"});
    ASSERT_EQ(puppet.wait().value_or(-1), 0) << puppet.read_all_errors();
  });
  expect_flashes_on_their_tones(take_ / "screen.mov", GetParam().bound);
}

INSTANTIATE_TEST_SUITE_P(OnEachServer, SoundServers,
                         ::testing::Values(SoundCase{testing::SoundServerKind::PulseAudio, kSoundToPicture},
                                           SoundCase{testing::SoundServerKind::PipeWire, 0.25}),
                         [](const auto& sound_case) { return testing::to_string(sound_case.param.server); });

// Each source is read on its own and mixed into the movie's one sound track; both hear the tones,
// and a source out of step with the other would add tones of its own.
TEST_F(SmallScreen, TheMicrophoneAndTheSystemSoundAreMixedInStep) {
  testing::SoundServer sound;
  auto recorder = Recorder::spawn(test_tools());
  Options options;
  options.microphone = true;
  options.system_audio = true;
  record(recorder, take_.path(), options, [] {
    auto puppet = start_puppet({"flash", "6"});
    ASSERT_EQ(puppet.wait().value_or(-1), 0) << puppet.read_all_errors();
  });
  expect_flashes_on_their_tones(take_ / "screen.mov", kSoundToPicture);
}

// A sound server that goes away while recording (one that crashed, or was restarted) ends the
// movie's sound there; the picture goes on, and the recording finishes as asked.
TEST_F(SmallScreen, ASoundServerThatGoesAwayEndsTheSoundButNotThePicture) {
  std::optional<testing::SoundServer> sound(std::in_place);
  auto recorder = Recorder::spawn(test_tools());
  Options options;
  options.microphone = true;
  // The server's silent output sends its first sound a second or so after a stream opens.
  const auto finished = record(recorder, take_.path(), options, [&] {
    std::this_thread::sleep_for(2s);
    sound.reset();
    std::this_thread::sleep_for(2s);
  });
  const auto facts = testing::probe(take_ / "screen.mov");
  EXPECT_GT(facts.video_seconds, 3.8);
  EXPECT_GT(finished.duration, 3.8);
  EXPECT_GT(facts.audio_seconds, 1.0);
  EXPECT_LT(facts.audio_seconds, 2.8);
  EXPECT_TRUE(recording_processes().empty());
}

}  // namespace
}  // namespace tarnwick::capture
