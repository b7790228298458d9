/*
 * Checks the conversions between packed BGRA pixels and 4:2:0 YUV frames, and the reading of a
 * colour Format from a video stream listing. The index arithmetic below reads a frame as a
 * full-size Y plane followed by U and V planes of ceil(width/2) × ceil(height/2) samples each.
 * Each direction is checked against floating-point formulas. Passing false as the last argument
 * runs the plain code, which must give the same bytes as the default path. A round trip bounds the
 * combined error.
 */
#include "export/yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <cstdlib>
#include <vector>

namespace tarnwick::yuv {
namespace {

// Only the video stream's line decides. bt709 is set where its colour spec names bt709, and
// full_range where it says pc or the pixel format is yuvj420p. bt470bg, smpte170m, an audio line
// before the video line, and text with no stream at all each leave the default Format.
TEST(YuvFormat, ReadFromTheVideoStreamsLine) {
  struct Case {
    const char* listing;
    Format format;
  };
  const Case cases[] = {
      {"  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 640x360", {}},
      {"  Stream #0:0: Video: h264, yuv420p(tv, bt709, progressive), 1920x1080", {.bt709 = true}},
      {"  Stream #0:0: Video: h264, yuv420p(pc, bt709), 1920x1080", {.bt709 = true, .full_range = true}},
      {"  Stream #0:0: Video: mjpeg, yuvj420p(pc, bt470bg/unknown/unknown), 320x240", {.full_range = true}},
      {"  Stream #0:1: Audio: aac\n  Stream #0:0: Video: h264, yuv420p(tv, smpte170m), 640x480", {}},
      {"not a movie", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(format_in_listing(c.listing), c.format) << c.listing;
}

// A flat colour makes every 2×2 chroma block uniform, so subsampling loses nothing and only
// rounding in each direction remains. 2×2 is the smallest even size, while 7×5 and 33×18 leave
// half-filled blocks at the right or bottom edge.
TEST(YuvFrames, RoundTripOfOddSizesStaysWithinACodeValueOrTwoAndInBounds) {
  // Odd sizes take the edge paths; the sanitizers check every access.
  for (const auto& [width, height] : {std::pair{7U, 5U}, std::pair{2U, 2U}, std::pair{33U, 18U}}) {
    // Widening to std::size_t before multiplying keeps width × height × 4 out of 32-bit unsigned
    // arithmetic.
    std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {  // a flat, mid-saturated colour
      bgra[i] = 60;
      bgra[i + 1] = 140;
      bgra[i + 2] = 200;
      bgra[i + 3] = 255;
    }
    std::vector<std::uint8_t> planes(frame_bytes(width, height));
    from_bgra_bt709(bgra.data(), std::size_t{width} * 4, width, height, planes.data());
    std::vector<std::uint8_t> back(bgra.size());
    // The planes hold limited-range BT.709, so they are read back with that Format.
    to_bgra(planes.data(), width, height, Format{.bt709 = true}, back.data(), std::size_t{width} * 4);
    // The bytes are promoted to int before subtracting, so std::abs sees the signed difference;
    // alpha must also come back as 255.
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_LE(std::abs(back[i] - bgra[i]), 2) << width << "×" << height << " at " << i;
  }
}

// Every pixel of a random picture against the BT.709 limited-range formula in floating point, for
// sizes that take the vector code, its leftovers and the odd edges; the plain code must give the
// same bytes.
TEST(YuvFrames, FromBgraFollowsTheBt709FormulaAtEveryPixel) {
  // Limited-range BT.709 luma maps black to 16 and white to 16 + 219 = 235.
  auto y_of = [](double r, double g, double b) { return 16 + 219.0 / 255 * (0.2126 * r + 0.7152 * g + 0.0722 * b); };
  std::mt19937 random(7);
  for (const auto& [width, height] : {std::pair{1U, 1U}, std::pair{7U, 5U}, std::pair{64U, 2U}, std::pair{67U, 4U},
                                      std::pair{150U, 3U}}) {
    std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> planes(frame_bytes(width, height)), plain(planes.size());
    from_bgra_bt709(bgra.data(), std::size_t{width} * 4, width, height, planes.data());
    from_bgra_bt709(bgra.data(), std::size_t{width} * 4, width, height, plain.data(), false);
    EXPECT_EQ(planes, plain) << width << "×" << height;

    // c picks the byte within a pixel: 0 is blue, 1 green, 2 red.
    auto channel = [&](std::uint32_t x, std::uint32_t y, int c) {
      return static_cast<double>(bgra[(std::size_t{y} * width + x) * 4 + static_cast<std::size_t>(c)]);
    };
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const double expected = y_of(channel(x, y, 2), channel(x, y, 1), channel(x, y, 0));
        ASSERT_NEAR(planes[std::size_t{y} * width + x], expected, 1.0) << width << "×" << height << " at " << x << "," << y;
      }
    // Chroma sizes round up: for 7×5 the chroma planes are 4×3, so the last column and row of
    // blocks reach past the picture.
    const std::uint32_t half_w = (width + 1) / 2, half_h = (height + 1) / 2;
    const std::uint8_t* u = planes.data() + std::size_t{width} * height;
    const std::uint8_t* v = u + std::size_t{half_w} * half_h;
    for (std::uint32_t y = 0; y < half_h; ++y)
      for (std::uint32_t x = 0; x < half_w; ++x) {
        double r = 0, g = 0, b = 0;  // the block's mean; an odd edge repeats its last pixel
        for (std::uint32_t dy = 0; dy < 2; ++dy)
          for (std::uint32_t dx = 0; dx < 2; ++dx) {
            // For width 7, block x = 3 with dx = 1 asks for column 7, which clamps to 6.
            const std::uint32_t px = std::min(2 * x + dx, width - 1), py = std::min(2 * y + dy, height - 1);
            r += channel(px, py, 2) / 4;
            g += channel(px, py, 1) / 4;
            b += channel(px, py, 0) / 4;
          }
        // The colour differences are taken against the luma of the block's mean colour, before the
        // 16 offset and the 219/255 scale.
        const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const std::size_t at = std::size_t{y} * half_w + x;
        // The divisors are 2(1 − 0.0722) and 2(1 − 0.2126). Pure blue (b 255, r and g 0) gives
        // luma 18.41; (255 − 18.41)/1.8556 = 127.5, and 127.5 × 224/255 = 112, so U is 240.
        ASSERT_NEAR(u[at], 128 + 224.0 / 255 * (b - luma) / 1.8556, 1.0) << width << "×" << height << " at " << x << "," << y;
        ASSERT_NEAR(v[at], 128 + 224.0 / 255 * (r - luma) / 1.5748, 1.0) << width << "×" << height << " at " << x << "," << y;
      }
  }
}

// Every pixel of random planes in each of the four formats against the formula in floating point;
// the plain code must give the same bytes.
TEST(YuvFrames, ToBgraFollowsTheFormulaOfEachFormatAtEveryPixel) {
  std::mt19937 random(11);
  // Format{} is BT.601 limited range; {true, true} sets bt709 and full_range in their declared
  // order.
  for (const Format format : {Format{}, Format{.bt709 = true}, Format{.full_range = true}, Format{true, true}}) {
    // kg is what the other two weights leave: 0.587 for BT.601, 0.7152 for BT.709.
    const double kr = format.bt709 ? 0.2126 : 0.299, kb = format.bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
    // Limited range stretches Y from 16..235, and chroma from 128 ± 112, back to full scale; full
    // range uses the bytes as they are.
    const double luma_scale = format.full_range ? 1.0 : 255.0 / 219, chroma_scale = format.full_range ? 1.0 : 255.0 / 224;
    const double luma_offset = format.full_range ? 0 : 16;
    for (const auto& [width, height] : {std::pair{1U, 1U}, std::pair{7U, 3U}, std::pair{32U, 2U}, std::pair{51U, 4U}}) {
      std::vector<std::uint8_t> planes(frame_bytes(width, height));
      // Random bytes also fall outside the limited ranges, so the expected values are clamped to
      // 0..255 before comparing.
      for (auto& byte : planes) byte = static_cast<std::uint8_t>(random());
      std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4), plain(bgra.size());
      to_bgra(planes.data(), width, height, format, bgra.data(), std::size_t{width} * 4);
      to_bgra(planes.data(), width, height, format, plain.data(), std::size_t{width} * 4, false);
      EXPECT_EQ(bgra, plain) << width << "×" << height;
      const std::uint32_t half_w = (width + 1) / 2;
      const std::uint8_t* u = planes.data() + std::size_t{width} * height;
      const std::uint8_t* v = u + std::size_t{half_w} * ((height + 1) / 2);
      for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
          const double luma = luma_scale * (planes[std::size_t{y} * width + x] - luma_offset);
          // Each chroma sample serves a 2×2 block, so the pixel's coordinates are halved to find
          // it.
          const double cb = chroma_scale * (u[std::size_t{y / 2} * half_w + x / 2] - 128.0);
          const double cr = chroma_scale * (v[std::size_t{y / 2} * half_w + x / 2] - 128.0);
          // This inverts Y = kr R + kg G + kb B, with Cb = (B − Y)/(2(1 − kb)) and Cr = (R −
          // Y)/(2(1 − kr)), solved for G.
          const double expected[3] = {luma + 2 * (1 - kb) * cb, luma - 2 * (1 - kb) * kb / kg * cb - 2 * (1 - kr) * kr / kg * cr,
                                      luma + 2 * (1 - kr) * cr};  // B, G, R
          const std::uint8_t* pixel = bgra.data() + (std::size_t{y} * width + x) * 4;
          for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(pixel[c], std::clamp(expected[c], 0.0, 255.0), 1.0) << width << "×" << height << " at " << x << "," << y;
          ASSERT_EQ(pixel[3], 255);
        }
    }
  }
}

}  // namespace
}  // namespace tarnwick::yuv
