/*
 * Turns clicks and marks into zoom windows and keeps a zoom list in start order with no overlaps
 * as zooms are added or resized. places gathers the input in time order, and auto_zoom groups it
 * into windows. rebuild keeps only the zooms made by hand, makes automatic ones around them and
 * adds each through insert. set_bounds moves one zoom within its neighbours' limits.
 */
#include "core/zoom.h"

#include <algorithm>

namespace tarnwick::zoom {

namespace {

// Unlike std::clamp, defined for any bounds: when lo > hi the upper bound wins.
double clamp_to(double value, double lo, double hi) { return std::min(std::max(value, lo), hi); }

}  // namespace

std::vector<Zoom> auto_zoom(std::span<const Click> clicks, const AutoZoomParams& params, double duration) {
  struct Group {
    Zoom zoom;
    unsigned clicks;
  };
  std::vector<Group> groups;
  for (const auto& click : clicks) {
    const double start = std::max(click.t - params.lead_secs, 0.0);
    const double end = std::min(click.t + params.hold_secs, duration);
    // With lead 0.8, hold 1.5 and gap 1.0, clicks at 2 and 4 give [1.2, 3.5], then a start of 3.2,
    // which is at most 4.5, so they merge into [1.2, 5.5].
    if (!groups.empty() && start <= groups.back().zoom.end + params.gap_secs) {
      auto& group = groups.back();
      group.zoom.end = std::max(group.zoom.end, end);
      group.clicks += 1;
      const auto n = static_cast<float>(group.clicks);
      // Running mean of the group's clicks: with n = 2 the focus moves halfway toward the new
      // click.
      group.zoom.x += (click.x - group.zoom.x) / n;
      group.zoom.y += (click.y - group.zoom.y) / n;
    } else {
      groups.push_back(Group{Zoom{start, end, params.scale, click.x, click.y}, 1});
    }
  }
  std::vector<Zoom> zooms;
  for (const auto& group : groups) {
    // A click at or past the duration leaves end at most start and makes no zoom.
    if (group.zoom.end <= group.zoom.start) continue;
    if (!zooms.empty() && group.zoom.start < zooms.back().end + params.apart_secs) continue;
    zooms.push_back(group.zoom);
  }
  return zooms;
}

std::vector<Click> places(const EventLog& log) {
  std::vector<Click> all = log.clicks;
  all.reserve(log.clicks.size() + log.marks.size());
  for (const auto& mark : log.marks) all.push_back(Click{mark.t, mark.x, mark.y, Button::Left});
  // Stable, so a click and a mark at the same time keep the click first.
  std::stable_sort(all.begin(), all.end(), [](const Click& a, const Click& b) { return a.t < b.t; });
  return all;
}

void rebuild(std::vector<Zoom>& zooms, std::span<const Click> places, const AutoZoomParams& params, double duration) {
  std::erase_if(zooms, [](const Zoom& zoom) { return !zoom.by_hand; });
  const std::vector<Zoom> mine = zooms;
  std::vector<Click> outside_mine;
  outside_mine.reserve(places.size());
  for (const auto& place : places) {
    const bool inside = std::any_of(mine.begin(), mine.end(), [&](const Zoom& zoom) {
      return zoom.start <= place.t && place.t < zoom.end;
    });
    if (!inside) outside_mine.push_back(place);
  }
  for (Zoom automatic : auto_zoom(outside_mine, params, duration)) {
    // Past every zoom of the user's that it would begin inside (they are in order).
    for (const auto& zoom : mine)
      if (zoom.start <= automatic.start && automatic.start < zoom.end) automatic.start = zoom.end;
    if (automatic.end > automatic.start) (void)insert(zooms, automatic);
  }
}

std::optional<std::size_t> insert(std::vector<Zoom>& zooms, Zoom proposed) {
  // Index just past every zoom that starts at or before proposed.start, so an equal start goes
  // after.
  auto at = std::upper_bound(zooms.begin(), zooms.end(), proposed.start,
                             [](double start, const Zoom& z) { return start < z.start; });
  const auto i = static_cast<std::size_t>(at - zooms.begin());
  // Zooms [0, 2] and [3, 5] with proposed [2.5, 4]: i is 1, 2 is not past 2.5, the end clips to 3,
  // and 0.5 seconds passes the minimum.
  if (i > 0 && zooms[i - 1].end > proposed.start) return std::nullopt;
  if (i < zooms.size()) proposed.end = std::min(proposed.end, zooms[i].start);
  if (proposed.end - proposed.start < kMinZoomSecs) return std::nullopt;
  zooms.insert(zooms.begin() + static_cast<std::ptrdiff_t>(i), proposed);
  return i;
}

void set_bounds(std::vector<Zoom>& zooms, std::size_t index, double start, double end, double duration) {
  const double lo = index == 0 ? 0.0 : zooms[index - 1].end;
  const double hi = index + 1 < zooms.size() ? zooms[index + 1].start : duration;
  // Room shorter than kMinZoomSecs, such as lo 2 and hi 2.2, pins the start at lo and the end at
  // hi, so the zoom fills the whole gap.
  const double latest_start = std::max(hi - kMinZoomSecs, lo);
  const double new_start = clamp_to(start, lo, latest_start);
  const double earliest_end = std::min(new_start + kMinZoomSecs, hi);
  zooms[index].start = new_start;
  zooms[index].end = clamp_to(end, earliest_end, hi);
}

}  // namespace tarnwick::zoom
