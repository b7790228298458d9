#include "core/cursor.h"

namespace tarnwick::cursor {

std::vector<CursorSample> smooth(const std::vector<CursorSample>& samples, double window) {
  if (!(window > 0)) window = 0;
  std::vector<CursorSample> smoothed = samples;
  const std::size_t count = samples.size();
  if (count <= 2) return smoothed;

  // The window [left, right) slides forward only; the sums hold the positions inside it.
  std::size_t left = 0;
  std::size_t right = 0;
  double sum_x = 0;
  double sum_y = 0;
  for (std::size_t i = 1; i + 1 < count; ++i) {
    const double t = samples[i].t;
    while (right < count && samples[right].t <= t + window) {
      sum_x += samples[right].x;
      sum_y += samples[right].y;
      ++right;
    }
    // `left < right` keeps the window well formed even for a log that is out of time order.
    while (left < right && samples[left].t < t - window) {
      sum_x -= samples[left].x;
      sum_y -= samples[left].y;
      ++left;
    }
    const std::size_t in_window = right - left;
    if (in_window == 0) continue;  // only possible out of time order: keep the sample as it is
    const auto n = static_cast<double>(in_window);
    smoothed[i].x = static_cast<float>(sum_x / n);
    smoothed[i].y = static_cast<float>(sum_y / n);
  }
  return smoothed;
}

}  // namespace tarnwick::cursor
