#pragma once

// The global hot key that starts and stops a recording from any program: Super+Shift+2, grabbed on
// the X server's root window whatever lock keys (Caps Lock, Num Lock) are on, or on Wayland asked
// of the desktop's GlobalShortcuts portal.

#include <functional>
#include <memory>

#include "capture/portal.h"

namespace tarnwick::platform {

// Super+Shift+2 as the interface names it.
inline constexpr const char* kHotKeyName = "Super+Shift+2";

class HotKey {
 public:
  // Grabs the key on a connection of its own and watches it on a thread of its own, which calls
  // `pressed` once per press (releases and the key's auto-repeat are ignored). Nothing when the key
  // can't be had: no X server, or another program holds it.
  static std::unique_ptr<HotKey> grab(std::function<void()> pressed);
  // The same key asked of the desktop (Wayland), which may let the user choose another; `pressed`
  // runs on a thread of the key's own. Nothing when the desktop has no portal for it.
  static std::unique_ptr<HotKey> through_portal(std::function<void()> pressed);

  // Lets the key go and ends the thread.
  ~HotKey();

  struct Parts;

 private:
  explicit HotKey(std::unique_ptr<Parts> parts);
  explicit HotKey(std::unique_ptr<capture::GlobalShortcut> shortcut);
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<capture::GlobalShortcut> shortcut_;
};

}  // namespace tarnwick::platform
