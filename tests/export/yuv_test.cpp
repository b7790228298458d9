#include "export/yuv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace tarnwick::yuv {
namespace {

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

TEST(YuvFrames, RoundTripOfOddSizesStaysWithinACodeValueOrTwoAndInBounds) {
  // Odd sizes take the edge paths; the sanitizers check every access.
  for (const auto& [width, height] : {std::pair{7U, 5U}, std::pair{2U, 2U}, std::pair{33U, 18U}}) {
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
    to_bgra(planes.data(), width, height, Format{.bt709 = true}, back.data(), std::size_t{width} * 4);
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_LE(std::abs(back[i] - bgra[i]), 2) << width << "×" << height << " at " << i;
  }
}

}  // namespace
}  // namespace tarnwick::yuv
