#pragma once

// The recording's sound, read from the sound server (PulseAudio, or PipeWire's PulseAudio service)
// in this process, each piece stamped with the time of its first sample on the steady clock that
// also stamps the pictures and the pointer, and handed to ffmpeg in the recording's stream.
//
// ffmpeg's own sound server input stamps each piece with "now minus the latency the server
// reports". Those reports are far off for the first second or so, and on PipeWire all along (they
// swing by a quarter of a second and more), so its stamps wander; the resampler that follows them
// then fills the sound's first second with gaps. Here the stamps come from when the pieces arrive
// and how many samples came before them, which holds from the first piece on both servers.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarnwick::capture {

// 16-bit stereo at 48 kHz, which ffmpeg's AAC encoder takes as it is.
inline constexpr int kSoundRate = 48000;
inline constexpr int kSoundChannels = 2;
inline constexpr int kSoundFrameBytes = 2 * kSoundChannels;

// When each piece of a stream's sound began, from when the pieces arrived. A piece can't arrive
// before its last sample was taken, and arrives later by however long the server and this program
// were held up. So the earliest arrival against the number of samples before it is the closest
// bound on when the stream's first sample was taken; a window of a few seconds follows the sound
// card's clock as it drifts from the system's, and catches up with samples that the server lost.
class SoundClock {
 public:
  // The stamp of the first sample of a piece of `frames` samples that arrived at `arrived_us`
  // (microseconds of the steady clock); pieces are given in the order they arrived.
  std::int64_t stamp(std::int64_t arrived_us, std::int64_t frames);

 private:
  struct Bound {
    std::int64_t arrived_us;
    std::int64_t origin_us;  // when the stream's first sample was taken, if this piece came at once
  };
  std::int64_t frames_before_ = 0;
  std::deque<Bound> window_;  // increasing in both fields; the front is the earliest origin
};

struct SoundPiece {
  std::size_t track = 0;      // which source, in the order they were opened
  std::int64_t taken_us = 0;  // the first sample's time, in microseconds of `std::chrono::steady_clock`
  std::string samples;        // interleaved 16-bit little-endian
};

class SoundSources {
 public:
  // Opens one record stream per source name ("default" for the default input, "@DEFAULT_MONITOR@"
  // for what the default output plays). On failure, `failed` is the source that the error (the
  // server's reason) concerns.
  static Result<std::unique_ptr<SoundSources>> open(const std::vector<std::string>& sources, std::size_t& failed);

  SoundSources(const SoundSources&) = delete;
  SoundSources& operator=(const SoundSources&) = delete;
  ~SoundSources();

  // The pieces read since the last call, waiting up to `timeout` for the first. Empty once the
  // sound has ended and everything read was taken.
  std::vector<SoundPiece> take(std::chrono::milliseconds timeout);
  // Stops reading; pieces read before stay to be taken.
  void stop();
  // Stopped, or a stream broke off (the server went away).
  bool ended() const;

  struct Server;  // the connection to the sound server, shared with its callbacks

 private:
  SoundSources() = default;

  std::unique_ptr<Server> server_;
};

}  // namespace tarnwick::capture
