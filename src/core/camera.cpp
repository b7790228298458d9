#include "core/camera.h"

#include <algorithm>

namespace tarnwick::camera {

namespace {

constexpr double kMaxRampSecs = 0.6;

// The quintic smootherstep: 0 at 0, 1 at 1, flat in its first and second derivatives at both ends.
double smootherstep(double p) { return p * p * p * (p * (6 * p - 15) + 10); }

// Unlike std::clamp, defined for any bounds (a scale below 1 gives lo > hi); the upper bound wins.
float clamp_to(float value, float lo, float hi) { return std::min(std::max(value, lo), hi); }

}  // namespace

View viewport_at(const std::vector<Zoom>& zooms, double t) {
  auto holding = std::find_if(zooms.begin(), zooms.end(), [t](const Zoom& z) { return z.start <= t && t < z.end; });
  if (holding == zooms.end()) return View{};
  const Zoom& zoom = *holding;

  const double ramp = std::min((zoom.end - zoom.start) * 0.5, kMaxRampSecs);
  const double progress = std::clamp(std::min((t - zoom.start) / ramp, (zoom.end - t) / ramp), 0.0, 1.0);
  const auto eased = static_cast<float>(smootherstep(progress));

  const float size = 1.0F / ((zoom.scale - 1.0F) * eased + 1.0F);
  const float half = size * 0.5F;
  const float centre_x = clamp_to((zoom.x - 0.5F) * eased + 0.5F, half, 1.0F - half);
  const float centre_y = clamp_to((zoom.y - 0.5F) * eased + 0.5F, half, 1.0F - half);
  return View{centre_x - half, centre_y - half, size, size};
}

}  // namespace tarnwick::camera
