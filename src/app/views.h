#pragma once

// The application's views: the root `App` (sidebar with the takes and the recording controls, the
// Trash dialog, and the editor of the selected take) and `DeleteDialog`.
//
// `App` owns the recording cycle: the record button and the global hot key both toggle it; a
// task polls the recorder ten times a second; a finished recording is listed, selected, opened
// and compacted in the background. Its own window is hidden while it records, since an X server
// can't leave a window out of a screen grab.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/hot_key.h"
#include "app/library_watch.h"
#include "app/preferences.h"
#include "app/takes.h"
#include "app/tray.h"
#include "capture/recorder.h"
#include "ui/component.h"

namespace tarnwick::views {

// The confirmation before a take goes to the Trash.
class DeleteDialog final : public ui::Component {
 public:
  std::filesystem::path dir;
  std::function<void()> on_close;
  std::function<void(const std::filesystem::path&)> on_confirm;

  ui::Element render() override;
};

// One take in the sidebar's list.
class TakeItem final : public ui::Component {
 public:
  takes::Entry entry;
  bool selected = false;
  bool compacting = false;
  std::function<void(const std::filesystem::path&)> on_select;
  std::function<void(const std::filesystem::path&)> on_trash;
  std::function<void(const std::filesystem::path&)> on_reveal;

  ui::Element render() override;
};

// Where the recording cycle stands.
struct Idle {};
struct Starting {};  // asked to start; the capture has not begun yet
struct Recording {
  std::chrono::steady_clock::time_point since;
};
struct Saving {};  // asked to stop; the take is being finished
using Status = std::variant<Idle, Starting, Recording, Saving>;

// How recordings can be started and stopped here.
struct RecordWays {
  bool window = true;   // the desktop window, not a browser
  bool hot_key = false;  // the global hot key is ours
  bool mark_key = false;  // and so is the key that marks a zoom
  bool tray = false;    // a desktop shows our tray item
  bool minimizes = false;  // the desktop keeps minimized windows in a taskbar or dock
  bool portal = false;  // the desktop's screen-sharing portal (Wayland) picks the screen
};

// The sidebar's words on how to record from anywhere.
std::string record_hint(const RecordWays& ways);

// The window's title while it waits minimized during a recording, so that the taskbar shows the
// recording's time: "● 0:07 Recording — Tarnwick".
std::string recording_title(const Status& status, std::chrono::steady_clock::time_point now);

// What the tray item shows for a status, at `now`.
platform::TrayLook tray_look(const Status& status, std::chrono::steady_clock::time_point now);

class App final : public ui::Component {
 public:
  bool grab_hot_key = false;  // given at mount: the desktop window takes Super+Shift+2

  ~App() override;
  void setup() override;
  ui::Element render() override;

  const Status& status() const { return *status_; }

 private:
  void toggle();
  // A zoom where the pointer is, while recording.
  void mark();
  void start_recording(const capture::Options& options);
  void poll();
  void handle(const capture::Event& event);
  void finished(const capture::event::Finished& done);
  void compact_in_background(const std::filesystem::path& dir);
  void stop_quick_polling();
  void show_recording_in_title();
  void on_window_activated();
  void bring_window_back();
  void close_window();
  // Quits; a recording under way is stopped and saved first.
  void quit();
  ui::Element record_controls();
  ui::Element sound_controls();
  ui::Element sidebar();
  ui::Element main_area();
  void confirm_trash(const std::filesystem::path& dir);
  void choose_another_screen();
  // Makes a demo take in the library on a worker, then lists and opens it.
  void make_demo();
  // Shows the file in the file manager, on a worker; says so when nothing could.
  void reveal(const std::filesystem::path& file);
  // Lists the library again a moment after it changed (changes come in bursts), keeping the
  // selection while its take is there.
  void library_changed();
  void refresh_list();
  static std::optional<std::filesystem::path> newest(const std::vector<takes::Entry>& entries);

  ui::State<std::optional<std::string>> error_{*this, std::nullopt};
  ui::State<std::vector<takes::Entry>> takes_{*this, takes::list()};
  ui::State<std::optional<std::filesystem::path>> selected_{*this, newest(*takes_)};
  ui::State<std::set<std::filesystem::path>> compacting_{*this, {}};
  ui::State<std::optional<std::filesystem::path>> to_delete_{*this, std::nullopt};
  ui::State<Status> status_{*this, Idle{}};
  ui::State<preferences::SoundChoices> sound_{*this, preferences::sound_choices()};
  ui::State<bool> offer_silence_{*this, false};  // the last start failed for want of a microphone
  ui::State<std::optional<std::string>> note_{*this, std::nullopt};  // the last compaction's problem
  std::optional<capture::Recorder> recorder_;
  std::unique_ptr<platform::HotKey> hot_key_;
  std::unique_ptr<platform::HotKey> mark_key_;  // on X11; through the portal `hot_key_` holds both
  std::unique_ptr<platform::Tray> tray_;
  std::unique_ptr<platform::LibraryWatch> library_watch_;
  bool refresh_pending_ = false;
  std::shared_ptr<bool> alive_for_callbacks_ = std::make_shared<bool>(true);
  bool can_record_ = false;
  bool portal_ = false;  // recordings go through the desktop's screen-sharing portal
  bool tray_shown_ = false;
  bool minimizes_ = false;  // the desktop keeps minimized windows in a taskbar or dock
  std::optional<std::string> pointer_problem_;  // what of the pointer recordings here can't keep  // a desktop shows our tray item, which brings a hidden window back
  // Without a tray the window waits minimized while recording, and coming back stops it.
  std::optional<std::chrono::steady_clock::time_point> minimized_for_recording_;
  std::string title_;
  bool quit_when_saved_ = false;  // asked to quit during a recording
  std::optional<ui::TimerId> quick_poll_;  // while saving
  // While a demo take is being made: how far, in percent, as the worker tells it.
  std::shared_ptr<std::atomic<int>> demo_progress_;
  ui::State<std::optional<int>> demo_percent_{*this, std::nullopt};
};

// "m:ss · W×H · " and "N MB" or "compacting…": the line under a take's name.
std::string meta_text(const takes::Entry& entry, bool compacting);

}  // namespace tarnwick::views
