#pragma once

// Calls into the desktop that the rest of the program does not need to know the shape of.

#include <filesystem>
#include <optional>
#include <string>

#include "capture/recorder.h"

namespace tarnwick::platform {

// Words for the desktop's facilities, as the interface shows them.
inline constexpr const char* kFileManagerName = "Files";          // the reveal button's text
inline constexpr const char* kRevealTitle = "Show in Files";      // its title
inline constexpr const char* kUndoShortcut = "Ctrl+Z";
inline constexpr const char* kRedoShortcut = "Ctrl+Shift+Z";

// Shows a file in the file manager, selected where the file manager can do that: asks it over
// D-Bus (org.freedesktop.FileManager1), else opens the file's folder with xdg-open. What the user
// is told when neither could: xdg-open missing, or failing within a moment. An xdg-open still
// busy after that has found a program to open the folder with, and is left to it. Waits up to
// two seconds, so it belongs on a worker.
std::optional<std::string> reveal(const std::filesystem::path& path);

// What recordings run on here: the X11 screens and pointer, or on Wayland the screen that the
// desktop shares; the ffmpeg that the export uses (fetched once when the machine has none) and this
// platform's capture encoder.
capture::Tools recording_tools();

// Whether recordings here go through the desktop's screen-sharing portal (a Wayland session).
bool records_through_portal();

// What of the pointer recordings here can't keep, as the user is told before recording; nothing
// where they keep its path and its clicks.
std::optional<std::string> pointer_problem();

// Makes the next recording ask the desktop which screen to share; says why it couldn't.
Result<void> forget_shared_screen();

}  // namespace tarnwick::platform
