#pragma once

// Calms the logged pointer path by averaging each sample with its neighbours in time.

#include <vector>

#include "core/events.h"

namespace tarnwick::cursor {

// Each sample but the first and the last becomes the mean position of all samples within
// `window` seconds either side of it (both ends included); times are kept. Linear in the number of
// samples. A negative or NaN `window` is taken as 0, which leaves distinct times unchanged.
std::vector<CursorSample> smooth(const std::vector<CursorSample>& samples, double window);

}  // namespace tarnwick::cursor
