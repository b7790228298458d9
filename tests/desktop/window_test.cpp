// The desktop window under a private X server (Xvfb): it opens, shows the take list, takes a click
// and closes cleanly; its editor plays a take's movie, decoded by the web view's own media stack;
// and its export panel exports.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <iostream>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <stdexcept>
#include <thread>

#include "base/child.h"
#include "base/json_read.h"
#include "support/env.h"
#include "support/files.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

std::string run_text(const std::string& program, const std::vector<std::string>& arguments) {
  auto ran = run_and_collect(program, arguments);
  return ran && ran->status == 0 ? ran->out : std::string();
}

struct Rgb {
  int r = -1, g = -1, b = -1;
  bool operator==(const Rgb&) const = default;
};

// The whole screen, in grey levels.
struct Screen {
  static constexpr int kWidth = 1600;
  static constexpr int kHeight = 1000;
  std::vector<std::uint8_t> rgb;

  bool empty() const { return rgb.size() != static_cast<std::size_t>(kWidth * kHeight * 3); }
  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  double grey(int x, int y) const {
    const Rgb c = at(x, y);
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  }
};

Screen grab(const fs::path& folder) {
  const fs::path shot = folder / "screen.png";
  const fs::path raw = folder / "screen.rgb";
  Screen screen;
  if (!run_and_collect("import", {"-window", "root", shot.string()})) return screen;
  if (!run_and_collect("convert", {shot.string(), "-depth", "8", "rgb:" + raw.string()})) return screen;
  const std::string bytes = testing::read_text(raw);
  screen.rgb.assign(bytes.begin(), bytes.end());
  return screen;
}

// The colour of one screen pixel.
Rgb pixel_at(const fs::path& folder, int x, int y) {
  const Screen screen = grab(folder);
  return screen.empty() ? Rgb{} : screen.at(x, y);
}

// The program's window on an X server, with the sanitizers' settings that the desktop libraries
// need. Dropping it ends the program first, so that a test that stops early never waits for the
// end of an error output that the program still holds open.
struct RunningWindow {
  RunningWindow(const std::string& display_name, const fs::path& data_folder)
      : display("DISPLAY", display_name),
        data("XDG_DATA_HOME", data_folder.string()),
        config("XDG_CONFIG_HOME", (data_folder / "config").string()),
        leaks("LSAN_OPTIONS", "suppressions=" TARNWICK_LSAN_SUPPRESSIONS),
        unwinding("ASAN_OPTIONS", "fast_unwind_on_malloc=0"),
        undefined("UBSAN_OPTIONS", "print_stacktrace=1:suppressions=" TARNWICK_UBSAN_SUPPRESSIONS),
        app(start()),
        errors(app.collect_errors()) {}
  ~RunningWindow() { stop(); }
  void stop() {
    app.kill();  // nothing to do for a program that already ended
    (void)app.wait();
  }

  ScopedEnv display, data, config, leaks, unwinding, undefined;
  Child app;
  Collector errors;

 private:
  static Child start() {
    auto started = Child::start(TARNWICK_BINARY, {}, {Stdio::Null, Stdio::Null, Stdio::Pipe});
    if (!started) throw std::runtime_error("can't start the program: " + started.error().text());
    return std::move(*started);
  }
};

template <class Check>
bool eventually(Check check, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// A demo take of `seconds` in the library that TARNWICK_LIBRARY names; its folder.
fs::path demo_take(int seconds) {
  auto made = run_and_collect(TARNWICK_BINARY, {"demo", "--seconds", std::to_string(seconds)});
  if (!made || made->status != 0) return {};
  const std::string printed = trimmed_text(made->out);
  return printed.substr(printed.rfind('\n') + 1);
}

// The program's window (GTK makes a small helper window too; ours is the big one, of `size`); empty
// when there is none, or with `shown_only` none on the screen.
std::string main_window(bool shown_only = false, const std::string& size = "1280x820") {
  std::vector<std::string> arguments{"search"};
  if (shown_only) arguments.push_back("--onlyvisible");
  arguments.insert(arguments.end(), {"--name", "^Tarnwick$"});
  const std::string found = run_text("xdotool", arguments);
  std::size_t start = 0;
  while (start < found.size()) {
    const auto end = found.find('\n', start);
    const std::string id = found.substr(start, end - start);
    if (run_text("xdotool", {"getwindowgeometry", id}).find("Geometry: " + size) != std::string::npos) return id;
    start = end == std::string::npos ? found.size() : end + 1;
  }
  return {};
}

constexpr Rgb kSelected{63, 63, 70};  // #3f3f46, the selected take
constexpr Rgb kPage{24, 24, 27};      // #18181b

// Rows of the screen, top to bottom.
struct Band {
  int top = 0;
  int bottom = 0;
};

// Where the selected take's box lies in the sidebar, when one is shown: its left margin, where no
// text is.
std::optional<Band> selected_band(const Screen& screen) {
  if (screen.empty()) return std::nullopt;
  int y = 30;
  while (y < 800 && screen.at(20, y) != kSelected) ++y;
  if (y == 800) return std::nullopt;
  Band band{y, y};
  while (band.bottom + 1 < 800 && screen.at(20, band.bottom + 1) == kSelected) ++band.bottom;
  return band;
}

TEST(DesktopWindow, OpensShowsTheTakesTakesAClickAndCloses) {
  TempDir dir;
  for (const char* name : {"2025-03-07 14.05.09", "2025-03-07 09.00.00"}) {
    fs::create_directories(dir / "library" / name);
    testing::write_text(dir / "library" / name / "screen.mov", "movie");
  }
  testing::write_text(dir / "library" / "2025-03-07 14.05.09" / "project.json",
                      R"({"duration": 65.5, "width": 1920, "height": 1080, "zooms": []})");

  testing::Xvfb xvfb = testing::start_xvfb();
  ScopedEnv library("TARNWICK_LIBRARY", (dir / "library").string());
  RunningWindow program(xvfb.display, dir / "data");

  std::string window;
  ASSERT_TRUE(eventually([&] { return !(window = main_window()).empty(); }));

  // The first render reached the page: the newest take is selected in the sidebar.
  std::optional<Band> first;
  ASSERT_TRUE(eventually([&] { return (first = selected_band(grab(dir.path()))).has_value(); }))
      << "the page never rendered";
  EXPECT_EQ(pixel_at(dir.path(), 1150, 400), kPage);  // not a blank white window

  // A click on the next take, just below the first, selects it instead.
  const int next_y = first->bottom + 30;
  ASSERT_TRUE(run_and_collect("xdotool", {"mousemove", "--window", window, "100", std::to_string(next_y), "click", "1"}));
  std::optional<Band> second;
  EXPECT_TRUE(eventually([&] {
    second = selected_band(grab(dir.path()));
    return second && second->top > first->bottom;
  }, std::chrono::seconds(10)));

  ASSERT_TRUE(run_and_collect(TARNWICK_CLOSE_WINDOW, {window}));
  std::optional<int> status;
  ASSERT_TRUE(eventually([&] { return (status = program.app.poll()).has_value(); }, std::chrono::seconds(15)));
  EXPECT_EQ(*status, 0);
  EXPECT_THAT(program.errors.join(), ::testing::Not(::testing::HasSubstr("ERROR: AddressSanitizer")));
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

bool near_colour(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) < 24; }

// The stage: the part of the canvas, around its middle, that is not the page's colour.
std::optional<Box> find_stage(const Screen& screen) {
  const int mid_x = 640;
  int top = 0;
  while (top < 700 && near_colour(screen.at(mid_x, top), kPage)) ++top;
  int bottom = top;
  while (bottom < 820 && !near_colour(screen.at(mid_x, bottom), kPage)) ++bottom;
  const int mid_y = (top + bottom) / 2;
  int left = 262;
  while (left < mid_x && near_colour(screen.at(left, mid_y), kPage)) ++left;
  int right = 1018;
  while (right > mid_x && near_colour(screen.at(right, mid_y), kPage)) --right;
  if (bottom - top < 100 || right - left < 100) return std::nullopt;
  return Box{left, top, right - left + 1, bottom - top};
}

// A picture of `w` × `h` grey levels, averaged over the box.
std::vector<double> sample(const Screen& screen, Box box, int w, int h) {
  std::vector<double> out;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      double sum = 0;
      int count = 0;
      for (int y = box.y + j * box.h / h; y < box.y + (j + 1) * box.h / h; ++y)
        for (int x = box.x + i * box.w / w; x < box.x + (i + 1) * box.w / w; ++x, ++count) sum += screen.grey(x, y);
      out.push_back(count ? sum / count : 0);
    }
  return out;
}

// Normalised correlation: 1 for the same picture whatever its brightness and contrast.
double likeness(const std::vector<double>& a, const std::vector<double>& b) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  const double n = static_cast<double>(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    sa += a[i], sb += b[i], saa += a[i] * a[i], sbb += b[i] * b[i], sab += a[i] * b[i];
  }
  const double cov = sab / n - sa / n * sb / n;
  const double va = saa / n - sa / n * sa / n, vb = sbb / n - sb / n * sb / n;
  return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

int pixels_changed(const Screen& a, const Screen& b, Box box) {
  int changed = 0;
  for (int y = box.y; y < box.y + box.h; ++y)
    for (int x = box.x; x < box.x + box.w; ++x) changed += std::abs(a.grey(x, y) - b.grey(x, y)) > 40;
  return changed;
}

// The window opens where it was left, at its size; where it is left when closed is kept for the
// next start.
TEST(DesktopWindow, OpensWhereItWasLeftAndKeepsWhereItIsLeft) {
  TempDir dir;
  fs::create_directories(dir / "library");
  testing::Xvfb xvfb = testing::start_xvfb();
  ScopedEnv library("TARNWICK_LIBRARY", (dir / "library").string());
  const fs::path kept = dir / "data" / "config" / "tarnwick" / "window.json";
  fs::create_directories(kept.parent_path());
  testing::write_text(kept, R"({"width": 1000, "height": 700, "x": 120, "y": 80, "maximized": false})");
  RunningWindow program(xvfb.display, dir / "data");

  std::string window;
  ASSERT_TRUE(eventually([&] { return !(window = main_window(false, "1000x700")).empty(); }))
      << run_text("xdotool", {"search", "--name", "Tarnwick"});
  EXPECT_THAT(run_text("xdotool", {"getwindowgeometry", window}), ::testing::HasSubstr("Position: 120,80"));
  EXPECT_TRUE(eventually([&] { return pixel_at(dir.path(), 1000, 700) == kPage; }));  // its far corner is ours

  ASSERT_TRUE(run_and_collect("xdotool", {"windowsize", window, "1100", "760"}));
  ASSERT_TRUE(run_and_collect("xdotool", {"windowmove", window, "40", "30"}));
  ASSERT_TRUE(eventually([&] { return !main_window(false, "1100x760").empty(); }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(run_and_collect(TARNWICK_CLOSE_WINDOW, {window}));
  std::optional<int> status;
  ASSERT_TRUE(eventually([&] { return (status = program.app.poll()).has_value(); }, std::chrono::seconds(15)));
  EXPECT_EQ(*status, 0);
  const std::string saved = testing::read_text(kept);
  EXPECT_THAT(saved, ::testing::HasSubstr("\"width\": 1100"));
  EXPECT_THAT(saved, ::testing::HasSubstr("\"height\": 760"));
  EXPECT_THAT(saved, ::testing::HasSubstr("\"x\": 40"));

  // A file that no window could have written is ignored.
  testing::write_text(kept, R"({"width": 5, "height": 700})");
  RunningWindow again(xvfb.display, dir / "data");
  EXPECT_TRUE(eventually([&] { return !main_window().empty(); }));
}

// Played with the sound on, through PipeWire as most desktops run it, after the take has been open
// a while: the sound stream that waited all that time must not hold the picture back.
TEST(DesktopWindow, TheEditorPlaysTheTakesMovie) {
  TempDir dir;
  testing::SoundServer sound(testing::SoundServerKind::PipeWire);
  ScopedEnv library("TARNWICK_LIBRARY", (dir / "library").string());
  const fs::path take = demo_take(6);
  ASSERT_TRUE(fs::exists(take / "screen.mov"));

  // Where the recording lies on the stage, and its first frame as a small grey picture.
  auto track = run_and_collect(TARNWICK_BINARY, {"track", take.string(), "--size", "1920"});
  ASSERT_TRUE(track && track->status == 0);
  auto document = json::parse(track->out);
  ASSERT_TRUE(document);
  const auto content = *document->root().member("content");
  const double cx = *content.member("x")->f64() / 1920, cw = *content.member("w")->f64() / 1920;
  const double cy = *content.member("y")->f64() / 1080, ch = *content.member("h")->f64() / 1080;
  constexpr int kSmallW = 64, kSmallH = 36;
  auto frame = run_and_collect("ffmpeg", {"-v", "error", "-nostdin", "-i", (take / "screen.mov").string(), "-vf",
                                          fmt::format("scale={}:{}:flags=area", kSmallW, kSmallH), "-frames:v", "1",
                                          "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  ASSERT_TRUE(frame && frame->out.size() == kSmallW * kSmallH);
  std::vector<double> first;
  for (char c : frame->out) first.push_back(static_cast<unsigned char>(c));

  testing::Xvfb xvfb = testing::start_xvfb();
  RunningWindow program(xvfb.display, dir / "data");

  // The stage shows the recording's first frame: decoded, at its size, not black.
  Box picture;
  double best = 0;
  ASSERT_TRUE(eventually([&] {
    const Screen screen = grab(dir.path());
    if (screen.empty()) return false;
    const auto stage = find_stage(screen);
    if (!stage) return false;
    picture = Box{stage->x + static_cast<int>(std::lround(cx * stage->w)), stage->y + static_cast<int>(std::lround(cy * stage->h)),
                  static_cast<int>(std::lround(cw * stage->w)), static_cast<int>(std::lround(ch * stage->h))};
    best = std::max(best, likeness(sample(screen, picture, kSmallW, kSmallH), first));
    return best > 0.85;
  }, std::chrono::seconds(60))) << "the stage never showed the recording; best likeness " << best;

  // The user looks at the take for a few seconds before playing it.
  ASSERT_TRUE(run_and_collect("xdotool", {"mousemove", "640", std::to_string(picture.y - 30), "click", "1"}));
  std::this_thread::sleep_for(std::chrono::seconds(5));

  // Space plays (the preview script's toggle): the picture moves on. Space again pauses it, and
  // it stands still well before the movie's end.
  const Screen before = grab(dir.path());
  ASSERT_TRUE(run_and_collect("xdotool", {"key", "space"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const Screen playing = grab(dir.path());
  EXPECT_GT(pixels_changed(before, playing, picture), 300) << "the movie did not play";
  ASSERT_TRUE(run_and_collect("xdotool", {"key", "space"}));
  Screen last = grab(dir.path());
  int changed = -1;
  const bool still = eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screen now = grab(dir.path());
    changed = pixels_changed(last, now, picture);
    last = std::move(now);
    return changed < 20;
  }, std::chrono::seconds(2));
  EXPECT_TRUE(still) << "the movie did not pause; " << changed << " pixels changed in the last 0.3 s";

  program.stop();
  EXPECT_THAT(program.errors.join(), ::testing::Not(::testing::HasSubstr("ERROR: AddressSanitizer")));
}

// The wide "Export MP4" button: the lowest band of the accent colour across the inspector that is
// wider than any other button there. Its middle, when shown.
std::optional<std::pair<int, int>> find_export_button(const Screen& screen) {
  constexpr Rgb kAccent{99, 102, 241};  // #6366f1
  for (int y = 815; y > 400; --y) {
    int run = 0;
    for (int x = 1025; x < 1275; ++x) {
      run = near_colour(screen.at(x, y), kAccent) ? run + 1 : 0;
      if (run >= 200) return std::pair{x - run / 2, y - 12};
    }
  }
  return std::nullopt;
}

// The wide button's middle once the window shows it, within a minute.
std::optional<std::pair<int, int>> wait_for_export_button(const fs::path& scratch) {
  std::optional<std::pair<int, int>> button;
  eventually([&] {
    const Screen screen = grab(scratch);
    return !screen.empty() && (button = find_export_button(screen)).has_value();
  }, std::chrono::seconds(60));
  return button;
}

TEST(DesktopWindow, TheExportPanelExportsBesideTheTake) {
  TempDir dir;
  ScopedEnv library("TARNWICK_LIBRARY", (dir / "library").string());
  const fs::path take = demo_take(3);
  ASSERT_TRUE(fs::exists(take / "screen.mov"));
  const fs::path output = take.parent_path() / (take.filename().string() + ".mp4");

  testing::Xvfb xvfb = testing::start_xvfb();
  RunningWindow program(xvfb.display, dir / "data");
  const std::optional<std::pair<int, int>> button = wait_for_export_button(dir.path());
  ASSERT_TRUE(button) << "no export button";
  ASSERT_TRUE(run_and_collect("xdotool", {"mousemove", std::to_string(button->first), std::to_string(button->second),
                                          "click", "1"}));

  // Done: the file is in place and the panel offers "Export again" in place of the wide button.
  ASSERT_TRUE(eventually([&] { return fs::exists(output); }, std::chrono::seconds(240))) << "nothing exported";
  EXPECT_TRUE(eventually([&] {
    const Screen screen = grab(dir.path());
    return !screen.empty() && !find_export_button(screen);
  }));
  const std::string streams = run_text("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height",
                                                   "-of", "csv=p=0", output.string()});
  EXPECT_THAT(streams, ::testing::HasSubstr("h264,1920,1080"));
  EXPECT_THAT(streams, ::testing::HasSubstr("aac"));

  program.stop();
  EXPECT_THAT(program.errors.join(), ::testing::Not(::testing::HasSubstr("ERROR: AddressSanitizer")));
}

// "Export to…" opens the desktop's folder chooser; the folder picked there is where the movie goes.
TEST(DesktopWindow, TheExportPanelExportsIntoTheFolderPickedInTheChooser) {
  TempDir dir;
  ScopedEnv library("TARNWICK_LIBRARY", (dir / "library").string());
  const fs::path take = demo_take(2);
  const fs::path chosen = dir / "picked folder";
  fs::create_directories(chosen);

  testing::Xvfb xvfb = testing::start_xvfb();
  RunningWindow program(xvfb.display, dir / "data");
  const std::optional<std::pair<int, int>> button = wait_for_export_button(dir.path());
  ASSERT_TRUE(button) << "no export button";

  // The "Export to…" link sits at the right end of the line above the wide button.
  ASSERT_TRUE(run_and_collect("xdotool", {"mousemove", std::to_string(button->first + 70),
                                          std::to_string(button->second - 36), "click", "1"}));
  ASSERT_TRUE(eventually([&] { return !run_text("xdotool", {"search", "--onlyvisible", "--name", "^Export to$"}).empty(); }))
      << "no folder chooser";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // drawn, and ready for keys
  // The folder is pasted into the chooser's path field (Ctrl+L): typed, its letters could cross
  // the field's completion of the folder names on a busy machine.
  const fs::path pasted = dir / "folder.txt";
  testing::write_text(pasted, chosen.string() + "/");
  auto clipboard = Child::start("xclip", {"-selection", "clipboard", "-quiet", "-loops", "1", pasted.string()},
                                {Stdio::Null, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(clipboard) << clipboard.error().text();
  // Without a window manager the dialog takes the keys once clicked.
  ASSERT_TRUE(run_and_collect("xdotool", {"mousemove", "600", "400", "click", "1"}));
  ASSERT_TRUE(run_and_collect("xdotool", {"key", "ctrl+l"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(run_and_collect("xdotool", {"key", "ctrl+a", "ctrl+v"}));
  ASSERT_TRUE(eventually([&] { return clipboard->poll().has_value(); }, std::chrono::seconds(10))) << "nothing pasted";
  ASSERT_TRUE(run_and_collect("xdotool", {"key", "Return"}));
  EXPECT_TRUE(eventually([&] { return run_text("xdotool", {"search", "--name", "^Export to$"}).empty(); }))
      << "the chooser stayed open";

  ASSERT_TRUE(run_and_collect("xdotool", {"mousemove", std::to_string(button->first), std::to_string(button->second),
                                          "click", "1"}));
  const fs::path output = chosen / (take.filename().string() + ".mp4");
  EXPECT_TRUE(eventually([&] { return fs::exists(output); }, std::chrono::seconds(240)))
      << "nothing in the picked folder; movies: " << run_text("find", {dir.path().string(), "-name", "*.mp4"});
  EXPECT_FALSE(fs::exists(take.parent_path() / (take.filename().string() + ".mp4")));

  program.stop();
  EXPECT_THAT(program.errors.join(), ::testing::Not(::testing::HasSubstr("ERROR: AddressSanitizer")));
}

// One frame of a movie as RGB bytes, scaled to 160 × 100.
std::string frame_of(const fs::path& movie, bool last) {
  std::vector<std::string> arguments{"-v", "error", "-nostdin"};
  if (last) arguments.insert(arguments.end(), {"-sseof", "-0.5"});
  arguments.insert(arguments.end(), {"-i", movie.string(), "-vf", "scale=160:100", "-frames:v", "1", "-f", "rawvideo",
                                     "-pix_fmt", "rgb24", "-"});
  auto ran = run_and_collect("ffmpeg", arguments);
  return ran && ran->status == 0 ? ran->out : std::string();
}

// The share of a frame's pixels near a colour.
double share_of(const std::string& rgb, Rgb colour) {
  if (rgb.empty()) return 0;
  std::size_t near = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const Rgb pixel{static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                    static_cast<unsigned char>(rgb[i + 2])};
    near += near_colour(pixel, colour) ? 1 : 0;
  }
  return static_cast<double>(near) / static_cast<double>(rgb.size() / 3);
}

TEST(DesktopWindow, TheHotKeyRecordsTheScreenWithoutTheWindowAndBringsItBack) {
  TempDir dir;
  ScopedEnv library("TARNWICK_LIBRARY", (dir / "library").string());
  testing::SoundServer sound;
  testing::Xvfb xvfb = testing::start_xvfb();
  constexpr Rgb kRoot{0, 192, 0};  // the desktop's own colour, so that a frame shows what it holds
  {
    ScopedEnv display("DISPLAY", xvfb.display);
    (void)run_and_collect("display", {"-window", "root", "-size", "1600x1000", "xc:#00c000"});
  }
  RunningWindow program(xvfb.display, dir / "data");
  ASSERT_TRUE(eventually([&] { return !main_window(true).empty(); })) << "no window";
  ASSERT_TRUE(eventually([&] { return near_colour(pixel_at(dir.path(), 1150, 400), kPage); })) << "nothing drawn";

  ASSERT_TRUE(run_and_collect("xdotool", {"key", "super+shift+2"}));
  ASSERT_TRUE(eventually([&] { return main_window(true).empty(); }, std::chrono::seconds(10))) << "the window stayed";
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_TRUE(run_and_collect("xdotool", {"key", "super+shift+2"}));

  // Finished: the window is back and the take is complete.
  ASSERT_TRUE(eventually([&] { return !main_window(true).empty(); }, std::chrono::seconds(30))) << "the window never came back";
  fs::path take;
  for (const auto& entry : fs::directory_iterator(dir / "library")) take = entry.path();
  ASSERT_TRUE(fs::exists(take / "project.json")) << take;

  for (const bool last : {false, true}) {
    const std::string frame = frame_of(take / "screen.mov", last);
    ASSERT_FALSE(frame.empty()) << (last ? "last" : "first") << " frame";
    EXPECT_GT(share_of(frame, kRoot), 0.95) << (last ? "last" : "first") << " frame: not the desktop";
    EXPECT_LT(share_of(frame, kPage), 0.01) << (last ? "last" : "first") << " frame shows our window";
  }
  program.stop();
  EXPECT_THAT(program.errors.join(), ::testing::Not(::testing::HasSubstr("ERROR: AddressSanitizer")));
}

// The next line from a child, or nothing when none comes within `limit`.
std::optional<std::string> line_within(Child& child, std::chrono::seconds limit) {
  pollfd readable{child.output_fd(), POLLIN, 0};
  if (::poll(&readable, 1, static_cast<int>(limit.count() * 1000)) <= 0) return std::nullopt;
  return testing::read_line(child);
}

// A private session bus, for the desktop's side of the tray.
struct SessionBus {
  std::optional<Child> daemon;
  std::optional<ScopedEnv> address;

  SessionBus() {
    auto started = Child::start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"},
                                {Stdio::Null, Stdio::Pipe, Stdio::Null});
    if (!started) throw std::runtime_error("dbus-daemon: " + started.error().text());
    daemon.emplace(std::move(*started));
    address.emplace("DBUS_SESSION_BUS_ADDRESS", testing::read_line(*daemon));
  }
};

// The tray item as the desktop reads it over D-Bus.
struct TrayItem {
  std::string owner;
  std::string path;

  std::string property(const std::string& name) const {
    return run_text("gdbus", {"call", "--session", "--dest", owner, "--object-path", path, "--method",
                              "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name});
  }
  std::string label() const { return property("XAyatanaLabel"); }
  std::string menu_path() const {
    const std::string reply = property("Menu");  // "(<objectpath '/…/Menu'>,)"
    const auto start = reply.find('\'') + 1;
    return reply.substr(start, reply.find('\'', start) - start);
  }
  std::string layout() const {
    return run_text("gdbus", {"call", "--session", "--dest", owner, "--object-path", menu_path(), "--method",
                              "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  }
  // The menu item with this label: its id, and whether it is enabled.
  std::optional<std::pair<std::string, bool>> item(const std::string& label) const {
    const std::string menu = layout();
    const auto at = menu.find("'label': <'" + label + "'>");
    if (at == std::string::npos) return std::nullopt;
    const auto open = menu.rfind("<(", at);
    const std::string id = menu.substr(open + 2, menu.find(',', open) - open - 2);
    const auto close = menu.find('}', at);
    const bool disabled = menu.substr(open, close - open).find("'enabled': <false>") != std::string::npos;
    return std::pair{id, !disabled};
  }
  void click(const std::string& label) const {
    const auto found = item(label);
    if (!found) return;
    (void)run_and_collect("gdbus", {"call", "--session", "--dest", owner, "--object-path", menu_path(), "--method",
                                    "com.canonical.dbusmenu.Event", "--", found->first, "clicked", "<0>", "0"});
  }
};

TEST(DesktopWindow, TheTrayItemFollowsTheRecordingAndBringsTheClosedWindowBack) {
  TempDir dir;
  ScopedEnv library("TARNWICK_LIBRARY", (dir / "library").string());
  testing::SoundServer sound;
  testing::Xvfb xvfb = testing::start_xvfb();
  SessionBus bus;
  auto watcher = Child::start(TARNWICK_TRAY_WATCHER, {}, {Stdio::Pipe, Stdio::Pipe, Stdio::Null});
  ASSERT_TRUE(watcher);
  ASSERT_EQ(line_within(*watcher, std::chrono::seconds(10)), "ready");

  RunningWindow program(xvfb.display, dir / "data");
  const auto registered = line_within(*watcher, std::chrono::seconds(60));
  ASSERT_TRUE(registered.has_value()) << "the item never registered";
  const TrayItem tray{registered->substr(0, registered->find(' ')), registered->substr(registered->find(' ') + 1)};
  EXPECT_THAT(tray.property("Title"), ::testing::HasSubstr("'Tarnwick'"));
  const auto start = tray.item("Start Recording");
  ASSERT_TRUE(start.has_value()) << tray.layout();
  EXPECT_TRUE(start->second);
  EXPECT_TRUE(tray.item("Show Tarnwick").has_value());
  EXPECT_TRUE(tray.item("Quit").has_value());

  // Recording: the elapsed time beside the icon, and the item stops it.
  ASSERT_TRUE(eventually([&] { return !main_window(true).empty(); })) << "no window";
  ASSERT_TRUE(run_and_collect("xdotool", {"key", "super+shift+2"}));
  ASSERT_TRUE(eventually([&] { return tray.label().find("\u25CF 0:01") != std::string::npos; }))
      << tray.label();
  EXPECT_TRUE(tray.item("Stop Recording").has_value());
  tray.click("Stop Recording");
  bool saw_saving = false;
  ASSERT_TRUE(eventually([&] {
    const auto saving = tray.item("Saving\u2026");
    if (saving) saw_saving = saw_saving || !saving->second;
    return tray.item("Start Recording").has_value();
  }));
  EXPECT_THAT(tray.label(), ::testing::HasSubstr("<''>"));
  if (!saw_saving) std::cerr << "note: the saving state passed between two looks\n";
  ASSERT_TRUE(eventually([&] { return !main_window(true).empty(); })) << "the window did not come back";

  // With a tray shown by the desktop, closing hides the window; the item shows it again and quits.
  ASSERT_TRUE(run_and_collect(TARNWICK_CLOSE_WINDOW, {main_window(true)}));
  ASSERT_TRUE(eventually([&] { return main_window(true).empty(); }, std::chrono::seconds(10))) << "still shown";
  EXPECT_FALSE(program.app.poll().has_value()) << "closing quit the program";
  tray.click("Show Tarnwick");
  ASSERT_TRUE(eventually([&] { return !main_window(true).empty(); }, std::chrono::seconds(10))) << "not shown again";
  tray.click("Quit");
  std::optional<int> status;
  ASSERT_TRUE(eventually([&] { return (status = program.app.poll()).has_value(); }, std::chrono::seconds(15)));
  EXPECT_EQ(*status, 0);
  EXPECT_THAT(program.errors.join(), ::testing::Not(::testing::HasSubstr("ERROR: AddressSanitizer")));
  watcher->close_stdin();
  (void)watcher->wait();
}

}  // namespace
}  // namespace tarnwick
