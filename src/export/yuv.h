#pragma once

// The export's frames on the pipes are planar YUV 4:2:0, the decoder's and the encoder's own
// format, so that neither ffmpeg converts colours and each frame is 1.5 bytes a pixel instead of 4.
// The compositor draws in premultiplied BGRA (opaque here), so each frame is converted once on the
// way in and once on the way out, on the threads that move the frames, off the drawing one.

#include <cstddef>
#include <cstdint>
#include <string_view>


namespace tarnwick::yuv {

// How a movie's YUV stands for colours.
struct Format {
  bool bt709 = false;       // else BT.601, which is also how an untagged movie is read
  bool full_range = false;  // else limited ("tv") range

  bool operator==(const Format&) const = default;
};

// The bytes of one I420 frame: the luma plane, then the two chroma planes of half size (rounded up).
std::size_t frame_bytes(std::uint32_t width, std::uint32_t height);

// The colour format from the video stream's line in ffmpeg's listing of a movie, for example
// "yuv420p(tv, bt709, progressive)"; BT.601 limited range when the line says nothing.
Format format_in_listing(std::string_view listing);

// An I420 frame of `format` to opaque BGRA rows of `stride` bytes. `vectors` false keeps to the
// plain code even where the processor has vector instructions; both give the same bytes.
void to_bgra(const std::uint8_t* i420, std::uint32_t width, std::uint32_t height, Format format, std::uint8_t* bgra,
             std::size_t stride, bool vectors = true);

// Opaque BGRA rows to an I420 frame in BT.709 limited range, as the export's output is tagged.
// Each chroma sample is taken from the average of its 2 × 2 pixels. `vectors` false keeps to the
// plain code even where the processor has vector instructions; both give the same bytes.
void from_bgra_bt709(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                     std::uint8_t* i420, bool vectors = true);

}  // namespace tarnwick::yuv
