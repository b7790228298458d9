#include "capture/screen.h"

#include <poll.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/child.h"
#include "base/files.h"
#include "base/text.h"
#include "capture/matroska.h"
#include "capture/sound.h"
#include "core/events.h"

namespace tarnwick::capture {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMovieName = "screen.mov";
constexpr std::string_view kEventsName = "events.json";
// The sound server's names for its default input and for what the default output plays.
constexpr std::string_view kMicrophoneSource = "default";
constexpr std::string_view kSystemSoundSource = "@DEFAULT_MONITOR@";

constexpr std::uint64_t kPoolBytes = 160ULL << 20;
constexpr std::size_t kFewestFrames = 3;
constexpr std::size_t kMostFrames = 30;
constexpr std::uint64_t kDiskFloorBytes = 8ULL << 20;
constexpr auto kDiskLookEvery = 250ms;
// Sound comes from the server a little after it was heard: at the stop, what belongs before the
// movie's end is waited for this long at most.
constexpr auto kSoundTail = 300ms;
// Two pictures closer than this would share a time stamp in the movie.
constexpr auto kClosestPictures = 2ms;
// ffmpeg that won't start or won't finish.
constexpr auto kPatience = 10s;
constexpr std::string_view kNoSpace = "No space left on device";
constexpr std::size_t kMostErrors = 8;  // of ffmpeg's errors, the first are kept: they say why

// The sound server's sources to record, in the order of the sound's tracks.
std::vector<std::string> sound_sources(const Options& options) {
  std::vector<std::string> sources;
  if (options.microphone) sources.emplace_back(kMicrophoneSource);
  if (options.system_audio) sources.emplace_back(kSystemSoundSource);
  return sources;
}

std::int64_t microseconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

std::int64_t steady_us(Clock::time_point t) { return microseconds(t.time_since_epoch()); }

// What the user is told of a recording that stopped by itself `seconds` into the movie.
std::string stopped_early_text(std::string_view why, double seconds) {
  return fmt::format("{}: the recording stopped at {} and was kept.", why, text::minutes_seconds(seconds));
}

std::string disk_full_text(double seconds) { return stopped_early_text("The disk is full", seconds); }

// Bytes free to this program on the disk that holds `dir`; nothing when the system can't say.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& dir) {
  struct statvfs facts {};
  if (::statvfs(dir.c_str(), &facts) != 0) return std::nullopt;
  return std::uint64_t{facts.f_bavail} * facts.f_frsize;
}

// What ffmpeg is asked to make of the stream.
struct Encoding {
  CaptureSize area;  // the pictures as taken
  CaptureSize size;  // the movie's frames
  std::size_t sound_tracks = 0;
};

// ffmpeg's arguments for a recording read from its standard input into `movie`.
std::vector<std::string> recording_arguments(const Encoding& encoding, const std::vector<std::string>& video_codec,
                                             const std::filesystem::path& movie) {
  // The stream is stamped and described in full, so ffmpeg reads as little of it as it can before
  // it begins: it probes no further than the head and the first block.
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "level+warning", "-nostdin", "-probesize", "32",
                                   "-analyzeduration", "0", "-f", "matroska", "-i", "pipe:0", "-map", "0:v"};
  // The sound card's clock and the system's drift apart, and a piece of sound can be held up on
  // its way. Resampling to the time stamps, stretching by up to a tenth meanwhile, keeps sound and
  // picture together. A sound that begins after the first picture is led in with silence, since
  // the mix and the movie take each sound as starting at zero. That lead-in is left to a second
  // resampler, which sees the sound already even: the first one's own "first_pts" sometimes padded
  // the start with as much silence as the sound had come in by then.
  const std::string align = "aresample=async=4800,atrim=start=0,aresample=async=1:min_hard_comp=0:first_pts=0";
  if (encoding.sound_tracks == 1) {
    args.insert(args.end(), {"-filter_complex", "[0:a:0]" + align + "[sound]", "-map", "[sound]"});
  } else if (encoding.sound_tracks == 2) {
    args.insert(args.end(), {"-filter_complex",
                             "[0:a:0]" + align + "[a0];[0:a:1]" + align +
                                 "[a1];[a0][a1]amix=inputs=2:duration=longest:normalize=0[sound]",
                             "-map", "[sound]"});
  }
  if (!(encoding.size == encoding.area))
    args.insert(args.end(),
                {"-vf", fmt::format("scale={}:{}:flags=bicubic", encoding.size.width, encoding.size.height)});
  args.insert(args.end(), video_codec.begin(), video_codec.end());
  // Each picture keeps the time it was taken: a skipped one leaves its predecessor on screen
  // longer rather than a copy to encode.
  args.insert(args.end(), {"-pix_fmt", "yuv420p", "-fps_mode", "passthrough", "-video_track_timescale", "90000"});
  if (encoding.sound_tracks > 0) args.insert(args.end(), {"-c:a", "aac", "-b:a", "160k"});
  // Fragments of at most a second, each on the disk as soon as it is complete: the movie stays
  // playable up to its last second even when the program or the machine dies while recording.
  args.insert(args.end(), {"-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000",
                           "-flush_packets", "1", "-f", "mov", "-y", std::filesystem::absolute(movie).string()});
  return args;
}

// How many pictures of `size` wait for the encoder at most: enough for a few tenths of a second
// while ffmpeg starts, within a fixed amount of memory.
std::size_t pool_frames(CaptureSize size) {
  const std::uint64_t frame = std::max<std::uint64_t>(std::uint64_t{size.width} * size.height * 4, 1);
  return std::clamp<std::size_t>(static_cast<std::size_t>(kPoolBytes / frame), kFewestFrames, kMostFrames);
}

// Room that the disk keeps free while recording: a floor, and three seconds of what the movie
// has grown by per second, so that the movie, the pointer log and the project can still be
// finished when the recording stops for want of room.
std::uint64_t disk_reserve(double movie_bytes_per_second) {
  return kDiskFloorBytes + static_cast<std::uint64_t>(std::max(movie_bytes_per_second, 0.0) * 3);
}

// A piece of the stream: a picture or a piece of one source's sound, at its time in the movie.
struct Block {
  std::uint64_t track = 0;
  std::int64_t time_us = 0;
  std::unique_ptr<FrameBuffer> picture;  // a picture's pixels, or
  std::string samples;                   // a sound's samples
};

}  // namespace

// What the recording's threads share, under one lock.
struct Active::Shared {
  mutable std::mutex mutex;
  std::condition_variable changed;

  std::vector<std::unique_ptr<FrameBuffer>> free;  // buffers for the next pictures
  std::unique_ptr<FrameBuffer> spare;              // kept for the picture at the stop
  std::deque<Block> blocks;                        // taken and not yet handed to ffmpeg, in order

  std::optional<Clock::time_point> stop_at;  // asked to stop, at this moment
  bool pictures_ended = false;
  bool sound_ended = true;
  std::int64_t end_us = 0;  // where the movie ends, once the pictures have ended
  std::uint64_t pictures = 0;
  std::int64_t last_picture_us = 0;
  std::int64_t last_written_us = 0;  // the time of the last picture handed to ffmpeg

  bool first_written = false;                // ffmpeg has read the first picture
  std::uint64_t blocks_written = 0;
  bool stream_broken = false;                // ffmpeg stopped reading
  std::optional<std::string> fault;          // what stopped the recording by itself, for the user
  bool grab_failed = false;                  // the pictures ended early
  std::vector<std::string> ffmpeg_errors;
  bool ffmpeg_out_of_room = false;
  std::optional<int> ffmpeg_status;  // once it has ended

  void push(Block block) {
    {
      std::lock_guard lock(mutex);
      blocks.push_back(std::move(block));
    }
    changed.notify_all();
  }

  void set_fault(std::string text) {
    {
      std::lock_guard lock(mutex);
      if (!fault) fault = std::move(text);
    }
    changed.notify_all();
  }
};

namespace {

// Takes a picture into `buffer` and says when the screen looked so: when the source says, but not
// before `not_before`, so that the pictures stay in order; else the middle of the request, since
// the server copies the screen while it answers.
Result<Clock::time_point> take_picture(FrameSource& source, FrameBuffer& buffer,
                                       std::optional<Clock::time_point> not_before = std::nullopt) {
  const auto before = Clock::now();
  auto taken = source.grab(buffer);
  if (!taken) return fail(std::move(taken.error()));
  const auto after = Clock::now();
  if (*taken && not_before && **taken <= after) return std::max(**taken, *not_before);
  return before + (after - before) / 2;
}

// With every buffer waiting for the encoder, makes room for the picture due at `due_us` by leaving
// out the waiting picture whose neighbours are closest together, so that what the encoder can't
// take is dropped evenly over the waiting pictures rather than as one hole after them. The first
// picture stays: it is the movie's start. Nothing when no picture is waiting.
std::unique_ptr<FrameBuffer> thin_out(Active::Shared& shared, std::int64_t due_us) {
  std::optional<std::size_t> chosen;
  std::int64_t narrowest = 0;
  std::int64_t before_us = shared.last_written_us;
  std::optional<std::size_t> previous;  // the waiting picture before the one looked at
  auto consider = [&](std::size_t index, std::int64_t after_us) {
    if (shared.blocks[index].time_us > 0 && (!chosen || after_us - before_us < narrowest)) {
      chosen = index;
      narrowest = after_us - before_us;
    }
  };
  for (std::size_t i = 0; i < shared.blocks.size(); ++i) {
    if (!shared.blocks[i].picture) continue;
    if (previous) {
      consider(*previous, shared.blocks[i].time_us);
      before_us = shared.blocks[*previous].time_us;
    }
    previous = i;
  }
  if (previous) consider(*previous, due_us);
  if (!chosen) return nullptr;
  auto buffer = std::move(shared.blocks[*chosen].picture);
  shared.blocks.erase(shared.blocks.begin() + static_cast<std::ptrdiff_t>(*chosen));
  --shared.pictures;
  return buffer;
}

// The picture thread: a picture at every tick of the recording's rate when a buffer is free,
// then one at the stop.
void take_pictures(FrameSource& source, Active::Shared& shared, Clock::time_point zero, Clock::duration period) {
  std::uint64_t tick = 1;
  std::int64_t last_us = 0;  // the last picture's time
  for (;;) {
    std::unique_ptr<FrameBuffer> buffer;
    {
      std::unique_lock lock(shared.mutex);
      const auto due = zero + period * tick;
      shared.changed.wait_until(lock, due, [&] { return shared.stop_at.has_value(); });
      if (shared.stop_at) break;
      if (!shared.free.empty()) {
        buffer = std::move(shared.free.back());
        shared.free.pop_back();
      } else {
        buffer = thin_out(shared, microseconds(due - zero));
      }
    }
    if (buffer) {
      auto taken = take_picture(source, *buffer, zero + std::chrono::microseconds(last_us) + kClosestPictures);
      if (!taken) {
        const double at = std::chrono::duration<double>(Clock::now() - zero).count();
        std::lock_guard lock(shared.mutex);
        shared.grab_failed = true;
        if (!shared.fault)
          shared.fault = stopped_early_text(fmt::format("The screen could no longer be recorded ({})", taken.error().text()), at);
        shared.free.push_back(std::move(buffer));
        break;
      }
      const std::int64_t time_us = microseconds(*taken - zero);
      last_us = time_us;
      {
        std::lock_guard lock(shared.mutex);
        ++shared.pictures;
        shared.last_picture_us = time_us;
        shared.blocks.push_back(Block{1, time_us, std::move(buffer), {}});
      }
      shared.changed.notify_all();
    }
    // Ticks missed while this thread was held up are skipped, not made up for in a burst.
    const auto behind = (Clock::now() - zero) / period;
    tick = std::max<std::uint64_t>(tick + 1, static_cast<std::uint64_t>(behind) + 1);
  }

  // The picture at the stop, so that the movie reaches it; into the spare buffer when the pool
  // is taken.
  std::unique_ptr<FrameBuffer> buffer;
  bool failed = false;
  {
    std::lock_guard lock(shared.mutex);
    failed = shared.grab_failed;
    last_us = shared.last_picture_us;
    if (!shared.free.empty()) {
      buffer = std::move(shared.free.back());
      shared.free.pop_back();
    } else {
      buffer = std::move(shared.spare);
    }
  }
  if (buffer && !failed && Clock::now() - (zero + std::chrono::microseconds(last_us)) >= kClosestPictures) {
    if (auto taken = take_picture(source, *buffer, zero + std::chrono::microseconds(last_us) + kClosestPictures)) {
      last_us = microseconds(*taken - zero);
      std::lock_guard lock(shared.mutex);
      ++shared.pictures;
      shared.last_picture_us = last_us;
      shared.blocks.push_back(Block{1, last_us, std::move(buffer), {}});
    }
  }
  {
    std::lock_guard lock(shared.mutex);
    if (buffer) shared.free.push_back(std::move(buffer));
    shared.end_us = last_us + microseconds(period);
    shared.pictures_ended = true;
  }
  shared.changed.notify_all();
}

// The sound thread: hands each piece to the stream at its time in the movie, without what came
// before the first picture; after the stop, waits for the sound up to the movie's end.
void hand_over_sound(SoundSources& sound, Active::Shared& shared, const MatroskaLayout& layout, std::int64_t zero_us) {
  std::vector<bool> reached_end(layout.sound_tracks, false);
  std::optional<Clock::time_point> give_up;
  for (;;) {
    const auto pieces = sound.take(20ms);
    std::optional<std::int64_t> end_us;
    {
      std::lock_guard lock(shared.mutex);
      if (shared.pictures_ended) end_us = shared.end_us;
    }
    for (const auto& piece : pieces) {
      const std::int64_t frames = static_cast<std::int64_t>(piece.samples.size() / kSoundFrameBytes);
      std::int64_t first = 0;  // the piece's samples that belong to the movie: [first, last)
      std::int64_t last = frames;
      const std::int64_t start_us = piece.taken_us - zero_us;
      if (start_us < 0) first = std::min(frames, (-start_us * kSoundRate + 999'999) / 1'000'000);
      if (end_us) {
        last = std::clamp<std::int64_t>((*end_us - start_us) * kSoundRate / 1'000'000, 0, frames);
        if (last < frames) reached_end[piece.track] = true;
      }
      if (first >= last) continue;
      shared.push(Block{sound_track(layout, piece.track), start_us + first * 1'000'000 / kSoundRate, nullptr,
                        piece.samples.substr(static_cast<std::size_t>(first * kSoundFrameBytes),
                                             static_cast<std::size_t>((last - first) * kSoundFrameBytes))});
    }
    if (pieces.empty() && sound.ended()) break;  // the server went away
    if (end_us) {
      if (std::ranges::all_of(reached_end, [](bool reached) { return reached; })) break;
      if (!give_up) give_up = Clock::now() + kSoundTail;
      if (Clock::now() >= *give_up) break;
    }
  }
  sound.stop();
  {
    std::lock_guard lock(shared.mutex);
    shared.sound_ended = true;
  }
  shared.changed.notify_all();
}

// The size of `path`, 0 when it can't be read.
std::uint64_t size_of(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Says when the disk that holds the movie comes close to full, from how fast the movie grows.
// ffmpeg writes a second's fragment at once, so the rate is taken over a few seconds.
class DiskWatch {
 public:
  DiskWatch(std::filesystem::path movie, Clock::time_point zero) : movie_(std::move(movie)), zero_(zero) {}

  // The text to stop with; looks at most every few hundred milliseconds.
  std::optional<std::string> look() {
    const auto now = Clock::now();
    if (!looks_.empty() && now - looks_.back().at < kDiskLookEvery) return std::nullopt;
    looks_.push_back({now, size_of(movie_)});
    while (looks_.size() > 2 && now - looks_[1].at >= kRateWindow) looks_.pop_front();
    double rate = 0;  // bytes a second
    if (const double seconds = std::chrono::duration<double>(now - looks_.front().at).count(); seconds > 0.5)
      rate = static_cast<double>(looks_.back().size - std::min(looks_.back().size, looks_.front().size)) / seconds;
    const auto free = free_bytes(movie_.parent_path());
    if (!free || *free >= disk_reserve(rate)) return std::nullopt;
    return disk_full_text(std::chrono::duration<double>(now - zero_).count());
  }

 private:
  static constexpr auto kRateWindow = std::chrono::seconds(3);
  struct Look {
    Clock::time_point at;
    std::uint64_t size;
  };
  std::filesystem::path movie_;
  Clock::time_point zero_;
  std::deque<Look> looks_;
};

// The writing thread: the stream's head, then every block in the order taken, until the pictures
// and the sound have ended; then ffmpeg's input ends. Pictures go back to the pool once written.
void write_stream(Child& child, Active::Shared& shared, const MatroskaLayout& layout, DiskWatch disk) {
  auto write = [&](std::span<const std::byte> bytes) { return static_cast<bool>(child.write(bytes)); };
  auto write_text = [&](const std::string& text) { return write(std::as_bytes(std::span(text.data(), text.size()))); };
  bool open = write_text(matroska_head(layout));
  for (;;) {
    Block block;
    {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait_for(lock, kDiskLookEvery, [&] {
        return !shared.blocks.empty() || (shared.pictures_ended && shared.sound_ended);
      });
      if (shared.blocks.empty() && shared.pictures_ended && shared.sound_ended) break;
      if (!shared.blocks.empty()) {
        block = std::move(shared.blocks.front());
        shared.blocks.pop_front();
        if (block.picture) shared.last_written_us = block.time_us;
      }
    }
    if (auto full = disk.look()) shared.set_fault(std::move(*full));
    if (block.track == 0) continue;
    if (open) {
      const auto payload = block.picture ? block.picture->bytes()
                                         : std::as_bytes(std::span(block.samples.data(), block.samples.size()));
      open = write_text(matroska_block_head(block.track, static_cast<std::uint64_t>(block.time_us), payload.size())) &&
             write(payload);
      {
        std::lock_guard lock(shared.mutex);
        if (open) shared.first_written = true;
        else shared.stream_broken = true;
        ++shared.blocks_written;
      }
      shared.changed.notify_all();
    }
    if (block.picture) {
      std::lock_guard lock(shared.mutex);
      shared.free.push_back(std::move(block.picture));
    }
  }
  child.close_stdin();
}

// One line of ffmpeg's log at "level+warning": "[mov @ 0x55…] [error] text" or "[error] text".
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

// The exit status of `pid` once it has ended, leaving it to be reaped by its owner.
int wait_for_exit(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return -1;
  }
  return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

// The log thread: reads ffmpeg's log to its end, keeps its errors, and says at once when the disk
// is full; then waits for ffmpeg's end.
void read_log(int log_fd, pid_t pid, Active::Shared& shared, Clock::time_point zero) {
  auto on_line = [&](std::string_view line) {
    const auto [level, message] = parse_log_line(line);
    if (level != "error" && level != "fatal") return;
    const bool out_of_room = message.find(kNoSpace) != std::string_view::npos;
    {
      std::lock_guard lock(shared.mutex);
      if (shared.ffmpeg_errors.size() < kMostErrors) shared.ffmpeg_errors.emplace_back(text::trim(message));
      if (out_of_room) shared.ffmpeg_out_of_room = true;
    }
    if (out_of_room) shared.set_fault(disk_full_text(std::chrono::duration<double>(Clock::now() - zero).count()));
  };
  read_lines(log_fd, on_line);
  const int status = wait_for_exit(pid);
  {
    std::lock_guard lock(shared.mutex);
    shared.ffmpeg_status = status;
    // ffmpeg that ends before it is asked to ends the recording now, not when the user stops.
    if (!shared.stop_at && !shared.fault) shared.fault = "The recording stopped unexpectedly.";
  }
  shared.changed.notify_all();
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

// A source that could not be opened, named as the user knows it.
Error sound_failure(std::string_view source, const Error& reason) {
  const bool microphone = source == kMicrophoneSource;
  return Error(fmt::format("can't open the sound server's {} ({}); is PulseAudio or PipeWire running?",
                           microphone ? "default input" : "output monitor", reason.text()))
      .context(std::string(microphone ? event::kMicrophoneName : event::kSystemSoundName));
}

}  // namespace

// The recording's threads and the things they use, stopped and joined in order when dropped.
struct Active::Threads {
  std::unique_ptr<FrameSource> source;
  std::optional<Child> child;
  std::unique_ptr<SoundSources> sound;
  std::shared_ptr<Shared> shared;
  std::thread pictures;
  std::thread sound_thread;
  std::thread writer;
  std::thread log;

  Threads() = default;
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  void ask_to_stop() {
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->stop_at) shared->stop_at = Clock::now();
    }
    shared->changed.notify_all();
  }

  // Waits until the pictures and the sound have ended.
  void join_taking() {
    if (pictures.joinable()) pictures.join();
    if (sound_thread.joinable()) sound_thread.join();
  }

  ~Threads() {
    if (!shared) return;
    ask_to_stop();
    if (sound) sound->stop();
    if (child) child->kill();  // which also frees a writer blocked on a full pipe
    join_taking();
    if (writer.joinable()) writer.join();
    if (log.joinable()) log.join();
    // The buffers go before the source that made them.
    std::lock_guard lock(shared->mutex);
    shared->blocks.clear();
    shared->free.clear();
    shared->spare.reset();
  }
};

Active::Active(Active&&) noexcept = default;
Active::~Active() = default;

std::optional<std::string> Active::fault() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->fault;
}

namespace {

// Removes what a start that failed made in `dir`.
void clean_up_after_start(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::remove(dir / kMovieName, ignored);
}

}  // namespace

Result<Active> Active::start(const Tools& tools, const std::filesystem::path& dir, const Options& options) {
  // What can be checked without the screen comes first: on Wayland, listing the screens asks the
  // desktop to share one.
  if (const auto free = free_bytes(dir); free && *free < disk_reserve(0))
    return fail(fmt::format("The disk is full: only {} MB are free in {}, too little to record.", *free >> 20,
                            dir.parent_path().string()));
  auto ffmpeg = tools.ffmpeg();
  if (!ffmpeg) return fail(std::move(ffmpeg.error()));
  auto screens = tools.screens();
  if (!screens) {
    if (screens.error().cancelled()) return fail(std::move(screens.error()));
    return fail(std::move(screens.error()).context("Can't record the screen"));
  }
  const auto chosen = choose_display(screens->displays, screens->pointer);
  if (!chosen) return fail("No display to record");
  const DisplayFrame display = screens->displays[*chosen];

  // X11 has one pixel per point: the pictures are of the display itself, made even by leaving out
  // at most a column and a row, and the pointer is placed against exactly what was taken.
  Encoding encoding;
  encoding.area = capture_size(display, 1, std::nullopt);
  encoding.size = capture_size(display, screens->scale, options.max_width);
  if (encoding.size.width < 2 || encoding.size.height < 2 || encoding.area.width < 2 || encoding.area.height < 2)
    return fail(fmt::format("The display is too small to record ({}×{})", display.width, display.height));
  const auto sources = sound_sources(options);
  encoding.sound_tracks = sources.size();

  auto source = tools.frames(screens->grab_name, static_cast<int>(display.x), static_cast<int>(display.y), encoding.area);
  if (!source) return fail(std::move(source.error()).context("Can't record the screen"));

  Active active;
  active.dir_ = dir;
  active.frame_ = {display.x, display.y, static_cast<double>(encoding.area.width),
                   static_cast<double>(encoding.area.height)};
  active.size_ = encoding.size;
  active.fps_ = std::max<std::uint32_t>(options.fps, 1);
  active.shared_ = std::make_shared<Shared>();
  active.threads_ = std::make_unique<Threads>();
  auto& threads = *active.threads_;
  auto& shared = *active.shared_;
  threads.shared = active.shared_;
  threads.source = std::move(*source);

  // The first picture at once, before anything else is opened; the buffers for the rest follow.
  auto first = threads.source->make_buffer();
  if (!first) return fail(std::move(first.error()).context("Can't record the screen"));
  active.logger_.emplace(Logger::start(tools.pointer ? tools.pointer() : nullptr));
  auto zero = take_picture(*threads.source, **first);
  if (!zero) return fail(std::move(zero.error()).context("Can't record the screen"));
  active.zero_ = *zero;
  shared.pictures = 1;
  shared.blocks.push_back(Block{1, 0, std::move(*first), {}});
  // The first picture holds one buffer of the pool; the spare is kept for the stop.
  for (std::size_t i = 0; i < pool_frames(encoding.area); ++i) {
    auto buffer = threads.source->make_buffer();
    if (!buffer) return fail(std::move(buffer.error()).context("Can't record the screen"));
    if (i == 0) shared.spare = std::move(*buffer);
    else shared.free.push_back(std::move(*buffer));
  }
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / active.fps_));
  threads.pictures = std::thread([&threads, &shared, zero = *zero, period] {
    take_pictures(*threads.source, shared, zero, period);
  });

  const MatroskaLayout layout{encoding.area, active.fps_, sources.size()};
  const auto movie = dir / kMovieName;
  auto child = Child::start(*ffmpeg, recording_arguments(encoding, tools.video_codec(options.hevc), movie),
                            {Stdio::Pipe, Stdio::Null, Stdio::Pipe});
  if (!child) return fail(std::move(child.error()).context("Starting ffmpeg"));
  child->enlarge_pipes(1 << 20);
  threads.child.emplace(std::move(*child));
  threads.log = std::thread([fd = threads.child->error_fd(), pid = threads.child->pid(), &shared, zero = *zero] {
    read_log(fd, pid, shared, zero);
  });
  threads.writer = std::thread([&threads, &shared, layout, disk = DiskWatch(movie, *zero)]() mutable {
    write_stream(*threads.child, shared, layout, std::move(disk));
  });

  // The sound server is opened while ffmpeg starts; its sound joins the pictures already taken.
  if (!sources.empty()) {
    std::size_t failed = 0;
    auto opened = SoundSources::open(sources, failed);
    if (!opened) {
      active.threads_.reset();
      clean_up_after_start(dir);
      return fail(sound_failure(sources[failed], opened.error()));
    }
    threads.sound = std::move(*opened);
    {
      std::lock_guard lock(shared.mutex);
      shared.sound_ended = false;
    }
    threads.sound_thread = std::thread([&threads, &shared, layout, zero_us = steady_us(*zero)] {
      hand_over_sound(*threads.sound, shared, layout, zero_us);
    });
  }

  // ffmpeg has begun once it has read the first picture; one that ends before says why.
  bool reading = false;
  {
    std::unique_lock lock(shared.mutex);
    shared.changed.wait_for(lock, kPatience, [&] { return shared.first_written || shared.stream_broken; });
    reading = shared.first_written;
  }
  if (!reading) {
    active.threads_.reset();
    clean_up_after_start(dir);
    std::lock_guard lock(shared.mutex);
    const std::string why = shared.ffmpeg_status ? failure_text(shared.ffmpeg_errors, *shared.ffmpeg_status)
                                                 : fmt::format("it did not begin within {} seconds", kPatience.count());
    return fail(Error(why).context("Starting ffmpeg"));
  }
  return active;
}

Result<event::Finished> Active::finish() && {
  threads_->ask_to_stop();
  Raw samples = logger_ ? logger_->finish() : Raw{};
  samples.marks = std::move(marks_);
  logger_.reset();
  threads_->join_taking();

  // What was taken is encoded to its end, however slow the encoder, as long as it goes on; one
  // that takes nothing for a while has hung.
  auto& shared = *shared_;
  {
    std::unique_lock lock(shared.mutex);
    for (std::uint64_t written = shared.blocks_written;;) {
      if (shared.changed.wait_for(lock, kPatience, [&] { return shared.ffmpeg_status.has_value(); })) break;
      if (shared.blocks_written == written) break;
      written = shared.blocks_written;
    }
  }
  threads_.reset();  // kills a child that didn't end in time, and waits for it

  std::unique_lock lock(shared.mutex);
  const auto status = shared.ffmpeg_status;
  const auto fault = shared.fault;
  const bool out_of_room = shared.ffmpeg_out_of_room;
  const auto errors = shared.ffmpeg_errors;
  const std::uint64_t pictures = shared.pictures;
  const std::int64_t end_us = shared.end_us;
  lock.unlock();

  const auto movie = dir_ / kMovieName;
  // ffmpeg that ran out of room ends badly, but the movie's complete fragments are kept.
  if (status && *status != 0 && !out_of_room)
    return fail(fmt::format("Recording failed: {}", failure_text(errors, *status)));
  std::error_code error;
  if (!std::filesystem::is_regular_file(movie, error))
    return fail(fmt::format("The recording wasn't saved ({}).", status ? "ffmpeg wrote no file" : "it never finished"));

  const double duration = static_cast<double>(end_us) / 1e6;
  event::Finished finished;
  finished.dir = dir_;
  finished.duration = duration;
  finished.width = size_.width;
  finished.height = size_.height;
  finished.frames = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::llround(duration * fps_)), pictures);
  finished.dropped = finished.frames - pictures;
  finished.stopped_early = fault.value_or("");

  EventLog log = event_log(samples, zero_, frame_);
  log.frames = FrameCount{static_cast<std::uint32_t>(std::min<std::uint64_t>(finished.frames, UINT32_MAX)),
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(finished.dropped, UINT32_MAX))};
  if (auto written = events::write(dir_ / kEventsName, log); !written) return fail(std::move(written.error()));
  return finished;
}

}  // namespace tarnwick::capture
