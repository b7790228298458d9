#include "export/yuv.h"

#include <algorithm>
#include <string>
#include <vector>

#include "export/tools.h"

namespace tarnwick::yuv {

std::size_t frame_bytes(std::uint32_t width, std::uint32_t height) {
  const std::size_t chroma = std::size_t{(width + 1) / 2} * ((height + 1) / 2);
  return std::size_t{width} * height + 2 * chroma;
}

Format format_in_listing(std::string_view listing) {
  const auto line = stream_line(listing, "Video");
  if (!line) return {};
  // The pixel format's parenthesis: "yuv420p(tv, bt709, progressive)" or "yuvj420p(pc)".
  Format format;
  const auto pixel = line->find("yuv");
  if (pixel != std::string_view::npos && line->substr(pixel).starts_with("yuvj")) format.full_range = true;
  const auto open = line->find('(', line->find("Video:"));
  if (open != std::string_view::npos) {
    const auto close = line->find(')', open);
    const std::string_view inside = line->substr(open + 1, close == std::string_view::npos ? 0 : close - open - 1);
    if (inside.find("pc") != std::string_view::npos) format.full_range = true;
    if (inside.find("bt709") != std::string_view::npos) format.bt709 = true;
  }
  return format;
}

namespace {

// YUV to RGB in fixed point with 13 fraction bits: R = y·Y′ + rv·V′, G = y·Y′ + gu·U′ + gv·V′,
// B = y·Y′ + bu·U′, where Y′ and the chroma are taken from their offsets. The factors fit in 16
// bits, so the compiler multiplies sixteen pixels at a time with the processor's 16-bit products;
// thirteen bits keep every result within one code value of the exact one.
constexpr int kToRgbBits = 13;

struct ToRgb {
  std::int16_t y, rv, gu, gv, bu;
  std::int16_t y_offset;
};

ToRgb to_rgb_of(Format format) {
  const double kr = format.bt709 ? 0.2126 : 0.299;
  const double kb = format.bt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const double luma = format.full_range ? 1.0 : 255.0 / 219.0;
  const double chroma = format.full_range ? 1.0 : 255.0 / 224.0;
  auto fixed = [](double value) {
    return static_cast<std::int16_t>(value * (1 << kToRgbBits) + (value < 0 ? -0.5 : 0.5));
  };
  return {fixed(luma),
          fixed(chroma * 2 * (1 - kr)),
          fixed(-chroma * 2 * (1 - kb) * kb / kg),
          fixed(-chroma * 2 * (1 - kr) * kr / kg),
          fixed(chroma * 2 * (1 - kb)),
          static_cast<std::int16_t>(format.full_range ? 0 : 16)};
}

// One row: the chroma terms are spread to every pixel first, so that the main loop reads and
// writes contiguous arrays only, which the compiler turns into vector code (AVX2 where the
// processor has it).
__attribute__((target_clones("avx2", "default"))) void to_bgra_row(const std::uint8_t* y, const std::uint8_t* u,
                                                                   const std::uint8_t* v, std::uint32_t width,
                                                                   const ToRgb& k, std::int32_t* blue,
                                                                   std::int32_t* green, std::int32_t* red,
                                                                   std::uint32_t* out) {
  const std::uint32_t pairs = width / 2;
  for (std::uint32_t x = 0; x < pairs; ++x) {  // each chroma sample for its two pixels
    const auto cb = static_cast<std::int16_t>(u[x] - 128);
    const auto cr = static_cast<std::int16_t>(v[x] - 128);
    blue[2 * x] = blue[2 * x + 1] = k.bu * cb;
    green[2 * x] = green[2 * x + 1] = k.gu * cb + k.gv * cr;
    red[2 * x] = red[2 * x + 1] = k.rv * cr;
  }
  if (width % 2 != 0) {
    const auto cb = static_cast<std::int16_t>(u[pairs] - 128);
    const auto cr = static_cast<std::int16_t>(v[pairs] - 128);
    blue[width - 1] = k.bu * cb;
    green[width - 1] = k.gu * cb + k.gv * cr;
    red[width - 1] = k.rv * cr;
  }
  constexpr int half = 1 << (kToRgbBits - 1);
  for (std::uint32_t x = 0; x < width; ++x) {
    const int luma = k.y * static_cast<std::int16_t>(y[x] - k.y_offset) + half;
    const auto b = static_cast<std::uint32_t>(std::clamp((luma + blue[x]) >> kToRgbBits, 0, 255));
    const auto g = static_cast<std::uint32_t>(std::clamp((luma + green[x]) >> kToRgbBits, 0, 255));
    const auto r = static_cast<std::uint32_t>(std::clamp((luma + red[x]) >> kToRgbBits, 0, 255));
    out[x] = b | (g << 8) | (r << 16) | 0xFF000000U;  // B, G, R, A in memory on a little-endian machine
  }
}

}  // namespace

void to_bgra(const std::uint8_t* i420, std::uint32_t width, std::uint32_t height, Format format, std::uint8_t* bgra,
             std::size_t stride) {
  // Written out rather than left to libyuv, whose fixed point is a code value or two off on
  // saturated colours.
  const ToRgb k = to_rgb_of(format);
  const std::uint32_t half_w = (width + 1) / 2;
  const std::uint8_t* y_plane = i420;
  const std::uint8_t* u_plane = y_plane + std::size_t{width} * height;
  const std::uint8_t* v_plane = u_plane + std::size_t{half_w} * ((height + 1) / 2);
  std::vector<std::int32_t> terms(3 * std::size_t{width});
  for (std::uint32_t row = 0; row < height; ++row) {
    to_bgra_row(y_plane + std::size_t{row} * width, u_plane + std::size_t{row / 2} * half_w,
                v_plane + std::size_t{row / 2} * half_w, width, k, terms.data(), terms.data() + width,
                terms.data() + 2 * std::size_t{width}, reinterpret_cast<std::uint32_t*>(bgra + row * stride));
  }
}

namespace {

// BT.709 in limited range, in 16.16 fixed point, from 8-bit R, G and B:
//   Y  = 16  + 219/255 · (0.2126 R + 0.7152 G + 0.0722 B)
//   Cb = 128 + 224/255 · (B − Y′) / 1.8556,   Cr = 128 + 224/255 · (R − Y′) / 1.5748
constexpr int kYR = 11966, kYG = 40254, kYB = 4064;
constexpr int kUR = -6596, kUG = -22189, kUB = 28784;
constexpr int kVR = 28784, kVG = -26145, kVB = -2639;
constexpr int kHalf = 1 << 15;

__attribute__((target_clones("avx2", "default"))) void luma_row(const std::uint32_t* pixels, std::uint32_t width,
                                                                std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t p = pixels[x];
    const int b = static_cast<int>(p & 0xFF), g = static_cast<int>((p >> 8) & 0xFF), r = static_cast<int>((p >> 16) & 0xFF);
    out[x] = static_cast<std::uint8_t>((kYR * r + kYG * g + kYB * b + (16 << 16) + kHalf) >> 16);
  }
}

// Chroma from the sums of 2 × 2 pixels of two rows of even width.
__attribute__((target_clones("avx2", "default"))) void chroma_row(const std::uint32_t* top, const std::uint32_t* bottom,
                                                                  std::uint32_t half_width, std::uint8_t* u_out,
                                                                  std::uint8_t* v_out) {
  for (std::uint32_t x = 0; x < half_width; ++x) {
    const std::uint32_t a = top[2 * x], b2 = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
    const int b = static_cast<int>((a & 0xFF) + (b2 & 0xFF) + (c & 0xFF) + (d & 0xFF));
    const int g = static_cast<int>(((a >> 8) & 0xFF) + ((b2 >> 8) & 0xFF) + ((c >> 8) & 0xFF) + ((d >> 8) & 0xFF));
    const int r = static_cast<int>(((a >> 16) & 0xFF) + ((b2 >> 16) & 0xFF) + ((c >> 16) & 0xFF) + ((d >> 16) & 0xFF));
    // The sums are four pixels' worth: the rounding and the offset are four times as large.
    u_out[x] = static_cast<std::uint8_t>(std::clamp((kUR * r + kUG * g + kUB * b + (128 << 18) + (kHalf << 2)) >> 18, 0, 255));
    v_out[x] = static_cast<std::uint8_t>(std::clamp((kVR * r + kVG * g + kVB * b + (128 << 18) + (kHalf << 2)) >> 18, 0, 255));
  }
}

}  // namespace

void from_bgra_bt709(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                     std::uint8_t* i420) {
  const std::uint32_t half_w = (width + 1) / 2;
  const std::uint32_t half_h = (height + 1) / 2;
  std::uint8_t* y_plane = i420;
  std::uint8_t* u_plane = y_plane + std::size_t{width} * height;
  std::uint8_t* v_plane = u_plane + std::size_t{half_w} * half_h;
  auto row_of = [&](std::uint32_t row) { return reinterpret_cast<const std::uint32_t*>(bgra + row * stride); };
  for (std::uint32_t row = 0; row < height; ++row) luma_row(row_of(row), width, y_plane + std::size_t{row} * width);
  // An odd last column or row counts twice: its pixels are copied beside themselves first.
  std::vector<std::uint32_t> top(2 * std::size_t{half_w}), bottom(2 * std::size_t{half_w});
  for (std::uint32_t row = 0; row < half_h; ++row) {
    const std::uint32_t* upper = row_of(2 * row);
    const std::uint32_t* lower = 2 * row + 1 < height ? row_of(2 * row + 1) : upper;
    if (width % 2 == 0) {
      chroma_row(upper, lower, half_w, u_plane + std::size_t{row} * half_w, v_plane + std::size_t{row} * half_w);
      continue;
    }
    std::copy(upper, upper + width, top.begin());
    std::copy(lower, lower + width, bottom.begin());
    top.back() = upper[width - 1];
    bottom.back() = lower[width - 1];
    chroma_row(top.data(), bottom.data(), half_w, u_plane + std::size_t{row} * half_w, v_plane + std::size_t{row} * half_w);
  }
}

}  // namespace tarnwick::yuv
