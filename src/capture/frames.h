#pragma once

// The screen's pictures, taken when asked: one back-end per platform behind `FrameSource`, so that
// the recording around it (its clock, its pool of buffers, the encoder) is the same everywhere.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "capture/display.h"

namespace tarnwick::capture {

// Room for one picture: `size().width` × `size().height` pixels of four bytes each, blue, green,
// red and one unused, rows following each other without padding (ffmpeg's "bgr0").
class FrameBuffer {
 public:
  virtual ~FrameBuffer() = default;
  virtual std::span<const std::byte> bytes() const = 0;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual CaptureSize size() const = 0;
  // A buffer that `grab` can fill. Buffers must be dropped before their source.
  virtual Result<std::unique_ptr<FrameBuffer>> make_buffer() = 0;
  // Takes the picture as it is now into `buffer`, one of this source's. Says when the screen
  // looked like that where the source knows better than the moment of the call: a desktop that
  // hands over pictures as they change tells when it took each new one.
  virtual Result<std::optional<Clock::time_point>> grab(FrameBuffer& buffer) = 0;
};

// How a desktop lays out the four bytes of a pixel in the pictures it hands over.
enum class PixelOrder { Bgrx, Rgbx };

// A picture as a desktop hands it over: `size` pixels in rows `stride` bytes apart.
struct ForeignPicture {
  std::span<const std::byte> bytes;
  CaptureSize size;
  std::size_t stride = 0;
  PixelOrder order = PixelOrder::Bgrx;
};

// Copies `picture` into `out`, a picture of `out_size` in this program's layout. A picture of
// another size (the screen's resolution changed while recording) is scaled to fit, keeping its
// proportions, on black. Nothing is read beyond `picture.bytes`: rows that it does not hold are
// left black.
void copy_picture(const ForeignPicture& picture, std::span<std::byte> out, CaptureSize out_size);

// The part of the X11 screen named `display_name` at (`x`, `y`) of `size` pixels, through shared
// memory where the server offers it. A source is used by one thread at a time.
Result<std::unique_ptr<FrameSource>> x11_frames(const std::string& display_name, int x, int y, CaptureSize size);

}  // namespace tarnwick::capture
