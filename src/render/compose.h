#pragma once

// The frame compositor: paints the exported video's frames with Cairo.
//
// Pixel layout, end to end: every buffer is Cairo's ARGB32, that is 32 bits per pixel with
// premultiplied alpha in native byte order; on our little-endian machines the bytes of a pixel are
// B, G, R, A. ffmpeg calls this layout "bgra", so decoded frames come in and finished frames go
// out without any conversion on our side.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "render/scene.h"

typedef struct _cairo cairo_t;  // as cairo.h declares it, which only compose.cpp includes

namespace tarnwick {

// An owned ARGB32 buffer (see above), rows of exactly width · 4 bytes.
class Image {
 public:
  Image() = default;
  Image(std::uint32_t width, std::uint32_t height) : width_(width), height_(height), pixels_(std::size_t{width} * height * 4) {}

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::size_t stride() const { return std::size_t{width_} * 4; }
  std::uint8_t* data() { return pixels_.data(); }
  const std::uint8_t* data() const { return pixels_.data(); }
  std::span<std::uint8_t> bytes() { return pixels_; }
  std::span<const std::uint8_t> bytes() const { return pixels_; }

  // The bytes B, G, R, A of one pixel.
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const { return pixels_.data() + stride() * y + std::size_t{x} * 4; }
  std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) { return pixels_.data() + stride() * y + std::size_t{x} * 4; }

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

// A read-only view of ARGB32 pixels that someone else owns, such as a decoded frame.
struct ImageView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next

  ImageView() = default;
  ImageView(const std::uint8_t* pixels, std::uint32_t w, std::uint32_t h, std::size_t row_bytes)
      : data(pixels), width(w), height(h), stride(row_bytes) {}
  ImageView(const Image& image) : data(image.data()), width(image.width()), height(image.height()), stride(image.stride()) {}  // NOLINT: an image is a view of itself
};

struct Color {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;

  bool operator==(const Color&) const = default;
};

// A style colour text ("#rrggbb", "#rgb", any number of leading "#"); opaque black for anything else.
Color parse_color(std::string_view text);

// The pointer outline as SVG path text, in its 20 × 28 box, for the preview to draw the same shape.
std::string cursor_svg_path();

// One pass of a running-sum box blur of radius `radius` over a width × height grid, along rows
// when `horizontal`, else along columns; the edge values repeat beyond the ends of a line.
void box_pass(std::span<const float> source, std::span<float> destination, std::size_t width, std::size_t height,
              std::size_t radius, bool horizontal);

// A rectangle of whole pixels, from (x0, y0) up to but not including (x1, y1).
struct PixelBox {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

class Compositor {
 public:
  // Prepares what never changes for one scene at one output size: the background with the shadow
  // darkened into it, and the coverage mask of the capture's rounded rectangle.
  static Result<Compositor> create(const Scene& scene, std::uint32_t width, std::uint32_t height);

  // Paints one output frame into `canvas`, which must have the compositor's size: the background,
  // the view's part of `source` inside the rounded rectangle, and the pointer on top.
  void draw(const Frame& frame, ImageView source, Image& canvas) const;

  std::uint32_t width() const { return background_.width(); }
  std::uint32_t height() const { return background_.height(); }
  const Image& background() const { return background_; }

 private:
  Compositor() = default;

  void draw_picture(const Frame& frame, ImageView source, Image& canvas, cairo_t* cr) const;

  Image background_;
  std::vector<std::uint8_t> content_mask_;  // 8-bit coverage, `mask_stride_` bytes per row
  std::size_t mask_stride_ = 0;
  PixelBox covered_;  // every pixel that the mask covers at all
  PixelBox opaque_;   // a rectangle that the mask covers fully, the picture's inside
};

}  // namespace tarnwick
