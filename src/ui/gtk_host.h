#pragma once

// The desktop host: one GTK window with a WebKitGTK view.
//
// The page and its runtime load from our own URI scheme ("tarnwick://app/"), which also answers the
// asset routes ("/media/…") from a worker thread. Patches and evaluations reach the page through
// `evaluate_javascript`, in order; the page answers through a script message handler.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "base/error.h"
#include "ui/host.h"
#include "ui/loop.h"

namespace tarnwick::ui {

// The GLib main loop as the interface thread's loop.
class GlibLoop final : public Loop {
 public:
  void post(std::function<void()> task) override;
  TimerId every(std::chrono::milliseconds interval, std::function<void()> tick) override;
  void cancel(TimerId timer) override;
};

// Where the window is: its inner size (logical pixels) and its place on the screen while it is not
// maximized. Wayland tells no program where its window is, so the place is known on X11 only.
struct WindowPlace {
  int width = 1280;
  int height = 820;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;

  bool operator==(const WindowPlace&) const = default;
};

struct WindowOptions {
  std::string title = "Tarnwick";
  WindowPlace place;  // where it opens
  std::span<const std::uint8_t> icon_png;  // scaled to 64 × 64; no icon when it can't be decoded
  std::filesystem::path data_folder;       // WebKit's own storage
};

// Whether a display can be opened; initialises GTK when it can.
bool open_display();

class GtkHost final : public Host {
 public:
  // Needs `open_display()` first.
  static Result<std::unique_ptr<GtkHost>> create(GlibLoop& loop, const WindowOptions& options);
  ~GtkHost() override;

  // Shows the window and runs until it is closed.
  void run();

  // Where the window was last, to open there next time.
  WindowPlace place() const;

  bool has_window() const override { return true; }
  void show() override;
  void hide() override;
  void focus() override;
  bool can_minimize() const override;
  void minimize() override;
  void set_title(const std::string& title) override;
  void choose_folder(const std::string& title, const std::filesystem::path& start,
                     std::function<void(std::optional<std::filesystem::path>)> chosen) override;
  bool visible() const override;
  bool minimized() const override;
  void quit() override;

  struct Parts;

 protected:
  void deliver(std::string message) override;

 private:
  explicit GtkHost(GlibLoop& loop);
  std::unique_ptr<Parts> parts_;
};

}  // namespace tarnwick::ui
