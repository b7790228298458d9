#pragma once

// Straight (not premultiplied) RGBA images: PNG decoding and Lanczos-3 resizing, for the window
// icon.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace tarnwick::ui {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // R, G, B, A, row after row
};

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

// Resamples with a Lanczos-3 filter, widened by the scale factor when shrinking so that every
// source pixel counts. Colours are filtered premultiplied by alpha, so transparent pixels do not
// darken the edges of what is drawn.
RgbaImage resize_lanczos3(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace tarnwick::ui
