#pragma once

// Presses of the pointer's buttons read from the kernel's input devices, for desktops that tell a
// program nothing of them (Wayland). Only devices with a left button and no letter keys are read,
// never keyboards, and only where the user may read them (members of the "input" group).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/events.h"

namespace tarnwick::capture {

// Whether bit `bit` is set in a capability mask as the kernel writes it under /sys: words in hex,
// the most significant first, separated by spaces, each as wide as a `long`.
bool has_capability(std::string_view mask, unsigned bit);

// The pointer devices among the kernel's input devices: the "eventN" entries of `sys_input`
// (/sys/class/input) whose key capabilities include the left button and no letter key, as their
// nodes in `dev_input` (/dev/input), in the order of their numbers.
std::vector<std::filesystem::path> pointer_devices(const std::filesystem::path& sys_input,
                                                   const std::filesystem::path& dev_input);

// Reads the left and right buttons' presses from input devices without waiting, keeping a record
// that arrived in part until its rest comes.
class ButtonReader {
 public:
  // Opens `devices` for reading. An error, saying why, when none can be opened.
  static Result<ButtonReader> open(const std::vector<std::filesystem::path>& devices);
  // Reads from descriptors already open, which it then owns (a pipe in tests).
  explicit ButtonReader(std::vector<int> fds);

  ButtonReader(ButtonReader&&) noexcept;
  ButtonReader& operator=(ButtonReader&&) noexcept;
  ButtonReader(const ButtonReader&) = delete;
  ButtonReader& operator=(const ButtonReader&) = delete;
  ~ButtonReader();

  // The presses that came since the last call, in order.
  std::vector<Button> presses();

 private:
  struct Device {
    int fd = -1;
    std::string pending;  // the start of a record whose rest has not come yet
  };
  std::vector<Device> devices_;
};

// What the user is told where no pointer device can be read: why clicks can't be logged, and what
// to do about it.
std::string unreadable_clicks_text();

}  // namespace tarnwick::capture
