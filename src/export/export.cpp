#include "export/export.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>
#include <fmt/format.h>

#include "base/channel.h"
#include "base/child.h"
#include "base/files.h"
#include "core/project.h"
#include "export/encoders.h"
#include "export/sound.h"
#include "export/yuv.h"
#include "export/tools.h"
#include "render/compose.h"
#include "render/scene.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Frames are megabytes each; pipes of 64 KiB would wake both sides a hundred times a frame.
constexpr int kFramePipeBytes = 1 << 20;

constexpr const char* kNoFrames = "The video has no frames: the recording is empty, or everything in it is cut";

// Nearest whole number, made even, at least 2.
std::uint32_t even_size(float value) {
  const float rounded = std::round(value);
  std::uint32_t whole = rounded >= 4294967295.0F ? 4294967295U : rounded > 0 ? static_cast<std::uint32_t>(rounded) : 0;
  whole &= ~1U;
  return whole <= 2 ? 2 : whole;
}

Result<fs::path> find_ffmpeg(Progress& progress, const std::atomic<bool>& cancel) {
  if (auto found = ffmpeg()) return *found;
  progress.fetching = true;
  progress.total = 1000;
  auto fetched = ensure_ffmpeg([&](float fraction) { progress.done = static_cast<std::uint64_t>(fraction * 1000.0F); },
                               [&] { return cancel.load(); });
  progress.fetching = false;
  if (cancel) return fail(export_cancelled());
  return fetched;
}

std::vector<std::string> decoder_arguments(const fs::path& movie, std::uint32_t rate, DecodeSize size) {
  return {"-v", "error", "-nostdin", "-i", movie.string(), "-an", "-vf",
          fmt::format("fps={},scale={}:{}:flags=bicubic", rate, size.width, size.height), "-f", "rawvideo",
          "-pix_fmt", encoders::kRawPixelFormat, "-"};
}

// The sound comes from the movie as it is, or, when pauses are cut, as the samples that our
// process kept, through the encoder's second input.
std::vector<std::string> encoder_arguments(const fs::path& movie, const fs::path& output, OutputSize size,
                                           std::uint32_t rate, bool cut_sound) {
  std::vector<std::string> arguments{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", encoders::kRawPixelFormat,
                                     "-s", fmt::format("{}x{}", size.width, size.height), "-r", std::to_string(rate),
                                     "-i", "-"};
  if (cut_sound) {
    arguments.insert(arguments.end(), {"-thread_queue_size", "1024", "-f", "f32le", "-ar",
                                       std::to_string(sound::kCutRate), "-ac", std::to_string(sound::kCutChannels), "-i",
                                       "pipe:3", "-map", "0:v:0", "-map", "1:a:0"});
  } else {
    arguments.insert(arguments.end(), {"-i", movie.string(), "-map", "0:v:0", "-map", "1:a:0?"});
  }
  // The frames arrive in BT.709 limited range already; they are only tagged so.
  arguments.insert(arguments.end(), {"-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
                                     "-color_trc", "bt709", "-color_range", "tv"});
  const auto video = encoders::export_video(size.width, size.height, rate);
  arguments.insert(arguments.end(), video.begin(), video.end());
  arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", output.string()});
  return arguments;
}

struct Pipeline {
  const Scene& scene;
  const Compositor& compositor;
  const Timeline& timeline;
  OutputSize output;
  DecodeSize decoded;
  std::uint32_t rate;
};

// Moves decoded frames in from the decoder and finished frames out to the encoder on threads of
// their own, so that decoding, drawing and encoding overlap instead of waiting on each other.
// A few buffers of each kind are made once and passed around.
class FrameStreams {
 public:
  static constexpr int kBuffers = 3;

  using Source = std::vector<std::byte>;
  // A decoded frame, the end of the stream (nothing), or the read's error.
  using Decoded = Result<std::optional<Source>>;

  FrameStreams(Child& decoder, Child& encoder, DecodeSize decoded, yuv::Format format, OutputSize output,
               Progress& progress)
      : decoder_(decoder), encoder_(encoder), decoded_size_(decoded), format_(format), progress_(progress) {
    const std::size_t source_bytes = std::size_t{decoded.width} * decoded.height * 4;
    auto [free_sources_tx, free_sources_rx] = make_channel<Source>();
    auto [decoded_tx, decoded_rx] = make_channel<Decoded>();
    auto [free_canvases_tx, free_canvases_rx] = make_channel<Image>();
    auto [drawn_tx, drawn_rx] = make_channel<Image>();
    for (int i = 0; i < kBuffers; ++i) {
      free_sources_tx.send(Source(source_bytes));
      free_canvases_tx.send(Image(output.width, output.height));
    }
    free_sources_.emplace(std::move(free_sources_tx));
    decoded_.emplace(std::move(decoded_rx));
    free_canvases_.emplace(std::move(free_canvases_rx));
    drawn_.emplace(std::move(drawn_tx));
    reader_ = std::thread([this, in = std::move(free_sources_rx), out = std::move(decoded_tx)] { read(in, out); });
    writer_ = std::thread([this, in = std::move(drawn_rx), out = std::move(free_canvases_tx)] { write(in, out); });
  }
  FrameStreams(const FrameStreams&) = delete;
  FrameStreams& operator=(const FrameStreams&) = delete;
  ~FrameStreams() {
    stop_reading();
    finish_writing();
  }

  Decoded next_source() { return decoded_->recv().value_or(std::optional<Source>()); }
  void recycle(Source source) { free_sources_->send(std::move(source)); }

  // A canvas to draw into; nothing once the writer has failed.
  std::optional<Image> take_canvas() {
    if (write_failed_) return std::nullopt;
    return free_canvases_->recv();
  }
  void send(Image canvas) { drawn_->send(std::move(canvas)); }

  // Why writing failed, once it has.
  std::optional<Error> write_error() const {
    if (!write_failed_) return std::nullopt;
    return write_error_;
  }

  // Lets the writer finish what it was given, and waits for it. Returns the frames written.
  void finish_writing() {
    drawn_.reset();
    if (writer_.joinable()) writer_.join();
  }
  // Stops taking frames; the decoder must have ended or been killed, so that no read blocks.
  void stop_reading() {
    free_sources_.reset();
    decoded_.reset();
    if (reader_.joinable()) reader_.join();
  }

 private:
  // Reads each frame and converts it for the compositor, on this thread, off the drawing one.
  void read(const Receiver<Source>& free, const Sender<Decoded>& out) {
    std::vector<std::byte> planes(yuv::frame_bytes(decoded_size_.width, decoded_size_.height));
    while (auto buffer = free.recv()) {
      auto got = decoder_.read_exact(planes);
      if (!got) {
        out.send(fail(std::move(got.error())));
        return;
      }
      if (*got < planes.size()) {  // the end, perhaps in the middle of a frame
        out.send(std::optional<Source>());
        return;
      }
      yuv::to_bgra(reinterpret_cast<const std::uint8_t*>(planes.data()), decoded_size_.width, decoded_size_.height,
                   format_, reinterpret_cast<std::uint8_t*>(buffer->data()), std::size_t{decoded_size_.width} * 4);
      if (!out.send(std::optional<Source>(std::move(*buffer)))) return;
    }
  }

  // Converts each drawn frame for the encoder and writes it, on this thread, off the drawing one.
  void write(const Receiver<Image>& drawn, const Sender<Image>& free) {
    std::uint64_t written = 0;
    std::vector<std::uint8_t> planes;
    while (auto canvas = drawn.recv()) {
      if (!write_failed_) {
        planes.resize(yuv::frame_bytes(canvas->width(), canvas->height()));
        yuv::from_bgra_bt709(canvas->data(), canvas->stride(), canvas->width(), canvas->height(), planes.data());
        if (auto sent = encoder_.write(std::as_bytes(std::span(planes))); !sent) {
          write_error_ = Error(fmt::format("Writing to the encoder: {}", sent.error().text()));
          write_failed_ = true;
        } else {
          // A recording a frame longer than its project says would count past the total.
          if (++written > progress_.total) progress_.total = written;
          progress_.done = written;
        }
      }
      free.send(std::move(*canvas));
    }
  }

  Child& decoder_;
  Child& encoder_;
  DecodeSize decoded_size_;
  yuv::Format format_;
  Progress& progress_;
  std::optional<Sender<Source>> free_sources_;
  std::optional<Receiver<Decoded>> decoded_;
  std::optional<Receiver<Image>> free_canvases_;
  std::optional<Sender<Image>> drawn_;
  std::atomic<bool> write_failed_{false};
  Error write_error_{""};
  std::thread reader_;
  std::thread writer_;
};

// Moves the movie's samples from the sound decoder to the encoder's second input on a thread of
// its own, keeping only the runs that the timeline shows.
class SoundStream {
 public:
  SoundStream(Child& decoder, Child& encoder, std::vector<sound::SampleRun> runs)
      : decoder_(decoder), encoder_(encoder), cutter_(std::move(runs)) {
    thread_ = std::thread([this] { run(); });
  }
  SoundStream(const SoundStream&) = delete;
  SoundStream& operator=(const SoundStream&) = delete;
  ~SoundStream() { finish(); }

  // Waits for the end of the sound (the decoder must end, or be killed); why it failed, if it did.
  std::optional<Error> finish() {
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  void run() {
    std::vector<float> samples(16384 * sound::kCutChannels);
    std::vector<float> kept;
    while (true) {
      auto got = decoder_.read_exact(std::as_writable_bytes(std::span(samples)));
      if (!got) {
        error_ = Error(fmt::format("Reading the sound: {}", got.error().text()));
        break;
      }
      const std::size_t whole = *got / (sizeof(float) * sound::kCutChannels) * sound::kCutChannels;
      kept.clear();
      cutter_.feed(std::span(samples.data(), whole), kept);
      if (!kept.empty()) {
        if (auto sent = encoder_.write_second(std::as_bytes(std::span(kept))); !sent) {
          error_ = Error(fmt::format("Writing the sound to the encoder: {}", sent.error().text()));
          break;
        }
      }
      if (*got < samples.size() * sizeof(float)) break;  // the end
    }
    encoder_.close_second_input();
  }

  Child& decoder_;
  Child& encoder_;
  sound::SampleCutter cutter_;
  std::optional<Error> error_;
  std::thread thread_;
};

// The frame loop: takes every decoded frame, draws the shown ones and hands them to the encoder.
// The frames that the export writes: of the recording's steps at `rate`, those that the timeline
// shows. Many short cuts each leave out a step more or less than their length at the rate.
std::uint64_t shown_frames(const Timeline& timeline, double duration, std::uint32_t rate) {
  const auto steps = static_cast<std::uint64_t>(std::ceil(duration * rate));
  std::uint64_t shown = 0;
  for (std::uint64_t k = 0; k < steps; ++k) shown += timeline.shows(static_cast<double>(k) / rate) ? 1 : 0;
  return shown;
}

Result<void> pump(const Pipeline& pipeline, FrameStreams& streams, const std::atomic<bool>& cancel) {
  std::uint64_t index = 0;
  std::uint64_t drawn = 0;
  while (true) {
    if (cancel) return fail(export_cancelled());
    auto decoded = streams.next_source();
    if (!decoded) return fail(std::move(decoded.error()));
    if (!*decoded) break;
    FrameStreams::Source source = std::move(**decoded);
    const double t = static_cast<double>(index) / pipeline.rate;
    ++index;
    if (pipeline.timeline.shows(t)) {
      auto canvas = streams.take_canvas();
      if (!canvas) return fail(*streams.write_error());
      const ImageView picture(reinterpret_cast<const std::uint8_t*>(source.data()), pipeline.decoded.width,
                              pipeline.decoded.height, std::size_t{pipeline.decoded.width} * 4);
      const Frame frame = pipeline.scene.frame(pipeline.output.width, pipeline.output.height, t);
      pipeline.compositor.draw(frame, picture, *canvas);
      streams.send(std::move(*canvas));
      ++drawn;
    }
    streams.recycle(std::move(source));
  }
  streams.finish_writing();
  if (auto failed = streams.write_error()) return fail(std::move(*failed));
  if (drawn == 0) return fail(kNoFrames);
  return {};
}

}  // namespace

float Progress::fraction() const {
  const auto whole = total.load();
  if (whole == 0) return 0;
  return std::min(static_cast<float>(done.load()) / static_cast<float>(whole), 1.0F);
}

Error export_cancelled() { return Error("Export cancelled", ErrorKind::Cancelled); }

DecodeSize decode_size(float content_width, float largest_zoom, std::uint32_t recording_width,
                       std::uint32_t recording_height) {
  const float wanted = std::ceil(content_width * largest_zoom);
  const float width = std::max(std::min(wanted, static_cast<float>(recording_width)), 2.0F);
  const float height = width * static_cast<float>(recording_height) / static_cast<float>(recording_width);
  return {even_size(width), even_size(height)};
}

Result<void> run_export(const fs::path& folder, const fs::path& output, std::uint32_t size, std::uint32_t fps,
                        Progress& progress, const std::atomic<bool>& cancel) {
  auto tool = find_ffmpeg(progress, cancel);
  if (!tool) return fail(std::move(tool.error()));

  auto project = Project::load(folder / "project.json");
  if (!project) return fail(std::move(project.error()).context("Reading the project"));
  const EventLog events = events::read_or_empty(folder / "events.json");
  const std::uint32_t rate = std::max<std::uint32_t>(fps, 1);
  // ffmpeg reads any argument that starts with "-" as an option, so paths go in absolute.
  std::error_code ignored;
  const fs::path movie = fs::absolute(folder / "screen.mov", ignored);
  const fs::path target = fs::absolute(output, ignored);

  const Scene scene(*project, events);
  const OutputSize out = scene.output_size(size);
  auto compositor = Compositor::create(scene, out.width, out.height);
  if (!compositor) return fail(std::move(compositor.error()));

  float largest_zoom = 1.0F;
  for (const auto& zoom : project->zooms) largest_zoom = std::max(largest_zoom, zoom.scale);
  const DecodeSize decoded =
      decode_size(scene.frame(out.width, out.height, 0.0).content.w, largest_zoom, project->width, project->height);

  const Timeline timeline = project->timeline();
  const bool needs_cut = !(timeline.spans().size() == 1 && timeline.duration() >= project->duration);
  // One listing of the movie tells how its colours are stored and, when pauses are cut, whether
  // there is sound to cut.
  auto listing = stream_listing(*tool, movie);
  if (!listing) return fail(std::move(listing.error()).context("Starting ffmpeg"));
  const yuv::Format format = yuv::format_in_listing(*listing);
  // Sound stored as floating-point samples can hold values that are no numbers, which stop the
  // encoder: it goes through the cut here too, which makes them silence.
  const auto sound_line = stream_line(*listing, "Audio");
  const bool float_sound = sound_line && sound_line->find("pcm_f") != std::string_view::npos;
  bool cut_sound = false;
  if (needs_cut || float_sound) {
    auto audible = sound::audio_in_listing(*listing);
    if (!audible) return fail(std::move(audible.error()));
    cut_sound = *audible;
  }
  progress.total = std::max<std::uint64_t>(shown_frames(timeline, project->duration, rate), 1);
  progress.done = 0;

  auto decoder = Child::start(*tool, decoder_arguments(movie, rate, decoded), {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  if (!decoder) return fail(std::move(decoder.error()).context("Starting ffmpeg"));
  Collector decoder_errors = decoder->collect_errors();
  std::optional<Child> sound_decoder;
  Collector sound_errors;
  if (cut_sound) {
    auto started = Child::start(*tool, sound::decode_arguments(movie), {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    if (!started) {
      decoder->kill();
      return fail(std::move(started.error()).context("Starting ffmpeg"));
    }
    sound_decoder.emplace(std::move(*started));
    sound_errors = sound_decoder->collect_errors();
  }
  auto stop_decoders = [&] {
    decoder->kill();
    if (sound_decoder) sound_decoder->kill();
  };
  auto encoder = Child::start(*tool, encoder_arguments(movie, target, out, rate, cut_sound),
                              {Stdio::Pipe, Stdio::Inherit, Stdio::Pipe, cut_sound});
  // A decoder that nobody reads blocks on its full pipe and never ends: every way out before the
  // frames flow stops it first, so that waiting for its error output can't hang.
  if (!encoder) {
    stop_decoders();
    return fail(std::move(encoder.error()).context("Starting ffmpeg"));
  }
  Collector encoder_errors = encoder->collect_errors();
  if (!decoder->has_stdout() || !encoder->has_stdin()) {
    stop_decoders();
    encoder->kill();
    return fail(decoder->has_stdout() ? "encoder input" : "decoder output");
  }
  decoder->enlarge_pipes(kFramePipeBytes);
  encoder->enlarge_pipes(kFramePipeBytes);

  std::optional<SoundStream> sound_stream;
  if (sound_decoder) {
    const auto frames = static_cast<std::uint64_t>(std::ceil(project->duration * rate)) + 1;
    sound_stream.emplace(*sound_decoder, *encoder, sound::kept_samples(timeline, rate, frames));
  }
  const Pipeline pipeline{scene, *compositor, timeline, out, decoded, rate};
  FrameStreams streams(*decoder, *encoder, decoded, format, out, progress);
  Result<void> looped = pump(pipeline, streams, cancel);

  if (!looped) {
    stop_decoders();
    encoder->kill();
  }
  streams.stop_reading();
  streams.finish_writing();
  encoder->close_stdin();
  const std::optional<Error> sound_failure = sound_stream ? sound_stream->finish() : std::nullopt;
  auto decoder_status = decoder->wait();
  auto sound_status = sound_decoder ? sound_decoder->wait() : Result<int>(0);
  auto encoder_status = encoder->wait();
  const std::string decoder_text = trimmed_text(decoder_errors.join());
  const std::string sound_text = sound_decoder ? trimmed_text(sound_errors.join()) : std::string();
  const std::string encoder_text = trimmed_text(encoder_errors.join());
  if (!decoder_status) return fail(std::move(decoder_status.error()));
  if (!sound_status) return fail(std::move(sound_status.error()));
  if (!encoder_status) return fail(std::move(encoder_status.error()));

  if (!looped) {
    if (looped.error().cancelled()) return looped;
    // A recording that can't be decoded yields no frames either; its own error says more than
    // "everything is cut" would.
    if (looped.error().text() == kNoFrames && *decoder_status != 0)
      return fail(fmt::format("Reading the recording failed: {}", decoder_text));
    if (encoder_text.empty()) return looped;
    return fail(fmt::format("{}: {}", looped.error().text(), encoder_text));
  }
  if (*decoder_status != 0) return fail(fmt::format("Reading the recording failed: {}", decoder_text));
  if (*sound_status != 0) return fail(fmt::format("Reading the sound failed: {}", sound_text));
  if (*encoder_status != 0) return fail(fmt::format("Encoding failed: {}", encoder_text));
  if (sound_failure) return fail(*sound_failure);
  return {};
}

namespace {

// An export never replaces a file of the take it reads, however the output is spelled: the same
// file through a link, "..", or another name of it.
Result<void> refuse_take_files(const fs::path& folder, const fs::path& output) {
  std::error_code error;
  if (!fs::exists(output, error)) return {};
  if (fs::equivalent(folder, output, error)) return fail("The output is the take's folder itself: choose a file beside it");
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code differs;
    if (fs::equivalent(entry.path(), output, differs))
      return fail(fmt::format("The output is this take's own \"{}\": choose another file",
                              entry.path().filename().string()));
  }
  return {};
}

constexpr std::string_view kExporting = ".exporting-";

// ".NAME.exporting-PID-N.EXT" beside the output: written by this process, moved into place when
// finished, and recognisable as stale once its process is gone.
fs::path temporary_output(const fs::path& output) {
  static std::atomic<unsigned> next{0};
  return output.parent_path() / fmt::format(".{}{}{}-{}{}", output.filename().string(), kExporting, ::getpid(),
                                            next++, output.extension().string());
}

}  // namespace

Result<void> export_take(const fs::path& folder, const fs::path& output, std::uint32_t size, std::uint32_t fps,
                         Progress& progress, const std::atomic<bool>& cancel) {
  std::error_code ignored;
  const fs::path target = fs::absolute(output, ignored).lexically_normal();
  if (auto refused = refuse_take_files(folder, target); !refused) return refused;
  // What an export of the same output left when it was killed.
  remove_leftovers_of_ended_processes(target.parent_path(), "." + target.filename().string() + std::string(kExporting));

  // The export is written beside the output and takes its place only once it is complete, so
  // that a failure, a cancel or a kill never harms a file that is already there.
  const fs::path partial = temporary_output(target);
  Result<void> exported = run_export(folder, partial, size, fps, progress, cancel);
  if (exported) {
    std::error_code moved;
    fs::rename(partial, target, moved);
    if (moved) exported = fail(fmt::format("Can't put the export in place at {}: {}", target.string(), moved.message()));
  }
  if (!exported) fs::remove(partial, ignored);
  return exported;
}

}  // namespace tarnwick
