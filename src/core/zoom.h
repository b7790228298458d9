#pragma once

// Zooms: stretches of the recording during which the view moves in on one point and back out.
//
// A project's zoom list is ordered by start and free of overlaps (each end at most the next
// start), every zoom has end > start and a scale of at least 1; zooms made or resized here last at
// least kMinZoomSecs wherever their neighbours leave that much room.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/events.h"

namespace tarnwick {

struct Zoom {
  double start = 0;  // source seconds at which the view starts moving in
  double end = 0;    // source seconds at which it is fully out again
  float scale = 1;   // magnification at full zoom
  float x = 0.5F;    // focus point, fractions of the recorded frame
  float y = 0.5F;
  // Added or edited by the user: a rebuild of the automatic zooms leaves it as it is.
  bool by_hand = false;

  bool operator==(const Zoom&) const = default;
};

// How clicks (and the marks made while recording) become zooms. The defaults are the settings of
// every take made before they could be changed.
struct AutoZoomParams {
  double lead_secs = 0.8;  // the zoom starts this long before the click
  double hold_secs = 1.5;  // and ends this long after it
  double gap_secs = 1.0;   // a click whose zoom would start this soon after the last one joins it
  float scale = 1.8F;
  // A group of clicks whose zoom would start sooner than this after the previous zoom ended makes
  // no zoom of its own: fewer zooms, rather than longer ones as a larger gap gives.
  double apart_secs = 0;

  bool operator==(const AutoZoomParams&) const = default;
};

namespace zoom {

inline constexpr double kMinZoomSecs = 0.3;

// One zoom per group of nearby clicks (any button), focused on the mean of their positions.
std::vector<Zoom> auto_zoom(std::span<const Click> clicks, const AutoZoomParams& params, double duration);

// The places the automatic zooms are made from: the log's clicks and its zoom marks, in time order.
std::vector<Click> places(const EventLog& log);

// Replaces the automatic zooms in `zooms` by those `params` make of `places`, around the zooms made
// by hand. A place inside one of those is the user's to show and makes nothing; an automatic zoom
// that would overlap one gives way (it starts after it, or ends before it) and is left out when
// too little of it remains.
void rebuild(std::vector<Zoom>& zooms, std::span<const Click> places, const AutoZoomParams& params, double duration);

// Inserts `proposed` in order, its end clipped to the next zoom's start. Returns its index, or
// nothing (the list unchanged) when it starts inside another zoom or would be too short.
std::optional<std::size_t> insert(std::vector<Zoom>& zooms, Zoom proposed);

// Moves the bounds of zoom `index` as near to (start, end) as its neighbours and the recording
// allow. `index` must be valid.
void set_bounds(std::vector<Zoom>& zooms, std::size_t index, double start, double end, double duration);

}  // namespace zoom

}  // namespace tarnwick
