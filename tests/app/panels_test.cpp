// The pause-cutting and export panels, in the page model, on real movies with the real ffmpeg.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/panels.h"
#include "editor_page.h"
#include "export/tools.h"
#include "support/env.h"
#include "support/media.h"
#include "support/archive.h"
#include "support/files.h"
#include "support/raw_http_server.h"

namespace tarnwick::panels {
namespace {

namespace fs = std::filesystem;
using namespace editor_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tarnwick::testing::ScopedEnv;

// The sentence that follows the cut count and durations on the status line; expected status texts
// end with it.
constexpr const char* kFixedSentence = ". The hatched stretches on the timeline are cut; click one to keep it.";

// Twelve seconds of tone with two silent pauses (2–3.5 s and 9–11.5 s), one too short to count
// (7–7.7 s) and one quiet stretch at about -37 dB (4.5–6 s), which is silence only below -37.
const char* kPausedSound =
    "sin(2*PI*440*t)*(0.5-0.5*between(t,2,3.5)-0.48*between(t,4.5,6)-0.5*between(t,7,7.7)-0.5*between(t,9,11.5))";

// Waits for `done`, working the page's loop meanwhile.
bool wait_for(EditorPage& page, const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  // The deadline is fixed before the loop starts, so slow calls to done() do not stretch it.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // Running the pending loop tasks is what lets background results reach the page; without it
    // done() could never turn true.
    page.loop.run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last run after done() turns true applies anything queued by the step that finished the
  // wait.
  page.loop.run_pending();
  return true;
}

// Starts from sample_project and overrides only the output size, 320x180 unless given.
Project project_of(double duration, std::uint32_t width = 320, std::uint32_t height = 180) {
  Project project = sample_project(duration);
  project.width = width;
  project.height = height;
  return project;
}

// A take whose movie is real: `sound` as for the test movies, empty for none.
struct MovieTake : Take {
  // Writes a real movie of the given length and size into the take's folder, with AAC sound from
  // the expression. The project's duration is passed separately, so callers keep the two equal.
  MovieTake(const Project& project, const std::string& sound, double seconds, int width = 160, int height = 90,
            int fps = 10)
      : Take(project) {
    tarnwick::testing::make_movie(dir / "screen.mov", {.seconds = seconds, .width = width, .height = height, .fps = fps,
                                                       .sound = sound, .sound_codec = "aac"});
  }
};

// ---- pause cutting

struct BlanksPage : PanelPage {
  explicit BlanksPage(const Take& opened) : PanelPage(opened, "blanks") {}

  // The first input element in the panel's scope is taken as the checkbox.
  int checkbox() const { return host.page.find("input", "", scope()); }
  // A property counts only when it is present and exactly "true"; a missing one reads as false.
  bool property(int id, const std::string& name) const {
    const auto& properties = host.page.nodes.at(id).properties;
    return properties.count(name) && properties.at(name) == "true";
  }
  bool checked() const { return property(checkbox(), "checked"); }
  bool disabled() const { return property(checkbox(), "disabled"); }
  // Fires a change event whose JSON carries the checked state, the way the page reports it.
  void tick(bool on) { fire(checkbox(), "change", on ? R"({"checked":true})" : R"({"checked":false})"); }
  // The status line and the hint, in order, without the checkbox's label.
  std::vector<std::string> lines() const {
    std::vector<std::string> texts;
    for (int id : in_inspector("p")) texts.push_back(host.page.text_of(id));
    return texts;
  }
  // Measuring shows as the listening text on the first line, so an inspector with no lines counts
  // as not listening.
  bool listening() const {
    const auto texts = lines();
    return !texts.empty() && texts.front() == "Listening to the recording\u2026";
  }
  bool wait_for_measurement() {
    return wait_for(*this, [this] { return !listening(); });
  }
  // The timeline's elements found by "cut" and by "cut kept". The tests treat the first as pauses
  // still cut and the second as pauses kept.
  std::size_t cut_blocks() const { return all("cut", by_id("tw-timeline")).size(); }
  std::size_t kept_blocks() const { return all("cut kept", by_id("tw-timeline")).size(); }
};

// The sound is measured as the take opens, so the checkbox stays disabled until measuring ends.
// Ticking afterwards cuts at once with the defaults, -45 dB and 1.0 s, which find the two silent
// pauses in kPausedSound. Raising the threshold to -30 dB also catches the stretch at about -37
// dB, giving three.
TEST(BlanksPanel, TheSoundIsMeasuredOnOpeningThenTickingCutsTheDefaultPausesAndEachDragIsOneStep) {
  MovieTake take(project_of(12), kPausedSound, 12);
  BlanksPage page(take);
  // Measured as the take opens, for the timeline's waveform; the box waits for it.
  EXPECT_TRUE(page.listening());
  EXPECT_TRUE(page.disabled());
  ASSERT_TRUE(page.wait_for_measurement());
  // text_of joins the heading and the checkbox label with no separator.
  EXPECT_EQ(page.host.page.text_of(page.scope()), "BlanksCut the pauses") << "only the heading and the checkbox";
  EXPECT_FALSE(page.checked());
  EXPECT_FALSE(page.disabled());
  EXPECT_TRUE(fs::exists(take.dir / "loudness.json"));
  EXPECT_FALSE(take.saved().blanks) << "measuring cut nothing";
  EXPECT_EQ(page.all("wave", page.by_id("tw-timeline")).size(), 1U);

  page.tick(true);  // measured already: the pauses are cut at once
  EXPECT_TRUE(page.checked());
  EXPECT_FALSE(page.disabled());
  EXPECT_THAT(page.slider_texts(), ElementsAre("Silence below-45 dB", "Pauses longer than1.0 s"));
  EXPECT_THAT(page.lines(), ElementsAre(std::string("2 cuts \u00B7 0:12 \u2192 0:09") + kFixedSentence));
  EXPECT_EQ(page.cut_blocks(), 2U);
  EXPECT_TRUE(fs::exists(take.dir / "loudness.json"));
  EXPECT_TRUE(blanks::read_loudness(take.dir / "loudness.json").has_value());
  const Project measured = take.saved();
  ASSERT_TRUE(measured.blanks.has_value());
  EXPECT_EQ(measured.cuts.size(), 2U);

  // Every step of the drag finds the pauses again; only the release is saved, as one step.
  page.mark_untouched();
  // Records the cut count after each of the fifteen input steps, from -44 to -30 dB.
  std::vector<std::size_t> cuts_seen;
  const int threshold = page.slider("Silence below");
  for (int db = -44; db <= -30; ++db) {
    page.fire(threshold, "input", R"({"value":")" + std::to_string(db) + R"("})");
    cuts_seen.push_back(page.cut_blocks());
  }
  // Input events only redraw the timeline; the change event is what writes the project.
  EXPECT_FALSE(page.written()) << "saved during the drag";
  EXPECT_EQ(cuts_seen.front(), 2U);
  EXPECT_EQ(cuts_seen.back(), 3U) << "the quiet stretch is a pause at -30 dB";
  page.fire(threshold, "change");
  EXPECT_TRUE(page.written());
  EXPECT_EQ(take.saved().cuts.size(), 3U);
  EXPECT_EQ(take.saved().blanks->threshold_db, -30.0F);
  EXPECT_THAT(page.slider_texts()[0], "Silence below-30 dB");

  page.key("z", true);  // undo: the whole drag at once
  // Undo restores both the slider and the cuts to their state before the drag, so the fifteen
  // inputs and the change form one step.
  EXPECT_THAT(page.slider_texts()[0], "Silence below-45 dB");
  EXPECT_EQ(page.cut_blocks(), 2U);
}

// Clicking a cut block keeps that pause, and the choice must survive drags and an untick-and-tick.
// At a minimum of 2.0 s only the 2.5 s pause is long enough to cut, and at 3.0 s none is.
TEST(BlanksPanel, CountsAndKeepChoicesThroughUntickingAndTickingAgain) {
  MovieTake take(project_of(12), kPausedSound, 12);
  BlanksPage page(take);
  page.tick(true);
  ASSERT_TRUE(page.wait_for_measurement());

  page.fire(page.all("cut", page.by_id("tw-timeline")).front(), "click");  // keep the first pause
  EXPECT_THAT(page.lines(), ElementsAre(std::string("1 cut \u00B7 0:12 \u2192 0:10") + kFixedSentence));
  // Only the drag's last value, 1.2, ends up saved.
  page.drag("Pauses longer than", {1.1, 1.2});
  EXPECT_EQ(page.saved().blanks->min_pause_secs, 1.2);
  EXPECT_EQ(page.kept_blocks(), 1U) << "the kept pause is found again at every step";

  // Unticking keeps the cuts in the project but shows none; ticking brings the defaults back,
  // and the pause kept before is kept again.
  page.tick(false);
  EXPECT_FALSE(page.saved().blanks.has_value());
  EXPECT_FALSE(page.saved().cuts.empty());
  EXPECT_EQ(page.cut_blocks() + page.kept_blocks(), 0U);
  EXPECT_THAT(page.slider_texts(), IsEmpty());
  page.tick(true);
  EXPECT_THAT(page.slider_texts(), ElementsAre("Silence below-45 dB", "Pauses longer than1.0 s"));
  EXPECT_EQ(page.kept_blocks(), 1U);
  EXPECT_EQ(page.cut_blocks(), 1U);

  page.drag("Pauses longer than", {2.0});
  EXPECT_THAT(page.lines(), ElementsAre(std::string("1 cut \u00B7 0:12 \u2192 0:10") + kFixedSentence));
  page.drag("Pauses longer than", {3.0});
  EXPECT_THAT(page.lines(), ElementsAre(std::string("0 cuts \u00B7 0:12 \u2192 0:12") + kFixedSentence));
}

// With no sound track there is nothing to measure. The box ends unticked and disabled, the project
// is not written, and no loudness file is left.
TEST(BlanksPanel, AMovieWithoutSoundHasNoPausesToFind) {
  MovieTake take(project_of(3), "", 3);
  BlanksPage page(take);
  page.mark_untouched();
  page.tick(true);
  ASSERT_TRUE(page.wait_for_measurement());
  EXPECT_THAT(page.lines(), ElementsAre("This recording has no sound, so there are no pauses to find."));
  EXPECT_FALSE(page.checked());
  EXPECT_TRUE(page.disabled());
  EXPECT_FALSE(page.written());
  EXPECT_FALSE(fs::exists(take.dir / "loudness.json"));
}

// A saved project with cutting on and cuts already chosen keeps exactly those cuts, the kept one
// and the cut one, after measuring finishes.
TEST(BlanksPanel, ATakeOpenedWithCutsButNoMeasurementMeasuresAgainAndKeepsItsCuts) {
  Project project = project_of(12);
  project.blanks = BlankParams{};
  project.cuts = {{.start = 0.5, .end = 1.5, .keep = true}, {.start = 9.5, .end = 11.0, .keep = false}};
  MovieTake take(project, kPausedSound, 12);
  BlanksPage page(take);
  EXPECT_TRUE(page.listening()) << "measuring starts on opening";
  EXPECT_TRUE(page.checked());

  // Until the loudness is known, the settings can't change.
  page.fire(page.slider("Silence below"), "input", R"({"value":"-30"})");
  EXPECT_THAT(page.slider_texts()[0], "Silence below-45 dB");
  // The slider's value property also stays at -45, so the rejected input is undone on the element
  // too.
  EXPECT_EQ(page.host.page.nodes.at(page.slider("Silence below")).properties.at("value"), "-45");

  ASSERT_TRUE(page.wait_for_measurement());
  EXPECT_TRUE(fs::exists(take.dir / "loudness.json"));
  EXPECT_EQ(take.saved().cuts, project.cuts);
  EXPECT_EQ(page.kept_blocks(), 1U);
  EXPECT_EQ(page.cut_blocks(), 1U);

  // A take with cutting on and no cuts at all gets them found.
  Project empty = project_of(12);
  empty.blanks = BlankParams{};
  MovieTake bare(empty, kPausedSound, 12);
  BlanksPage bare_page(bare);
  ASSERT_TRUE(bare_page.wait_for_measurement());
  EXPECT_EQ(bare.saved().cuts.size(), 2U);
}

// With no ffmpeg to be found and the download answered with 503, the measurement fails. The error
// line then names the stage and the status. Once the environment is back, ticking again measures
// and finds the two pauses.
TEST(BlanksPanel, AFailedMeasurementShowsWhyAndTickingTriesAgain) {
  MovieTake take(project_of(12), kPausedSound, 12);
  // The optional lets the page be built inside the scope with the broken environment and used
  // after it.
  std::optional<BlanksPage> opened;
  {
    // No ffmpeg on this machine, and the build server fails.
    TempDir nothing;
    tarnwick::testing::RawHttpServer server;
    // Every request for the latest build gets a 503 and a closed connection.
    server.answer(tools::latest_build_address(""), "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // PATH points at an empty folder, so no ffmpeg is found there.
    ScopedEnv path("PATH", nothing.path().string());
    // An empty config home means no ffmpeg fetched earlier is found.
    ScopedEnv config("XDG_CONFIG_HOME", (nothing / "config").string());
    ScopedEnv mirror("TARNWICK_FFMPEG_SERVER", server.base());
    opened.emplace(take);  // where there is no ffmpeg, opening the take measures nothing and fetches nothing
    EXPECT_FALSE(opened->listening());
    opened->tick(true);
    ASSERT_TRUE(opened->wait_for_measurement());
  }
  // The variables set above are out of scope from here, so the retry runs with the machine's own
  // environment.
  BlanksPage& page = *opened;
  const int error = page.host.page.find("p", "error", page.scope());
  ASSERT_GE(error, 0);
  EXPECT_THAT(page.host.page.text_of(error), StartsWith("Getting ffmpeg: "));
  EXPECT_THAT(page.host.page.text_of(error), HasSubstr("503"));
  EXPECT_FALSE(page.checked());
  EXPECT_FALSE(page.disabled());
  EXPECT_FALSE(page.saved().blanks.has_value());

  page.tick(true);
  ASSERT_TRUE(page.wait_for_measurement());
  EXPECT_TRUE(page.checked());
  EXPECT_EQ(page.host.page.find("p", "error", page.scope()), -1);
  EXPECT_EQ(page.cut_blocks(), 2U);
}

// ---- the export

TEST(ExportPanel, ProgressShowsAsABarAndAWholePercentage) {
  // The bar's width keeps up to two decimals, while the status is rounded to a whole percent. So
  // 0.375 gives 37.5% and 38%, and 0.0042 gives 0.42% and 0%. While downloading, the status gets
  // the ffmpeg prefix.
  struct Case {
    float fraction;
    bool downloading;
    const char* width;
    const char* status;
  };
  const Case cases[] = {
      {0.375F, false, "37.5%", "38%"},
      {0.0F, true, "0%", "Getting ffmpeg (first export only)\u2026 0%"},
      {0.5F, true, "50%", "Getting ffmpeg (first export only)\u2026 50%"},
      {0.1F, false, "10%", "10%"},
      {1.0F, false, "100%", "100%"},
      {0.0042F, false, "0.42%", "0%"},
  };
  for (const auto& c : cases) {
    const ProgressView view = progress_view(c.fraction, c.downloading);
    EXPECT_EQ(view.width, c.width) << c.fraction;
    EXPECT_EQ(view.status, c.status) << c.fraction;
  }
}

struct ExportPage : PanelPage {
  explicit ExportPage(const fs::path& take_folder) : PanelPage(take_folder, "export") {}

  // Lists the segmented buttons' texts in order, with * on the selected one and " (disabled)" on
  // disabled ones, so one string comparison covers the whole choice state.
  std::vector<std::string> choices() const {
    std::vector<std::string> shown;
    for (int id : in_inspector("button")) {
      const auto& node = host.page.nodes.at(id);
      if (attribute(node.parent, "class") != "segmented") continue;
      const bool on = node.attributes.count("class") && node.attributes.at("class") == "on";
      const bool disabled = node.properties.count("disabled") && node.properties.at("disabled") == "true";
      shown.push_back(host.page.text_of(id) + (on ? "*" : "") + (disabled ? " (disabled)" : ""));
    }
    return shown;
  }
  // Returns the first inspector button with exactly this text, or -1; press fires its click on
  // whatever this returns.
  int in_panel(const std::string& text) const {
    for (int id : in_inspector("button"))
      if (host.page.text_of(id) == text) return id;
    return -1;
  }
  void press(const std::string& text) { fire(in_panel(text), "click"); }
  // The export counts as running while a progress div exists in the panel.
  bool running() const { return host.page.find("div", "progress", scope()) >= 0; }
  std::string status() const {
    const int hint = host.page.find("span", "hint", scope());
    return hint < 0 ? std::string() : host.page.text_of(hint);
  }
  std::string bar_width() const { return style(host.page.find("div", "bar", scope()), "width"); }
  bool wait_until_finished() {
    // Exports get up to 240 s, against the 60 s default of wait_for.
    return wait_for(*this, [this] { return !running(); }, std::chrono::seconds(240));
  }
};

// A library folder with one take named as a recording would be.
struct LibraryTake {
  TempDir library;
  // The export is expected beside the take folder, with the same name and .mp4 added.
  fs::path dir = library / "2025-01-02 10.11.12";
  fs::path output = library / "2025-01-02 10.11.12.mp4";

  // Saves the project and writes a 320x180, 30 fps movie with AAC sound into the take folder.
  LibraryTake(const Project& project, const std::string& sound, double seconds) {
    fs::create_directories(dir);
    EXPECT_TRUE(project.save(dir / "project.json"));
    tarnwick::testing::make_movie(dir / "screen.mov",
                                  {.seconds = seconds, .width = 320, .height = 180, .fps = 30, .sound = sound, .sound_codec = "aac"});
  }
  // Files of the library other than the take folder and the export.
  std::vector<std::string> strays() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(library.path()))
      if (entry.path() != dir && entry.path() != output) names.push_back(entry.path().filename().string());
    return names;
  }
};

// The defaults are 1080p and 60 fps, and every choice is disabled while an export runs. The second
// export, at 1440p and 60 fps, overwrites the same file. A width of 2560 and a rate of 60/1 show
// that the new choices took effect.
TEST(ExportPanel, ExportsBesideTheTakeFolderAndAgainWithNewChoices) {
  LibraryTake library(project_of(2), "0.5*sin(2*PI*440*t)", 2);
  ExportPage page(library.dir);
  EXPECT_THAT(page.choices(), ElementsAre("1080p*", "1440p", "4K", "30 fps", "60 fps*"));
  page.press("30 fps");
  page.press("Export MP4");
  ASSERT_TRUE(page.running());
  EXPECT_THAT(page.choices(), ElementsAre("1080p* (disabled)", "1440p (disabled)", "4K (disabled)",
                                          "30 fps* (disabled)", "60 fps (disabled)"));
  ASSERT_TRUE(page.wait_until_finished());

  EXPECT_EQ(page.host.page.text_of(page.host.page.find("p", "hint", page.scope())), "Saved 2025-01-02 10.11.12.mp4");
  EXPECT_GE(page.in_panel("Show in Files"), 0);
  const auto first = tarnwick::testing::probe_movie(library.output);
  EXPECT_EQ(first.video_codec, "h264");
  EXPECT_EQ(first.width, 1920);
  EXPECT_EQ(first.height, 1080);
  EXPECT_EQ(first.frame_rate, "30/1");
  EXPECT_TRUE(first.has_audio);
  EXPECT_THAT(library.strays(), IsEmpty());

  page.press("1440p");
  page.press("60 fps");
  EXPECT_THAT(page.choices(), ElementsAre("1080p", "1440p*", "4K", "30 fps", "60 fps*"));
  page.press("Export again");
  ASSERT_TRUE(page.wait_until_finished());
  const auto second = tarnwick::testing::probe_movie(library.output);
  EXPECT_EQ(second.width, 2560);
  EXPECT_EQ(second.frame_rate, "60/1");
}

TEST(ExportPanel, CancelGoesBackToTheStartWithoutAMessageAndKeepsTheEarlierExport) {
  // A 30 s movie makes the export long enough to cancel partway through.
  LibraryTake library(project_of(30), "0.5*sin(2*PI*440*t)", 30);
  tarnwick::testing::write_text(library.output, "an earlier export");
  ExportPage page(library.dir);
  // The sound measurement that opening the take started ends first, so that what runs below is
  // the export's alone.
  ASSERT_TRUE(wait_for(page, [] { return tarnwick::testing::child_processes().empty(); }));
  page.press("Export MP4");
  ASSERT_TRUE(wait_for(page, [&] { return page.bar_width() != "0%"; })) << "frames are being written";
  page.press("Cancel");
  ASSERT_TRUE(page.wait_until_finished());

  EXPECT_GE(page.in_panel("Export MP4"), 0);
  EXPECT_EQ(page.host.page.find("p", "error", page.scope()), -1);
  EXPECT_EQ(tarnwick::testing::read_text(library.output), "an earlier export");
  EXPECT_THAT(library.strays(), IsEmpty());
  // Cancelling must also end every child process the export started.
  EXPECT_THAT(tarnwick::testing::child_processes(), IsEmpty());
}

TEST(ExportPanel, AFailureShowsItsWholeChainAndTryAgainStartsOver) {
  LibraryTake library(project_of(1), "0.5*sin(2*PI*440*t)", 1);
  // The movie's bytes are kept so that they can be put back before Try again.
  const std::string movie = tarnwick::testing::read_text(library.dir / "screen.mov");
  tarnwick::testing::write_text(library.dir / "screen.mov", "not a movie");
  ExportPage page(library.dir);
  page.press("Export MP4");
  ASSERT_TRUE(page.wait_until_finished());
  const int error = page.host.page.find("p", "error", page.scope());
  ASSERT_GE(error, 0);
  // The error text must contain ": ", the separator between the links of the failure's chain.
  EXPECT_THAT(page.host.page.text_of(error), HasSubstr(": "));
  EXPECT_FALSE(fs::exists(library.output));
  EXPECT_THAT(library.strays(), IsEmpty());

  tarnwick::testing::write_text(library.dir / "screen.mov", movie);
  page.press("Try again");
  ASSERT_TRUE(page.wait_until_finished());
  EXPECT_EQ(page.host.page.text_of(page.host.page.find("p", "hint", page.scope())), "Saved 2025-01-02 10.11.12.mp4");
}

TEST(ExportPanel, TheFirstExportSaysSoWhileItFetchesFfmpeg) {
  LibraryTake library(project_of(1), "0.5*sin(2*PI*440*t)", 1);
  const auto real_ffmpeg = tarnwick::ffmpeg();
  ASSERT_TRUE(real_ffmpeg.has_value());
  // The archive's ffmpeg is a shell script that runs the real ffmpeg, so the export can complete
  // once the download ends.
  const std::string archive = tarnwick::testing::zip_of({{"ffmpeg", "#!/bin/sh\nexec '" + real_ffmpeg->string() + "' \"$@\"\n"}});

  // The archive's first half goes out at once, the rest when the test says so.
  tarnwick::testing::RawHttpServer server;
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  server.answer(tools::latest_build_address(""),
                "HTTP/1.1 302 Found\r\nLocation: /builds/ffmpeg.zip\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  server.answer("/builds/ffmpeg.zip.sha256",
                "HTTP/1.1 200 OK\r\nContent-Length: 77\r\nConnection: close\r\n\r\n" +
                    tarnwick::testing::sha256_hex(archive) + "  ffmpeg.zip\n");
  server.on("/builds/ffmpeg.zip", [&](int socket) {
    // Sends the headers and the first half of the archive, then blocks this server thread until go
    // is set.
    const std::size_t half = archive.size() / 2;
    tarnwick::testing::RawHttpServer::send_all(
        socket, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(archive.size()) + "\r\nConnection: close\r\n\r\n" +
                    archive.substr(0, half));
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return go; });
    tarnwick::testing::RawHttpServer::send_all(socket, archive.substr(half));
  });
  // Release sets go on every exit from the test, a failed ASSERT included. It is declared after
  // server, so it is destroyed first and frees the blocked thread before the server is torn down.
  struct Release {
    std::mutex& mutex;
    std::condition_variable& released;
    bool& go;
    ~Release() {
      std::lock_guard lock(mutex);
      go = true;
      released.notify_all();
    }
  } release_at_the_end{mutex, released, go};

  TempDir machine;  // without ffmpeg anywhere
  // PATH is held in an optional so it can be restored before ffprobe is used at the end.
  std::optional<ScopedEnv> path;
  path.emplace("PATH", (machine / "bin").string());
  ScopedEnv config("XDG_CONFIG_HOME", (machine / "config").string());
  ScopedEnv mirror("TARNWICK_FFMPEG_SERVER", server.base());
  ExportPage page(library.dir);
  page.press("Export MP4");
  // Once exactly half of the archive has arrived, measured against its Content-Length, the status
  // reads 50%.
  ASSERT_TRUE(wait_for(page, [&] { return page.status() == "Getting ffmpeg (first export only)\u2026 50%"; },
                       std::chrono::seconds(30)))
      << page.status();
  {
    std::lock_guard lock(mutex);
    // Releasing the rest lets the download finish and the export run.
    go = true;
    released.notify_all();
  }
  ASSERT_TRUE(page.wait_until_finished());
  EXPECT_EQ(page.host.page.text_of(page.host.page.find("p", "hint", page.scope())), "Saved 2025-01-02 10.11.12.mp4");
  // The fetched ffmpeg is kept under the config home.
  EXPECT_TRUE(fs::exists(machine / "config" / "Tarnwick" / "tools" / "ffmpeg"));
  path.reset();  // ffprobe is on the machine's own PATH
  EXPECT_TRUE(tarnwick::testing::probe_movie(library.output).has_audio);
}

}  // namespace
}  // namespace tarnwick::panels
