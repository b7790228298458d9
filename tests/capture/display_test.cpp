/*
 * Checks two display calculations. choose_display picks which frame in a list holds the pointer,
 * and capture_size turns a frame, a scale and an optional width limit into the pixel size of a
 * capture. Each test is a table of inputs and expected results run in one loop.
 */
#include "capture/display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnwick::capture {
namespace {

// Two displays side by side, the second one smaller and lower, as a laptop and a monitor are.
const std::vector<DisplayFrame> kTwoDisplays = {{0, 0, 1512, 982}, {1512, 100, 1920, 1080}};

TEST(ChooseDisplay, TheDisplayUnderThePointerWithItsLeftAndTopEdgesInside) {
  struct Case {
    const char* what;
    std::optional<Point> pointer;
    std::optional<std::size_t> chosen;
  };
  // Frames include their left and top edges but not their right and bottom ones, so the second
  // display covers x 1512 to 3431 and y 100 to 1179. A pointer outside every frame, unknown, or
  // NaN falls back to index 0.
  const Case cases[] = {
      {"on the first", Point{700, 500}, 0},
      {"on the second", Point{2000, 600}, 1},
      {"on the second's left edge", Point{1512, 600}, 1},
      {"on the second's top edge", Point{2000, 100}, 1},
      {"on the second's right edge", Point{3432, 600}, 0},
      {"on the second's bottom edge", Point{2000, 1180}, 0},
      {"above the second, beside the first", Point{2000, 50}, 0},
      {"unknown", std::nullopt, 0},
      {"not a number", Point{std::nan(""), 600}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_display(kTwoDisplays, c.pointer), c.chosen) << c.what;
}

// With no frames the result is nullopt rather than index 0.
TEST(ChooseDisplay, NothingWithoutDisplays) { EXPECT_EQ(choose_display({}, Point{1, 1}), std::nullopt); }

TEST(CaptureSize, PixelsOfTheDisplayNarrowedAndEven) {
  struct Case {
    const char* what;
    DisplayFrame frame;
    float scale;
    std::optional<std::uint32_t> max_width;
    CaptureSize size;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The retina case is 1512 × 2 = 3024 by 982 × 2 = 1964. Narrowed to 1920, the height becomes
  // 1964 × 1920 / 3024 ≈ 1246.98, and 1246 is expected. A scale below one or NaN counts as one,
  // odd sides drop a pixel (1001 becomes 1000), and a zero side yields {0, 0}.
  const Case cases[] = {
      {"a retina display at full size", {0, 0, 1512, 982}, 2, std::nullopt, {3024, 1964}},
      {"narrowed to 1920, proportions kept", {0, 0, 1512, 982}, 2, 1920, {1920, 1246}},
      {"a wider limit changes nothing", {0, 0, 1920, 1080}, 1, 4000, {1920, 1080}},
      {"a scale below one counts as one", {0, 0, 1280, 720}, 0.5F, std::nullopt, {1280, 720}},
      {"a scale that is not a number counts as one", {0, 0, 1280, 720}, nan, std::nullopt, {1280, 720}},
      {"odd sides lose their last pixel", {0, 0, 1001, 751}, 1, std::nullopt, {1000, 750}},
      {"a zero-sized display gives nothing to grab", {0, 0, 0, 720}, 1, std::nullopt, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_size(c.frame, c.scale, c.max_width), c.size) << c.what;
}

}  // namespace
}  // namespace tarnwick::capture
