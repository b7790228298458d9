#pragma once

// The global hot keys, pressed in any program: Super+Shift+2 starts and stops a recording, and
// Super+Shift+Z marks a zoom while recording. Each is grabbed on the X server's root window
// whatever lock keys (Caps Lock, Num Lock) are on, or on Wayland asked of the desktop's
// GlobalShortcuts portal.

#include <functional>
#include <memory>
#include <vector>

#include "capture/portal.h"

namespace tarnwick::platform {

// A key held with Super and Shift, as each platform names it.
struct Chord {
  const char* name;          // as the interface names it
  const char* keysym;        // the X11 key, held with Super and Shift
  const char* portal_id;     // the shortcut's name for the desktop
  const char* description;   // what the desktop shows beside it
  const char* portal_trigger;  // the key the desktop is asked for
};

inline constexpr Chord kRecordKey{"Super+Shift+2", "2", "record", "Start or stop a recording", "LOGO+SHIFT+2"};
inline constexpr Chord kMarkKey{"Super+Shift+Z", "z", "mark-zoom", "Zoom in here (while recording)", "LOGO+SHIFT+z"};
inline constexpr const char* kHotKeyName = kRecordKey.name;

class HotKey {
 public:
  // Grabs the key on a connection of its own and watches it on a thread of its own, which calls
  // `pressed` once per press (releases and the key's auto-repeat are ignored). Nothing when the key
  // can't be had: no X server, or another program holds it.
  static std::unique_ptr<HotKey> grab(const Chord& chord, std::function<void()> pressed);
  // The same keys asked of the desktop (Wayland) at once, which may let the user choose others; each
  // `pressed` runs on a thread of the keys' own. Nothing when the desktop has no portal for them.
  struct Binding {
    Chord chord;
    std::function<void()> pressed;
  };
  static std::unique_ptr<HotKey> through_portal(std::vector<Binding> bindings);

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
