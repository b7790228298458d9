/*
 * Asks the X server, through Xlib and XRandR, for the monitors and the pointer place, picks the
 * display under the pointer, and works out an even frame size to capture. x11_screens opens the
 * display named by DISPLAY, gathers monitors and pointer, and closes it before returning, leaving
 * scale at its default of one pixel per point. choose_display and capture_size work only on the
 * values they are given.
 */
#include "capture/display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace tarnwick::capture {

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  return value != nullptr && *value != '\0';
}

std::vector<DisplayFrame> x11_monitors(Display* display) {
  std::vector<DisplayFrame> frames;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(display, &event_base, &error_base)) {
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; i < count; ++i) {
      const auto& monitor = monitors[i];
      // Monitors with no area are skipped.
      if (monitor.width <= 0 || monitor.height <= 0) continue;
      frames.push_back({static_cast<double>(monitor.x), static_cast<double>(monitor.y),
                        static_cast<double>(monitor.width), static_cast<double>(monitor.height)});
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
  }
  // Without XRandR or any monitor with area, the whole default screen is one frame at the origin.
  if (frames.empty()) {
    const int screen = DefaultScreen(display);
    frames.push_back({0, 0, static_cast<double>(DisplayWidth(display, screen)),
                      static_cast<double>(DisplayHeight(display, screen))});
  }
  return frames;
}

std::optional<Point> x11_pointer_place(Display* display) {
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned int mask = 0;
  // Coordinates are taken relative to the root window, the same space as the monitor frames.
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &window_x, &window_y,
                     &mask))
    return std::nullopt;
  return Point{static_cast<double>(root_x), static_cast<double>(root_y)};
}

}  // namespace

Result<Screens> x11_screens() {
  // DISPLAY is checked first so that a missing one, in a Wayland session or not, gets its own
  // message instead of a failed open.
  if (!set("DISPLAY")) {
    if (set("WAYLAND_DISPLAY"))
      return fail("this Wayland session has no X display (DISPLAY is not set) for recording through X11");
    return fail("there is no X display (DISPLAY is not set)");
  }
  const std::string name = std::getenv("DISPLAY");
  // A null name makes XOpenDisplay use DISPLAY, whose text is kept in name for the message and
  // grab_name.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail(fmt::format("can't open the X display \"{}\"", name));
  Screens screens;
  screens.displays = x11_monitors(display);
  screens.pointer = x11_pointer_place(display);
  screens.grab_name = name;
  XCloseDisplay(display);
  return screens;
}

std::optional<std::size_t> choose_display(std::span<const DisplayFrame> displays, std::optional<Point> pointer) {
  if (displays.empty()) return std::nullopt;
  if (pointer) {
    for (std::size_t i = 0; i < displays.size(); ++i) {
      const auto& frame = displays[i];
      if (pointer->x >= frame.x && pointer->x < frame.x + frame.width && pointer->y >= frame.y &&
          pointer->y < frame.y + frame.height)
        return i;
    }
  }
  // When no frame holds the pointer, or it is unknown, the first display is taken.
  return 0;
}

namespace {

// Rounded half away from zero, then the lowest bit cleared; nothing that isn't a finite,
// representable size survives as more than 0.
std::uint32_t even_pixels(double value) {
  const double rounded = std::round(value);
  // NaN fails the first test; 65536 is the largest size kept.
  if (!(rounded >= 0) || rounded > 65536) return 0;
  // Clearing the lowest bit rounds odd sizes down, for example 1367 to 1366.
  return static_cast<std::uint32_t>(rounded) & ~std::uint32_t{1};
}

}  // namespace

CaptureSize capture_size(const DisplayFrame& frame, float scale, std::optional<std::uint32_t> max_width) {
  if (!(frame.width > 0) || !(frame.height > 0)) return {};
  // A NaN scale counts as 1, and any scale below 1 is raised to 1.
  const double pixels_per_point = std::isnan(scale) ? 1.0 : std::max(1.0, static_cast<double>(scale));
  double pixel_width = frame.width * pixels_per_point;
  if (max_width && *max_width < pixel_width) pixel_width = *max_width;
  // One factor for both sides keeps the proportions: a 2560x1440 frame at scale 2 is 5120 pixels
  // wide, and a max_width of 1920 gives k = 0.75, hence 1920x1080.
  const double k = pixel_width / frame.width;
  return {even_pixels(frame.width * k), even_pixels(frame.height * k)};
}

}  // namespace tarnwick::capture
