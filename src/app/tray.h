#pragma once

// The program's item in the desktop's system tray (a StatusNotifierItem, through Ayatana
// AppIndicator): our icon, the recording's state as its label, and a menu that starts and stops a
// recording, marks a zoom while it runs, shows the window and quits.

#include <functional>
#include <memory>
#include <string>

namespace tarnwick::platform {

// What the item shows for one state of the recording cycle.
struct TrayLook {
  std::string label;      // beside the icon; empty for none
  std::string item_text;  // the start/stop item
  bool item_enabled = true;
  bool can_mark = false;  // "Mark a zoom": while a recording runs
};

class Tray {
 public:
  struct Actions {
    std::function<void()> toggle;  // the start/stop item
    std::function<void()> mark;    // "Mark a zoom"
    std::function<void()> show;    // "Show Tarnwick"
    std::function<void()> quit;    // "Quit"
    std::function<void()> choose_screen;  // "Choose Another Screen", where the desktop shares one
  };

  // Needs GTK initialised; the handlers run on the interface thread. Nothing when the item can't
  // be made (no session bus).
  static std::unique_ptr<Tray> create(Actions actions);
  ~Tray();

  void update(const TrayLook& look);

  // Whether a desktop shows tray items now: a StatusNotifierWatcher on the session bus with a
  // host registered. Without one, a hidden window could not be brought back.
  static bool shown_by_desktop();

  struct Parts;

 private:
  explicit Tray(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace tarnwick::platform
