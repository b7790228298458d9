// Recording on two real Wayland desktops that run headless here: sway with the wlroots portal, and
// GNOME's mutter with its portal, its "Screen Share" dialog and its restore tokens. Each runs as an
// unprivileged user on a private session bus; `tarnwick record` runs inside it as that user, as a
// user would start it from a terminal of that desktop.

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "core/events.h"
#include "core/project.h"
#include "support/media.h"
#include "support/process.h"
#include "support/screen_clock.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the beds' scripts are: TARNWICK_WAYLAND_BEDS, or the team's shared folder beside the
// source tree or at its usual place.
std::optional<fs::path> beds_folder() {
  std::vector<fs::path> places;
  if (const char* chosen = std::getenv("TARNWICK_WAYLAND_BEDS")) places.emplace_back(chosen);
  places.push_back(fs::path(TARNWICK_SOURCE_DIR) / ".." / "shared" / "wayland");
  places.emplace_back("/work/shared/wayland");
  for (const auto& place : places)
    if (fs::exists(place / "sway" / "testbed.sh") && fs::exists(place / "gnome" / "gnomebed.sh")) return place;
  return std::nullopt;
}

bool installed(const char* program) { return exit_status_of({"/bin/sh", "-c", std::string("command -v ") + program}) == 0; }

// Reads what `fd` gives into `seen` within `patience`, until it holds `wanted`; false once the
// stream has ended.
bool read_until(int fd, std::string& seen, const std::string& wanted, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (seen.find(wanted) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[1024];
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// One desktop, brought up for a suite of tests and taken down after it.
class Bed {
 public:
  Bed(fs::path script, std::string user, std::string state) : script_(std::move(script)), user_(std::move(user)),
                                                               state_(std::move(state)) {
    (void)exit_status_of({script_.string(), "down", state_});
    fs::remove_all(state_);
    up_ = exit_status_of({script_.string(), "up", state_}) == 0;
  }
  ~Bed() {
    (void)exit_status_of({script_.string(), "down", state_});
    std::error_code ignored;
    fs::remove_all(state_, ignored);
  }
  Bed(const Bed&) = delete;
  Bed& operator=(const Bed&) = delete;

  bool up() const { return up_; }
  const std::string& state() const { return state_; }
  const std::string& user() const { return user_; }
  const fs::path& script() const { return script_; }

  // Runs `command` inside the desktop, as its user.
  Result<Child> start(const std::vector<std::string>& command, Child::Streams streams = {}) const {
    std::vector<std::string> arguments = {"run", state_};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return Child::start(script_, arguments, streams);
  }

  int run(const std::vector<std::string>& command) const {
    std::vector<std::string> arguments = {script_.string(), "run", state_};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return exit_status_of(arguments);
  }

  // A folder that the desktop's user may write.
  void hand_over(const fs::path& folder) const {
    if (::geteuid() != 0) return;
    if (const passwd* account = ::getpwnam(user_.c_str())) (void)::chown(folder.c_str(), account->pw_uid, account->pw_gid);
  }

  // Whether an ffmpeg of the desktop's user still runs.
  bool ffmpeg_running() const {
    if (::geteuid() != 0) return exit_status_of({"/usr/bin/pgrep", "-x", "ffmpeg"}) == 0;
    return exit_status_of({"/usr/bin/pgrep", "-u", user_, "-x", "ffmpeg"}) == 0;
  }

 private:
  fs::path script_;
  std::string user_;
  std::string state_;
  bool up_ = false;
};

// A `tarnwick record` inside a bed, its messages read as they come.
class Recording {
 public:
  Recording(const Bed& bed, const fs::path& library, const std::vector<std::string>& options,
            Stdio input = Stdio::Null) {
    std::vector<std::string> command = {"env", "TARNWICK_LIBRARY=" + library.string(), TARNWICK_BINARY, "record",
                                        "--no-microphone"};
    command.insert(command.end(), options.begin(), options.end());
    auto child = bed.start(command, {input, Stdio::Null, Stdio::Pipe});
    if (!child) throw std::runtime_error(child.error().text());
    child_.emplace(std::move(*child));
  }

  // Whether it says it records within `patience`.
  bool began(std::chrono::milliseconds patience) {
    if (!ended_) ended_ = !read_until(child_->error_fd(), said_, "Recording;", patience);
    return said_.find("Recording;") != std::string::npos;
  }
  bool ended() const { return ended_; }
  void interrupt() { child_->interrupt(); }
  void press_enter() { (void)child_->write(std::as_bytes(std::span("\n", 1))); }

  // Its exit status and all it said.
  std::pair<int, std::string> finish() {
    if (!ended_) ended_ = !read_until(child_->error_fd(), said_, "\x01", 120s);
    auto status = child_->wait();
    return {status ? *status : -1, said_};
  }

 private:
  std::optional<Child> child_;
  std::string said_;
  bool ended_ = false;
};

// The one take folder in `library`, if there is exactly one.
std::optional<fs::path> only_take(const fs::path& library) {
  std::vector<fs::path> takes;
  for (const auto& entry : fs::directory_iterator(library))
    if (entry.is_directory()) takes.push_back(entry.path());
  if (takes.size() != 1) return std::nullopt;
  return takes.front();
}

// How alike a movie's frame at `seconds` is to a picture, in dB; high when they show the same.
double likeness(const fs::path& movie, double seconds, const fs::path& picture) {
  auto ran = run_and_collect("ffmpeg", {"-hide_banner", "-nostdin", "-ss", std::to_string(seconds), "-i", movie.string(),
                                        "-i", picture.string(), "-lavfi",
                                        "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr", "-frames:v", "1",
                                        "-f", "null", "-"});
  if (!ran) return 0;
  const auto at = ran->err.find("average:");
  if (at == std::string::npos) return 0;
  const std::string value = ran->err.substr(at + 8, ran->err.find(' ', at) - at - 8);
  return value == "inf" ? 1000 : std::atof(value.c_str());
}

// The count of the clock on the desktop's screen, and when each count came on it.
class WaylandClock {
 public:
  WaylandClock(const Bed& bed, double seconds) {
    auto clock = bed.start({TARNWICK_WAYLAND_CLOCK, std::to_string(seconds)}, {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    if (!clock) throw std::runtime_error(clock.error().text());
    if (read_line(*clock) != "ready") throw std::runtime_error("the clock did not start: " + clock->read_all_errors());
    clock_.emplace(std::move(*clock));
  }
  std::map<unsigned, double> shown() {
    auto output = clock_->read_all_output();
    (void)clock_->wait();
    if (!output) throw std::runtime_error("the clock's output: " + output.error().text());
    return parse_clock_output(*output);
  }

 private:
  std::optional<Child> clock_;
};

// From the command's start to Enter, timed against a clock on the desktop's screen: the same rules
// as on X11, with room for the portal's round trips at the start. The desktop sends a picture when
// the screen changes, as fast as it can draw; until the next comes, the last is repeated. The new
// pictures are the ones whose time can be judged: a repeat shows what the desktop had not yet sent.
void expect_every_second_recorded(const Bed& bed, const fs::path& library) {
  // Loose, for a shared machine on which the desktop itself draws in software: the clock's own
  // times are when it handed each count to the desktop, which shows it a frame or more later.
  constexpr double kStartBound = 0.8;
  constexpr double kEndBound = 0.3;
  constexpr double kTimeBound = 0.3;
  WaylandClock clock(bed, 8);
  const double started = steady_now();
  Recording recording(bed, library, {}, Stdio::Pipe);
  ASSERT_TRUE(recording.began(20s));
  std::this_thread::sleep_for(3s);
  const double stopped = steady_now();
  recording.press_enter();
  const auto [status, said] = recording.finish();
  ASSERT_EQ(status, 0) << said;
  const auto take = only_take(library);
  ASSERT_TRUE(take);
  const auto frames = clock_frames(*take / "screen.mov", clock.shown());
  ASSERT_GT(frames.size(), 10U);
  const double start_delay = frames.front().shown_from - started;
  const double end_loss = stopped - frames.back().shown_until;
  std::vector<ClockFrame> fresh;
  for (const auto& frame : frames)
    if (fresh.empty() || frame.shown_from != fresh.back().shown_from) fresh.push_back(frame);
  std::cout << "start delay " << start_delay << " s, end lost " << end_loss << " s; " << fresh.size() << " new of "
            << frames.size() << " frames, " << time_stray(fresh) << " s off the screen's time (with the repeats "
            << time_stray(frames) << " s)\n";
  EXPECT_LT(start_delay, kStartBound) << "the first frame shows the screen too late";
  EXPECT_LT(end_loss, kEndBound) << "the movie ends before the stop";
  EXPECT_LT(time_stray(fresh), kTimeBound) << "the movie's time strays from the screen's";
}

class Sway : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto beds = beds_folder();
    if (!beds || !installed("sway") || !installed("/usr/libexec/xdg-desktop-portal-wlr")) return;
    bed_ = new Bed(*beds / "sway" / "testbed.sh", "wltest", "/tmp/tarnwick-sway-bed");
    if (!bed_->up()) return;
    // The bed's virtual pointer moves the pointer, which the desktop draws into the pictures: the
    // screen changes, and the desktop sends pictures.
    const fs::path source = *beds / "sway" / "vptr";
    pointer_program_ = fs::path(bed_->state()) / "vptr";
    (void)exit_status_of({"/usr/bin/gcc", "-O2", "-o", pointer_program_.string(), (source / "vptr.c").string(),
                          (source / "virtual-pointer-protocol.c").string(), "-I" + source.string(),
                          "-lwayland-client"});
  }
  static void TearDownTestSuite() {
    delete bed_;
    bed_ = nullptr;
  }

  void SetUp() override {
    if (bed_ == nullptr) GTEST_SKIP() << "the sway desktop, its portal or the beds' scripts are not installed here";
    ASSERT_TRUE(bed_->up()) << "the sway desktop did not come up";
    ASSERT_TRUE(fs::exists(pointer_program_));
    bed_->hand_over(library_.path());
  }

  // Moves the pointer across the screen for about `seconds`.
  Child move_pointer(double seconds) {
    auto mover = bed_->start({pointer_program_.string(), "-"}, {Stdio::Pipe, Stdio::Null, Stdio::Null});
    if (!mover) throw std::runtime_error(mover.error().text());
    std::string steps;
    for (int i = 0; i < static_cast<int>(seconds * 20); ++i)
      steps += "move " + std::to_string(100 + (i * 17) % 1700) + " " + std::to_string(100 + (i * 7) % 900) + "\nsleep 50\n";
    (void)mover->write(std::as_bytes(std::span(steps.data(), steps.size())));
    mover->close_stdin();
    return std::move(*mover);
  }

  static inline Bed* bed_ = nullptr;
  static inline fs::path pointer_program_;
  TempDir library_;
};

TEST_F(Sway, RecordsTheWholeScreenAsTheDesktopShowsItForAsLongAsAsked) {
  auto mover = move_pointer(5);
  Recording recording(*bed_, library_.path(), {"--seconds", "3"});
  const auto [status, said] = recording.finish();
  ASSERT_EQ(status, 0) << said;
  const auto take = only_take(library_.path());
  ASSERT_TRUE(take);
  const auto movie = *take / "screen.mov";
  const auto facts = probe_movie(movie);
  EXPECT_EQ(facts.width, 1920);
  EXPECT_EQ(facts.height, 1080);
  // Pictures came only when the pointer moved; the movie still has all of its 60 a second.
  const auto counted = probe(movie);
  EXPECT_NEAR(counted.video_seconds, 3.0, 0.15);
  EXPECT_GT(counted.frames, 150);

  // What the movie shows is the desktop, in its colours: the bed's screenshot (without the
  // pointer) against the movie's last picture.
  const auto shot = library_.path() / "desktop.png";
  ASSERT_EQ(bed_->run({"grim", shot.string()}), 0);
  EXPECT_GT(likeness(movie, 2.9, shot), 30) << "the movie's picture is not the desktop's";
  EXPECT_FALSE(bed_->ffmpeg_running());

  // This desktop shares no pointer beside the pictures, nor clicks: the pointer is in the
  // pictures, the log says that it saw none, and the command said so before recording.
  const EventLog log = events::read_or_empty(*take / "events.json");
  EXPECT_FALSE(log.pointer_shared);
  EXPECT_FALSE(log.clicks_shared);
  EXPECT_TRUE(log.cursor.empty());
  EXPECT_NE(said.find("This desktop doesn't share the pointer with other programs"), std::string::npos) << said;
  const auto project = Project::load(*take / "project.json");
  ASSERT_TRUE(project) << project.error().text();
  EXPECT_TRUE(project->zooms.empty()) << "zooms from a pointer nobody saw";
}

TEST_F(Sway, EverySecondFromTheCommandToEnterReachesTheMovie) { expect_every_second_recorded(*bed_, library_.path()); }

TEST_F(Sway, ADesktopThatStopsSharingEndsTheRecordingAndKeepsIt) {
  auto mover = move_pointer(6);
  Recording recording(*bed_, library_.path(), {"--seconds", "30"});
  ASSERT_TRUE(recording.began(20s));
  std::this_thread::sleep_for(2s);
  // The wlroots portal going away takes its stream with it, as a desktop does that stops sharing.
  std::ifstream pids(fs::path(bed_->state()) / "pids");
  std::string name, pid;
  while (pids >> name >> pid)
    if (name == "xdg-desktop-portal-wlr") (void)exit_status_of({"/bin/kill", pid});
  const auto [status, said] = recording.finish();
  EXPECT_EQ(status, 1) << said;
  EXPECT_NE(said.find("The screen could no longer be recorded (the desktop stopped sharing the screen): the "
                      "recording stopped at 0:0"),
            std::string::npos)
      << said;
  const auto take = only_take(library_.path());
  ASSERT_TRUE(take);
  EXPECT_GT(probe(*take / "screen.mov").video_seconds, 1.5);
  EXPECT_FALSE(bed_->ffmpeg_running());
}

class Gnome : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto beds = beds_folder();
    if (!beds || !installed("mutter") || !installed("/usr/libexec/xdg-desktop-portal-gnome")) return;
    bed_ = new Bed(*beds / "gnome" / "gnomebed.sh", "gnbed", "/tmp/tarnwick-gnome-bed");
  }
  static void TearDownTestSuite() {
    delete bed_;
    bed_ = nullptr;
  }

  void SetUp() override {
    if (bed_ == nullptr) GTEST_SKIP() << "mutter, its portal or the beds' scripts are not installed here";
    ASSERT_TRUE(bed_->up()) << "the GNOME desktop did not come up";
    bed_->hand_over(library_.path());
    std::error_code ignored;
    fs::remove(token_file(), ignored);
  }

  // The screen that the bed's own approval shared, so that no dialog shows.
  void seed_token() {
    std::ifstream seeded(fs::path(bed_->state()) / "restore_token");
    std::string token;
    ASSERT_TRUE(std::getline(seeded, token));
    fs::create_directories(token_file().parent_path());
    std::ofstream(token_file()) << token << "\n";
    bed_->hand_over(token_file().parent_path());
    bed_->hand_over(token_file());
  }

  fs::path token_file() const { return fs::path(bed_->state()) / "config" / "tarnwick" / "screen-share-token"; }

  std::string token() const {
    std::ifstream file(token_file());
    std::string text;
    std::getline(file, text);
    return text;
  }

  // Sends keys to the desktop's dialog until the recording has begun or ended.
  void answer_dialog(Recording& recording, const std::string& keys) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (recording.began(2500ms) || recording.ended()) return;
      (void)exit_status_of({bed_->script().string(), "input", bed_->state(), keys});
    }
  }

  // Moves the pointer, which changes the screen, while a recording runs.
  Child move_pointer() {
    auto mover = Child::start(bed_->script(), {"input", bed_->state(),
                                               "move 300 300 sleep 300 move 900 500 sleep 300 move 400 700 sleep 300 "
                                               "move 1200 200 sleep 300 move 700 600 sleep 300 move 200 900"},
                              {});
    if (!mover) throw std::runtime_error(mover.error().text());
    return std::move(*mover);
  }

  static inline Bed* bed_ = nullptr;
  TempDir library_;
};

constexpr const char* kShare = "key Tab sleep 300 key Tab sleep 300 key Tab sleep 300 key Return";

TEST_F(Gnome, TheDesktopAsksOnceAndTheNextRecordingStartsWithoutAsking) {
  {
    auto mover = move_pointer();
    Recording first(*bed_, library_.path(), {"--seconds", "2"});
    answer_dialog(first, kShare);
    const auto [status, said] = first.finish();
    ASSERT_EQ(status, 0) << said;
  }
  const std::string kept = token();
  ASSERT_FALSE(kept.empty()) << "no token was kept";

  // Nobody answers a dialog now: the recording begins by itself.
  auto mover = move_pointer();
  Recording second(*bed_, library_.path(), {"--seconds", "2"});
  EXPECT_TRUE(second.began(20s));
  const auto [status, said] = second.finish();
  ASSERT_EQ(status, 0) << said;
  EXPECT_FALSE(token().empty());

  // The movie shows the desktop.
  const auto shot = library_.path() / "desktop.png";
  ASSERT_EQ(exit_status_of({bed_->script().string(), "shot", bed_->state(), shot.string()}), 0);
  std::vector<fs::path> takes;
  for (const auto& entry : fs::directory_iterator(library_.path()))
    if (entry.is_directory()) takes.push_back(entry.path());
  ASSERT_EQ(takes.size(), 2u);
  for (const auto& take : takes) EXPECT_GT(likeness(take / "screen.mov", 1.9, shot), 30) << take;
}

// The pointer as the desktop's stream tells of it, at the places it was moved to and as far apart
// in time as it was moved.
TEST_F(Gnome, ThePointersPathComesFromTheDesktopsStream) {
  seed_token();
  struct Stop {
    int x, y;
  };
  const Stop stops[] = {{400, 300}, {1500, 250}, {960, 800}, {200, 900}, {1700, 700}};
  constexpr int kApartMs = 600;
  std::string moves = "move 100 100 sleep 800";
  for (const auto& stop : stops)
    moves += " move " + std::to_string(stop.x) + " " + std::to_string(stop.y) + " sleep " + std::to_string(kApartMs);
  // Then a glide to the right, a step every 20 ms for a second, from a place none of the stops has.
  for (int step = 0; step < 50; ++step) moves += " move " + std::to_string(301 + step * 20) + " 501 sleep 20";
  Recording recording(*bed_, library_.path(), {"--seconds", "6"});
  ASSERT_TRUE(recording.began(20s));
  ASSERT_EQ(exit_status_of({bed_->script().string(), "input", bed_->state(), moves}), 0);
  const auto [status, said] = recording.finish();
  ASSERT_EQ(status, 0) << said;
  const auto take = only_take(library_.path());
  ASSERT_TRUE(take);
  const EventLog log = events::read_or_empty(*take / "events.json");
  EXPECT_TRUE(log.pointer_shared);
  EXPECT_FALSE(log.clicks_shared);  // no input devices here
  EXPECT_NE(said.find("only members of the input group may read"), std::string::npos) << said;

  // When each stop first shows in the log, in pixels of the 1920×1080 screen.
  std::vector<double> arrived;
  double worst_pixels = 0;
  for (const auto& stop : stops) {
    const auto at = std::find_if(log.cursor.begin(), log.cursor.end(), [&](const CursorSample& sample) {
      return std::abs(sample.x * 1920 - stop.x) <= 1 && std::abs(sample.y * 1080 - stop.y) <= 1;
    });
    ASSERT_NE(at, log.cursor.end()) << "the pointer at " << stop.x << "," << stop.y << " is not in the log";
    worst_pixels = std::max({worst_pixels, std::abs(at->x * 1920.0 - stop.x), std::abs(at->y * 1080.0 - stop.y)});
    arrived.push_back(at->t);
  }
  double worst_seconds = 0;
  for (std::size_t i = 1; i < arrived.size(); ++i)
    worst_seconds = std::max(worst_seconds, std::abs(arrived[i] - arrived[i - 1] - kApartMs / 1000.0));
  const auto glide_from = std::find_if(log.cursor.begin(), log.cursor.end(), [](const CursorSample& sample) {
    return std::abs(sample.x * 1920 - 301) <= 1 && std::abs(sample.y * 1080 - 501) <= 1;
  });
  ASSERT_NE(glide_from, log.cursor.end());
  const auto gliding = std::count_if(glide_from, log.cursor.end(), [&](const CursorSample& sample) {
    return sample.t < glide_from->t + 1.0 && std::abs(sample.y * 1080 - 501) <= 1;
  });
  std::cout << "largest error " << worst_pixels << " px, " << worst_seconds << " s; " << gliding
            << " samples in the second of the glide\n";
  EXPECT_GT(gliding, 5) << "the glide left too few samples";
  // Each move shows at the desktop's next frame (60 a second) and the tool that moves the pointer
  // sleeps as the shared machine lets it, so an interval may be off by a few frames; times taken at
  // arrival or counted in frames of the recording are off by far more once the machine is busy.
  EXPECT_LT(worst_seconds, 4.0 / 60) << "the log's times are not the pointer's";
}

TEST_F(Gnome, EverySecondFromTheCommandToEnterReachesTheMovie) {
  seed_token();
  expect_every_second_recorded(*bed_, library_.path());
}

TEST_F(Gnome, ACancelledDialogRecordsNothingAndLeavesNothing) {
  Recording recording(*bed_, library_.path(), {"--seconds", "2"});
  answer_dialog(recording, "key Escape");
  const auto [status, said] = recording.finish();
  EXPECT_EQ(status, 1);
  EXPECT_NE(said.find("Screen sharing was cancelled; nothing was recorded"), std::string::npos) << said;
  EXPECT_TRUE(fs::is_empty(library_.path())) << "a take folder was left";
  EXPECT_FALSE(bed_->ffmpeg_running());
  EXPECT_TRUE(token().empty());
}

TEST_F(Gnome, CtrlCWhileTheDesktopAsksEndsTheCommandWithNothingLeft) {
  Recording recording(*bed_, library_.path(), {});
  EXPECT_FALSE(recording.began(3s));  // the dialog waits for an answer that doesn't come
  recording.interrupt();
  const auto started = std::chrono::steady_clock::now();
  const auto [status, said] = recording.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(status, 130) << said;
  EXPECT_NE(said.find("Stopped before the recording began; nothing was recorded."), std::string::npos) << said;
  EXPECT_TRUE(fs::is_empty(library_.path())) << "a take folder was left";
  EXPECT_FALSE(bed_->ffmpeg_running());
}

TEST_F(Gnome, ATokenTheDesktopNoLongerKnowsAsksAgainAndIsReplaced) {
  fs::create_directories(token_file().parent_path());
  {
    std::ofstream stale(token_file());
    stale << "00000000-0000-0000-0000-000000000000\n";
  }
  bed_->hand_over(token_file().parent_path());
  bed_->hand_over(token_file());
  auto mover = move_pointer();
  Recording recording(*bed_, library_.path(), {"--seconds", "2"});
  answer_dialog(recording, kShare);
  const auto [status, said] = recording.finish();
  ASSERT_EQ(status, 0) << said;
  EXPECT_FALSE(token().empty());
  EXPECT_NE(token(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace tarnwick::testing
