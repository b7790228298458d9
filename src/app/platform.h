#pragma once

// Calls into the desktop that the rest of the program does not need to know the shape of.

#include <filesystem>

namespace tarnwick::platform {

// Shows a file in the file manager, selected where the file manager can do that: asks it over
// D-Bus (org.freedesktop.FileManager1), else opens the file's folder with xdg-open. Returns at
// once and reports nothing: showing a file is a courtesy, not something to fail over.
void reveal(const std::filesystem::path& path);

}  // namespace tarnwick::platform
