#pragma once

// The global hot key that starts and stops a recording from any program: Super+Shift+2, grabbed on
// the X server's root window whatever lock keys (Caps Lock, Num Lock) are on.

#include <functional>
#include <memory>

namespace tarnwick::platform {

// Super+Shift+2 as the interface names it.
inline constexpr const char* kHotKeyName = "Super+Shift+2";

class HotKey {
 public:
  // Grabs the key on a connection of its own and watches it on a thread of its own, which calls
  // `pressed` once per press (releases and the key's auto-repeat are ignored). Nothing when the key
  // can't be had: no X server, or another program holds it.
  static std::unique_ptr<HotKey> grab(std::function<void()> pressed);

  // Lets the key go and ends the thread.
  ~HotKey();

  struct Parts;

 private:
  explicit HotKey(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace tarnwick::platform
