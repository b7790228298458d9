#include "app/demo.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "app/takes.h"
#include "base/child.h"
#include "base/files.h"
#include "export/tools.h"

namespace tarnwick::demo {

namespace fs = std::filesystem;

namespace {

constexpr double kPointerRate = 240.0;

// Lines of glyph-like marks: dark cells in rows, with word gaps and ragged line ends.
constexpr const char* kTextMarks =
    "if(lt(mod(Y\\,28)\\,13)*lt(mod(X\\,10)\\,8)*lt(mod(X+3*mod(Y\\,5)\\,4)\\,3)"
    "*not(eq(mod(floor(X/10)\\,7)\\,6))"
    "*gt(sin(floor(X/10)*12.9898+floor(Y/28)*78.233)*43758.5453"
    "-floor(sin(floor(X/10)*12.9898+floor(Y/28)*78.233)*43758.5453)\\,0.2)"
    "*lt(X\\,W-mod(floor(Y/28)*173\\,W/2.4))\\,50\\,250)";

// Speech-like noise (amplitude-modulated at syllable rate) and a tone, between digital silence:
// speech 0-3 s, pause 1.5 s, tone 4.5-5.5 s, pause 2 s, speech 7.5-9 s, pause 3 s, then again.
constexpr const char* kSound =
    "if(lt(mod(t\\,12)\\,3)\\, 0.5*(random(0)-0.5)*(0.6+0.4*sin(2*PI*4*t))\\,"
    " if(between(mod(t\\,12)\\,4.5\\,5.5)\\, 0.3*sin(2*PI*440*t)\\,"
    " if(between(mod(t\\,12)\\,7.5\\,9)\\, 0.5*(random(1)-0.5)*(0.6+0.4*sin(2*PI*3*t))\\, 0)))";

std::string screen_graph(MovieSize size) {
  // Proportions of a 1920 × 1080 layout, scaled to the size asked for.
  auto x = [&](double v) { return static_cast<int>(std::lround(v * size.width / 1920.0)) & ~1; };
  auto y = [&](double v) { return static_cast<int>(std::lround(v * size.height / 1080.0)) & ~1; };
  const std::uint32_t r = size.fps;
  return fmt::format(
      "color=c=0xe4e4e7:s={w}x{h}:r={r}[desk];"
      "color=c=0xfafafa:s={ww}x{wh}:r={r}[win];"
      "color=c=0x27272a:s={ww}x{bh}:r={r}[bar];"
      "color=c=white:s={tw}x{th}:r=1,trim=end_frame=1,format=gray,geq=lum='{marks}',format=yuv420p,"
      "loop=loop=-1:size=1:start=0,fps={r},setpts=N/{r}/TB[text];"
      "testsrc2=s={cw}x{ch}:r={r}[clip];"
      "color=c=0x6366f1:s={bw}x{bth}:r={r}[button];"
      "[desk][win]overlay={wx}:{wy}[a];[a][bar]overlay={wx}:{wy}[b];[b][text]overlay={tx}:{ty}[c];"
      "[c][clip]overlay={cx}:{cy}[d];[d][button]overlay=x='{bx}+{bs}*abs(sin(t*0.7))':y={by},format=yuv420p[v];"
      "aevalsrc=exprs='{sound}':s=48000:c=mono[aud]",
      fmt::arg("w", size.width), fmt::arg("h", size.height), fmt::arg("r", r), fmt::arg("ww", x(1500)),
      fmt::arg("wh", y(860)), fmt::arg("bh", y(44)), fmt::arg("tw", x(1200)), fmt::arg("th", y(560)),
      fmt::arg("marks", kTextMarks), fmt::arg("cw", x(360)), fmt::arg("ch", y(200)), fmt::arg("bw", x(220)),
      fmt::arg("bth", y(60)), fmt::arg("wx", x(210)), fmt::arg("wy", y(120)), fmt::arg("tx", x(260)),
      fmt::arg("ty", y(200)), fmt::arg("cx", x(1290)), fmt::arg("cy", y(760)), fmt::arg("bx", x(260)),
      fmt::arg("bs", x(300)), fmt::arg("by", y(820)), fmt::arg("sound", kSound));
}

// Reads ffmpeg's progress report ("key=value" lines) to its end, telling how much of `seconds` is
// written at each "out_time_us".
void follow_progress(int fd, double seconds, const OnProgress& progress) {
  read_lines(fd, [&](std::string_view line) {
    constexpr std::string_view kKey = "out_time_us=";
    if (!line.starts_with(kKey) || !progress || seconds <= 0) return;
    long long micros = 0;
    const auto digits = line.substr(kKey.size());
    if (std::from_chars(digits.data(), digits.data() + digits.size(), micros).ec == std::errc() && micros >= 0)
      progress(std::min(static_cast<double>(micros) / 1e6 / seconds, 1.0));
  });
}

// Eases from 0 to 1 with zero speed at both ends, as a hand on a mouse does.
double ease(double p) { return p * p * (3 - 2 * p); }

}  // namespace

Result<void> write_movie(const fs::path& ffmpeg, const fs::path& movie, double seconds, MovieSize size,
                         const OnProgress& progress) {
  std::error_code ignored;
  const fs::path target = fs::absolute(movie, ignored);
  auto child = Child::start(ffmpeg,
                            {"-v", "error", "-nostdin", "-nostats", "-progress", "pipe:1", "-y", "-filter_complex",
                             screen_graph(size), "-map", "[v]", "-map", "[aud]", "-t", fmt::format("{}", seconds),
                             "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a",
                             "aac", "-b:a", "192k", "-f", "mov", target.string()},
                            {.in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Pipe});
  if (!child) return fail(std::move(child.error()).context("Starting ffmpeg"));
  Collector errors = child->collect_errors();
  follow_progress(child->output_fd(), seconds, progress);
  auto status = child->wait();
  const std::string said = errors.join();
  if (!status || *status != 0) {
    fs::remove(target, ignored);
    return fail(fmt::format("Making the demo movie failed: {}", status ? trimmed_text(said) : status.error().text()));
  }
  return {};
}

EventLog pointer_path(double seconds) {
  // Places on the demo screen, as fractions: the text, the button, the clip, the title bar.
  const Position targets[] = {{0.30F, 0.30F}, {0.24F, 0.79F}, {0.77F, 0.80F}, {0.55F, 0.13F}, {0.45F, 0.45F}};
  EventLog log;
  Position at{0.5F, 0.5F};
  double t = 0;
  std::size_t next = 0;
  const auto samples = static_cast<std::size_t>(std::floor(seconds * kPointerRate));
  log.cursor.reserve(samples + 1);
  log.cursor.push_back({0.0, at.x, at.y});
  while (t < seconds) {
    const Position goal = targets[next % std::size(targets)];
    const double travel = 0.6 + 0.1 * static_cast<double>(next % 4);
    const double rest = 1.2 + 0.3 * static_cast<double>(next % 3);
    const Position from = at;
    for (double s = 1.0 / kPointerRate; s <= travel && t + s < seconds; s += 1.0 / kPointerRate) {
      const auto e = static_cast<float>(ease(s / travel));
      // A slight wobble, as a real hand is never perfectly straight.
      const auto wobble = static_cast<float>(0.004 * std::sin((t + s) * 9.0));
      log.cursor.push_back({t + s, from.x + (goal.x - from.x) * e + wobble, from.y + (goal.y - from.y) * e});
    }
    t += travel;
    at = goal;
    if (t < seconds && next % 2 == 0) log.clicks.push_back({t + 0.15, goal.x, goal.y, Button::Left});
    t += rest;
    ++next;
  }
  return log;
}

// A take being made waits, hidden, in ".demo-PID" of the library.
constexpr std::string_view kBuilding = ".demo-";

Result<fs::path> create(double seconds, const OnProgress& progress) {
  auto tool = ensure_ffmpeg([](float) {}, [] { return false; });
  if (!tool) return fail(std::move(tool.error()));
  // The take is made in a hidden folder and appears under its name only when complete, so that a
  // demo stopped half-way never shows as a take that can't be opened.
  const fs::path library = takes::new_dir_path().parent_path();
  const fs::path building = library / fmt::format("{}{}", kBuilding, ::getpid());
  std::error_code error;
  fs::create_directories(building, error);
  if (error) return fail(Error(error.message()).context("Can't create the take's folder"));
  remove_leftovers_of_ended_processes(library, kBuilding);  // demos that were killed
  auto abandon = [&](Error failure) -> Result<fs::path> {
    std::error_code ignored;
    fs::remove_all(building, ignored);
    return fail(std::move(failure));
  };
  const MovieSize size;
  if (auto made = write_movie(*tool, building / takes::kMovie, seconds, size, progress); !made)
    return abandon(std::move(made.error()));
  if (auto written = events::write(building / takes::kEvents, pointer_path(seconds)); !written)
    return abandon(std::move(written.error()));
  // The demo shows the program's own automatic zooms, whatever the user keeps for their recordings.
  auto project = takes::create_project(building, size.width, size.height, seconds, AutoZoomParams{});
  if (!project) return abandon(std::move(project.error()).context("Can't save the project"));
  auto named = takes::claim_new_dir([&](const fs::path& name) -> Result<bool> {
    if (::renameat2(AT_FDCWD, building.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    return fail(fmt::format("Can't name the take {}: {}", name.filename().string(),
                            std::error_code(errno, std::generic_category()).message()));
  });
  if (!named) return abandon(std::move(named.error()));
  return *named;
}

}  // namespace tarnwick::demo
