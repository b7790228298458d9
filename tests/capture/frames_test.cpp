/*
 * Checks copy_picture, which copies a desktop picture into a packed buffer of four bytes per
 * pixel, and capture_backend, which picks X11 or Wayland capture from environment variables.
 * picture builds source bytes with chosen row padding. placed makes each pixel's first two bytes
 * its own x and y, so a pixel copied from the wrong place shows. at reads one pixel back from the
 * output. The copy tests cover byte order, padding, odd sizes, a source of another size scaled
 * onto black, and source bytes that end early.
 */
#include "capture/frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "capture/wayland.h"
#include "support/env.h"

namespace tarnwick::capture {
namespace {

using Pixel = std::array<std::uint8_t, 4>;  // as the bytes lie in memory

// A picture whose every pixel is `pixel(x, y)`, with `padding` bytes after each row.
std::vector<std::byte> picture(CaptureSize size, std::size_t padding, Pixel (*pixel)(std::uint32_t, std::uint32_t)) {
  // Each row is width × 4 pixel bytes followed by `padding` bytes of 0xEE, so the stride a test
  // passes is width × 4 + padding.
  std::vector<std::byte> bytes;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    for (std::uint32_t x = 0; x < size.width; ++x)
      for (std::uint8_t b : pixel(x, y)) bytes.push_back(std::byte{b});
    bytes.insert(bytes.end(), padding, std::byte{0xEE});
  }
  return bytes;
}

Pixel at(const std::vector<std::byte>& out, CaptureSize size, std::uint32_t x, std::uint32_t y) {
  // Output rows are exactly width × 4 bytes: pixel (3, 2) of a 6-wide picture starts at byte (2 ×
  // 6 + 3) × 4 = 60.
  const std::size_t i = (std::size_t{y} * size.width + x) * 4;
  return {std::to_integer<std::uint8_t>(out[i]), std::to_integer<std::uint8_t>(out[i + 1]),
          std::to_integer<std::uint8_t>(out[i + 2]), std::to_integer<std::uint8_t>(out[i + 3])};
}

// Each pixel names its place, so that a pixel taken from the wrong place shows.
Pixel placed(std::uint32_t x, std::uint32_t y) {
  // Bytes are x, y, 200, 255. Coordinates wrap above 255, which the small sizes here never reach.
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 200, 255};
}

TEST(CopyPicture, ByteOrdersAndRowPaddingOfTheDesktopBecomeOurs) {
  const CaptureSize size{6, 4};
  struct Case {
    const char* what;
    PixelOrder order;
    std::size_t padding;
    Pixel expected_at_3_2;
    Pixel expected_at_5_3;  // the last pixel
  };
  // With Bgrx the bytes arrive unchanged. With Rgbx, bytes 0 and 2 swap and byte 3 becomes 0, so
  // {3, 2, 200, 255} is expected as {200, 2, 3, 0}.
  const Case cases[] = {
      {"blue first, rows packed", PixelOrder::Bgrx, 0, {3, 2, 200, 255}, {5, 3, 200, 255}},
      {"blue first, rows padded", PixelOrder::Bgrx, 8, {3, 2, 200, 255}, {5, 3, 200, 255}},
      // Red first: red and blue trade places and the unused byte is cleared.
      {"red first, rows padded", PixelOrder::Rgbx, 12, {200, 2, 3, 0}, {200, 3, 5, 0}},
  };
  for (const auto& c : cases) {
    const auto bytes = picture(size, c.padding, placed);
    std::vector<std::byte> out(std::size_t{size.width} * size.height * 4);
    // The stride is 6 × 4 + padding: for example, 36 bytes per row when the padding is 12.
    copy_picture({bytes, size, size.width * 4 + c.padding, c.order}, out, size);
    EXPECT_EQ(at(out, size, 3, 2), c.expected_at_3_2) << c.what;
    EXPECT_EQ(at(out, size, 5, 3), c.expected_at_5_3) << c.what;
  }
}

TEST(CopyPicture, AnOddPictureLosesItsLastColumnAndRow) {
  const CaptureSize odd{7, 5};
  const CaptureSize even{6, 4};
  const auto bytes = picture(odd, 0, placed);
  std::vector<std::byte> out(std::size_t{even.width} * even.height * 4);
  // A 7×5 source goes into a 6×4 output. Pixel (5, 3) is expected unchanged, so the extra column
  // and row are cut off, not scaled away.
  copy_picture({bytes, odd, odd.width * 4, PixelOrder::Bgrx}, out, even);
  // (0, 0) still holds x = 0, so the crop does not shift the picture sideways.
  EXPECT_EQ(at(out, even, 0, 0)[0], 0);
  EXPECT_EQ(at(out, even, 5, 3), (Pixel{5, 3, 200, 255}));
}

TEST(CopyPicture, AScreenThatChangedSizeIsScaledToFitOnBlack) {
  const CaptureSize movie{8, 4};
  // Half as wide and as tall: fills the movie's height, centred with black on both sides.
  const CaptureSize smaller{2, 2};
  const auto bytes = picture(smaller, 0, [](std::uint32_t, std::uint32_t) { return Pixel{9, 9, 9, 9}; });
  std::vector<std::byte> out(std::size_t{movie.width} * movie.height * 4, std::byte{0x55});
  // The 2×2 source is doubled to 4×4 to fill the height, leaving (8 − 4) / 2 = 2 black columns on
  // each side: columns 0–1 and 6–7. The output starts as 0x55, so the black must be written by
  // copy_picture.
  copy_picture({bytes, smaller, smaller.width * 4, PixelOrder::Bgrx}, out, movie);
  EXPECT_EQ(at(out, movie, 0, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(at(out, movie, 1, 3), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(at(out, movie, 2, 0), (Pixel{9, 9, 9, 9}));
  EXPECT_EQ(at(out, movie, 5, 3), (Pixel{9, 9, 9, 9}));
  EXPECT_EQ(at(out, movie, 6, 2), (Pixel{0, 0, 0, 0}));
}

TEST(CopyPicture, BytesThatEndEarlyLeaveTheRestBlackAndAreNotReadPast) {
  const CaptureSize size{4, 4};
  auto bytes = picture(size, 0, placed);
  // 64 bytes halved plus 3 gives 35 bytes. With 16-byte rows that is two full rows and 3 bytes of
  // the third, less than one pixel.
  bytes.resize(bytes.size() / 2 + 3);  // two whole rows and a part of the third
  std::vector<std::byte> out(std::size_t{size.width} * size.height * 4, std::byte{0x55});
  copy_picture({bytes, size, size.width * 4, PixelOrder::Bgrx}, out, size);
  EXPECT_EQ(at(out, size, 2, 1), (Pixel{2, 1, 200, 255}));
  // The incomplete first pixel of row 2 is expected black, not half-copied.
  EXPECT_EQ(at(out, size, 0, 2), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(at(out, size, 3, 3), (Pixel{0, 0, 0, 0}));
}

TEST(CaptureBackend, TheSessionDecidesUnlessTheUserChooses) {
  struct Case {
    const char* what;
    std::optional<std::string> chosen, session_type, wayland_display;
    std::optional<CaptureBackend> backend;  // nothing: refused
  };
  // An explicit TARNWICK_CAPTURE wins over the session. Without one, a Wayland session type or a
  // set WAYLAND_DISPLAY selects Wayland, and nothing at all defaults to X11. An unknown choice is
  // refused with its value named.
  const Case cases[] = {
      {"an X11 session", std::nullopt, "x11", std::nullopt, CaptureBackend::X11},
      {"a Wayland session", std::nullopt, "wayland", "wayland-0", CaptureBackend::Wayland},
      {"a Wayland display without a session type", std::nullopt, std::nullopt, "wayland-0", CaptureBackend::Wayland},
      {"nothing said", std::nullopt, std::nullopt, std::nullopt, CaptureBackend::X11},
      {"X11 chosen on Wayland", "x11", "wayland", "wayland-0", CaptureBackend::X11},
      {"Wayland chosen on X11", "wayland", "x11", std::nullopt, CaptureBackend::Wayland},
      {"a choice that isn't one", "mir", "wayland", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // All three variables are set for every case, with nullopt standing for unset, so no case
    // depends on the machine's own session.
    testing::ScopedEnv chosen("TARNWICK_CAPTURE", c.chosen);
    testing::ScopedEnv type("XDG_SESSION_TYPE", c.session_type);
    testing::ScopedEnv display("WAYLAND_DISPLAY", c.wayland_display);
    const auto backend = capture_backend();
    if (c.backend) {
      ASSERT_TRUE(backend) << c.what << ": " << backend.error().text();
      EXPECT_EQ(*backend, *c.backend) << c.what;
    } else {
      ASSERT_FALSE(backend) << c.what;
      EXPECT_EQ(backend.error().text(), "TARNWICK_CAPTURE is \"mir\"; it may be \"x11\" or \"wayland\"");
    }
  }
}

}  // namespace
}  // namespace tarnwick::capture
