#pragma once

// The platform's choices of ffmpeg encoders and pixel layout, kept in one place.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::encoders {

// The raw frames on both pipes: planar YUV 4:2:0, what the decoder produces and the encoder
// takes, so that neither converts colours; our side converts to and from the compositor's BGRA.
inline constexpr const char* kRawPixelFormat = "yuv420p";

// Bits per second for an export: a tenth of a bit per pixel per frame, at least 2 Mbit/s.
std::uint64_t export_bit_rate(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

// The "-c:v" arguments of an export's video.
std::vector<std::string> export_video(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

// The "-c:v" arguments that re-encode a fresh recording into a smaller movie of the same look.
// On Linux this stays H.264, since the web view there plays no HEVC.
std::vector<std::string> compact_video();

// The "-c:v" arguments of a screen recording: real time first, at a quality that the compaction
// afterwards can't tell from the screen.
std::vector<std::string> capture_video(bool hevc);

}  // namespace tarnwick::encoders
