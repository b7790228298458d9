/*
 * Reads sound from one or more PulseAudio record sources and hands it on as time-stamped pieces.
 * `open` connects a context on a threaded main loop, then opens one record stream per source, in
 * order. The loop's thread runs the read callback, which copies each chunk, stamps it with that
 * stream's `SoundClock` and queues it under the mutex. `take` waits for and drains that queue.
 * `stop`, or any stream leaving a good state, sets `ended`; from then on new pieces are dropped
 * and `take` no longer waits.
 */
#include "capture/sound.h"

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick::capture {

namespace {

constexpr std::int64_t kClockWindowUs = 2'000'000;
constexpr std::int64_t kPieceUs = 10'000;  // the server is asked for pieces of 10 ms
constexpr auto kOpenPatience = std::chrono::seconds(5);

std::int64_t microseconds_of(std::int64_t frames) { return frames * 1'000'000 / kSoundRate; }

std::int64_t steady_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Each piece gives an upper bound on when the stream's frame zero was taken: its arrival minus the
// length of everything up to its end. The window keeps the lowest bound of the last 2 s, since the
// least delayed arrival estimates best. For example, 10 ms arriving first at 1,000,000 gives
// origin 990,000 and stamp 990,000. The next 10 ms arriving late at 1,030,000 gives 1,010,000,
// which is higher, so the stamp is 990,000 + 10,000 = 1,000,000.
std::int64_t SoundClock::stamp(std::int64_t arrived_us, std::int64_t frames) {
  const Bound bound{arrived_us, arrived_us - microseconds_of(frames_before_ + frames)};
  while (!window_.empty() && window_.back().origin_us >= bound.origin_us) window_.pop_back();
  window_.push_back(bound);
  while (window_.front().arrived_us < arrived_us - kClockWindowUs) window_.pop_front();
  const std::int64_t stamp = window_.front().origin_us + microseconds_of(frames_before_);
  frames_before_ += frames;
  return stamp;
}

struct SoundSources::Server {
  struct Stream {
    Server* server = nullptr;
    std::size_t track = 0;
    pa_stream* stream = nullptr;
    SoundClock clock;  // used on the server's thread only
  };

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  // A deque's `emplace_back` leaves earlier elements where they are, so the `&opened` pointers
  // given to the read callbacks stay valid.
  std::deque<Stream> streams;  // at addresses that stay, for the callbacks

  mutable std::mutex mutex;
  std::condition_variable arrived;
  std::deque<SoundPiece> pieces;
  bool ended = false;

  ~Server() {
    // The loop is stopped first, so no callback runs while the streams and context below are
    // released.
    if (loop != nullptr) pa_threaded_mainloop_stop(loop);
    for (auto& stream : streams) {
      pa_stream_disconnect(stream.stream);
      pa_stream_unref(stream.stream);
    }
    if (context != nullptr) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop != nullptr) pa_threaded_mainloop_free(loop);
  }

  // On the server's thread, whenever a stream has sound to read.
  void read(Stream& from) {
    const void* data = nullptr;
    std::size_t length = 0;
    // Peeking continues until the stream has nothing left, so one callback can queue several
    // pieces.
    while (pa_stream_peek(from.stream, &data, &length) == 0 && length > 0) {
      const auto frames = static_cast<std::int64_t>(length / kSoundFrameBytes);
      // A hole is sound that the server lost; it is kept as silence so that the rest stays in time.
      std::string samples = data != nullptr ? std::string(static_cast<const char*>(data), length) : std::string(length, '\0');
      pa_stream_drop(from.stream);
      const std::int64_t taken_us = from.clock.stamp(steady_now_us(), frames);
      {
        std::lock_guard lock(mutex);
        // Once ended, the chunk already taken is discarded and the rest is left unread.
        if (ended) return;
        pieces.push_back({from.track, taken_us, std::move(samples)});
      }
      arrived.notify_one();
    }
  }

  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    arrived.notify_all();
  }
};

namespace {

void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

void on_context_state(pa_context*, void* server) {
  signal_loop(static_cast<SoundSources::Server*>(server)->loop);
}

void on_stream_state(pa_stream* stream, void* server_data) {
  auto* server = static_cast<SoundSources::Server*>(server_data);
  // A single failing stream ends the whole set of sources, which wakes `take`.
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) server->end();
  signal_loop(server->loop);
}

void on_readable(pa_stream*, std::size_t, void* stream) {
  auto* from = static_cast<SoundSources::Server::Stream*>(stream);
  from->server->read(*from);
}

// Waits, with the loop locked, until `settled` says yes or no; nothing when the patience ran out.
template <class Settled>
std::optional<bool> wait_until(pa_threaded_mainloop* loop, Settled&& settled) {
  const auto deadline = std::chrono::steady_clock::now() + kOpenPatience;
  for (;;) {
    if (auto answer = settled()) return answer;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // The lock is released while sleeping so the loop thread can run callbacks and change the
    // states that `settled` reads; it is polled every 5 ms for up to 5 s.
    pa_threaded_mainloop_unlock(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(loop);
  }
}

std::string context_error(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

Result<void> connect(SoundSources::Server& server) {
  server.loop = pa_threaded_mainloop_new();
  if (server.loop == nullptr) return fail("can't start the sound server's connection");
  server.context = pa_context_new(pa_threaded_mainloop_get_api(server.loop), "Tarnwick");
  if (server.context == nullptr) return fail("can't start the sound server's connection");
  pa_context_set_state_callback(server.context, on_context_state, &server);
  // No server is started for us: a recording must not leave one behind.
  if (pa_context_connect(server.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(context_error(server.context));
  if (pa_threaded_mainloop_start(server.loop) < 0) return fail("can't start the sound server's connection");

  pa_threaded_mainloop_lock(server.loop);
  const auto connected = wait_until(server.loop, [&]() -> std::optional<bool> {
    const auto state = pa_context_get_state(server.context);
    if (state == PA_CONTEXT_READY) return true;
    if (!PA_CONTEXT_IS_GOOD(state)) return false;
    return std::nullopt;
  });
  // The reason is read while the loop is still locked. After a timeout there is no context error
  // to report, so "no answer" is used.
  const std::string reason = !connected ? "no answer" : context_error(server.context);
  pa_threaded_mainloop_unlock(server.loop);
  // This covers both a refusal (false) and a timeout (nullopt).
  if (connected != true) return fail(reason);
  return {};
}

// Asks for the record stream of `source` and waits until it runs.
Result<void> open_stream(SoundSources::Server& server, const std::string& source) {
  const pa_sample_spec format{PA_SAMPLE_S16LE, kSoundRate, kSoundChannels};
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  // Only the fragment size is set; the −1 fields leave the server's defaults. The multiplication
  // comes before the division so the frame count does not truncate to zero. For example, a rate of
  // 48,000 gives 480 frames.
  attributes.fragsize = static_cast<std::uint32_t>(kPieceUs * kSoundRate / 1'000'000 * kSoundFrameBytes);

  pa_threaded_mainloop_lock(server.loop);
  pa_stream* stream = pa_stream_new(server.context, "Recording", &format, nullptr);
  if (stream == nullptr) {
    const std::string reason = context_error(server.context);
    pa_threaded_mainloop_unlock(server.loop);
    return fail(reason);
  }
  // The stream is stored before it is connected, so the destructor releases it even when it fails.
  // `track` is its index, which matches the source's index because streams are opened in order.
  auto& opened = server.streams.emplace_back(SoundSources::Server::Stream{&server, server.streams.size(), stream, {}});
  pa_stream_set_state_callback(stream, on_stream_state, &server);
  pa_stream_set_read_callback(stream, on_readable, &opened);
  // The server's default input is asked for by naming none.
  const char* device = source == "default" ? nullptr : source.c_str();
  // False rather than empty, so a refused connect reports the context's error and not "no answer".
  std::optional<bool> running = false;
  if (pa_stream_connect_record(stream, device, &attributes, PA_STREAM_ADJUST_LATENCY) == 0) {
    running = wait_until(server.loop, [&]() -> std::optional<bool> {
      const auto state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) return true;
      if (!PA_STREAM_IS_GOOD(state)) return false;
      return std::nullopt;
    });
  }
  const std::string reason = !running ? "no answer" : context_error(server.context);
  pa_threaded_mainloop_unlock(server.loop);
  if (running != true) return fail(reason);
  return {};
}

}  // namespace

Result<std::unique_ptr<SoundSources>> SoundSources::open(const std::vector<std::string>& sources,
                                                        std::size_t& failed) {
  // On failure, `failed` is the index of the source that could not be opened, or 0 when the
  // connection itself failed. `server` is destroyed on every failing return.
  failed = 0;
  auto server = std::make_unique<Server>();
  if (auto connected = connect(*server); !connected) return fail(std::move(connected.error()));
  for (std::size_t track = 0; track < sources.size(); ++track) {
    failed = track;
    if (auto opened = open_stream(*server, sources[track]); !opened) return fail(std::move(opened.error()));
  }
  auto sound = std::unique_ptr<SoundSources>(new SoundSources());
  sound->server_ = std::move(server);
  return sound;
}

SoundSources::~SoundSources() = default;

std::vector<SoundPiece> SoundSources::take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(server_->mutex);
  // This returns after the timeout, when pieces are queued, or when the sources ended. All queued
  // pieces of every track are moved out in arrival order; the result may be empty.
  server_->arrived.wait_for(lock, timeout, [&] { return !server_->pieces.empty() || server_->ended; });
  std::vector<SoundPiece> taken(std::make_move_iterator(server_->pieces.begin()),
                                std::make_move_iterator(server_->pieces.end()));
  server_->pieces.clear();
  return taken;
}

// Pieces read after this are discarded; the streams themselves are released only when the object
// is destroyed.
void SoundSources::stop() { server_->end(); }

bool SoundSources::ended() const {
  std::lock_guard lock(server_->mutex);
  return server_->ended;
}

}  // namespace tarnwick::capture
