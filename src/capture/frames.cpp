#include <algorithm>
#include <cstring>

#include "capture/frames.h"

namespace tarnwick::capture {

namespace {

// Where the picture lands in the output: scaled to fit and centred.
struct Placement {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A picture at most a column and a row larger than the output, as odd sizes are made even, is
// cropped; any other is scaled.
bool cropped(CaptureSize picture, CaptureSize out) {
  return picture.width >= out.width && picture.width - out.width <= 1 && picture.height >= out.height &&
         picture.height - out.height <= 1;
}

Placement fit(CaptureSize picture, CaptureSize out) {
  if (cropped(picture, out)) return {0, 0, out.width, out.height};
  // The side that fills the output decides the scale; the other keeps the proportions.
  const bool width_decides = std::uint64_t{picture.width} * out.height >= std::uint64_t{picture.height} * out.width;
  Placement placed;
  if (width_decides) {
    placed.width = out.width;
    placed.height = static_cast<std::uint32_t>(std::uint64_t{picture.height} * out.width / picture.width);
  } else {
    placed.height = out.height;
    placed.width = static_cast<std::uint32_t>(std::uint64_t{picture.width} * out.height / picture.height);
  }
  placed.x = (out.width - placed.width) / 2;
  placed.y = (out.height - placed.height) / 2;
  return placed;
}

void copy_row(const std::byte* from, std::byte* to, std::uint32_t pixels, PixelOrder order) {
  if (order == PixelOrder::Bgrx) {
    std::memcpy(to, from, std::size_t{pixels} * 4);
    return;
  }
  for (std::uint32_t i = 0; i < pixels; ++i, from += 4, to += 4) {
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
    to[3] = std::byte{0};
  }
}

}  // namespace

void copy_picture(const ForeignPicture& picture, std::span<std::byte> out, CaptureSize out_size) {
  const std::size_t out_stride = std::size_t{out_size.width} * 4;
  if (out.size() < out_stride * out_size.height || picture.size.width == 0 || picture.size.height == 0) return;
  const std::size_t row_bytes = std::size_t{picture.size.width} * 4;
  const std::size_t stride = std::max(picture.stride, row_bytes);
  // Rows that the bytes hold in full.
  const std::size_t rows = picture.bytes.size() < row_bytes ? 0 : (picture.bytes.size() - row_bytes) / stride + 1;
  const auto row = [&](std::size_t y) -> const std::byte* {
    return y < rows ? picture.bytes.data() + y * stride : nullptr;
  };

  const Placement placed = fit(picture.size, out_size);
  if (placed.width != out_size.width || placed.height != out_size.height)
    std::memset(out.data(), 0, out_stride * out_size.height);
  const bool crop = cropped(picture.size, out_size);
  for (std::uint32_t y = 0; y < placed.height; ++y) {
    const std::size_t from_y = crop ? y : std::size_t{y} * picture.size.height / placed.height;
    std::byte* to = out.data() + (placed.y + y) * out_stride + std::size_t{placed.x} * 4;
    const std::byte* from = row(from_y);
    if (from == nullptr) {
      std::memset(to, 0, std::size_t{placed.width} * 4);
    } else if (crop) {
      copy_row(from, to, placed.width, picture.order);
    } else {
      for (std::uint32_t x = 0; x < placed.width; ++x) {
        const std::size_t from_x = std::size_t{x} * picture.size.width / placed.width;
        copy_row(from + from_x * 4, to + std::size_t{x} * 4, 1, picture.order);
      }
    }
  }
}

}  // namespace tarnwick::capture
