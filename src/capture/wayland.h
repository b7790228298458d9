#pragma once

// Recording on Wayland, where no program may read the screen by itself: the desktop's portal
// shares one monitor, asked once; the screen it shared is remembered by a token in the user's
// config folder, so that later recordings start without the desktop's question.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "capture/recorder.h"

namespace tarnwick::capture {

enum class CaptureBackend { X11, Wayland };

// The back-end for this session: TARNWICK_CAPTURE ("x11" or "wayland") when set, else Wayland
// where the session says it is one (XDG_SESSION_TYPE or WAYLAND_DISPLAY), else X11. An unknown
// TARNWICK_CAPTURE is an error that names it.
Result<CaptureBackend> capture_backend();

// Where the token of the shared screen is kept: "screen-share-token" in the user's config folder;
// nothing when there is no such folder (no HOME).
std::optional<std::filesystem::path> screen_token_file();

// Makes `tools` record the screen that the desktop shares, keeping its token in `token_file`
// when there is one. The pointer's place comes from the desktop's stream where it sends it beside
// the pictures (it is then left out of them), else it shows in the pictures and is not logged;
// its presses come from the input devices where the user may read them.
void use_wayland(Tools& tools, std::optional<std::filesystem::path> token_file);

// What of the pointer this desktop keeps from a recording, as the user is told before recording:
// no path where its portal shares no pointer beside the pictures, no clicks where the input
// devices can't be read; nothing when both are logged.
std::optional<std::string> pointer_problem();

// Forgets the shared screen, so that the next recording asks the desktop again.
Result<void> forget_shared_screen(const std::filesystem::path& token_file);

}  // namespace tarnwick::capture
