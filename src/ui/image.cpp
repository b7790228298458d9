/*
 * Decodes PNG bytes into straight RGBA through libpng's simplified API, and resamples such images
 * with a separable Lanczos-3 filter. Resizing first multiplies colour by alpha, in doubles. It
 * then filters every row into a buffer of output width by source height, then filters that
 * buffer's columns; each pass uses the per-axis taps computed by taps(). Last, it divides the
 * colour back out. The weights of each output pixel are normalised to sum to one, so flat areas
 * keep their value.
 */
#include "ui/image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarnwick::ui {

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return fail(std::string("Can't read the PNG: ") + image.message);
  // The format is set only after the header is read, so the finish call converts whatever the file
  // holds to eight-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  // PNG_IMAGE_SIZE uses the format just set, so the buffer holds width × height × 4 bytes; the row
  // stride of 0 in the finish call means rows packed back to back.
  decoded.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
    std::string message = std::string("Can't read the PNG: ") + image.message;
    png_image_free(&image);
    return fail(std::move(message));
  }
  return decoded;
}

namespace {

// The Lanczos-3 kernel, sinc(t)·sinc(t/3) with x = πt. At t = 0 the quotient is 0/0, so its limit
// 1 is returned directly; from three pixels out the kernel is zero.
double lanczos3(double t) {
  t = std::abs(t);
  if (t < 1e-12) return 1.0;
  if (t >= 3.0) return 0.0;
  const double x = std::numbers::pi * t;
  return 3.0 * std::sin(x) * std::sin(x / 3.0) / (x * x);
}

struct Tap {
  std::uint32_t first = 0;
  std::vector<double> weights;
};

// For each output position along one axis, the source positions it draws from and their weights.
std::vector<Tap> taps(std::uint32_t from, std::uint32_t to) {
  // When shrinking, for example 4 → 2, scale is 2, so the kernel is stretched to reach six source
  // pixels on each side. When enlarging, scale is below one and the kernel keeps its width of
  // three.
  const double scale = static_cast<double>(from) / to;
  const double stretch = std::max(scale, 1.0);
  const double support = 3.0 * stretch;
  std::vector<Tap> result(to);
  for (std::uint32_t out = 0; out < to; ++out) {
    // The output pixel's centre in source coordinates. For 2 → 4, out 0 gives 0.5 × 0.5 − 0.5 =
    // −0.25, so lo = floor(−3.25) + 1 = −3 and hi = floor(2.75) = 2; after clamping, only pixels 0
    // and 1 get weight.
    const double centre = (out + 0.5) * scale - 0.5;
    const auto lo = static_cast<long>(std::floor(centre - support)) + 1;
    const auto hi = static_cast<long>(std::floor(centre + support));
    std::vector<double> weights;
    double total = 0;
    // Source positions beyond the edge repeat the edge pixel: their weight goes to it.
    std::vector<double> by_pixel(from, 0.0);
    for (long k = lo; k <= hi; ++k) {
      const double weight = lanczos3((static_cast<double>(k) - centre) / stretch);
      const auto pixel = static_cast<std::size_t>(std::clamp<long>(k, 0, static_cast<long>(from) - 1));
      by_pixel[pixel] += weight;
      total += weight;
    }
    auto first = static_cast<std::size_t>(std::clamp<long>(lo, 0, static_cast<long>(from) - 1));
    auto last = static_cast<std::size_t>(std::clamp<long>(hi, 0, static_cast<long>(from) - 1));
    result[out].first = static_cast<std::uint32_t>(first);
    // Dividing by the total makes the kept weights sum to one, which also makes up for the kernel
    // being cut off at its support.
    for (std::size_t p = first; p <= last; ++p) result[out].weights.push_back(by_pixel[p] / total);
  }
  return result;
}

std::uint8_t to_byte(double value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0)); }

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  // The output starts zeroed, so an empty source or target size yields a fully transparent image
  // of the requested size.
  RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return out;

  // Premultiplied, in floating point.
  std::vector<double> source(std::size_t{image.width} * image.height * 4);
  for (std::size_t i = 0; i < source.size(); i += 4) {
    const double alpha = image.pixels[i + 3] / 255.0;
    // Colour is scaled by alpha in 0..1 while alpha itself stays in 0..255, so a pixel (200, 0, 0,
    // 128) becomes about (100.4, 0, 0, 128).
    for (std::size_t c = 0; c < 3; ++c) source[i + c] = image.pixels[i + c] * alpha;
    source[i + 3] = image.pixels[i + 3];
  }

  // Rows first, into width × source height, then columns.
  const auto across = taps(image.width, width);
  std::vector<double> middle(std::size_t{width} * image.height * 4, 0.0);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::size_t k = 0; k < across[x].weights.size(); ++k) {
        const double weight = across[x].weights[k];
        const double* from = &source[(std::size_t{y} * image.width + across[x].first + k) * 4];
        double* to = &middle[(std::size_t{y} * width + x) * 4];
        for (std::size_t c = 0; c < 4; ++c) to[c] += weight * from[c];
      }

  const auto down = taps(image.height, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      double pixel[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < down[y].weights.size(); ++k) {
        const double weight = down[y].weights[k];
        const double* from = &middle[((std::size_t{down[y].first} + k) * width + x) * 4];
        for (std::size_t c = 0; c < 4; ++c) pixel[c] += weight * from[c];
      }
      std::uint8_t* to = &out.pixels[(std::size_t{y} * width + x) * 4];
      // Lanczos weights go negative, so the filtered alpha can leave 0..255 and is clamped before
      // it divides. Dividing by alpha/255 restores straight colour, so the 100.4 with alpha 128
      // above returns to 200. A fully transparent result gets black.
      const double alpha = std::clamp(pixel[3], 0.0, 255.0);
      to[3] = to_byte(alpha);
      for (std::size_t c = 0; c < 3; ++c) to[c] = alpha > 0 ? to_byte(pixel[c] * 255.0 / alpha) : 0;
    }
  return out;
}

}  // namespace tarnwick::ui
