#pragma once

// What the user keeps for every new take, in the user's config folder ($XDG_CONFIG_HOME/tarnwick):
// the settings of the automatic zooms. A file that can't be read is ignored, never fatal.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/zoom.h"

namespace tarnwick::preferences {

inline constexpr const char* kZoomDefaultsName = "automatic-zooms.json";

// The file the settings are kept in; nothing without a home folder.
std::optional<std::filesystem::path> zoom_defaults_file();

struct ZoomDefaults {
  AutoZoomParams params;               // the built-in settings when the file is missing or broken
  std::optional<std::string> problem;  // why a broken file was ignored, given once per run
};

ZoomDefaults zoom_defaults();

Result<void> save_zoom_defaults(const AutoZoomParams& params);

}  // namespace tarnwick::preferences
