/*
 * Checks the Compositor, which paints a Scene's Frame onto a BGRA canvas, together with the
 * helpers it relies on: parse_color, the pointer outline path and box_pass. Compositor::create
 * validates the frame and content sizes and returns either a compositor or an error whose text
 * names the problem. background() exposes the prepared fill, with its shadow or gradient, for
 * comparison. Each draw puts the source through the frame's view into the content rectangle, clips
 * the rounded corners and adds the pointer on top. The helpers build solid images, read pixels as
 * Bgra, and make a 1920 × 1080 project with a chosen background and shadow.
 */
#include "render/compose.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

using ::testing::ElementsAreArray;

// Pixel bytes are B, G, R, A.
struct Bgra {
  // The fields are ints, so failure messages print numbers rather than characters and comparisons
  // see the widened bytes.
  int b, g, r, a;
  bool operator==(const Bgra&) const = default;
};

Bgra at(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixel(x, y);
  return Bgra{p[0], p[1], p[2], p[3]};
}

// Lets gtest print a Bgra when an equality fails.
std::ostream& operator<<(std::ostream& out, const Bgra& p) {
  return out << "(b " << p.b << ", g " << p.g << ", r " << p.r << ", a " << p.a << ")";
}

Image filled(std::uint32_t width, std::uint32_t height, Bgra color) {
  Image image(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(color.b);
      p[1] = static_cast<std::uint8_t>(color.g);
      p[2] = static_cast<std::uint8_t>(color.r);
      p[3] = static_cast<std::uint8_t>(color.a);
    }
  return image;
}

// A 1920 × 1080 recording framed at 200 × 120 on a solid background.
Project small_project(bool shadow, const std::string& background = "#336699") {
  // The last argument is the recording's duration in seconds, five here.
  Project project = Project::create(1920, 1080, EventLog{}, 5.0);
  project.style.background.fill = Background::Color{background};
  project.style.shadow = shadow;
  return project;
}

// kFill is "#336699" in byte order: blue 0x99, green 0x66, red 0x33.
constexpr Bgra kFill{0x99, 0x66, 0x33, 255};
constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kGreen{0, 255, 0, 255};
constexpr Bgra kWhite{255, 255, 255, 255};

// The test is half-open and grows the rectangle by margin on every side; a negative margin shrinks
// it. Callers pass 1.0 to skip the anti-aliased border, or −3.0 to stay clear of it.
bool inside(const Rect& r, double x, double y, double margin) {
  return x >= r.x - margin && x < r.x + r.w + margin && y >= r.y - margin && y < r.y + r.h + margin;
}

// Three or six hex digits are read, in either case, with any leading '#' (even two) dropped.
// Channels become 0..1 floats, so 0x4f gives 79/255. A wrong length, a non-hex character, an empty
// text, or six non-ASCII bytes each yield opaque black.
TEST(ParseColor, ReadsHexTextsAndFallsBackToBlack) {
  const Color black{0, 0, 0, 1};
  const Color white{1, 1, 1, 1};
  const std::pair<const char*, Color> cases[] = {
      {"#4f46e5", {79 / 255.0F, 70 / 255.0F, 229 / 255.0F, 1}},
      {"#fff", white}, {"fff", white}, {"##fff", white}, {"#FFFFFF", white},
      {"#12345", black}, {"#ggg", black}, {"", black}, {"#", black}, {"#\xc3\xa9\xc3\xa9\xc3\xa9", black},
  };
  for (const auto& [text, color] : cases) EXPECT_EQ(parse_color(text), color) << text;
}

TEST(CursorSvgPath, IsTheOutlinePointByPoint) {
  // The exact text is compared, so any change to the outline's points shows here.
  EXPECT_EQ(cursor_svg_path(), "M1 1 L1 22 L6.5 16.8 L10.2 25.6 L13.6 24.1 L9.9 15.4 L17 15.4 Z");
}

// Each output is the mean of 2·radius + 1 taps, with positions past either end taking the end
// value. For {1, 2} with radius 1, the first output averages 1, 1, 2 to 4/3. For {0, 6, 0} with
// radius 4, every window holds the 6 once among nine taps.
TEST(BoxPass, AveragesAlongALineRepeatingTheEdges) {
  struct Case {
    std::vector<float> line;
    std::size_t radius;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {{0, 0, 3, 0, 0}, 1, {0, 1, 1, 1, 0}},
      {{3}, 1, {3}},
      {{3}, 5, {3}},
      {{1, 2}, 1, {4.0F / 3, 5.0F / 3}},
      {{0, 6, 0}, 4, {6.0F / 9, 6.0F / 9, 6.0F / 9}},  // nine taps, mostly the repeated edges
  };
  for (const auto& c : cases) {
    std::vector<float> out(c.line.size());
    // width = n with height 1 and true runs along a row; width 1 with height n and false runs down
    // the one column.
    box_pass(c.line, out, c.line.size(), 1, c.radius, true);
    EXPECT_THAT(out, ElementsAreArray(c.expected));
    box_pass(c.line, out, 1, c.line.size(), c.radius, false);  // the same values as a column
    EXPECT_THAT(out, ElementsAreArray(c.expected));
  }
}

// The values (31x + 17y) mod 11 vary in both directions. A column pass over 7×5 must equal,
// element for element, a row pass over the 5×7 transpose with the same radius.
TEST(BoxPass, AColumnPassIsTheRowPassOfTheTransposedGrid) {
  const std::size_t width = 7, height = 5;
  std::vector<float> grid(width * height), transposed(width * height);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      grid[y * width + x] = static_cast<float>((x * 31 + y * 17) % 11);
      transposed[x * height + y] = grid[y * width + x];
    }
  std::vector<float> by_columns(grid.size()), by_rows(grid.size());
  box_pass(grid, by_columns, width, height, 2, false);
  box_pass(transposed, by_rows, height, width, 2, true);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) EXPECT_EQ(by_columns[y * width + x], by_rows[x * height + y]);
}

// A 64×36 source is scaled up into the content. Every pixel centre more than a pixel outside it
// must be the exact fill, so nothing bleeds outwards.
TEST(Compositor, WithoutAShadowTheBackgroundOutsideTheContentIsExactlyTheFill) {
  Scene scene(small_project(false), EventLog{});
  auto compositor = Compositor::create(scene, 200, 120);
  ASSERT_TRUE(compositor) << compositor.error().text();
  Frame frame = scene.frame(200, 120, 0.0);
  Image canvas(200, 120);
  compositor->draw(frame, filled(64, 36, kRed), canvas);
  for (std::uint32_t y = 0; y < 120; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) {
      if (inside(frame.content, x + 0.5, y + 0.5, 1.0)) continue;
      ASSERT_EQ(at(canvas, x, y), kFill) << x << "," << y;
    }
  // Well inside the content, the source.
  EXPECT_EQ(at(canvas, 100, 60), kRed);
}

// On a 200 grey background, the shadow must darken the row just below the content more than the
// row just above it, and lighten steadily further down. It must never darken any pixel by more
// than 45 percent and must leave the corner untouched.
TEST(Compositor, TheShadowIsDarkestJustBelowTheContent) {
  Scene scene(small_project(true, "#c8c8c8"), EventLog{});
  auto compositor = Compositor::create(scene, 200, 120);
  ASSERT_TRUE(compositor) << compositor.error().text();
  const Frame frame = scene.frame(200, 120, 0.0);
  // The background is checked on its own; no frame is drawn.
  const Image& background = compositor->background();
  // below is the first whole row under the content; above is the last whole row over it.
  const auto below = static_cast<std::uint32_t>(std::ceil(frame.content.y + frame.content.h));
  const auto above = static_cast<std::uint32_t>(std::floor(frame.content.y)) - 1;
  const std::uint32_t mid_x = 100;

  const int just_below = at(background, mid_x, below).g;
  EXPECT_LT(just_below, at(background, mid_x, above).g);  // the shadow falls downwards
  int previous = just_below;
  for (std::uint32_t y = below + 1; y < 120; ++y) {  // lighter further down
    const int value = at(background, mid_x, y).g;
    EXPECT_GE(value, previous) << "row " << y;
    previous = value;
  }
  for (std::uint32_t y = 0; y < 120; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) {
      const Bgra p = at(background, x, y);
      ASSERT_GE(p.g, static_cast<int>(0.55 * 200)) << x << "," << y;
      ASSERT_EQ(p.a, 255);
      // Equal channels mean the shadow only darkens, adding no tint.
      ASSERT_TRUE(p.b == p.g && p.g == p.r);  // darkened evenly, no tint
    }
  EXPECT_LT(just_below, 200);
  EXPECT_EQ(at(background, 0, 0).g, 200);  // far from the content nothing is darkened
}

// Top row black and bottom row white; halfway down, row 60 of 120 must be near 128, within
// rounding.
TEST(Compositor, AGradientRunsFromTheTopColourToTheBottomColour) {
  Project project = small_project(false);
  project.style.background.fill = Background::Gradient{"#000000", "#ffffff"};
  Scene scene(project, EventLog{});
  auto compositor = Compositor::create(scene, 200, 120);
  ASSERT_TRUE(compositor);
  const Image& background = compositor->background();
  EXPECT_LE(at(background, 0, 0).r, 2);
  EXPECT_GE(at(background, 0, 119).r, 253);
  EXPECT_NEAR(at(background, 0, 60).r, 128, 3);
}

// A source whose central quarter is green and the rest red.
Image quartered_source() {
  Image source = filled(192, 108, kRed);
  for (std::uint32_t y = 27; y < 81; ++y)
    for (std::uint32_t x = 48; x < 144; ++x) {
      auto* p = source.pixel(x, y);
      p[1] = 255;
      p[2] = 0;
    }
  return source;
}

TEST(Compositor, TheViewPicksThePartOfTheSourceThatFillsTheContent) {
  Scene scene(small_project(false), EventLog{});
  auto compositor = Compositor::create(scene, 200, 120);
  ASSERT_TRUE(compositor);
  Frame frame = scene.frame(200, 120, 0.0);
  const Rect c = frame.content;
  const Image source = quartered_source();
  // An empty canvas is sized by draw.
  Image canvas;

  // The whole view: green in the middle of the content, red near its edges.
  compositor->draw(frame, source, canvas);
  EXPECT_EQ(at(canvas, 100, 60), kGreen);
  // Four pixels into the content on its left, at mid height, maps near the source's left edge,
  // which is red.
  EXPECT_EQ(at(canvas, static_cast<std::uint32_t>(c.x + 4), static_cast<std::uint32_t>(c.y + c.h / 2)), kRed);

  // The central quarter: green everywhere inside the content.
  frame.view = Rect{0.25F, 0.25F, 0.5F, 0.5F};
  compositor->draw(frame, source, canvas);
  // A 3-pixel inset keeps the check clear of the smoothed edges and corners.
  for (auto y = static_cast<std::uint32_t>(c.y + 3); y < c.y + c.h - 3; ++y)
    for (auto x = static_cast<std::uint32_t>(c.x + 3); x < c.x + c.w - 3; ++x)
      ASSERT_EQ(at(canvas, x, y), kGreen) << x << "," << y;
}

TEST(Compositor, RoundedCornersAreClippedAndAntiAliased) {
  Project project = small_project(false, "#000000");
  project.style.radius = 0.2F;  // 24 px at this size
  Scene scene(project, EventLog{});
  auto compositor = Compositor::create(scene, 200, 120);
  ASSERT_TRUE(compositor);
  Frame frame = scene.frame(200, 120, 0.0);
  Image canvas;
  compositor->draw(frame, filled(32, 18, kWhite), canvas);

  const auto left = static_cast<std::uint32_t>(frame.content.x);
  const auto top = static_cast<std::uint32_t>(frame.content.y);
  // The content's top-left pixel lies outside the arc, so the black background stays.
  EXPECT_EQ(at(canvas, left, top).g, 0);  // the corner itself is clipped away
  // The arc's centre is fully inside the content, so the white source shows unblended.
  EXPECT_EQ(at(canvas, left + 24, top + 24).g, 255);
  // Pixels strictly between 10 and 245 are blends of edge coverage.
  int partial = 0;
  for (std::uint32_t y = top; y < top + 24; ++y)
    for (std::uint32_t x = left; x < left + 24; ++x) {
      const int value = at(canvas, x, y).g;
      if (value > 10 && value < 245) ++partial;
    }
  EXPECT_GT(partial, 10);  // the arc is smoothed, not stair-stepped
}

// A radius of 5 gives far more than half the content's height, so the corners must be limited to
// semicircular ends. The left end must reach the edge at mid height and cut away its corner, while
// the top edge stays straight in the middle.
TEST(Compositor, ARadiusBeyondHalfTheHeightMakesSemicircularEnds) {
  Project project = small_project(false, "#000000");
  project.style.radius = 5.0F;
  Scene scene(project, EventLog{});
  auto compositor = Compositor::create(scene, 200, 120);
  ASSERT_TRUE(compositor) << compositor.error().text();
  Frame frame = scene.frame(200, 120, 0.0);
  Image canvas;
  compositor->draw(frame, filled(32, 18, kWhite), canvas);
  const Rect c = frame.content;
  const auto mid_y = static_cast<std::uint32_t>(c.y + c.h / 2);
  EXPECT_EQ(at(canvas, static_cast<std::uint32_t>(c.x + 1), mid_y).g, 255);  // the end reaches the edge
  EXPECT_EQ(at(canvas, static_cast<std::uint32_t>(c.x + 1), static_cast<std::uint32_t>(c.y + 1)).g, 0);
  EXPECT_EQ(at(canvas, 100, static_cast<std::uint32_t>(c.y + 1)).g, 255);  // the long side stays straight
}

TEST(Compositor, ThePointerIsBlackWithAWhiteOutlineAndIsNotClipped) {
  Scene scene(small_project(false, "#808080"), EventLog{});
  auto compositor = Compositor::create(scene, 200, 120);
  ASSERT_TRUE(compositor);
  Frame frame = scene.frame(200, 120, 0.0);
  // Pixel (2, 2), the outline's tip at unit (1, 1), lies in the padding, so a drawn tip shows the
  // pointer is not clipped to the content.
  frame.cursor = CursorPlacement{0.0F, 0.0F, 56.0F};  // two pixels per unit, in the padding's corner
  ASSERT_FALSE(inside(frame.content, 2, 2, 0));
  Image canvas;
  compositor->draw(frame, filled(32, 18, kRed), canvas);

  // Pixel (8, 24) is unit (4, 12), between the arrow's left side at 1 and its slanted side near
  // 13.
  EXPECT_EQ(at(canvas, 8, 24), (Bgra{0, 0, 0, 255}));  // inside the arrow: black
  int white_on_left_edge = 0;
  for (std::uint32_t x = 0; x < 5; ++x)
    if (at(canvas, x, 20) == kWhite) ++white_on_left_edge;
  EXPECT_GE(white_on_left_edge, 1);  // the outline along the arrow's left side
  // Pixel (30, 4) is unit (15, 2), right of the slanted side there, so the grey background shows.
  EXPECT_EQ(at(canvas, 30, 4), (Bgra{0x80, 0x80, 0x80, 255}));  // beside the arrow: background
}

TEST(Compositor, AFrameWithoutAPointerIsBackgroundPlusSource) {
  Scene scene(small_project(true), EventLog{});
  auto compositor = Compositor::create(scene, 200, 120);
  ASSERT_TRUE(compositor);
  Frame frame = scene.frame(200, 120, 0.0);
  ASSERT_FALSE(frame.cursor);
  Image canvas(200, 120);
  compositor->draw(frame, filled(16, 9, kGreen), canvas);
  for (std::uint32_t y = 0; y < 120; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) {
      // Within a pixel of the content, only the part 3 pixels inside is checked, and it must be
      // the green source; everywhere else must match background() exactly, shadow included.
      if (inside(frame.content, x + 0.5, y + 0.5, 1.0)) {
        if (inside(frame.content, x + 0.5, y + 0.5, -3.0)) {
          ASSERT_EQ(at(canvas, x, y), kGreen);
        }
      } else {
        ASSERT_EQ(at(canvas, x, y), at(compositor->background(), x, y)) << x << "," << y;
      }
    }
}

TEST(Compositor, ACanvasOfAnotherSizeIsReplacedNotOverrun) {
  Scene scene(small_project(false), EventLog{});
  auto compositor = Compositor::create(scene, 200, 120);
  ASSERT_TRUE(compositor);
  Image canvas(10, 10);
  compositor->draw(scene.frame(200, 120, 0.0), filled(16, 9, kGreen), canvas);
  // A 10×10 canvas is swapped for one of the compositor's size rather than written past its end.
  EXPECT_EQ(canvas.width(), 200U);
  EXPECT_EQ(canvas.height(), 120U);
}

// Export canvases are reused from frame to frame, and only what a frame changes is redrawn: a
// canvas that held a zoomed frame with the pointer, or anything else, must come out exactly as a
// fresh one.
TEST(Compositor, AReusedCanvasComesOutAsAFreshOne) {
  struct Case {
    const char* name;
    float radius;  // of the style
    bool shadow;
    bool zoomed_with_pointer;
    bool without_source;
  };
  const Case cases[] = {
      {"rounded, whole view", 0.015F, true, false, false},
      {"rounded, zoomed with the pointer", 0.015F, true, true, false},
      {"square corners", 0.0F, false, false, false},
      {"semicircular ends", 5.0F, false, true, false},
      {"no picture", 0.015F, true, false, true},
  };
  const Image source = quartered_source();
  for (const auto& c : cases) {
    Project project = small_project(c.shadow);
    project.style.radius = c.radius;
    Scene scene(project, EventLog{});
    auto compositor = Compositor::create(scene, 200, 120);
    ASSERT_TRUE(compositor) << c.name;
    Frame frame = scene.frame(200, 120, 0.0);
    if (c.zoomed_with_pointer) {
      frame.view = Rect{0.25F, 0.25F, 0.5F, 0.5F};
      // The pointer sits two pixels inside the content's corner, height 30, overlapping the
      // clipped corner.
      frame.cursor = CursorPlacement{frame.content.x + 2, frame.content.y + 2, 30};
    }
    // A default ImageView stands for a frame with no picture.
    const ImageView picture = c.without_source ? ImageView{} : ImageView(source);

    Image fresh(200, 120);
    compositor->draw(frame, picture, fresh);
    // The canvas starts red and is drawn once with a different view and a pointer of height 200,
    // so whatever the second draw fails to repaint differs from the fresh canvas.
    Image reused = filled(200, 120, kRed);
    Frame earlier = scene.frame(200, 120, 0.0);
    earlier.view = Rect{0.1F, 0.6F, 0.3F, 0.3F};
    earlier.cursor = CursorPlacement{0, 0, 200};  // a pointer over the whole canvas
    compositor->draw(earlier, filled(16, 9, kWhite), reused);
    compositor->draw(frame, picture, reused);
    EXPECT_TRUE(std::ranges::equal(reused.bytes(), fresh.bytes())) << c.name;
  }
}

TEST(Compositor, RefusesWhatCannotBeDrawn) {
  Project empty_recording = small_project(false);
  // A zero-width recording has no content to scale.
  empty_recording.width = 0;
  Project all_padding = small_project(false);
  // A padding of 0.5 leaves no room for content, as the expected error text shows.
  all_padding.style.padding = 0.5F;
  struct Case {
    Project project;
    std::uint32_t width, height;
    const char* error;
  };
  const Case cases[] = {
      {small_project(false), 0, 120, "frame size"},
      {small_project(false), 40000, 120, "frame size"},
      {empty_recording, 200, 120, "content size"},
      {all_padding, 200, 120, "content size"},
  };
  for (const auto& c : cases) {
    auto compositor = Compositor::create(Scene(c.project, EventLog{}), c.width, c.height);
    ASSERT_FALSE(compositor) << c.error;
    EXPECT_EQ(compositor.error().text(), c.error);
  }
}

}  // namespace
}  // namespace tarnwick
