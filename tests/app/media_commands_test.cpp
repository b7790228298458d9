// The media commands as a user runs them: the real program, the real ffmpeg.

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/takes.h"
#include "base/child.h"
#include "base/json_read.h"
#include "core/events.h"
#include "core/project.h"
#include "support/env.h"
#include "support/files.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "support/xorg.h"
#include "support/xvfb.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ScopedEnv;
using testing::TempDir;

// Runs the built program with the given arguments and hands back its exit status and captured
// output. A failure to start it at all throws, so a test that reads a status knows the program
// itself ran.
RunOutput tarnwick(const std::vector<std::string>& arguments) {
  auto ran = run_and_collect(TARNWICK_BINARY, arguments);
  if (!ran) throw std::runtime_error(ran.error().text());
  return *ran;
}

// Processes of any parent whose command line mentions `text`.
std::vector<int> processes_mentioning(const std::string& text) {
  // Each all-digit entry under /proc is a process, and its cmdline file holds the arguments
  // separated by NUL bytes. A match can therefore fall within one argument or run across the NUL
  // between two.
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Skips entries that are not processes, such as "self" or "sys".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A process that ended before its cmdline could be read yields an empty command, which does
    // not match a non-empty `text`.
    if (command.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// Each test gets a fresh temporary directory and points TARNWICK_LIBRARY at a "library" folder
// inside it, so every command the tests run keeps its takes there. Members initialise in
// declaration order, so dir_ exists before library_ is built from it; the library folder itself is
// not created here.
class MediaCommands : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path library_ = dir_ / "library";
  ScopedEnv library_env_{"TARNWICK_LIBRARY", library_.string()};
};

TEST_F(MediaCommands, ADemoTakeIsACompleteTake) {
  // Three seconds at 60 fps give the 180 frames checked below.
  auto made = tarnwick({"demo", "--seconds", "3"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The program prints the take's folder as the first line of its standard output; everything up
  // to the first newline is that path.
  const fs::path take(made.out.substr(0, made.out.find('\n')));
  EXPECT_EQ(take.parent_path(), library_);
  const auto facts = testing::probe(take / takes::kMovie);
  EXPECT_EQ(facts.frames, 180);  // 1920 × 1080 at 60 fps
  EXPECT_TRUE(facts.has_audio);
  const EventLog log = events::read_or_empty(take / takes::kEvents);
  ASSERT_GT(log.cursor.size(), 100U);
  // Only a lower bound on the gap is checked: samples must be strictly increasing and never closer
  // than 1/240 s (about 0.00417 s), with 1e-9 allowed for rounding.
  for (std::size_t i = 1; i < log.cursor.size(); ++i) {  // in time order, at 240 Hz while it moves
    const double gap = log.cursor[i].t - log.cursor[i - 1].t;
    EXPECT_GE(gap, 1.0 / 240 - 1e-9);
  }
  EXPECT_FALSE(log.clicks.empty());
  auto project = Project::load(take / takes::kProject);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->width, 1920U);
  EXPECT_FALSE(project->zooms.empty());  // zooms from the clicks
  // The wait is not silent: a line of progress, at once and then every two seconds.
  EXPECT_THAT(made.err, ::testing::StartsWith("Making the demo take "));
}

TEST_F(MediaCommands, ADemoStoppedHalfWayLeavesNoTake) {
  // A 120-second demo is long enough to be killed part way through.
  auto running = Child::start(TARNWICK_BINARY, {"demo", "--seconds", "120"}, {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(running);
  // The hidden working folder is named from the child's pid, so the test knows its path before it
  // appears.
  const fs::path building = library_ / (".demo-" + std::to_string(running->pid()));
  // Polls for up to 500 × 10 ms = 5 s; if the movie never appears, the kill still comes and the
  // checks below still run.
  for (int i = 0; i < 500 && !fs::exists(building / takes::kMovie); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // SIGKILL gives the program no chance to clean up, so what remains is what a crash would leave.
  ASSERT_EQ(::kill(running->pid(), SIGKILL), 0);
  ASSERT_TRUE(running->wait());
  // Waits up to 5 s for any process naming the working folder, such as the demo's encoders, to
  // end, so nothing is still writing there when the next commands run.
  for (int i = 0; i < 500 && !processes_mentioning(building.string()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The half-made hidden folder must not show up as a recording.
  EXPECT_EQ(tarnwick({"list"}).out, "No recordings yet.\n");

  auto made = tarnwick({"demo", "--seconds", "1"});  // the next demo clears what the first left
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_FALSE(fs::exists(building));
  // Exactly one entry: the new take, with the stale working folder gone.
  EXPECT_EQ(testing::file_names(library_).size(), 1U);
}

TEST_F(MediaCommands, MeasureFindsThePausesAndCutSwitchesCuttingOn) {
  const fs::path take = library_ / "take";
  fs::create_directories(take);
  // Sound for a second, silence for two, sound again.
  testing::make_movie(take / takes::kMovie, {.seconds = 4, .sound = "if(between(t,1,3),0,0.5*sin(2*PI*300*t))"});
  ASSERT_TRUE(Project::create(320, 180, EventLog{}, 4.0).save(take / takes::kProject));

  auto measured = tarnwick({"measure", "take"});
  ASSERT_EQ(measured.status, 0) << measured.err;
  // Four seconds in 0.05 s steps give 80 levels; 81 is also accepted, allowing one more level at
  // the end. The silence from 1 s to 3 s is a single 2-second pause.
  EXPECT_THAT(measured.out, ::testing::MatchesRegex("(80|81) levels of 0.05 s; 1 pause at -45 dB and 1 s or longer\n.*"));
  EXPECT_TRUE(blanks::read_loudness(take / takes::kLoudness));
  // Without --cut, the loudness file is written but the project's blanks flag stays off.
  EXPECT_FALSE(Project::load(take / takes::kProject)->blanks);  // only measured

  // A second measure with --cut turns cutting on and produces the cut.
  auto cut = tarnwick({"measure", "take", "--cut"});
  ASSERT_EQ(cut.status, 0) << cut.err;
  EXPECT_THAT(cut.out, HasSubstr("Pause cutting is on"));
  auto project = Project::load(take / takes::kProject);
  ASSERT_TRUE(project->blanks);
  ASSERT_EQ(project->cuts.size(), 1U);
  // The cut is expected about 0.25 s after the silence begins at 1 s, within 0.06 s, roughly one
  // 0.05 s level.
  EXPECT_NEAR(project->cuts[0].start, 1.25, 0.06);
}

TEST_F(MediaCommands, MeasureOfASilentMovieSaysSoAndWritesNothing) {
  const fs::path take = library_ / "take";
  fs::create_directories(take);
  testing::make_movie(take / takes::kMovie, {.seconds = 1, .sound = ""});
  ASSERT_TRUE(Project::create(320, 180, EventLog{}, 1.0).save(take / takes::kProject));
  // Even with --cut, a movie reported as having no sound ends with status 0. Neither the loudness
  // file nor the project's blanks flag is touched.
  auto measured = tarnwick({"measure", "take", "--cut"});
  EXPECT_EQ(measured.status, 0);
  EXPECT_EQ(measured.out, "This recording has no sound.\n");
  EXPECT_FALSE(fs::exists(take / takes::kLoudness));
  EXPECT_FALSE(Project::load(take / takes::kProject)->blanks);
}

TEST_F(MediaCommands, MeasureOfAMovieThatCanNotBeReadIsAnError) {
  const fs::path take = library_ / "take";
  fs::create_directories(take);
  // A text file in place of the movie makes reading it fail.
  testing::write_text(take / takes::kMovie, "not a movie at all");
  ASSERT_TRUE(Project::create(320, 180, EventLog{}, 1.0).save(take / takes::kProject));
  auto measured = tarnwick({"measure", "take", "--cut"});
  // Exit status 1, with the reason after the quoted prefix. No loudness file is written and the
  // project is left as it was.
  EXPECT_EQ(measured.status, 1);
  EXPECT_THAT(measured.err, HasSubstr("Measuring the sound: Can't read the recording: "));
  EXPECT_FALSE(fs::exists(take / takes::kLoudness));
  EXPECT_FALSE(Project::load(take / takes::kProject)->blanks);
}

TEST_F(MediaCommands, ExportWritesBesideTheTakeAndCompactShrinks) {
  const fs::path take = library_ / "2025-03-07 14.05.09";
  fs::create_directories(take);
  testing::make_movie(take / takes::kMovie, {.seconds = 2});
  ASSERT_TRUE(Project::create(320, 180, EventLog{}, 2.0).save(take / takes::kProject));

  // With no -o, the export is written beside the take folder as FOLDER.mp4 and its path is
  // printed. Two seconds at 30 fps give 60 frames.
  auto exported = tarnwick({"export", take.string(), "--size", "320", "--fps", "30"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, (library_ / "2025-03-07 14.05.09.mp4").string() + "\n");
  EXPECT_EQ(testing::probe(library_ / "2025-03-07 14.05.09.mp4").frames, 60);

  // The take is named here by its folder name alone, and -o chooses the output. Two seconds at 10
  // fps give 20 frames.
  auto chosen = tarnwick({"export", "2025-03-07 14.05.09", "--size", "320", "--fps", "10", "-o", (dir_ / "x.mp4").string()});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(testing::probe(dir_ / "x.mp4").frames, 20);

  auto compacted = tarnwick({"compact", "2025-03-07 14.05.09"});
  EXPECT_EQ(compacted.status, 0) << compacted.err;
  // Compact reports the size before and after.
  EXPECT_THAT(compacted.out, HasSubstr(" MB → "));
}

TEST_F(MediaCommands, CtrlCCancelsAnExportCleanly) {
  const fs::path take = library_ / "long take";
  fs::create_directories(take);
  // A 60-second movie keeps the export busy long enough to be interrupted while encoding.
  testing::make_movie(take / takes::kMovie, {.seconds = 60});
  ASSERT_TRUE(Project::create(320, 180, EventLog{}, 60.0).save(take / takes::kProject));
  const fs::path output = dir_ / "cancelled-export.mp4";

  auto running = Child::start(TARNWICK_BINARY, {"export", take.string(), "--size", "320", "--fps", "30", "-o", output.string()},
                              {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(running);
  // Gathers the child's standard error so it can be checked after the child ends.
  Collector errors = running->collect_errors();
  // The encoder writes to a temporary file beside the output, ".NAME.exporting-…".
  const std::string partial = (dir_ / ".cancelled-export.mp4.exporting-").string();
  // Polls for up to 200 × 20 ms = 4 s until a process names the temporary file.
  for (int i = 0; i < 200 && processes_mentioning(partial).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // until its encoder runs
  // A further 300 ms lets the encoder write part of the file before the interrupt.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(running->pid(), SIGINT), 0);
  auto status = running->wait();
  ASSERT_TRUE(status);
  // 130 is 128 plus SIGINT's number 2, the usual status for a command ended by Ctrl-C.
  EXPECT_EQ(*status, 130);
  EXPECT_THAT(errors.join(), HasSubstr("Export cancelled"));
  EXPECT_FALSE(fs::exists(output));
  EXPECT_TRUE(processes_mentioning(partial).empty());  // its ffmpeg children are gone too
  EXPECT_TRUE(processes_mentioning(take.string()).empty());
  // No temporary export file is left in the directory either.
  for (const auto& name : testing::file_names(dir_.path())) EXPECT_EQ(name.find(".exporting-"), std::string::npos) << name;
}

// An ffmpeg that never answers (one reading a file that never ends, say): Ctrl-C still ends the
// command within a second or so, and takes its child with it.
TEST_F(MediaCommands, CtrlCEndsACommandWhoseFfmpegHangs) {
  const fs::path take = library_ / "take";
  fs::create_directories(take);
  testing::make_movie(take / takes::kMovie, {.seconds = 2});
  ASSERT_TRUE(Project::create(320, 180, EventLog{}, 2.0).save(take / takes::kProject));
  TempDir tools;
  testing::write_text(tools / "ffmpeg", "#!/bin/sh\nexec sleep 120.0451\n");
  // owner_all includes the execute bit, so the script can be run.
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // Putting the scratch folder first on PATH makes the program find this ffmpeg before any real
  // one.
  ScopedEnv search("PATH", tools.path().string() + ":" + (path ? path : ""));
  // The XDG config and data folders are pointed into the scratch directory, away from the user's
  // own.
  ScopedEnv config("XDG_CONFIG_HOME", (tools / "config").string());
  ScopedEnv data("XDG_DATA_HOME", (tools / "data").string());

  // Both measure and export are run against the hanging ffmpeg, one after the other.
  for (const std::vector<std::string>& command : {std::vector<std::string>{"measure", take.string()},
                                                   std::vector<std::string>{"export", take.string(), "--size", "320"}}) {
    auto running = Child::start(TARNWICK_BINARY, command, {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    ASSERT_TRUE(running);
    Collector errors = running->collect_errors();
    // Up to 250 × 20 ms = 5 s for the fake ffmpeg to start.
    for (int i = 0; i < 250 && processes_mentioning("120.0451").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If it never started, the command name and its error output explain why.
    ASSERT_FALSE(processes_mentioning("120.0451").empty()) << command.front() << ": " << errors.join();
    const auto interrupted = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(running->pid(), SIGINT), 0);
    auto status = running->wait();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 130) << command.front();
    // Three seconds of slack over the "within a second or so" the test expects.
    EXPECT_LT(took, 3.0) << command.front();
    EXPECT_THAT(errors.join(), HasSubstr("cancelled")) << command.front();
    // Gives the fake ffmpeg up to 2 s to go after the program has ended.
    for (int i = 0; i < 100 && !processes_mentioning("120.0451").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(processes_mentioning("120.0451").empty()) << command.front() << ": its ffmpeg stayed";
  }
  // The cancelled export left no output beside the take.
  EXPECT_FALSE(fs::exists(library_ / "take.mp4"));
}

TEST_F(MediaCommands, CtrlCStopsACompactionAndLeavesTheRecordingAsItWas) {
  const fs::path take = library_ / "2025-03-07 14.05.09";
  fs::create_directories(take);
  // A 20-second lossless (-qp 0) movie is large, so compacting it takes long enough to be
  // interrupted.
  auto made = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=30",
                                         "-t", "20", "-c:v", "libx264", "-qp", "0", "-f", "mov", (take / takes::kMovie).string()});
  ASSERT_TRUE(made && made->status == 0);
  // The original bytes, to compare against after the interrupt.
  const std::string movie = testing::read_text(take / takes::kMovie);
  auto running = Child::start(TARNWICK_BINARY, {"compact", take.string()}, {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(running);
  Collector errors = running->collect_errors();
  // Interrupts as soon as the compaction's working file exists, up to 5 s.
  for (int i = 0; i < 500 && !fs::exists(take / takes::kCompacting); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(::kill(running->pid(), SIGINT), 0);
  auto status = running->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 130);
  EXPECT_THAT(errors.join(), HasSubstr("Compaction cancelled"));
  // The movie is byte for byte as before.
  EXPECT_TRUE(testing::read_text(take / takes::kMovie) == movie);
  // The take holds only its movie: the working file is gone and nothing else was added.
  EXPECT_THAT(testing::file_names(take), ::testing::ElementsAre(takes::kMovie));
  EXPECT_TRUE(processes_mentioning(take.string()).empty());
}

TEST_F(MediaCommands, AKilledExportHarmsNoFileAndTheNextCleansUp) {
  const fs::path take = library_ / "2025-03-07 14.05.09";
  fs::create_directories(take);
  testing::make_movie(take / takes::kMovie, {.seconds = 60});
  ASSERT_TRUE(Project::create(320, 180, EventLog{}, 60.0).save(take / takes::kProject));
  const std::string movie = testing::read_text(take / takes::kMovie);
  const fs::path output = library_ / "2025-03-07 14.05.09.mp4";
  // An earlier export at the output path, whose text must survive the killed export.
  testing::write_text(output, "the earlier export");

  // Named after the folder however it is spelled; the take's own files are never the output.
  testing::ScopedCwd inside(take);
  // Run from inside the take, "." names the take and the relative "screen.mov" resolves to the
  // take's own movie, so the export is refused with status 1 and the movie is untouched.
  auto over_movie = tarnwick({"export", ".", "-o", "screen.mov"});
  EXPECT_EQ(over_movie.status, 1);
  EXPECT_THAT(over_movie.err, HasSubstr("The output is this take's own \"screen.mov\""));
  EXPECT_EQ(testing::read_text(take / takes::kMovie), movie);

  // The trailing slash still names the output after the folder.
  auto running = Child::start(TARNWICK_BINARY, {"export", take.string() + "/", "--size", "320", "--fps", "30"},
                              {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(running);
  Collector errors = running->collect_errors();
  // The prefix the encoder's command line carries while it writes the temporary file.
  const std::string partial = (library_ / ".2025-03-07 14.05.09.mp4.exporting-").string();
  // True while any name in the library contains ".exporting-".
  auto partial_file_exists = [&] {
    const auto names = testing::file_names(library_);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.find(".exporting-") != std::string::npos; });
  };
  // The kill comes once the encoder has made its file, however long that takes.
  for (int i = 0; i < 1000 && !partial_file_exists(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(partial_file_exists()) << "the export never made its file";
  // SIGKILL, so the program cannot remove its temporary file.
  ASSERT_EQ(::kill(running->pid(), SIGKILL), 0);
  ASSERT_TRUE(running->wait());
  // Waits up to 10 s for the encoders still writing the temporary file to end.
  for (int i = 0; i < 500 && !processes_mentioning(partial).empty(); ++i)  // its ffmpeg children end on their own
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The killed export never wrote to the output path itself.
  EXPECT_EQ(testing::read_text(output), "the earlier export");
  EXPECT_TRUE(partial_file_exists()) << "the killed export left nothing to clean up";

  // Another spelling of the same take. Sixty seconds at 5 fps give the 300 frames checked below.
  auto again = tarnwick({"export", take.string() + "/.", "--size", "320", "--fps", "5"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, output.string() + "\n");
  EXPECT_EQ(testing::probe(output).frames, 300);
  // The finished export removed the killed one's temporary file.
  for (const auto& name : testing::file_names(library_)) EXPECT_EQ(name.find(".exporting-"), std::string::npos) << name;
}

// Each test gets its own 640×360 X server at depth 24, with DISPLAY set to it and WAYLAND_DISPLAY
// removed, so recording goes through X. The server is declared first, so it starts before display_
// reads its display name.
class RecordCommand : public MediaCommands {
 protected:
  testing::Xvfb xvfb_ = testing::start_xvfb("640x360x24");
  ScopedEnv display_{"DISPLAY", xvfb_.display};
  ScopedEnv no_wayland_{"WAYLAND_DISPLAY", std::nullopt};

  // Runs tarnwick with a disk of `megabytes` as its library; what it left there is copied to `kept`.
  RunOutput on_small_disk(const char* megabytes, const fs::path& kept, std::vector<std::string> arguments) {
    // The helper TARNWICK_SMALL_DISK takes the size, library path, kept folder and program path
    // before the program's own arguments. `arguments` is taken by value, so the caller's vector is
    // unchanged.
    arguments.insert(arguments.begin(), {megabytes, library_.string(), kept.string(), TARNWICK_BINARY});
    auto ran = run_and_collect(TARNWICK_SMALL_DISK, arguments);
    if (!ran) throw std::runtime_error(ran.error().text());
    return *ran;
  }
};

TEST_F(RecordCommand, RecordsForTheSecondsAskedIntoACompleteTake) {
  // Two seconds at 30 fps. The project's duration may differ by up to 0.5 s, and the movie's video
  // by up to 0.1 s from that duration.
  const auto ran = tarnwick({"record", "--seconds", "2", "--no-microphone", "--fps", "30"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const fs::path take = ran.out.substr(0, ran.out.find('\n'));
  EXPECT_EQ(take.parent_path(), library_);
  auto project = Project::load(take / takes::kProject);
  ASSERT_TRUE(project) << project.error().text();
  EXPECT_EQ(project->width, 640U);
  EXPECT_EQ(project->height, 360U);
  EXPECT_NEAR(project->duration, 2.0, 0.5);
  EXPECT_TRUE(fs::exists(take / takes::kEvents));
  EXPECT_NEAR(testing::probe(take / takes::kMovie).video_seconds, project->duration, 0.1);
}

TEST_F(RecordCommand, QuickClicksDuringARecordingAreLoggedAndBecomeZooms) {
  auto running = Child::start(TARNWICK_BINARY, {"record", "--seconds", "4", "--no-microphone", "--fps", "30"},
                              {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(running);
  Collector errors = running->collect_errors();
  // 1.5 s into the 4-second recording.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the recording runs
  // Each press and its release sent together, as a touchpad's tap or `xdotool click` does.
  ASSERT_TRUE(run_and_collect("xdotool", {"mousemove", "160", "90", "click", "1"}));
  ASSERT_TRUE(run_and_collect("xdotool", {"mousemove", "480", "270", "click", "3"}));
  // Reads standard output until it closes, which happens when the recording ends.
  const std::string out = running->read_all_output().value_or("");
  ASSERT_EQ(running->wait().value_or(-1), 0) << errors.join();
  const fs::path take = out.substr(0, out.find('\n'));
  const EventLog log = events::read_or_empty(take / takes::kEvents);
  ASSERT_EQ(log.clicks.size(), 2U);
  EXPECT_EQ(log.clicks[0].button, Button::Left);
  EXPECT_NEAR(log.clicks[0].x, 0.25, 0.5 / 640);
  EXPECT_NEAR(log.clicks[0].y, 0.25, 0.5 / 360);
  EXPECT_EQ(log.clicks[1].button, Button::Right);
  EXPECT_NEAR(log.clicks[1].x, 0.75, 0.5 / 640);
  EXPECT_NEAR(log.clicks[1].y, 0.75, 0.5 / 360);
  EXPECT_FALSE(Project::load(take / takes::kProject)->zooms.empty());
}

TEST_F(RecordCommand, EnterStopsTheRecording) {
  // Standard input is a pipe here, so the test can send Enter; there is no --seconds, so only
  // Enter ends the recording.
  auto running = Child::start(TARNWICK_BINARY, {"record", "--no-microphone"}, {Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(running);
  Collector errors = running->collect_errors();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::string enter = "\n";
  ASSERT_TRUE(running->write(std::as_bytes(std::span(enter.data(), enter.size()))));
  auto out = running->read_all_output();
  auto status = running->wait();
  ASSERT_TRUE(status && out);
  EXPECT_EQ(*status, 0) << errors.join();
  EXPECT_TRUE(fs::exists(fs::path(out->substr(0, out->find('\n'))) / takes::kProject));
}

TEST_F(RecordCommand, AStartThatFailsSaysWhyAndLeavesNoFolder) {
  // One case removes the display; the other points the sound server at a socket path that does not
  // exist.
  const std::pair<const char*, const char*> cases[] = {
      {"DISPLAY", "Can't record the screen: there is no X display (DISPLAY is not set)"},
      {"PULSE_SERVER", "Microphone: can't open the sound server's default input"},
  };
  for (const auto& [variable, said] : cases) {
    // The changed variable lives only for one case, so the second case runs with a working
    // display.
    std::optional<ScopedEnv> broken;
    if (std::string(variable) == "DISPLAY") broken.emplace("DISPLAY", std::nullopt);
    else broken.emplace("PULSE_SERVER", "unix:" + (dir_ / "no-sound-server").string());
    // Each start is tried twice, so a first failure that left something behind would show up in
    // the second attempt or in the empty-folder check.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto ran = tarnwick({"record", "--seconds", "1"});
      EXPECT_EQ(ran.status, 1);
      EXPECT_THAT(ran.err, HasSubstr(said));
    }
    // The library folder itself may exist, but it must hold nothing.
    ASSERT_TRUE(fs::exists(library_));
    EXPECT_TRUE(testing::file_names(library_).empty()) << "a failed start left a folder";
  }
}

// A recording of a screen full of noise onto a small disk: it stops as the disk fills, says so at
// once, and keeps a whole take that exports.
TEST_F(RecordCommand, ADiskThatFillsStopsTheRecordingAndKeepsTheTake) {
  // Waits for the puppet to print "ready", so the screen is full of noise before recording starts.
  auto noise = Child::start(TARNWICK_PUPPET, {"noise", "60"}, {Stdio::Null, Stdio::Pipe, Stdio::Null});
  ASSERT_TRUE(noise);
  ASSERT_EQ(testing::read_line(*noise), "ready");
  const fs::path kept = dir_ / "kept";
  // A 40 MB disk and a 30-second recording of noise, so the disk fills part way through.
  const auto ran = on_small_disk("40", kept, {"record", "--seconds", "30", "--no-microphone"});
  noise->kill();
  EXPECT_EQ(ran.status, 1);
  EXPECT_THAT(ran.err, HasSubstr("The disk is full: the recording stopped at 0:0"));
  EXPECT_THAT(ran.err, HasSubstr(" and was kept.\n"));
  ASSERT_EQ(testing::file_names(kept).size(), 1U) << ran.err;
  const fs::path take = kept / testing::file_names(kept).front();
  auto project = Project::load(take / takes::kProject);
  ASSERT_TRUE(project) << project.error().text();
  // It stopped well before the 30 seconds asked for.
  EXPECT_LT(project->duration, 15.0) << "the recording went on after the disk was full";
  EXPECT_TRUE(events::read_or_empty(take / takes::kEvents).frames.has_value());
  // The kept movie's video runs as long as the project says, within 0.2 s, and the export below
  // must succeed.
  EXPECT_NEAR(testing::probe(take / takes::kMovie).video_seconds, project->duration, 0.2);
  const auto exported = tarnwick({"export", take.string(), "--size", "320", "--fps", "10"});
  EXPECT_EQ(exported.status, 0) << exported.err;
}

TEST_F(RecordCommand, ADiskFullAtTheStartSaysSo) {
  const fs::path kept = dir_ / "kept";
  // A 4 MB disk is too small to begin recording: status 1, and nothing is kept.
  const auto ran = on_small_disk("4", kept, {"record", "--seconds", "5", "--no-microphone"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_THAT(ran.err, HasSubstr("The disk is full: only 4 MB are free in "));
  EXPECT_TRUE(testing::file_names(kept).empty());
}

// Recording on a server with two monitors side by side: the left one painted red, the right one blue.
class TwoMonitorRecord : public MediaCommands {
 protected:
  // The monitors' server is created before display_ reads its display name. The two 1920×1080
  // monitors sit side by side, so x runs from 0 to 3839.
  std::unique_ptr<testing::TwoMonitors> monitors_ = testing::start_two_monitors();
  ScopedEnv display_{"DISPLAY", monitors_->display};
  ScopedEnv no_wayland_{"WAYLAND_DISPLAY", std::nullopt};

  void SetUp() override {
    const fs::path picture = monitors_->dir / "desktop.png";
    // Paints the root window with a 3840×1080 picture: red over the left monitor, blue over the
    // right. The status of "display" is ignored.
    auto made = run_and_collect("convert", {"-size", "1920x1080", "xc:#c00000", "-size", "1920x1080", "xc:#0000c0",
                                            "+append", picture.string()});
    ASSERT_TRUE(made && made->status == 0);
    (void)run_and_collect("display", {"-window", "root", picture.string()});
  }

  // Static, so the lambdas passed to record can call it without capturing anything. An ASSERT
  // failure here only returns from this helper, not from the test.
  static void xdotool(const std::vector<std::string>& arguments) {
    auto ran = run_and_collect("xdotool", arguments);
    ASSERT_TRUE(ran && ran->status == 0);
  }

  // Records three seconds; `during` runs once the recording is under way. The take's folder.
  fs::path record(const std::function<void()>& during) {
    auto running = Child::start(TARNWICK_BINARY, {"record", "--seconds", "3", "--no-microphone", "--fps", "30"},
                                {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    // If the program cannot be started, the path is empty and the test's existence checks fail.
    if (!running) return {};
    Collector errors = running->collect_errors();
    // Lets the recording get under way before `during` moves and clicks.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    during();
    const std::string out = running->read_all_output().value_or("");
    EXPECT_EQ(running->wait().value_or(-1), 0) << errors.join();
    return out.substr(0, out.find('\n'));
  }

  // The mean colour of the movie's frame at one second.
  static std::array<int, 3> colour_of(const fs::path& movie) {
    // Averages the whole frame at one second down to a single pixel and writes its three raw RGB
    // bytes to standard output. Any other output gives -1 in each channel.
    auto frame = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-ss", "1", "-i", movie.string(), "-vf",
                                            "scale=1:1:flags=area", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                                            "rgb24", "-"});
    if (!frame || frame->out.size() != 3) return {-1, -1, -1};
    return {static_cast<unsigned char>(frame->out[0]), static_cast<unsigned char>(frame->out[1]),
            static_cast<unsigned char>(frame->out[2])};
  }
};

TEST_F(TwoMonitorRecord, TheMonitorUnderThePointerIsRecordedAndPlacesAreFractionsOfIt) {
  // x = 2400 lies on the right monitor, whose left edge is at 1920.
  xdotool({"mousemove", "2400", "540"});
  const fs::path take = record([] {
    // (2400 − 1920) / 1920 = 0.25 and 540 / 1080 = 0.5.
    xdotool({"mousemove", "2400", "540", "click", "1"});
    // (960 − 1920) / 1920 = −0.5 and 270 / 1080 = 0.25: negative, because it lies left of the
    // recorded monitor.
    xdotool({"mousemove", "960", "270", "click", "3"});  // on the other monitor
    // (2880 − 1920) / 1920 = 0.5 and 810 / 1080 = 0.75, the cursor's last place.
    xdotool({"mousemove", "2880", "810"});
  });
  ASSERT_TRUE(fs::exists(take / takes::kMovie)) << take;
  const auto facts = testing::probe_movie(take / takes::kMovie);
  EXPECT_EQ(facts.width, 1920);
  EXPECT_EQ(facts.height, 1080);
  const auto colour = colour_of(take / takes::kMovie);
  // Mostly blue: the red channel is low and the blue channel high.
  EXPECT_LT(colour[0], 40) << "the left monitor's red is in the recording";
  EXPECT_GT(colour[2], 150) << "the right monitor's blue is not";

  const EventLog log = events::read_or_empty(take / takes::kEvents);
  ASSERT_EQ(log.clicks.size(), 2U);
  EXPECT_EQ(log.clicks[0].button, Button::Left);
  EXPECT_NEAR(log.clicks[0].x, 0.25, 0.5 / 1920);
  EXPECT_NEAR(log.clicks[0].y, 0.5, 0.5 / 1080);
  EXPECT_EQ(log.clicks[1].button, Button::Right);
  EXPECT_NEAR(log.clicks[1].x, -0.5, 0.5 / 1920) << "a click left of the recorded monitor";
  EXPECT_NEAR(log.clicks[1].y, 0.25, 0.5 / 1080);
  ASSERT_FALSE(log.cursor.empty());
  EXPECT_NEAR(log.cursor.back().x, 0.5, 0.5 / 1920);
  EXPECT_NEAR(log.cursor.back().y, 0.75, 0.5 / 1080);
}

TEST_F(TwoMonitorRecord, TheRedrawnPointerLandsWhereTheClickWas) {
  xdotool({"mousemove", "2400", "540"});
  // The click lands at (0.25, 0.5) of the right monitor, where the pointer already rests.
  const fs::path take = record([] { xdotool({"click", "1"}); });
  ASSERT_TRUE(fs::exists(take / takes::kMovie)) << take;
  // Without its automatic zoom, the whole monitor fills the content box.
  Project project = Project::load(take / takes::kProject).value();
  project.zooms.clear();
  ASSERT_TRUE(project.save(take / takes::kProject));

  // track prints JSON describing the content box in output pixels. The click's place in the export
  // is that box's origin plus the click's fractions of its width and height.
  auto track = tarnwick({"track", take.string(), "--size", "1920"});
  ASSERT_EQ(track.status, 0) << track.err;
  auto document = json::parse(track.out);
  ASSERT_TRUE(document);
  const auto content = *document->root().member("content");
  const double cx = *content.member("x")->f64(), cy = *content.member("y")->f64();
  const double cw = *content.member("w")->f64(), ch = *content.member("h")->f64();
  const double click_x = cx + 0.25 * cw, click_y = cy + 0.5 * ch;

  const fs::path output = library_ / "pointer.mp4";
  auto exported = tarnwick({"export", take.string(), "--size", "1920", "--fps", "30", "-o", output.string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  auto frame = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-ss", "1.5", "-i", output.string(), "-frames:v",
                                          "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  // At --size 1920, a raw RGB frame is 1920 × 1080 × 3 bytes.
  ASSERT_TRUE(frame && frame->out.size() == 1920U * 1080 * 3);
  // Inside the content box only the pointer is white (its outline) or black (its body): its
  // topmost, then leftmost such pixel is its tip.
  auto at = [&](int x, int y) {
    // Rows are 1920 pixels of 3 bytes each, so pixel (x, y) begins at byte (y × 1920 + x) × 3.
    const std::size_t i = (static_cast<std::size_t>(y) * 1920 + static_cast<std::size_t>(x)) * 3;
    return std::array<int, 3>{static_cast<unsigned char>(frame->out[i]), static_cast<unsigned char>(frame->out[i + 1]),
                              static_cast<unsigned char>(frame->out[i + 2])};
  };
  std::optional<std::pair<int, int>> tip;
  // Scans rows from the top and each row from the left, 4 pixels inside the box's edges. The first
  // white or black pixel ends both loops.
  for (int y = static_cast<int>(cy) + 4; y < static_cast<int>(cy + ch) - 4 && !tip; ++y)
    for (int x = static_cast<int>(cx) + 4; x < static_cast<int>(cx + cw) - 4; ++x) {
      const auto c = at(x, y);
      const bool white = c[0] > 200 && c[1] > 200 && c[2] > 200;
      const bool black = c[0] < 50 && c[1] < 50 && c[2] < 50;
      if (white || black) {
        tip = std::pair{x, y};
        break;
      }
    }
  ASSERT_TRUE(tip.has_value()) << "no pointer drawn";
  // The tip must lie within 2 pixels of the click.
  EXPECT_NEAR(tip->first, click_x, 2.0);
  EXPECT_NEAR(tip->second, click_y, 2.0);
}

TEST_F(TwoMonitorRecord, WithThePointerOnTheLeftMonitorTheLeftOneIsRecorded) {
  // (500, 500) is on the left monitor, so the left one is recorded.
  xdotool({"mousemove", "500", "500"});
  // (960, 540) on a 1920×1080 monitor is (0.5, 0.5).
  const fs::path take = record([] { xdotool({"mousemove", "960", "540", "click", "1"}); });
  ASSERT_TRUE(fs::exists(take / takes::kMovie)) << take;
  const auto colour = colour_of(take / takes::kMovie);
  // Mostly red: the red channel is high and the blue channel low.
  EXPECT_GT(colour[0], 150) << "not the left monitor";
  EXPECT_LT(colour[2], 40);
  const EventLog log = events::read_or_empty(take / takes::kEvents);
  ASSERT_EQ(log.clicks.size(), 1U);
  EXPECT_NEAR(log.clicks[0].x, 0.5, 0.5 / 1920);
  EXPECT_NEAR(log.clicks[0].y, 0.5, 0.5 / 1080);
}

}  // namespace
}  // namespace tarnwick
