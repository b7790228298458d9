/*
 * Turns a Project and its event log into output geometry: where the capture sits in the output
 * (padding, aspect fit, corner radius, shadow), which part of the source the camera shows at a
 * time, and where the smoothed pointer lands. The constructor smooths the cursor samples once, and
 * later calls only read them. `frame` gives one time's Frame for the compositor. `track` samples
 * every frame time at a rate into a flat float array plus the timeline's skips, and `track_json`
 * writes that out.
 */
#include "render/scene.h"

#include <algorithm>
#include <cmath>

#include "base/json_write.h"
#include "core/camera.h"
#include "core/cursor.h"

namespace tarnwick {

namespace {

// The nearest even whole number at or below `v` (halves of the input already rounded away from
// zero by the caller), at least 2. Saturates instead of overflowing.
std::uint32_t even(float v) {
  std::uint32_t whole = 0;
  // A float cannot hold 4294967295 exactly, and casting anything this large would overflow, so the
  // result saturates; after the bit clear it is 4294967294.
  if (v >= 4294967295.0F)
    whole = 4294967295U;
  else if (v > 0)
    whole = static_cast<std::uint32_t>(v);
  // Clears the low bit: 1081 becomes 1080, and 3.7 becomes 3 and then 2. Zero, negative and NaN
  // input fail both tests and end at 2.
  whole &= ~1U;
  return whole <= 2 ? 2 : whole;
}

// What does not change over time for one output size.
struct Layout {
  Rect content;
  float radius = 0;
  std::optional<Shadow> shadow;
};

// Padding and radius are fractions of the shorter output side `m`. For example, 1920×1080 with
// padding 0.05 gives pad 54 and 1812×972 of room.
Layout layout_of(const Project& project, std::uint32_t width, std::uint32_t height) {
  const auto out_w = static_cast<float>(width);
  const auto out_h = static_cast<float>(height);
  const float m = std::min(out_w, out_h);
  const float pad = project.style.padding * m;
  const float available_w = out_w - 2 * pad;
  const float available_h = out_h - 2 * pad;
  const float ratio = static_cast<float>(project.width) / static_cast<float>(project.height);

  Layout layout;
  Rect& content = layout.content;
  // Room wider than the source fits the content to the height, otherwise to the width. For a 16:9
  // source in that room: 972 high and 1728 wide, then centred at x 96, y 54.
  if (available_w / available_h > ratio) {
    content.h = available_h;
    content.w = content.h * ratio;
  } else {
    content.w = available_w;
    content.h = content.w / ratio;
  }
  content.x = pad + (available_w - content.w) / 2;
  content.y = pad + (available_h - content.h) / 2;
  layout.radius = project.style.radius * m;
  // The shadow's numbers scale with `m`, so they keep the same proportions at every output size.
  if (project.style.shadow) layout.shadow = Shadow{0.012F * m, 0.02F * m, 0.45F};
  return layout;
}

// The pointer's place inside the content, when it lies within the view.
std::optional<CursorPlacement> place_cursor(std::optional<Position> p, const Rect& content, const Rect& view,
                                            float cursor_scale) {
  if (!p) return std::nullopt;
  const float rel_x = (p->x - view.x) / view.w;
  const float rel_y = (p->y - view.y) / view.h;
  // Written in negated form so that NaN, such as from a zero-width view, also counts as outside.
  if (!(rel_x >= 0 && rel_x <= 1 && rel_y >= 0 && rel_y <= 1)) return std::nullopt;
  // The pointer height grows as the view narrows: a content width of 1728 with scale 1 gives about
  // 20.7 at view.w 1 and 41.5 at view.w 0.5.
  return CursorPlacement{content.x + content.w * rel_x, content.y + content.h * rel_y,
                         content.w * (cursor_scale * 0.012F) / view.w};
}

Rect view_at(const std::vector<Zoom>& zooms, double t) {
  View view = camera::viewport_at(zooms, t);
  return Rect{view.x, view.y, view.w, view.h};
}

void write_rect(json::Writer& out, const Rect& rect) {
  out.begin_object().key("x").f32(rect.x).key("y").f32(rect.y).key("w").f32(rect.w).key("h").f32(rect.h).end_object();
}

}  // namespace

Scene::Scene(Project project, const EventLog& events)
    : project_(std::move(project)), cursor_(cursor::smooth(events.cursor, project_.style.cursor_smoothing)) {}

// `long_side` becomes the longer output side. For a 16:9 shape, 1920 gives {1920, round(1920 /
// 1.7777778) = 1080}. A 1080×1920 source at 1920 gives {1080, 1920}.
OutputSize Scene::output_size(std::uint32_t long_side) const {
  const auto l = static_cast<float>(long_side);
  switch (project_.style.aspect) {
    case Aspect::Source: {
      const float r = static_cast<float>(project_.width) / static_cast<float>(project_.height);
      if (r >= 1) return {even(l), even(std::round(l / r))};
      return {even(std::round(r * l)), even(l)};
    }
    case Aspect::Landscape16x9: return {even(l), even(std::round(l / 1.7777778F))};
    case Aspect::Portrait9x16: return {even(std::round(0.5625F * l)), even(l)};
    case Aspect::Square: return {even(l), even(l)};
  }
  // Reached only by an aspect value outside the cases above, which gets a square.
  return {even(l), even(l)};
}

Frame Scene::frame(std::uint32_t width, std::uint32_t height, double t) const {
  // The layout is recomputed for each call; only the view and the pointer depend on `t`.
  Layout layout = layout_of(project_, width, height);
  Frame frame;
  frame.width = width;
  frame.height = height;
  frame.content = layout.content;
  frame.radius = layout.radius;
  frame.shadow = layout.shadow;
  frame.view = view_at(project_.zooms, t);
  frame.cursor = place_cursor(events::position_at(cursor_, t), frame.content, frame.view, project_.style.cursor_scale);
  return frame;
}

Track Scene::track(std::uint32_t width, std::uint32_t height, double fps) const {
  const Layout layout = layout_of(project_, width, height);
  Track track;
  track.fps = fps;
  track.width = width;
  track.height = height;
  track.content = layout.content;
  track.radius = layout.radius;
  track.shadow = layout.shadow;

  // Frames run from 0 to `last` inclusive, so 2 seconds at 30 fps gives 61 frames, the last at t =
  // 2.0.
  const double steps = std::ceil(project_.duration * fps);
  // A negative or NaN product gives no steps; an absurd one is capped rather than overflowing.
  const auto last = steps > 0 ? static_cast<std::size_t>(std::min(steps, 1e9)) : std::size_t{0};
  track.frames.reserve((last + 1) * Track::kNumbersPerFrame);
  // Frame times ascend, so over samples in time order each lookup can start where the last ended.
  const bool in_order = std::is_sorted(cursor_.begin(), cursor_.end(),
                                       [](const CursorSample& a, const CursorSample& b) { return a.t < b.t; });
  std::size_t sample = 0;
  for (std::size_t j = 0; j <= last; ++j) {
    const double t = static_cast<double>(j) / fps;
    const Rect view = view_at(project_.zooms, t);
    const auto position = in_order ? events::position_at_from(cursor_, t, sample) : events::position_at(cursor_, t);
    const auto cursor = place_cursor(position, layout.content, view, project_.style.cursor_scale);
    const CursorPlacement placed = cursor.value_or(CursorPlacement{});
    // Six numbers per frame: the view's x, y and w, then the pointer's x, y and height, or a
    // default placement when it is out of view.
    track.frames.insert(track.frames.end(), {view.x, view.y, view.w, placed.x, placed.y, placed.height});
  }

  // Skips are computed over the project's whole duration; `duration` is the timeline's own.
  const Timeline timeline = project_.timeline();
  track.skips = timeline.skips(project_.duration);
  track.duration = timeline.duration();
  return track;
}

namespace scene {

// Writes the track as one JSON object. The shadow is written as null when absent, each skip as a
// [start, end] pair, and the frames as one flat array of their numbers.
std::string track_json(const Track& track) {
  json::Writer out;
  out.begin_object();
  out.key("fps").f64(track.fps);
  out.key("width").u32(track.width);
  out.key("height").u32(track.height);
  out.key("content");
  write_rect(out, track.content);
  out.key("radius").f32(track.radius);
  out.key("shadow");
  if (track.shadow)
    out.begin_object()
        .key("dy").f32(track.shadow->dy)
        .key("sigma").f32(track.shadow->sigma)
        .key("alpha").f32(track.shadow->alpha)
        .end_object();
  else
    out.null();
  out.key("skips").begin_array();
  for (const auto& [start, end] : track.skips) out.begin_array().f64(start).f64(end).end_array();
  out.end_array();
  out.key("duration").f64(track.duration);
  out.key("frames").begin_array();
  for (float number : track.frames) out.f32(number);
  out.end_array();
  out.end_object();
  return out.take();
}

}  // namespace scene

}  // namespace tarnwick
