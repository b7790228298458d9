#include "capture/screen.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "capture/sound.h"
#include "core/events.h"

namespace tarnwick::capture {

namespace {

constexpr std::string_view kMovieName = "screen.mov";
constexpr int kInterruptedStatus = 255;  // ffmpeg's status after it stopped for a signal
constexpr std::string_view kEventsName = "events.json";
// The sound server's names for its default input and for what the default output plays.
constexpr std::string_view kMicrophoneSource = "default";
constexpr std::string_view kSystemSoundSource = "@DEFAULT_MONITOR@";

// The sound server's sources to record, in the order of the sound's tracks.
std::vector<std::string> sound_sources(const Options& options) {
  std::vector<std::string> sources;
  if (options.microphone) sources.emplace_back(kMicrophoneSource);
  if (options.system_audio) sources.emplace_back(kSystemSoundSource);
  return sources;
}

}  // namespace

void Shared::set_done() {
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
}

bool Shared::wait_done(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, timeout, [this] { return done; });
}

std::vector<std::string> recording_arguments(const Grab& grab, const Options& options,
                                             const std::vector<std::string>& video_codec,
                                             const std::filesystem::path& movie) {
  // The progress reports on standard output tell when the first frame is in and how many
  // followed; the log (each line tagged with its level) tells when the first frame was taken.
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "level+info", "-nostats",
                                   "-progress",    "pipe:1",    "-stats_period", "0.1"};
  const auto sources = sound_sources(options);
  // The sound comes first, read by this program and stamped with when each piece was taken, as
  // one Matroska stream with a track per source on descriptor 3; the screen grab then starts only
  // once it is open, and its first frames don't wait behind it. The sound is shifted by the
  // difference of the wall-clock times at which it and the screen began, so both start together.
  const std::string video_input = sources.empty() ? "0" : "1";
  if (!sources.empty())
    args.insert(args.end(), {"-thread_queue_size", "4096", "-isync", video_input, "-f", "matroska", "-i", "pipe:3"});
  args.insert(args.end(), {"-thread_queue_size", "1024", "-f", "x11grab", "-draw_mouse", "0", "-framerate",
                           std::to_string(std::max<std::uint32_t>(options.fps, 1)), "-video_size",
                           fmt::format("{}x{}", grab.area.width, grab.area.height), "-i",
                           fmt::format("{}+{},{}", grab.display_name, grab.x, grab.y)});
  args.insert(args.end(), {"-map", video_input + ":v"});
  // The sound card's clock and the system's drift apart, and a piece of sound can be held up on
  // its way. Resampling to the time stamps, stretching by up to a tenth meanwhile, keeps sound and
  // picture together; the sound from before the screen's first frame is cut off, and a sound that
  // began after it is led in with silence, since the mix and the movie's fragments take each
  // sound as starting at zero. That lead-in is left to a second resampler, which sees the sound
  // already even: the first one's own "first_pts" sometimes padded the start with as much silence
  // as the sound had come in by then, and the whole sound then played that much late.
  const std::string align = "aresample=async=4800,atrim=start=0,aresample=async=1:min_hard_comp=0:first_pts=0";
  if (sources.size() == 1) {
    args.insert(args.end(), {"-filter_complex", "[0:a:0]" + align + "[sound]", "-map", "[sound]"});
  } else if (sources.size() == 2) {
    args.insert(args.end(), {"-filter_complex",
                             "[0:a:0]" + align + "[a0];[0:a:1]" + align +
                                 "[a1];[a0][a1]amix=inputs=2:duration=longest:normalize=0[sound]",
                             "-map", "[sound]"});
  }
  if (!(grab.size == grab.area))
    args.insert(args.end(), {"-vf", fmt::format("scale={}:{}:flags=bicubic", grab.size.width, grab.size.height)});
  args.insert(args.end(), video_codec.begin(), video_codec.end());
  args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  if (!sources.empty()) args.insert(args.end(), {"-c:a", "aac", "-b:a", "160k"});
  // Fragments of at most a second, each on the disk as soon as it is complete: the movie stays
  // playable up to its last second even when the program or the machine dies while recording.
  args.insert(args.end(), {"-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000",
                           "-flush_packets", "1", "-f", "mov", "-y", std::filesystem::absolute(movie).string()});
  return args;
}

namespace {

// The steady-clock instant of a wall-clock time (seconds since the epoch), from a reading of
// both clocks taken as close together as possible.
Clock::time_point steady_instant_of(double wall_seconds) {
  const auto before = Clock::now();
  const auto wall = std::chrono::system_clock::now();
  const auto after = Clock::now();
  const auto steady_now = before + (after - before) / 2;
  const double wall_now = std::chrono::duration<double>(wall.time_since_epoch()).count();
  return steady_now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wall_seconds - wall_now));
}

std::optional<double> parse_double(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

// One line of ffmpeg's log at "level+info": "[x11grab @ 0x55…] [warning] text" or "[info] text".
struct LogLine {
  std::string_view level;
  std::string_view text;
};

LogLine parse_log_line(std::string_view line) {
  LogLine parsed{"", line};
  for (int tags = 0; tags < 2 && !line.empty() && line.front() == '['; ++tags) {
    const auto close = line.find("] ");
    if (close == std::string_view::npos) break;
    const auto tag = line.substr(1, close - 1);
    line.remove_prefix(close + 2);
    if (tag.find(" @ ") == std::string_view::npos) {
      parsed.level = tag;
      break;
    }
  }
  parsed.text = line;
  return parsed;
}

// What the child's two streams have said so far. Used by the watcher thread only.
class Reports {
 public:
  void log_line(std::string_view line) {
    const auto [level, message] = parse_log_line(line);
    if (level == "error" || level == "fatal") {
      errors_.emplace_back(text::trim(message));
      return;
    }
    if (message.starts_with("Input #")) {
      in_screen_input_ = message.find(", x11grab,") != std::string_view::npos;
    } else if (in_screen_input_ && !screen_start_) {
      // "  Duration: N/A, start: 1797090616.916353, bitrate: …": when the first frame was taken.
      const auto at = message.find("start: ");
      if (at != std::string_view::npos) {
        auto number = message.substr(at + 7);
        number = number.substr(0, number.find(','));
        screen_start_ = parse_double(text::trim(number));
      }
    }
  }

  // Returns the number of frames when the line reports it.
  std::optional<std::uint64_t> progress_line(std::string_view line, Shared& shared) const {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const auto key = line.substr(0, equals);
    const auto value = text::trim(line.substr(equals + 1));
    const auto number = text::parse_unsigned(value);
    if (!number) return std::nullopt;
    if (key == "out_time_us") {
      std::lock_guard lock(shared.mutex);
      shared.written_us = *number;
    }
    if (key != "frame") return std::nullopt;
    return *number;
  }

  std::optional<double> screen_start() const { return screen_start_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  bool in_screen_input_ = false;
  std::optional<double> screen_start_;
  std::vector<std::string> errors_;
};

// Splits what arrives on a stream into lines; ffmpeg ends progress lines with "\n" and may end
// log lines with "\r".
class LineBuffer {
 public:
  template <class Each>
  void feed(std::string_view bytes, Each&& each) {
    pending_.append(bytes);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (pending_[i] != '\n' && pending_[i] != '\r') continue;
      if (i > begin) each(std::string_view(pending_).substr(begin, i - begin));
      begin = i + 1;
    }
    pending_.erase(0, begin);
  }
  template <class Each>
  void finish(Each&& each) {
    if (!pending_.empty()) each(std::string_view(pending_));
    pending_.clear();
  }

 private:
  std::string pending_;
};

// The exit status of `pid` once it has ended, leaving it to be reaped by its owner.
int wait_for_exit(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return -1;
  }
  return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

std::string failure_text(const std::vector<std::string>& errors, int status) {
  if (errors.empty()) return fmt::format("ffmpeg ended with status {}", status);
  std::string text;
  for (const auto& error : errors) {
    if (!text.empty()) text += "; ";
    text += error;
  }
  return text;
}

// Reads the child's progress and log until both end, reports the first frame, then waits for
// the child's end and records how it went.
void watch(int progress_fd, int log_fd, pid_t pid, Reports reports, Shared& shared, const Sender<Event>& events) {
  LineBuffer progress_lines, log_lines;
  bool started = false;
  auto on_log = [&](std::string_view line) { reports.log_line(line); };
  auto on_progress = [&](std::string_view line) {
    const auto frames = reports.progress_line(line, shared);
    if (started || !frames || *frames == 0) return;
    started = true;
    // The grabber stamps frames with the wall clock; its first stamp is the log's time zero.
    const auto first_frame = reports.screen_start() ? steady_instant_of(*reports.screen_start()) : Clock::now();
    {
      std::lock_guard lock(shared.mutex);
      shared.started = first_frame;
    }
    shared.changed.notify_all();
    events.send(event::Started{});
  };

  pollfd fds[2] = {{progress_fd, POLLIN, 0}, {log_fd, POLLIN, 0}};
  char buffer[16384];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The log first: what it says of the first frame precedes the progress that counts it.
    for (int i : {1, 0}) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      const std::string_view bytes(buffer, static_cast<std::size_t>(n));
      if (i == 1) log_lines.feed(bytes, on_log);
      else progress_lines.feed(bytes, on_progress);
    }
  }
  log_lines.finish(on_log);
  progress_lines.finish(on_progress);

  const int status = wait_for_exit(pid);
  {
    std::lock_guard lock(shared.mutex);
    // ffmpeg that stops for an interrupt finishes the movie and then says so with status 255.
    const bool stopped_as_asked = shared.interrupted && status == kInterruptedStatus && reports.errors().empty();
    if (status != 0 && !stopped_as_asked) shared.failure = failure_text(reports.errors(), status);
  }
  shared.set_done();
}

// A source that could not be opened, named as the user knows it.
Error sound_failure(std::string_view source, const Error& reason) {
  const bool microphone = source == kMicrophoneSource;
  return Error(fmt::format("can't open the sound server's {} ({}); is PulseAudio or PipeWire running?",
                           microphone ? "default input" : "output monitor", reason.text()))
      .context(microphone ? "Microphone" : "System sound");
}

// Hands the sound to ffmpeg until it has ended and all of it was handed over, or ffmpeg stopped
// reading; then ends ffmpeg's sound input.
void feed(SoundSources& sound, std::size_t tracks, Child& child) {
  auto write = [&](const std::string& bytes) {
    return static_cast<bool>(child.write_second(std::as_bytes(std::span(bytes.data(), bytes.size()))));
  };
  if (write(matroska_head(tracks))) {
    for (;;) {
      const auto pieces = sound.take(std::chrono::milliseconds(100));
      if (pieces.empty() && sound.ended()) break;
      if (!std::ranges::all_of(pieces, [&](const SoundPiece& piece) { return write(matroska_piece(piece)); })) break;
    }
  }
  child.close_second_input();
}

}  // namespace

struct Active::Watch {
  Watch(Child started, std::unique_ptr<SoundSources> read_sound)
      : child(std::move(started)), sound(std::move(read_sound)) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  Child child;
  std::unique_ptr<SoundSources> sound;  // none without sound
  std::thread thread;                   // watches ffmpeg's reports
  std::thread feeder;                   // hands ffmpeg the sound

  ~Watch() {
    if (sound) sound->stop();
    if (thread.joinable()) child.kill();  // which also frees a feeder blocked on a full pipe
    if (feeder.joinable()) feeder.join();
    if (thread.joinable()) thread.join();
  }
};

Active::Active(Active&&) noexcept = default;
Active::~Active() = default;

Result<Active> Active::start(const Tools& tools, const std::filesystem::path& dir, const Options& options,
                             const Sender<Event>& events) {
  auto screens = tools.screens();
  if (!screens) return fail(std::move(screens.error()).context("Can't list the screens"));
  const auto chosen = choose_display(screens->displays, screens->pointer);
  if (!chosen) return fail("No display to record");
  const DisplayFrame display = screens->displays[*chosen];

  // X11 has one pixel per point: the grab is the display itself, made even by leaving out at most
  // a column and a row, and the pointer is placed against exactly what was grabbed.
  Grab grab;
  grab.display_name = screens->grab_name;
  grab.x = static_cast<int>(display.x);
  grab.y = static_cast<int>(display.y);
  grab.area = capture_size(display, 1, std::nullopt);
  grab.size = capture_size(display, screens->scale, options.max_width);
  if (grab.size.width < 2 || grab.size.height < 2 || grab.area.width < 2 || grab.area.height < 2)
    return fail(fmt::format("The display is too small to record ({}×{})", display.width, display.height));

  auto ffmpeg = tools.ffmpeg();
  if (!ffmpeg) return fail(std::move(ffmpeg.error()));

  Active active;
  active.dir_ = dir;
  active.frame_ = {display.x, display.y, static_cast<double>(grab.area.width), static_cast<double>(grab.area.height)};
  active.size_ = grab.size;
  active.shared_ = std::make_shared<Shared>();

  // The sound server is asked first: its streams run from here, stamped, while ffmpeg starts.
  const auto sources = sound_sources(options);
  std::unique_ptr<SoundSources> sound;
  if (!sources.empty()) {
    std::size_t failed = 0;
    auto opened = SoundSources::open(sources, failed);
    if (!opened) return fail(sound_failure(sources[failed], opened.error()));
    sound = std::move(*opened);
  }

  const auto movie = dir / kMovieName;
  auto child = Child::start(*ffmpeg, recording_arguments(grab, options, tools.video_codec(options.hevc), movie),
                            {Stdio::Pipe, Stdio::Pipe, Stdio::Pipe, sound != nullptr});
  if (!child) return fail(std::move(child.error()).context("Starting ffmpeg"));
  // Room for seconds of sound while ffmpeg opens the screen and its encoders.
  if (sound) child->enlarge_pipes(1 << 20);

  // Samples taken before the first frame are kept only as the position at time zero.
  active.logger_.emplace(Logger::start(tools.pointer ? tools.pointer() : nullptr));

  active.watch_ = std::make_unique<Watch>(std::move(*child), std::move(sound));
  if (auto* watch = active.watch_.get(); watch->sound) {
    watch->feeder = std::thread([watch, tracks = sources.size()] { feed(*watch->sound, tracks, watch->child); });
  }
  const int progress_fd = active.watch_->child.output_fd();
  const int log_fd = active.watch_->child.error_fd();
  const pid_t pid = active.watch_->child.pid();
  active.watch_->thread = std::thread([progress_fd, log_fd, pid, reports = Reports(),
                                       shared = active.shared_, events]() mutable {
    watch(progress_fd, log_fd, pid, std::move(reports), *shared, events);
  });

  // Wait until the first frame is in, or the child gave up.
  std::unique_lock lock(active.shared_->mutex);
  const bool settled = active.shared_->changed.wait_for(
      lock, kPatience, [&] { return active.shared_->started.has_value() || active.shared_->done; });
  const bool started = active.shared_->started.has_value();
  const auto failure = active.shared_->failure;
  lock.unlock();
  if (started) return active;
  if (!settled)
    return fail(Error(fmt::format("ffmpeg did not begin within {} seconds", kPatience.count()))
                    .context("Starting the capture"));
  return fail(Error(failure.value_or("ffmpeg ended before its first frame")).context("Starting the capture"));
}

Result<event::Finished> Active::finish() && {
  // Ask ffmpeg to stop: it finishes the movie and ends. An interrupt is seen at once; a "q" on its
  // input only at ffmpeg's next look at the keyboard, up to 100 ms later. The "q" stays as the
  // fallback for an interrupt that can't be sent.
  {
    std::lock_guard lock(shared_->mutex);
    shared_->interrupted = true;
  }
  watch_->child.interrupt();
  // The sound read so far is still handed over; then ffmpeg's sound input ends.
  if (watch_->sound) watch_->sound->stop();
  static constexpr std::string_view kQuit = "q";
  auto asked = watch_->child.write(std::as_bytes(std::span(kQuit.data(), kQuit.size())));
  watch_->child.close_stdin();
  const Raw samples = logger_ ? logger_->finish() : Raw{};
  logger_.reset();
  // ffmpeg's input is closed only when it has ended on its own; its own report then says why.
  if (!asked && !shared_->wait_done(std::chrono::seconds(1))) return fail(std::move(asked.error()).context("Stopping"));

  const bool done = shared_->wait_done(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
  watch_.reset();  // kills a child that didn't end in time, and waits for it

  std::unique_lock lock(shared_->mutex);
  const auto failure = shared_->failure;
  const auto started = shared_->started;
  const auto written_us = shared_->written_us;
  lock.unlock();

  if (done && failure) return fail(fmt::format("Recording failed: {}", *failure));
  const auto movie = dir_ / kMovieName;
  std::error_code error;
  if (!std::filesystem::is_regular_file(movie, error))
    return fail(fmt::format("The recording wasn't saved ({}).", done ? "ffmpeg wrote no file" : "it never finished"));
  if (!started) return fail("The recording never started");

  // The grab's frames are stamped with the time they were taken, so the movie's length is how far
  // its streams reach, not its number of frames over the rate.
  const double duration = static_cast<double>(written_us) / 1e6;
  const EventLog log = event_log(samples, *started, frame_);
  if (auto written = events::write(dir_ / kEventsName, log); !written) return fail(std::move(written.error()));
  return event::Finished{dir_, duration, size_.width, size_.height};
}

}  // namespace tarnwick::capture
