#pragma once

// Zooms: stretches of the recording during which the view moves in on one point and back out.
//
// A project's zoom list is ordered by start and free of overlaps (each end at most the next
// start), every zoom has end > start and a scale of at least 1; zooms made or resized here last at
// least kMinZoomSecs wherever their neighbours leave that much room.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/events.h"

namespace tarnwick {

struct Zoom {
  double start = 0;  // source seconds at which the view starts moving in
  double end = 0;    // source seconds at which it is fully out again
  float scale = 1;   // magnification at full zoom
  float x = 0.5F;    // focus point, fractions of the recorded frame
  float y = 0.5F;

  bool operator==(const Zoom&) const = default;
};

struct AutoZoomParams {
  double lead_secs = 0.8;  // the zoom starts this long before the click
  double hold_secs = 1.5;  // and ends this long after it
  double gap_secs = 1.0;   // a click whose zoom would start this soon after the last one joins it
  float scale = 1.8F;
};

namespace zoom {

inline constexpr double kMinZoomSecs = 0.3;

// One zoom per group of nearby clicks (any button), focused on the mean of their positions.
std::vector<Zoom> auto_zoom(const std::vector<Click>& clicks, const AutoZoomParams& params, double duration);

// Inserts `proposed` in order, its end clipped to the next zoom's start. Returns its index, or
// nothing (the list unchanged) when it starts inside another zoom or would be too short.
std::optional<std::size_t> insert(std::vector<Zoom>& zooms, Zoom proposed);

// Moves the bounds of zoom `index` as near to (start, end) as its neighbours and the recording
// allow. `index` must be valid.
void set_bounds(std::vector<Zoom>& zooms, std::size_t index, double start, double end, double duration);

}  // namespace zoom

}  // namespace tarnwick
