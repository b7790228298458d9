#pragma once

// What the program keeps for the user, in the user's config folder ($XDG_CONFIG_HOME/tarnwick): the
// settings of the automatic zooms for new takes, the sound choices beside Record, and where the
// window was. A file that can't be read is ignored, never fatal.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/zoom.h"
#include "ui/gtk_host.h"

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

// What a recording from the window takes in besides the screen.
struct SoundChoices {
  bool microphone = true;
  bool system_sound = false;

  bool operator==(const SoundChoices&) const = default;
};

inline constexpr const char* kSoundName = "recording.json";

// The choices made last; the defaults when none were kept or the file can't be read.
SoundChoices sound_choices();
Result<void> save_sound_choices(const SoundChoices& choices);

inline constexpr const char* kWindowName = "window.json";

// Where the window was when the program last ended; the default place when that is not known or
// not plausible (a size no screen has).
ui::WindowPlace window_place();
Result<void> save_window_place(const ui::WindowPlace& place);

}  // namespace tarnwick::preferences
