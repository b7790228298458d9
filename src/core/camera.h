#pragma once

// The camera: which part of the recorded frame is in view at a given source time.

#include <vector>

#include "core/zoom.h"

namespace tarnwick {

// A rectangle of the recorded frame in fractions: (x, y) its top-left corner. The camera keeps the
// frame's proportions, so w == h; the whole frame is (0, 0, 1, 1).
struct View {
  float x = 0;
  float y = 0;
  float w = 1;
  float h = 1;

  bool operator==(const View&) const = default;
};

namespace camera {

// Eases in on the focus of the zoom that holds `t` during its first 0.6 s (half of a shorter
// zoom) and back out during its last; the view never leaves the frame.
View viewport_at(const std::vector<Zoom>& zooms, double t);

}  // namespace camera

}  // namespace tarnwick
