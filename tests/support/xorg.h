#pragma once

// Two monitors on one X server, as a desktop with two screens has them: the X.Org server with the
// dummy video driver, its outputs DUMMY0 at (0, 0) and DUMMY1 at (1920, 0), 1920 × 1080 each.
// (Xvfb shows one monitor only, and a monitor declared with `xrandr --setmonitor` alone keeps the
// pointer confined to the first output.) The server runs as root, headless. Stopped when dropped.

#include <stdexcept>
#include <string>

#include "base/child.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace tarnwick::testing {

struct TwoMonitors {
  TempDir dir;
  std::optional<Child> server;
  std::string display;  // ":N"
};

inline constexpr const char* kDummyConfig = R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 2160
    Modes "1920x1080"
  EndSubSection
EndSection
)";

inline void run_xrandr(const std::string& display, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-display", display});
  auto ran = run_and_collect("xrandr", arguments);
  if (!ran || ran->status != 0) throw std::runtime_error("xrandr failed: " + (ran ? ran->err : ran.error().text()));
}

inline std::unique_ptr<TwoMonitors> start_two_monitors() {
  auto monitors = std::make_unique<TwoMonitors>();
  write_text(monitors->dir / "xorg.conf", kDummyConfig);
  auto server = Child::start("Xorg", {"-config", (monitors->dir / "xorg.conf").string(), "-noreset", "-nolisten", "tcp",
                                      "-logfile", (monitors->dir / "xorg.log").string(), "-displayfd", "1"},
                             {Stdio::Null, Stdio::Pipe, Stdio::Null});
  if (!server) throw std::runtime_error("Xorg: " + server.error().text());
  monitors->server.emplace(std::move(*server));
  const std::string number = read_line(*monitors->server);
  if (number.empty()) throw std::runtime_error("Xorg did not say which display it took: " + read_text(monitors->dir / "xorg.log"));
  monitors->display = ":" + number;
  run_xrandr(monitors->display, {"--addmode", "DUMMY1", "1920x1080"});
  run_xrandr(monitors->display, {"--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0", "--output", "DUMMY1",
                                 "--mode", "1920x1080", "--pos", "1920x0", "--fb", "3840x1080"});
  return monitors;
}

}  // namespace tarnwick::testing
