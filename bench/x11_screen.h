/*
 * Helpers the desktop benchmarks share for watching a private X screen. start_xvfb launches Xvfb
 * with -displayfd, so the server itself writes its free display number to a pipe. pixel reads one
 * pixel of the root window, and wait_for polls a check every millisecond until it holds or the
 * limit passes. A caller starts Xvfb first, opens a Display on the returned name, then wraps pixel
 * reads in wait_for to wait for the screen to change.
 */
#pragma once

// What the desktop benchmarks share: a private Xvfb, single pixels of its screen, and waiting for
// what the screen shows.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/child.h"

namespace tarnwick::bench {

using Clock = std::chrono::steady_clock;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

inline Rgb pixel(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  // A failed grab reads as black, {0, 0, 0}.
  if (!image) return {};
  const unsigned long value = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // The shifts take red from bits 16–23, green from 8–15 and blue from 0–7, the layout of the
  // 24-bit screen start_xvfb asks for.
  return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff), static_cast<int>(value & 0xff)};
}

inline bool wait_for(const std::function<bool()>& check, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A private Xvfb of 1600 × 1000 and its display name (":N").
struct Xvfb {
  Child server;
  std::string display;
};

inline std::optional<Xvfb> start_xvfb() {
  auto server = Child::start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                             {Stdio::Null, Stdio::Pipe, Stdio::Null});
  if (!server) return std::nullopt;
  std::string number;
  std::byte byte{};
  // Reads one byte at a time until the newline, end of output or a read error; no digits means
  // Xvfb reported no display.
  while (server->read_exact(std::span(&byte, 1)).value_or(0) == 1 && static_cast<char>(byte) != '\n')
    number += static_cast<char>(byte);
  if (number.empty()) return std::nullopt;
  return Xvfb{std::move(*server), ":" + number};
}

}  // namespace tarnwick::bench
