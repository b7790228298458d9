#include "ui/image.h"

#include <gtest/gtest.h>

namespace tarnwick::ui {
namespace {

RgbaImage filled(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> colour) {
  RgbaImage image{width, height, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
  return image;
}

TEST(Lanczos3, AFlatImageStaysFlatAtAnySize) {
  const RgbaImage flat = filled(97, 61, {79, 70, 229, 255});
  for (auto [width, height] : {std::pair{64U, 64U}, std::pair{13U, 200U}, std::pair{97U, 61U}, std::pair{1U, 1U}}) {
    const RgbaImage out = resize_lanczos3(flat, width, height);
    ASSERT_EQ(out.pixels.size(), std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      ASSERT_EQ(out.pixels[i], 79);
      ASSERT_EQ(out.pixels[i + 1], 70);
      ASSERT_EQ(out.pixels[i + 2], 229);
      ASSERT_EQ(out.pixels[i + 3], 255);
    }
  }
}

TEST(Lanczos3, HalvingAlternatingColumnsGivesTheirMeanInside) {
  // Columns alternate 0 and 240: every output pixel away from the edges weighs them equally.
  RgbaImage stripes = filled(40, 8, {0, 0, 0, 255});
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 1; x < 40; x += 2)
      for (std::size_t c = 0; c < 3; ++c) stripes.pixels[(y * 40 + x) * 4 + c] = 240;
  const RgbaImage out = resize_lanczos3(stripes, 20, 4);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 3; x < 17; ++x) EXPECT_EQ(out.pixels[(y * 20 + x) * 4], 120) << x << "," << y;
}

TEST(Lanczos3, TransparentPixelsDoNotDarkenTheEdge) {
  // Red on the left, fully transparent black on the right: the red keeps its colour where it
  // fades out.
  RgbaImage half = filled(16, 4, {255, 0, 0, 255});
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 8; x < 16; ++x)
      for (std::size_t c = 0; c < 4; ++c) half.pixels[(y * 16 + x) * 4 + c] = 0;
  const RgbaImage out = resize_lanczos3(half, 8, 2);
  int partly_covered = 0;
  for (std::uint32_t x = 0; x < 8; ++x) {
    const std::uint8_t* p = &out.pixels[x * 4];
    if (p[3] <= 10) continue;
    EXPECT_GE(p[0], 250) << x;
    if (p[3] < 245) ++partly_covered;
  }
  EXPECT_GT(partly_covered, 0);  // the edge itself was looked at, not only solid pixels
}

TEST(DecodePng, RejectsWhatIsNotAPng) {
  const std::uint8_t junk[] = {1, 2, 3, 4};
  EXPECT_FALSE(decode_png(junk));
}

}  // namespace
}  // namespace tarnwick::ui
