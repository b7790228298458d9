#pragma once

// The displays that a recording can take, which one it takes, and at what size.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "capture/pointer.h"

namespace tarnwick::capture {

struct Point {
  double x = 0;
  double y = 0;
};

// What the platform tells of the screens when a recording starts.
struct Screens {
  std::vector<DisplayFrame> displays;  // in the system's order, in global display coordinates (points)
  std::optional<Point> pointer;        // nothing when the system can't say where the pointer is
  float scale = 1;                     // pixels per point
  std::string grab_name;               // how the grabber names the whole screen, such as ":0"
};

// The platform's interface: lists the screens, or says why it can't.
using ScreenLister = std::function<Result<Screens>()>;

// The monitors of the X11 display named by DISPLAY, as XRandR lists them, at one pixel per point.
// The whole screen counts as one monitor when XRandR has none to report.
Result<Screens> x11_screens();

// The display under the pointer: the first whose frame holds it, with the left and top edges
// inside and the right and bottom edges outside; the first display when none holds it or the
// pointer is unknown. Nothing when there is no display at all.
std::optional<std::size_t> choose_display(std::span<const DisplayFrame> displays, std::optional<Point> pointer);

struct CaptureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CaptureSize&) const = default;
};

// The size of the captured frames: the display's pixels (at least one per point), narrowed to
// `max_width` when that is smaller, keeping the display's proportions; both sides even.
CaptureSize capture_size(const DisplayFrame& frame, float scale, std::optional<std::uint32_t> max_width);

}  // namespace tarnwick::capture
