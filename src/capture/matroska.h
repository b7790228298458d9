#pragma once

// What the recording hands to ffmpeg: one Matroska stream with the screen's pictures (raw, as
// taken) and the sound's pieces (raw 16-bit samples), each stamped in microseconds of the
// recording's own clock. ffmpeg then needs to guess nothing: no probing of a live input, no time
// stamps of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "capture/display.h"

namespace tarnwick::capture {

struct MatroskaLayout {
  std::optional<CaptureSize> video;  // pictures of four bytes a pixel (blue, green, red, unused)
  std::uint32_t fps = 60;            // how long the last picture lasts: a frame at this rate
  std::size_t sound_tracks = 0;      // 16-bit stereo at 48 kHz each
};

// The track numbers: the pictures first, then the sound's tracks in order.
std::uint64_t video_track(const MatroskaLayout& layout);
std::uint64_t sound_track(const MatroskaLayout& layout, std::size_t index);

// The stream's head: the document type, the time scale and the tracks. The segment's size is
// "unknown", as a live stream's is.
std::string matroska_head(const MatroskaLayout& layout);

// What precedes `payload_bytes` of one track's block at `time_us`: a cluster of its own holding
// one key frame. The payload itself follows it on the stream, so that a picture of megabytes is
// never copied to be framed.
std::string matroska_block_head(std::uint64_t track, std::uint64_t time_us, std::size_t payload_bytes);

}  // namespace tarnwick::capture
