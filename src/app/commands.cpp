/*
 * Implements each command's body: it takes parsed Arguments and Streams and returns an Outcome.
 * list, track and compact read the library and print. export and measure run their work on a
 * worker thread through run_interruptibly, while an InterruptCatcher routes SIGINT and SIGTERM
 * into the shared interrupted flag that both the work and the polling loops read. record starts a
 * capture::Recorder, expects a Started or Failed event, then stops on Enter, Ctrl-C, a time limit
 * or a self-ended recording, and writes the project and compacts the movie. interface opens a
 * window when a display exists and otherwise falls back to browser, which serves the same
 * views::App until Ctrl-C. Progress goes to standard error, rewritten in place on a terminal and
 * at most every two seconds otherwise, while results go to standard output.
 */
#include "app/commands.h"

#include <cmath>
#include <fmt/format.h>
#include <ostream>

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/assets.h"
#include "app/demo.h"
#include "app/measure.h"
#include "app/platform.h"
#include "app/preferences.h"
#include "app/takes.h"
#include "app/views.h"
#include "base/channel.h"
#include "base/json_write.h"
#include "base/text.h"
#include "capture/recorder.h"
#include "export/compact.h"
#include "export/export.h"
#include "render/scene.h"
#include "ui/browser_host.h"
#include "ui/gtk_host.h"

namespace tarnwick::commands {

namespace {

// Decimal megabytes: 2,500,000 bytes gives "2.5 MB".
std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6); }

// Three forms: a missing movie, a take without a readable project (name and size), or a full line
// with duration, dimensions, size, zoom count ("1 zoom", "2 zooms") and whether blanks is set.
std::string describe(const takes::Entry& entry) {
  if (entry.missing) return fmt::format("{}  {}", entry.name, takes::kMissingMovie);
  if (!entry.project) return fmt::format("{}  {}", entry.name, megabytes(entry.size));
  const Project& project = *entry.project;
  const std::size_t zooms = project.zooms.size();
  return fmt::format("{}  {}  {}×{}  {}  {} {}  pause cutting {}", entry.name, text::minutes_seconds(project.duration),
                     project.width, project.height, megabytes(entry.size), zooms, zooms == 1 ? "zoom" : "zooms",
                     project.blanks ? "on" : "off");
}

// Every object has name, dir, uri and size; "missing" appears only when true, and either the
// project fields or "project": null follow.
std::string entries_json(const std::vector<takes::Entry>& entries) {
  json::Writer out(json::Writer::Layout::Pretty);
  out.begin_array();
  for (const auto& entry : entries) {
    out.begin_object();
    out.key("name").string(entry.name);
    // JSON is UTF-8: the folder as text, and as an address that keeps the bytes of any name.
    out.key("dir").string(takes::path_text(entry.dir));
    out.key("uri").string(takes::file_uri(entry.dir));
    out.key("size").u64(entry.size);
    if (entry.missing) out.key("missing").boolean(true);
    if (entry.project) {
      out.key("duration").f64(entry.project->duration);
      out.key("width").u32(entry.project->width);
      out.key("height").u32(entry.project->height);
      out.key("zooms").u64(entry.project->zooms.size());
      // Pause cutting counts as on exactly when the project holds blank settings.
      out.key("pause_cutting").boolean(entry.project->blanks.has_value());
    } else {
      out.key("project").null();
    }
    out.end_object();
  }
  out.end_array();
  return out.take();
}

}  // namespace

cli::Outcome list(const cli::Arguments& arguments, cli::Streams& streams) {
  const auto entries = takes::list();
  // The JSON form is printed even for an empty library; only the text form has the "No recordings
  // yet." line.
  if (arguments.flag("--json")) {
    streams.out << entries_json(entries) << "\n";
    return cli::kExitOk;
  }
  if (entries.empty()) {
    streams.out << "No recordings yet.\n";
    return cli::kExitOk;
  }
  for (const auto& entry : entries) streams.out << describe(entry) << "\n";
  return cli::kExitOk;
}

cli::Outcome track(const cli::Arguments& arguments, cli::Streams& streams) {
  // Bounds differ from export: track allows sizes up to 16384 and defaults to 30 frames per
  // second.
  auto size = arguments.number("--size", 1920, 2, 16384);
  if (!size) return fail(std::move(size.error()));
  auto fps = arguments.number("--fps", 30, 1, 240);
  if (!fps) return fail(std::move(fps.error()));

  // positional.front() always exists because the track command requires exactly one positional
  // word.
  auto found = takes::find(arguments.positional.front());
  if (!found) return fail(std::move(found.error()));
  const std::filesystem::path& dir = *found;
  auto project = Project::load(dir / takes::kProject);
  if (!project) return fail(std::move(project.error()).context("Can't open this take's project"));
  const Scene scene(std::move(*project), events::read_or_empty(dir / takes::kEvents));
  // The scene turns the requested size into the output's width and height, and the track is
  // computed at those dimensions.
  const OutputSize output = scene.output_size(*size);
  streams.out << scene::track_json(scene.track(output.width, output.height, *fps)) << "\n";
  return cli::kExitOk;
}


namespace {

// Set by Ctrl-C (or a polite kill) while a long command runs; the work polls it and stops cleanly.
std::atomic<bool> interrupted{false};

// The handler only stores to the atomic flag; all reactions happen in the loops that poll it.
void on_interrupt(int) { interrupted.store(true); }

// Routes Ctrl-C to `interrupted` for as long as it lives.
class InterruptCatcher {
 public:
  InterruptCatcher() {
    // Clearing the flag first keeps an earlier Ctrl-C from cancelling this command. The same
    // handler is installed for SIGINT and SIGTERM, and the previous actions are kept for the
    // destructor.
    interrupted = false;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &saved_int_);
    ::sigaction(SIGTERM, &action, &saved_term_);
  }
  // Copying is deleted because each object restores the handlers once, in its destructor.
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
  ~InterruptCatcher() {
    ::sigaction(SIGINT, &saved_int_, nullptr);
    ::sigaction(SIGTERM, &saved_term_, nullptr);
  }

 private:
  struct sigaction saved_int_ {};
  struct sigaction saved_term_ {};
};

// Runs `work` on a thread of its own and gives what it gave, calling `each_tick` every `period`
// meanwhile. Ctrl-C is the work's to notice; work held up in a child that never ends is not
// waited for more than a second after it: the command then says `cancelled` and ends with the
// interrupt's status. Its children end with this process, and what it writes has a temporary name.
template <class T>
T run_interruptibly(const std::function<T()>& work, std::chrono::milliseconds period, const std::string& cancelled,
                    std::ostream& err, const std::function<void()>& each_tick = {}) {
  auto [done_tx, done_rx] = make_channel<T>();
  // The worker captures work by reference; the join below keeps it alive until the work returns,
  // except on the _Exit path, which ends the process outright.
  std::thread worker([&work, tx = std::move(done_tx)] { tx.send(work()); });
  std::optional<std::chrono::steady_clock::time_point> interrupted_at;
  std::optional<T> done;
  // The result is polled once per period, so it is noticed up to one period after the work
  // finishes.
  while (!(done = done_rx.try_recv())) {
    std::this_thread::sleep_for(period);
    const auto now = std::chrono::steady_clock::now();
    // The grace second starts at the first tick that sees the flag; with a 100 ms period, about
    // ten more ticks pass before _Exit, which skips the join and every destructor.
    if (interrupted && !interrupted_at) interrupted_at = now;
    if (interrupted_at && now - *interrupted_at >= std::chrono::seconds(1)) {
      err << cancelled << "\n" << std::flush;
      std::_Exit(cli::kExitInterrupted);
    }
    // each_tick runs on the calling thread between sleeps, never on the worker.
    if (each_tick) each_tick();
  }
  worker.join();
  return std::move(*done);
}

std::string clock_text(double seconds) {
  // Rounds up, so 59.2 s shows as "1:00" and zero or negative seconds as "0:00".
  const auto whole = seconds > 0 ? static_cast<long long>(std::ceil(seconds)) : 0LL;
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

// "42%  1260/3000 frames  2.1× real time  0:12 left"
std::string progress_text(const Progress& progress, std::uint32_t fps, double elapsed) {
  if (progress.downloading()) return fmt::format("Getting ffmpeg {:.0f}%", progress.fraction() * 100);
  const auto done = progress.done.load();
  const auto total = progress.total.load();
  std::string text = fmt::format("{:3.0f}%  {}/{} frames", progress.fraction() * 100, done, total);
  // The done > 0 test keeps the rate from being zero before it is divided by. With 1260 of 3000
  // frames in 20 s at 30 fps: 63 frames/s, "2.1× real time", and 1740/63 = 27.6 s rounds up to
  // "0:28 left".
  if (done > 0 && elapsed > 0) {
    const double frames_per_second = static_cast<double>(done) / elapsed;
    text += fmt::format("  {:.1f}× real time  {} left", frames_per_second / fps,
                        clock_text(static_cast<double>(total - std::min(done, total)) / frames_per_second));
  }
  return text;
}

}  // namespace

cli::Outcome demo(const cli::Arguments& arguments, cli::Streams& streams) {
  // From 1 to 3600 seconds, 20 when not given.
  auto seconds = arguments.number("--seconds", 20, 1, 3600);
  if (!seconds) return fail(std::move(seconds.error()));
  // The movie takes a while (about 25 s for the default 20 s on two cores): its progress is shown.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  std::optional<std::chrono::steady_clock::time_point> last_line;  // the first line comes at once
  int last_percent = -1;
  auto made = demo::create(*seconds, [&](double done) {
    // Truncates, so 0.999 shows as 99%.
    const int percent = static_cast<int>(done * 100);
    const auto now = std::chrono::steady_clock::now();
    // last_percent advances even when a non-terminal line is skipped, so the skipped percents are
    // never printed later.
    if (percent == last_percent) return;
    if (terminal) {
      // "\r" returns to the line's start and "\x1b[K" clears what remains of it, so the line is
      // rewritten in place.
      streams.err << "\rMaking the demo take " << percent << "%\x1b[K" << std::flush;
    } else if (!last_line || now - *last_line >= std::chrono::seconds(2)) {
      streams.err << "Making the demo take " << percent << "%\n";
      last_line = now;
    }
    last_percent = percent;
  });
  // Clears the progress line before the path or the error is printed.
  if (terminal) streams.err << "\r\x1b[K" << std::flush;
  if (!made) return fail(std::move(made.error()).context("Making the demo take"));
  streams.out << made->string() << "\n";
  return cli::kExitOk;
}

cli::Outcome export_take(const cli::Arguments& arguments, cli::Streams& streams) {
  // Export's size stops at 8192, and its fps may be 0; progress_text gets at least 1 so its
  // real-time ratio never divides by zero.
  auto size = arguments.number("--size", 1920, 2, 8192);
  if (!size) return fail(std::move(size.error()));
  auto fps = arguments.number("--fps", 60, 0, 240);
  if (!fps) return fail(std::move(fps.error()));
  auto found = takes::find(arguments.positional.front());
  if (!found) return fail(std::move(found.error()));
  const std::filesystem::path& dir = *found;
  auto chosen = arguments.values.find("-o");
  const std::filesystem::path output =
      chosen != arguments.values.end() ? std::filesystem::path(chosen->second) : takes::export_path(dir);

  // The catcher is installed before the worker starts, and export_take is given the same flag to
  // stop on.
  InterruptCatcher catcher;
  Progress progress;
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  const auto started = std::chrono::steady_clock::now();
  auto last_line = started;
  auto show_progress = [&] {
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - started).count();
    if (terminal) {
      streams.err << "\r" << progress_text(progress, std::max(*fps, 1U), elapsed) << "\x1b[K" << std::flush;
    } else if (now - last_line >= std::chrono::seconds(2)) {
      streams.err << progress_text(progress, std::max(*fps, 1U), elapsed) << "\n";
      last_line = now;
    }
  };
  // Ticks every 100 ms; on a terminal the cancel message starts by clearing the progress line it
  // replaces.
  const auto finished = run_interruptibly<Result<void>>(
      [&] { return tarnwick::export_take(dir, output, *size, *fps, progress, interrupted); },
      std::chrono::milliseconds(100), std::string(terminal ? "\r\x1b[K" : "") + "Export cancelled", streams.err,
      show_progress);
  if (terminal) streams.err << "\r\x1b[K";
  if (!finished) return fail(finished.error());
  streams.out << output.string() << "\n";
  return cli::kExitOk;
}

cli::Outcome measure(const cli::Arguments& arguments, cli::Streams& streams) {
  auto found = takes::find(arguments.positional.front());
  if (!found) return fail(std::move(found.error()));
  const std::filesystem::path& dir = *found;
  auto project = Project::load(dir / takes::kProject);
  if (!project) return fail(std::move(project.error()).context("Can't open this take's project"));
  // Measured on a thread of its own, so that Ctrl-C ends the command whatever ffmpeg is doing.
  InterruptCatcher catcher;
  // A 50 ms tick with no progress output; the only output comes after measurement finishes.
  auto measured = run_interruptibly<Result<std::variant<editor::NoSound, Loudness>>>(
      [&dir] { return editor::measure(dir); }, std::chrono::milliseconds(50), "Measuring cancelled", streams.err);
  if (!measured) return fail(std::move(measured.error()).context("Measuring the sound"));
  // A recording without sound still succeeds, with status 0.
  if (std::holds_alternative<editor::NoSound>(*measured)) {
    streams.out << "This recording has no sound.\n";
    return cli::kExitOk;
  }
  const Loudness& loudness = std::get<Loudness>(*measured);
  // Without saved blank settings the defaults are used, so pauses are listed even when pause
  // cutting is off.
  const BlankParams settings = project->blanks.value_or(BlankParams{});
  const auto pauses = blanks::redetect(project->cuts, loudness, settings, project->duration);
  // E.g. "1200 levels of 0.05 s; 3 pauses at -40 dB and 0.5 s or longer", followed by one line per
  // pause.
  streams.out << fmt::format("{} levels of {} s; {} {} at {} dB and {} s or longer\n", loudness.db.size(),
                             loudness.window, pauses.size(), pauses.size() == 1 ? "pause" : "pauses",
                             settings.threshold_db, settings.min_pause_secs);
  for (const auto& pause : pauses)
    streams.out << fmt::format("  {:.2f} to {:.2f} s{}\n", pause.start, pause.end, pause.keep ? " (kept)" : "");
  // The project is saved before anything about the cut is printed, so a failed save reports only
  // the error.
  if (arguments.flag("--cut")) {
    editor::apply_blank_settings(*project, loudness);
    if (auto saved = project->save(dir / takes::kProject); !saved)
      return fail(std::move(saved.error()).context("Can't save the project"));
    const Timeline timeline = project->timeline();
    streams.out << fmt::format("Pause cutting is on: {} becomes {}\n", clock_text(project->duration),
                               clock_text(timeline.duration()));
  }
  return cli::kExitOk;
}

cli::Outcome compact(const cli::Arguments& arguments, cli::Streams& streams) {
  auto found = takes::find(arguments.positional.front());
  if (!found) return fail(std::move(found.error()));
  const auto movie = *found / takes::kMovie;
  std::error_code error;
  // The size is read before compaction to compare with the new one; a missing movie fails here
  // with its path as context.
  const auto before = std::filesystem::file_size(movie, error);
  if (error) return fail(Error(error.message()).context(fmt::format("Can't read {}", movie.string())));
  InterruptCatcher catcher;  // Ctrl-C stops ffmpeg and removes what it wrote
  auto after = compact::compact(movie, &interrupted);
  if (!after) return fail(std::move(after.error()));
  // When the returned size is not smaller, the line says the movie was left as it was.
  streams.out << fmt::format("{} → {}{}\n", megabytes(before), megabytes(*after),
                             *after < before ? "" : " (already compact, left as it was)");
  return cli::kExitOk;
}

namespace {

// True once a line has been typed on standard input; an input that has ended never counts.
class EnterKey {
 public:
  // poll with a zero timeout never blocks. Everything available is read in chunks of up to 256
  // bytes, and a newline anywhere counts; text without a newline is consumed and dropped.
  bool pressed() {
    if (ended_) return false;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    while (::poll(&fd, 1, 0) > 0) {
      char buffer[256];
      const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      // End of input or a read error marks the input as ended, so standard input from /dev/null
      // never stops a recording.
      if (n <= 0) {
        ended_ = true;
        return false;
      }
      if (std::string_view(buffer, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos) return true;
    }
    return false;
  }

 private:
  bool ended_ = false;
};

// Waits for the capture thread's next event.
capture::Event next_event(capture::Recorder& recorder) {
  // Polls every 20 ms with no interrupt check; it is used only after the recorder has been told to
  // stop.
  for (;;) {
    if (auto event = recorder.try_event()) return std::move(*event);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The recording's first event. The start may wait for the user, who is asked by the desktop which
// screen to share: a Ctrl-C meanwhile ends the command a second later, with the take's folder,
// which holds no finished take yet, removed.
capture::Event first_event(capture::Recorder& recorder, const std::filesystem::path& dir, std::ostream& err) {
  // The same one-second grace as run_interruptibly, but the take's folder is removed before
  // exiting.
  std::optional<std::chrono::steady_clock::time_point> interrupted_at;
  for (;;) {
    if (auto event = recorder.try_event()) return std::move(*event);
    const auto now = std::chrono::steady_clock::now();
    if (interrupted && !interrupted_at) interrupted_at = now;
    if (interrupted_at && now - *interrupted_at >= std::chrono::seconds(1)) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
      err << "Stopped before the recording began; nothing was recorded.\n" << std::flush;
      std::_Exit(cli::kExitInterrupted);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

cli::Outcome record(const cli::Arguments& arguments, cli::Streams& streams) {
  // 0, the default, means no time limit; at most 24 hours.
  auto seconds = arguments.number("--seconds", 0, 0, 24 * 3600);
  if (!seconds) return fail(std::move(seconds.error()));
  auto fps = arguments.number("--fps", 60, 1, 240);
  if (!fps) return fail(std::move(fps.error()));
  capture::Options options;
  options.fps = *fps;
  // The microphone is on unless turned off; system audio is off unless asked for.
  options.microphone = !arguments.flag("--no-microphone");
  options.system_audio = arguments.flag("--system-audio");

  // The folder is made before recording starts, which lets first_event remove it after an early
  // Ctrl-C.
  auto dir = takes::new_dir();
  if (!dir) return fail(std::move(dir.error()).context("Can't make the take's folder"));

  // The catcher is installed before the recorder is spawned, so a Ctrl-C during the screen-sharing
  // prompt is caught.
  InterruptCatcher catcher;
  // A pointer problem is only a warning; recording goes on.
  if (auto problem = platform::pointer_problem()) streams.err << *problem << "\n";
  auto recorder = capture::Recorder::spawn(platform::recording_tools());
  recorder.start(*dir, options);
  auto event = first_event(recorder, *dir, streams.err);
  // Anything other than Failed is read as Started below; std::get throws if it is neither.
  if (auto* failed = std::get_if<capture::event::Failed>(&event)) return fail(failed->message);

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  if (!terminal) streams.err << "Recording; Enter or Ctrl-C stops.\n" << std::flush;
  // The movie's time runs from its first picture, which was taken as the command began.
  const auto began = std::get<capture::event::Started>(event).first_picture;
  EnterKey enter;
  // A recording can also end by itself (the disk filled): its end is then the next event.
  std::optional<capture::Event> ended;
  for (;;) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Checked in this order every 20 ms, so a time limit is overshot by at most about one pass.
    if (interrupted || enter.pressed() || (*seconds > 0 && elapsed >= *seconds)) break;
    if ((ended = recorder.try_event())) break;
    if (terminal) streams.err << "\r● " << text::minutes_seconds(elapsed) << "  Enter stops\x1b[K" << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (terminal) streams.err << "\r\x1b[K" << std::flush;
  // stop is sent only when the recording has not ended by itself; then the final event is awaited.
  if (!ended) recorder.stop();
  event = ended ? std::move(*ended) : next_event(recorder);
  if (auto* failed = std::get_if<capture::event::Failed>(&event)) return fail(failed->message);
  // After Failed is handled, the event is read as Finished; std::get throws otherwise.
  const auto& finished = std::get<capture::event::Finished>(event);

  const auto defaults = preferences::zoom_defaults();
  // A problem with the saved zoom defaults is printed, but the returned params are still used.
  if (defaults.problem) streams.err << *defaults.problem << "\n";
  // The project is written before compaction, so a take whose compaction fails still has one.
  auto project = takes::create_project(finished.dir, finished.width, finished.height, finished.duration, defaults.params);
  if (!project) return fail(std::move(project.error()).context("Can't write the take's project"));
  if (!finished.stopped_early.empty()) streams.err << finished.stopped_early << "\n";
  streams.err << takes::frames_text(finished.duration, finished.frames, finished.dropped) << "\n";
  streams.err << "Compacting the movie…\n" << std::flush;
  // A compaction failure is only reported; the take and its path are still printed.
  if (auto compacted = compact::compact(finished.dir / takes::kMovie); !compacted)
    streams.err << compacted.error().text() << "\n";
  streams.out << finished.dir.string() << "\n";
  // A take cut short is kept, but the command did not do what was asked.
  return finished.stopped_early.empty() ? cli::kExitOk : cli::kExitFailure;
}

cli::Outcome browser(const cli::Arguments& arguments, cli::Streams& streams) {
  // Any port from 0 to 65535, 0 when not given, passed unchanged to BrowserHost::start.
  auto port = arguments.number("--port", 0, 0, 65535);
  if (!port) return fail(std::move(port.error()));
  ui::EventLoop loop;
  auto host = ui::BrowserHost::start(loop, static_cast<std::uint16_t>(*port));
  if (!host) return fail(std::move(host.error()).context("Starting browser mode"));
  // Installed only after the host has started, so a start failure returns without touching the
  // signal handlers.
  InterruptCatcher catcher;
  (*host)->mount([] { return std::make_unique<views::App>(); });
  streams.out << "Tarnwick is serving its window to your browser at " << (*host)->address() << "\n"
              << "Open that address in one tab; Ctrl-C stops." << std::endl;
  // Ctrl-C closes as the window's close button would: a recording under way is saved first. A
  // second Ctrl-C, or ten seconds of saving, ends it regardless.
  (*host)->on_quit([&loop] { loop.quit(); });
  std::optional<std::chrono::steady_clock::time_point> closing_since;
  loop.every(std::chrono::milliseconds(100), [&] {
    // exchange clears the flag, so a second Ctrl-C can be seen; the first requests a close, the
    // second quits.
    if (interrupted.exchange(false)) {
      if (closing_since) {
        loop.quit();
        return;
      }
      closing_since = std::chrono::steady_clock::now();
      (*host)->request_close();
    }
    // Ten seconds after the first Ctrl-C the loop quits even if the close has not finished.
    if (closing_since && std::chrono::steady_clock::now() - *closing_since > std::chrono::seconds(10)) loop.quit();
  });
  loop.run();
  // Every way out of the loop ends with status 0.
  return cli::kExitOk;
}


namespace {

// The per-user data folder joined with "Tarnwick": WebKit's storage.
std::filesystem::path web_data_folder() {
  const char* data = g_get_user_data_dir();
  // A null or empty data folder falls back to "./Tarnwick".
  return (data != nullptr && *data != '\0' ? std::filesystem::path(data) : std::filesystem::path(".")) / "Tarnwick";
}

}  // namespace

cli::Outcome interface(const cli::Arguments& arguments, cli::Streams& streams) {
  if (!ui::open_display()) {
    streams.out << "No display to open a window on; serving the interface to a browser instead.\n";
    // The same arguments are passed on, so --port applies in the fallback too.
    return browser(arguments, streams);
  }
  ui::GlibLoop loop;
  ui::WindowOptions options;
  options.icon_png = assets::kIconPng;
  options.data_folder = web_data_folder();
  options.place = preferences::window_place();
  auto host = ui::GtkHost::create(loop, options);
  if (!host) return fail(std::move(host.error()).context("Opening the window"));
  (*host)->mount([] {
    auto app = std::make_unique<views::App>();
    // Only the window mode sets grab_hot_key.
    app->grab_hot_key = true;
    return app;
  });
  (*host)->run();
  // A window that can't say where it was opens at the default place next time; nothing is lost.
  if (auto kept = preferences::save_window_place((*host)->place()); !kept)
    streams.err << "Can't keep the window's place: " << kept.error().text() << "\n";
  return cli::kExitOk;
}

}  // namespace tarnwick::commands
