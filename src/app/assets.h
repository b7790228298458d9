#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::assets {

// The interface's stylesheet (assets/style.css), compiled into the program.
extern const std::string_view kStylesheet;

// The preview script (assets/preview.js), evaluated once per page by the editor.
extern const std::string_view kPreviewJs;

// The application's artwork, a 1024 × 1024 RGBA PNG (assets/icon.png).
extern const std::span<const std::uint8_t> kIconPng;

// The tray item's icon, 46 × 44 pixels, light on transparency (assets/tray.png).
extern const std::span<const std::uint8_t> kTrayPng;

}  // namespace tarnwick::assets
