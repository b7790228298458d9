/*
 * Builds, once per scene and output size, an opaque background (a solid or vertical gradient fill,
 * darkened under a blurred and offset copy of the capture's rounded rectangle) and an 8-bit
 * coverage mask of that rectangle. Each frame then copies the background and paints the viewed
 * part of the source through the mask, then fills and strokes the pointer on top. `create` also
 * derives two boxes from the mask, `covered_` and `opaque_`. With them, `draw_picture` copies
 * background only around the fully covered inside, paints that inside without blending, and sends
 * only the edge bands through the mask. Cairo objects are held by `unique_ptr` with deleters, so
 * every early return releases them.
 */
#include "render/compose.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <memory>

namespace tarnwick {

namespace {

// The pointer outline: an arrow with its tip at (1, 1), in a box 20 units wide and 28 high.
constexpr std::array<std::pair<float, float>, 7> kCursorOutline{{
    {1.0F, 1.0F}, {1.0F, 22.0F}, {6.5F, 16.8F}, {10.2F, 25.6F}, {13.6F, 24.1F}, {9.9F, 15.4F}, {17.0F, 15.4F}}};
// The outline's height in its own units; `draw` scales by the pointer height over this, so a
// height of 56 draws the outline at 2×.
constexpr double kCursorBoxHeight = 28.0;
// In outline units, so the stroke scales with the pointer: at scale 1.5 it is 2.4 pixels wide.
constexpr double kCursorStrokeWidth = 1.6;
// Places cubic control points so that a quarter circle is matched closely.
constexpr double kCircleControl = 0.5522848;
// Cairo's limit on an image's width and height.
constexpr std::uint32_t kMaxImageSide = 32767;

// Lets `Surface` call `cairo_surface_destroy` on every path out of a function, including the early
// `fail` returns.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
struct PatternDeleter {
  void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using Pattern = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// Wraps caller-owned pixels without copying them; Cairo does not own this memory, so it must
// outlive the surface. The int casts stay in range because `create` caps both sides at 32767.
Surface wrap_argb(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t stride) {
  return Surface(cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                     static_cast<int>(height), static_cast<int>(stride)));
}

// Cairo records errors in the object's status instead of returning them, so a run of calls is
// checked once afterwards.
bool ok(cairo_surface_t* surface) { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
bool ok(cairo_t* context) { return cairo_status(context) == CAIRO_STATUS_SUCCESS; }

// The capture's rectangle with corners of radius `radius`, clockwise from the top edge.
void add_content_path(cairo_t* cr, const Rect& content, float radius) {
  const double x = content.x, y = content.y, w = content.w, h = content.h;
  // The radius is clamped to half the shorter side and to at least 0. For example, w 100, h 40 and
  // radius 30 give r 20, which makes the short sides semicircles.
  const double r = std::max(std::min({static_cast<double>(radius), w / 2, h / 2}), 0.0);
  if (r == 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // The control points lie k from each corner's tangent points: r 20 gives k ≈ 11.05.
  const double k = r * kCircleControl;
  // Starts just after the top-left corner; each curve joins the end of one edge to the start of
  // the next.
  cairo_move_to(cr, x + r, y);
  cairo_line_to(cr, x + w - r, y);
  cairo_curve_to(cr, x + w - r + k, y, x + w, y + r - k, x + w, y + r);
  cairo_line_to(cr, x + w, y + h - r);
  cairo_curve_to(cr, x + w, y + h - r + k, x + w - r + k, y + h, x + w - r, y + h);
  cairo_line_to(cr, x + r, y + h);
  cairo_curve_to(cr, x + r - k, y + h, x, y + h - r + k, x, y + h - r);
  cairo_line_to(cr, x, y + r);
  cairo_curve_to(cr, x, y + r - k, x + r - k, y, x + r, y);
  cairo_close_path(cr);
}

void add_cursor_path(cairo_t* cr) {
  cairo_move_to(cr, kCursorOutline[0].first, kCursorOutline[0].second);
  for (std::size_t i = 1; i < kCursorOutline.size(); ++i) cairo_line_to(cr, kCursorOutline[i].first, kCursorOutline[i].second);
  cairo_close_path(cr);
}

// An 8-bit coverage mask of the content path moved down by `dy`.
Result<std::pair<Surface, std::size_t>> content_mask(std::uint32_t width, std::uint32_t height, const Rect& content,
                                                     float radius, double dy) {
  // Cairo may pad A8 rows past `width`, so the stride is read back and returned with the surface.
  Surface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(width), static_cast<int>(height)));
  if (!ok(mask.get())) return fail("frame size");
  Context cr(cairo_create(mask.get()));
  // Moves the shape down by `dy` for the shadow; `create` passes 0 to get the content's own mask.
  cairo_translate(cr.get(), 0, dy);
  add_content_path(cr.get(), content, radius);
  // Building the path can leave the context in an error state, which is checked before filling.
  if (!ok(cr.get())) return fail("content path");
  cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
  cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
  cairo_fill(cr.get());
  if (!ok(cr.get())) return fail("content path");
  // Flushes so that Cairo's drawing is in memory before the callers read the bytes directly.
  cairo_surface_flush(mask.get());
  auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(mask.get()));
  return std::pair{std::move(mask), stride};
}

// Paints the whole background. A gradient runs from `top` at row 0 to `bottom` at the last row,
// and PAD holds the end colours beyond it. `parse_color` only yields opaque colours, so the result
// is opaque.
Result<void> fill_background(Image& background, const Background& fill) {
  Surface surface = wrap_argb(background.data(), background.width(), background.height(), background.stride());
  if (!ok(surface.get())) return fail("frame size");
  Context cr(cairo_create(surface.get()));
  Pattern paint;
  if (const auto* color = std::get_if<Background::Color>(&fill.fill)) {
    const Color c = parse_color(color->color);
    paint.reset(cairo_pattern_create_rgba(c.r, c.g, c.b, c.a));
  } else {
    const auto& gradient = std::get<Background::Gradient>(fill.fill);
    paint.reset(cairo_pattern_create_linear(0, 0, 0, background.height()));
    const Color top = parse_color(gradient.top);
    const Color bottom = parse_color(gradient.bottom);
    cairo_pattern_add_color_stop_rgba(paint.get(), 0, top.r, top.g, top.b, top.a);
    cairo_pattern_add_color_stop_rgba(paint.get(), 1, bottom.r, bottom.g, bottom.b, bottom.a);
    cairo_pattern_set_extend(paint.get(), CAIRO_EXTEND_PAD);
    // Only the gradient pattern gets this status check.
    if (cairo_pattern_status(paint.get()) != CAIRO_STATUS_SUCCESS) return fail("two stops");
  }
  cairo_set_source(cr.get(), paint.get());
  cairo_rectangle(cr.get(), 0, 0, background.width(), background.height());
  cairo_fill(cr.get());
  if (!ok(cr.get())) return fail("frame size");
  cairo_surface_flush(surface.get());
  return {};
}

// Darkens the background under the blurred, offset content shape.
Result<void> darken_shadow(Image& background, const Rect& content, float radius, const Shadow& shadow) {
  const std::uint32_t width = background.width();
  const std::uint32_t height = background.height();
  auto mask = content_mask(width, height, content, radius, shadow.dy);
  // The mask is offset by `dy` only; the blur then spreads it on all sides.
  if (!mask) return fail(std::move(mask.error()));
  const std::uint8_t* coverage = cairo_image_surface_get_data(mask->first.get());
  const std::size_t mask_stride = mask->second;

  // Tightly packed floats, `width` per row, while the mask rows are `mask_stride` bytes apart.
  std::vector<float> blurred(std::size_t{width} * height);
  std::vector<float> scratch(blurred.size(), 0.0F);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) blurred[y * width + x] = coverage[y * mask_stride + x] / 255.0F;

  // The box radius is sigma rounded, at least 1, and capped so that the conversion to size_t stays
  // in range. For example, sigma 13.4 gives n 13, so each pass averages 27 samples.
  const float rounded = std::round(shadow.sigma);
  const std::size_t n = rounded > 1 ? static_cast<std::size_t>(std::min(rounded, 1e7F)) : 1;
  // Three rounds of horizontal and vertical box passes. Each vertical pass writes back into
  // `blurred`, so the result ends there.
  for (int i = 0; i < 3; ++i) {
    box_pass(blurred, scratch, width, height, n, true);
    box_pass(scratch, blurred, width, height, n, false);
  }

  std::uint8_t* pixels = background.data();
  for (std::size_t i = 0; i < blurred.size(); ++i) {
    // With full coverage and alpha 0.45 the factor is 0.55, so a byte of 200 becomes 110.
    const float factor = 1.0F - blurred[i] * shadow.alpha;
    for (std::size_t channel = 0; channel < 3; ++channel) {  // B, G, R; alpha stays
      std::uint8_t& byte = pixels[i * 4 + channel];
      // Alpha is left alone, and because the colour bytes are premultiplied, scaling them darkens
      // the pixel. The clamp keeps the result a byte whatever `alpha` is.
      byte = static_cast<std::uint8_t>(std::clamp(std::round(byte * factor), 0.0F, 255.0F));
    }
  }
  return {};
}

// Returns -1 for any character that is not a hex digit; `parse_color` treats that as invalid text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The smallest box around every pixel of `mask` that is not zero.
PixelBox covered_box(std::span<const std::uint8_t> mask, std::size_t stride, std::uint32_t width, std::uint32_t height) {
  // The box starts inverted (x0 = width, x1 = 0), so the first covered pixel sets it. A mask with
  // no covered pixel leaves it empty, and then the default empty box is returned.
  PixelBox box{width, height, 0, 0};
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = mask.data() + y * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (row[x] == 0) continue;
      box.x0 = std::min(box.x0, x);
      box.x1 = std::max(box.x1, x + 1);
      box.y0 = std::min(box.y0, y);
      box.y1 = std::max(box.y1, y + 1);
    }
  }
  return box.empty() ? PixelBox{} : box;
}

// A box of `mask` that is fully covered: the run of full coverage through the middle of
// `covered`, grown up and down while whole rows of that run stay fully covered. For a rounded
// rectangle this is everything but the bands that hold the corners.
PixelBox opaque_box(std::span<const std::uint8_t> mask, std::size_t stride, const PixelBox& covered) {
  // The search starts at the centre pixel of `covered`. If that pixel is not fully covered, there
  // is no opaque box.
  if (covered.empty()) return {};
  auto full = [&](std::uint32_t x, std::uint32_t y) { return mask[y * stride + x] == 255; };
  const std::uint32_t mid_x = covered.x0 + (covered.x1 - covered.x0) / 2;
  const std::uint32_t mid_y = covered.y0 + (covered.y1 - covered.y0) / 2;
  if (!full(mid_x, mid_y)) return {};
  // The box first grows sideways along the middle row. It then grows up and down while every pixel
  // of that span is 255, which stops it at the rows where the corners begin.
  PixelBox box{mid_x, mid_y, mid_x + 1, mid_y + 1};
  while (box.x0 > covered.x0 && full(box.x0 - 1, mid_y)) --box.x0;
  while (box.x1 < covered.x1 && full(box.x1, mid_y)) ++box.x1;
  auto row_full = [&](std::uint32_t y) {
    for (std::uint32_t x = box.x0; x < box.x1; ++x)
      if (!full(x, y)) return false;
    return true;
  };
  while (box.y0 > covered.y0 && row_full(box.y0 - 1)) --box.y0;
  while (box.y1 < covered.y1 && row_full(box.y1)) ++box.y1;
  return box;
}

// Copies `from` to `to` everywhere but inside `hole`; both images have the same size and stride.
void copy_around(const Image& from, Image& to, const PixelBox& hole) {
  // Both images share this stride, per the precondition.
  const std::size_t stride = from.stride();
  auto copy_rows = [&](std::uint32_t y0, std::uint32_t y1) {
    // The guard skips empty bands, such as a hole that starts at row 0.
    if (y1 > y0) std::memcpy(to.data() + y0 * stride, from.data() + y0 * stride, (y1 - y0) * stride);
  };
  // With an empty hole {0,0,0,0}, this band and the loop copy nothing, and the last band copies
  // every row.
  copy_rows(0, hole.y0);
  for (std::uint32_t y = hole.y0; y < hole.y1; ++y) {
    // The part of the row left of the hole, x0 pixels at 4 bytes each. The next copy takes the
    // part from x1 to the row's end.
    std::memcpy(to.data() + y * stride, from.data() + y * stride, std::size_t{hole.x0} * 4);
    std::memcpy(to.data() + y * stride + std::size_t{hole.x1} * 4, from.data() + y * stride + std::size_t{hole.x1} * 4,
                std::size_t{from.width() - hole.x1} * 4);
  }
  copy_rows(hole.y1, from.height());
}

void add_box(cairo_t* cr, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  // Empty boxes add nothing, so zero-size bands leave the clip path unchanged.
  if (x1 > x0 && y1 > y0) cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
}

}  // namespace

Color parse_color(std::string_view text) {
  // The result is opaque black for bad text, and alpha is always 1 otherwise.
  const Color black{0, 0, 0, 1};
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::array<int, 3> channels{};
  if (text.size() == 6) {
    for (std::size_t i = 0; i < 3; ++i) {
      const int high = hex_digit(text[2 * i]);
      const int low = hex_digit(text[2 * i + 1]);
      if (high < 0 || low < 0) return black;
      channels[i] = high * 16 + low;
    }
  } else if (text.size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) {
      const int digit = hex_digit(text[i]);
      if (digit < 0) return black;
      // In the short form a digit d stands for dd, so "f" gives 255 and "8" gives 136.
      channels[i] = digit * 17;
    }
  } else {
    return black;
  }
  // "#1a2b3c" gives r = 26/255, g = 43/255, b = 60/255.
  return Color{channels[0] / 255.0F, channels[1] / 255.0F, channels[2] / 255.0F, 1.0F};
}

std::string cursor_svg_path() {
  std::string path;
  for (std::size_t i = 0; i < kCursorOutline.size(); ++i)
    path += fmt::format("{}{} {} ", i == 0 ? 'M' : 'L', kCursorOutline[i].first, kCursorOutline[i].second);
  return path + "Z";
}

void box_pass(std::span<const float> source, std::span<float> destination, std::size_t width, std::size_t height,
              std::size_t radius, bool horizontal) {
  // An empty grid returns here; otherwise clamping against a length of 0 would yield index -1.
  if (width == 0 || height == 0) return;
  const auto n = static_cast<std::ptrdiff_t>(radius);
  // Radius 13 gives 27 taps.
  const float taps = static_cast<float>(2 * radius + 1);
  auto clamp_index = [](std::ptrdiff_t k, std::size_t length) {
    return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(k, 0, static_cast<std::ptrdiff_t>(length) - 1));
  };

  if (horizontal) {
    for (std::size_t row = 0; row < height; ++row) {
      const float* line = source.data() + row * width;
      float* out = destination.data() + row * width;
      float sum = 0;
      // The first window is centred on position 0 with clamped indices. For radius 2 it holds
      // line[0] three times, then line[1] and line[2].
      for (std::ptrdiff_t k = -n; k <= n; ++k) sum += line[clamp_index(k, width)];
      for (std::size_t p = 0; p < width; ++p) {
        out[p] = sum / taps;
        const auto at = static_cast<std::ptrdiff_t>(p);
        // Slides the window one step: it adds the sample at p + n + 1 and drops the one at p − n,
        // both clamped to the line.
        sum = sum + line[clamp_index(at + n + 1, width)] - line[clamp_index(at - n, width)];
      }
    }
    return;
  }

  // Columns are summed side by side, a row at a time, which keeps the memory access sequential;
  // each column still sees exactly the additions of a column-by-column pass.
  std::vector<float> sums(width, 0.0F);
  // `sums` holds one running window per column, seeded like the horizontal case, with rows clamped
  // to the grid.
  for (std::ptrdiff_t k = -n; k <= n; ++k) {
    const float* row = source.data() + clamp_index(k, height) * width;
    for (std::size_t i = 0; i < width; ++i) sums[i] += row[i];
  }
  for (std::size_t p = 0; p < height; ++p) {
    const auto at = static_cast<std::ptrdiff_t>(p);
    const float* entering = source.data() + clamp_index(at + n + 1, height) * width;
    const float* leaving = source.data() + clamp_index(at - n, height) * width;
    float* out = destination.data() + p * width;
    for (std::size_t i = 0; i < width; ++i) {
      out[i] = sums[i] / taps;
      sums[i] = sums[i] + entering[i] - leaving[i];
    }
  }
}

Result<Compositor> Compositor::create(const Scene& scene, std::uint32_t width, std::uint32_t height) {
  // Cairo's limit on an image side; it also keeps the int casts in `wrap_argb` and the mask in
  // range.
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) return fail("frame size");
  // The layout does not depend on time, so the frame at t = 0 fixes the content rectangle, radius
  // and shadow for every frame drawn.
  const Frame first = scene.frame(width, height, 0.0);
  const Rect& content = first.content;
  // Rejects a non-finite or non-positive content size, such as padding wide enough to leave
  // negative room.
  const bool content_usable = std::isfinite(content.x) && std::isfinite(content.y) && std::isfinite(content.w) &&
                              std::isfinite(content.h) && content.w > 0 && content.h > 0;
  if (!content_usable) return fail("content size");

  Compositor compositor;
  // The fill comes first; the shadow is darkened into it further below.
  compositor.background_ = Image(width, height);
  if (auto filled = fill_background(compositor.background_, scene.project().style.background); !filled)
    return fail(std::move(filled.error()));

  auto mask = content_mask(width, height, content, first.radius, 0.0);
  if (!mask) return fail(std::move(mask.error()));
  compositor.mask_stride_ = mask->second;
  const std::uint8_t* coverage = cairo_image_surface_get_data(mask->first.get());
  // The mask is copied into owned memory, keeping Cairo's row stride, so the Cairo surface can be
  // freed when this function returns.
  compositor.content_mask_.assign(coverage, coverage + compositor.mask_stride_ * height);
  compositor.covered_ = covered_box(compositor.content_mask_, compositor.mask_stride_, width, height);
  compositor.opaque_ = opaque_box(compositor.content_mask_, compositor.mask_stride_, compositor.covered_);

  // The shadow goes on after the mask boxes are taken; it changes only the background, not the
  // mask.
  if (first.shadow) {
    if (auto darkened = darken_shadow(compositor.background_, content, first.radius, *first.shadow); !darkened)
      return fail(std::move(darkened.error()));
  }

  // The outline is a fixed shape; building it once here proves that the rasterizer takes it.
  Surface probe(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
  Context cr(cairo_create(probe.get()));
  add_cursor_path(cr.get());
  if (!ok(cr.get())) return fail("cursor path");
  return compositor;
}

// The background, then the view's part of the source inside the rounded rectangle. Only the
// background around the picture's fully covered inside is copied, and that inside is painted
// without the mask, which there would change nothing; only the edges are blended through it.
void Compositor::draw_picture(const Frame& frame, ImageView source, Image& canvas, cairo_t* cr) const {
  const double sw = source.width, sh = source.height;
  // Output pixels per source pixel. With a content width of 1600, view.w 0.5 and a source 1920
  // wide, the view spans 960 source pixels, so sx ≈ 1.667.
  const double sx = frame.content.w / (frame.view.w * sw);
  const double sy = frame.content.h / (frame.view.h * sh);
  const bool drawable = source.data != nullptr && source.width > 0 && source.height > 0 &&
                        source.stride >= std::size_t{source.width} * 4 && std::isfinite(sx) && std::isfinite(sy) &&
                        sx > 0 && sy > 0;
  cairo_matrix_t to_source;
  // Maps source pixels to canvas pixels so that the view's left edge (view.x · sw) lands on
  // content.x. It is inverted next because Cairo pattern matrices map canvas space to pattern
  // space.
  cairo_matrix_init(&to_source, sx, 0, 0, sy, frame.content.x - frame.view.x * sw * sx,
                    frame.content.y - frame.view.y * sh * sy);
  // An unusable source or a singular matrix leaves the canvas as the bare background.
  if (!drawable || cairo_matrix_invert(&to_source) != CAIRO_STATUS_SUCCESS) {
    std::memcpy(canvas.data(), background_.data(), background_.bytes().size());
    return;
  }
  // Background is copied only outside `opaque_`, because the paint below overwrites everything
  // inside it.
  copy_around(background_, canvas, opaque_);

  cairo_save(cr);
  // Cairo only reads the source and the mask here.
  Surface picture = wrap_argb(const_cast<std::uint8_t*>(source.data), source.width, source.height, source.stride);
  Pattern pattern(cairo_pattern_create_for_surface(picture.get()));
  cairo_pattern_set_matrix(pattern.get(), &to_source);
  cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_BILINEAR);
  // Repeating the edge pixels keeps the capture's border from fading into transparency, which
  // bilinear filtering would otherwise mix in along the rounded rectangle's edge.
  cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
  cairo_set_source(cr, pattern.get());

  // With the SOURCE operator, the picture's pixels are written over the opaque box without
  // blending with what lies beneath.
  if (!opaque_.empty()) {
    cairo_save(cr);
    add_box(cr, opaque_.x0, opaque_.y0, opaque_.x1, opaque_.y1);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  // The edges and corners, where the mask blends the picture into the background.
  const PixelBox& c = covered_;
  // With no opaque box, a zero-size box at the covered box's corner turns the bottom band into the
  // whole covered box and empties the other three, so all of it goes through the mask.
  const PixelBox& o = opaque_.empty() ? PixelBox{c.x0, c.y0, c.x0, c.y0} : opaque_;
  // The top and bottom bands span the covered width; the two side bands fill the rows between
  // them.
  add_box(cr, c.x0, c.y0, c.x1, o.y0);
  add_box(cr, c.x0, o.y1, c.x1, c.y1);
  add_box(cr, c.x0, o.y0, o.x0, o.y1);
  add_box(cr, o.x1, o.y0, c.x1, o.y1);
  // The clip is the union of the four bands, so the opaque inside is not painted twice.
  cairo_clip(cr);
  Surface mask(cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(content_mask_.data()), CAIRO_FORMAT_A8,
                                                   static_cast<int>(width()), static_cast<int>(height()),
                                                   static_cast<int>(mask_stride_)));
  // The operator is back to the default OVER here, so the mask's coverage blends the picture onto
  // the background.
  cairo_mask_surface(cr, mask.get(), 0, 0);
  cairo_restore(cr);  // the clip and the source end here
}

void Compositor::draw(const Frame& frame, ImageView source, Image& canvas) const {
  // A canvas of the wrong size is replaced with one of the compositor's size instead of being
  // drawn out of bounds.
  if (canvas.width() != width() || canvas.height() != height()) canvas = Image(width(), height());
  Surface target = wrap_argb(canvas.data(), canvas.width(), canvas.height(), canvas.stride());
  Context cr(cairo_create(target.get()));
  draw_picture(frame, source, canvas, cr.get());

  // The pointer is drawn only for a finite, positive height.
  if (frame.cursor && std::isfinite(frame.cursor->height) && frame.cursor->height > 0) {
    // A pointer height of 42 gives scale 1.5, so the outline's tip at (1, 1) lands 1.5 pixels
    // right of and below the position.
    const double scale = frame.cursor->height / kCursorBoxHeight;
    cairo_save(cr.get());
    cairo_translate(cr.get(), frame.cursor->x, frame.cursor->y);
    cairo_scale(cr.get(), scale, scale);
    add_cursor_path(cr.get());
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
    // Keeps the path so that the white stroke outlines the same shape; half of the stroke lies
    // outside the black fill.
    cairo_fill_preserve(cr.get());
    cairo_set_source_rgba(cr.get(), 1, 1, 1, 1);
    cairo_set_line_width(cr.get(), kCursorStrokeWidth);
    cairo_set_miter_limit(cr.get(), 4);
    cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr.get());
    cairo_restore(cr.get());
  }
  // Flushes so that Cairo's drawing is in the canvas bytes before anyone reads them.
  cairo_surface_flush(target.get());
}

}  // namespace tarnwick
