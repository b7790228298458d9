#pragma once

#include <string_view>

namespace tarnwick::assets {

// The interface's stylesheet (assets/style.css), compiled into the program.
extern const std::string_view kStylesheet;

}  // namespace tarnwick::assets
