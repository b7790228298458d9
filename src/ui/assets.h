#pragma once

#include <string_view>

namespace tarnwick::assets {

// The page runtime (runtime.js), compiled into the program.
extern const std::string_view kRuntimeJs;

}  // namespace tarnwick::assets
