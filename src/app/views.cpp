/*
 * Builds the main window's views and runs the App that records takes, keeps the library list and
 * opens the editor. setup wires hot keys, the tray, window callbacks, a 100 ms poll and a library
 * watch; callbacks from other threads are posted to the host's inbox and run only while
 * alive_for_callbacks_ is true. A recording moves Idle, Starting, Recording, Saving, Idle: toggle
 * starts or stops it, poll drains recorder events into handle, and finished builds the project and
 * schedules compaction on a worker. render derives the whole tree from the observable fields
 * through sidebar and main_area, with TakeItem and DeleteDialog reporting back through callbacks.
 */
#include "app/views.h"

#include <fmt/format.h>

#include <cstdlib>

#include "app/assets.h"
#include "app/demo.h"
#include "app/editor.h"
#include "app/platform.h"
#include "app/preferences.h"
#include "base/text.h"
#include "export/compact.h"

namespace tarnwick::views {

namespace fs = std::filesystem;
using ui::el;
using ui::Element;

// For a 1920×1080 take of 4,200,000 bytes this gives "<duration> · 1920×1080 · 4.2 MB"; at
// 25,600,000 bytes the integer division gives "25 MB". Without a project the prefix is empty.
std::string meta_text(const takes::Entry& entry, bool compacting) {
  std::string text;
  if (entry.project) {
    text = fmt::format("{} · {}×{} · ", text::minutes_seconds(entry.project->duration), entry.project->width,
                       entry.project->height);
  }
  // A missing movie shows the notice in place of any size.
  if (entry.missing) return text + takes::kMissingMovie;
  // Small takes keep a decimal, so that none reads "0 MB".
  text += compacting                   ? std::string("compacting…")
          : entry.size < 10'000'000 ? fmt::format("{:.1f} MB", static_cast<double>(entry.size) / 1e6)
                                       : fmt::format("{} MB", entry.size / 1'000'000);
  return text;
}

Element DeleteDialog::render() {
  const std::string name = takes::display_name(dir);
  std::error_code error;
  // The error_code overload makes an unreadable path count as not exported instead of throwing.
  const bool exported = fs::is_regular_file(takes::export_path(dir), error);
  std::string hint = "The recording and its edits go to the system Trash, so you can still restore them from there.";
  if (exported) hint += " The video you exported is not touched.";

  Element modal = el("div").cls("modal").attr("tabindex", "0");
  // Clicks inside the dialog stop here, so they don't reach the backdrop, whose click closes it.
  modal.on("click", [] {}, {.stop_propagation = true});
  modal.on("keydown", [this](const ui::Event& event) {
    if (event.key == "Enter") on_confirm(dir);
    else if (event.key == "Escape") on_close();
  });
  // Focusing the modal on mount, made focusable by its tabindex, lets Enter and Escape work
  // without a click first.
  modal.on_mounted("el.focus()");
  modal.child(el("h2").text("Move to the Trash?"))
      .child(el("p").cls("delete-name").text(name))
      .child(el("p").cls("hint").text(hint))
      .child(el("div").cls("modal-actions")
                 .child(el("button").on("click", [this] { on_close(); }).text("Cancel").child(el("kbd").text("Esc")))
                 .child(el("button").cls("danger").on("click", [this] { on_confirm(dir); })
                            .text("Move to Trash").child(el("kbd").text("Enter"))));
  return el("div").cls("modal-backdrop").on("click", [this] { on_close(); }).child(std::move(modal));
}

std::optional<fs::path> App::newest(const std::vector<takes::Entry>& entries) {
  if (entries.empty()) return std::nullopt;
  // Takes the first entry, so the order of the given list decides which take counts as newest.
  return entries.front().dir;
}

namespace {

// A bin drawn in the button's text colour: a glyph would need an emoji font, which many desktops lack.
Element trash_icon() {
  return Element::svg("svg").cls("icon").attr("viewBox", "0 0 16 16").attr("width", "14").attr("height", "14")
      .attr("aria-hidden", "true")
      .child(Element::svg("path").attr("d", "M2.5 4h11M6 4V2.5h4V4M4 4l.8 9.5h6.4L12 4M6.8 6.5v4.5M9.2 6.5v4.5")
                 .attr("fill", "none").attr("stroke", "currentColor").attr("stroke-width", "1.3")
                 .attr("stroke-linecap", "round").attr("stroke-linejoin", "round"));
}

}  // namespace

Element TakeItem::render() {
  const fs::path dir = entry.dir;
  // Keyed by the take's name so the UI can match this item across renders.
  Element item = el("li").key(entry.name).cls(selected ? "on" : "");
  item.on("click", [this] { on_select(entry.dir); });
  // A button, so that the keyboard reaches the take and Enter or Space opens it.
  item.child(el("button").cls("name").attr("aria-current", selected ? "true" : "false").text(entry.name));
  item.child(el("span").cls("meta").text(meta_text(entry, compacting))
                 .child(el("button").cls("link").attr("title", platform::kRevealTitle)
                            .on("click", [this] { on_reveal(entry.dir / takes::kMovie); }, {.stop_propagation = true})
                            .text(platform::kFileManagerName)));
  // While the take is compacting, no trash button is offered.
  if (!compacting) {
    item.child(el("button").cls("item-trash").attr("title", "Move to the Trash…").attr("aria-label", "Move to the Trash…")
                   .on("click", [this] { on_trash(entry.dir); }, {.stop_propagation = true})
                   .child(trash_icon()));
  }
  return item;
}

// With a window, a tray, a hot key and no portal this reads "<hot key> or Tarnwick's icon in the
// system tray starts and stops a recording from any app. This window hides while recording."; the
// portal sentence always comes last.
std::string record_hint(const RecordWays& ways) {
  const std::string asked = ways.portal ? " The desktop asks which screen to share the first time." : "";
  // Without a window only one sentence is given, chosen by whether the desktop shares the screen.
  if (!ways.window)
    return (ways.portal ? "Records the screen that the desktop shares." : "Records the display under the pointer.") +
           asked;
  std::string hint;
  if (ways.tray) {
    hint = ways.hot_key ? fmt::format("{} or Tarnwick's icon in the system tray", platform::kHotKeyName)
                        : "Tarnwick's icon in the system tray";
    hint += " starts and stops a recording from any app. This window hides while recording.";
  } else {
    if (ways.hot_key) hint = fmt::format("{} starts and stops a recording from any app. ", platform::kHotKeyName);
    hint += ways.minimizes ? "This window is minimized while recording; bring it back to stop."
                           : "This window hides while recording.";
  }
  if (ways.mark_key) hint += fmt::format(" While recording, {} zooms in where the pointer is.", platform::kMarkKey.name);
  return hint + asked;
}

std::string recording_title(const Status& status, std::chrono::steady_clock::time_point now) {
  if (const auto* recording = std::get_if<Recording>(&status)) {
    // Elapsed time since the recording's confirmed start, in fractional seconds.
    const double seconds = std::chrono::duration<double>(now - recording->since).count();
    return "\u25CF " + text::minutes_seconds(seconds) + " Recording \u2014 Tarnwick";
  }
  if (std::holds_alternative<Starting>(status)) return "\u25CF Starting \u2014 Tarnwick";
  if (std::holds_alternative<Saving>(status)) return "Saving \u2014 Tarnwick";
  return "Tarnwick";
}

platform::TrayLook tray_look(const Status& status, std::chrono::steady_clock::time_point now) {
  // Starting keeps the item enabled, so a click stops at once, but leaves can_mark false; only
  // Recording sets it true.
  if (std::holds_alternative<Starting>(status)) return {"\u2026", "Stop Recording", true};
  if (const auto* recording = std::get_if<Recording>(&status)) {
    const double seconds = std::chrono::duration<double>(now - recording->since).count();
    return {"\u25CF " + text::minutes_seconds(seconds), "Stop Recording", true, true};
  }
  // While saving the start/stop item is disabled, so it cannot be pressed twice.
  if (std::holds_alternative<Saving>(status)) return {"saving", "Saving\u2026", false};
  return {"", "Start Recording", true};
}

namespace {

// What a recording started here asks for: the display's full width, 60 frames a second, H.264,
// and the sound the user chose.
capture::Options recording_options(const preferences::SoundChoices& sound) {
  capture::Options options;
  // No width cap, so the display's full width is kept.
  options.max_width = std::nullopt;
  options.fps = 60;
  options.hevc = false;
  options.microphone = sound.microphone;
  options.system_audio = sound.system_sound;
  return options;
}

bool display_available(bool portal) {
  // A portal recording needs a Wayland display, any other an X display; an empty variable counts
  // as none.
  const char* display = std::getenv(portal ? "WAYLAND_DISPLAY" : "DISPLAY");
  return display != nullptr && *display != '\0';
}

}  // namespace

App::~App() {
  *alive_for_callbacks_ = false;
  stop_quick_polling();
}

void App::stop_quick_polling() {
  // The timer is cancelled before the optional is cleared, so toggle can later start a new one.
  if (quick_poll_) host().loop().cancel(*quick_poll_);
  quick_poll_.reset();
}

void App::setup() {
  portal_ = platform::records_through_portal();
  minimizes_ = host().can_minimize();
  pointer_problem_ = platform::pointer_problem();
  // Without a window, recording is possible only when the matching display variable is set.
  can_record_ = host().has_window() || display_available(portal_);
  recorder_.emplace(capture::Recorder::spawn(platform::recording_tools()));
  if (grab_hot_key) {
    std::weak_ptr<bool> alive = alive_for_callbacks_;
    // Turns a member function into a key handler that posts the call to the interface thread's
    // inbox and runs it only if the App is still alive.
    auto on_key = [inbox = host().inbox(), alive, this](void (App::*action)()) {
      return [inbox, alive, this, action] {
        inbox->post([alive, this, action] {
          if (auto living = alive.lock(); living && *living) (this->*action)();
        });
      };
    };
    // On Wayland a key grabbed through X11 would work only while an X11 program has the focus: the
    // desktop is asked for it instead, where it has a portal for that.
    if (portal_) {
      // One request for both keys, so that a desktop that asks the user asks once.
      hot_key_ = platform::HotKey::through_portal({{platform::kRecordKey, on_key(&App::toggle)},
                                                   {platform::kMarkKey, on_key(&App::mark)}});
    } else {
      // Each X11 key is grabbed on its own; the sidebar treats a null result as that key being
      // unavailable.
      hot_key_ = platform::HotKey::grab(platform::kRecordKey, on_key(&App::toggle));
      mark_key_ = platform::HotKey::grab(platform::kMarkKey, on_key(&App::mark));
    }
  }
  if (host().has_window()) {
    host().on_activated([this] { on_window_activated(); });
    // The tray is made only for a windowed host; create may still return null, leaving tray_
    // empty.
    tray_ = platform::Tray::create({
        .toggle = [this] { toggle(); },
        .mark = [this] { mark(); },
        .show = [this] { bring_window_back(); },
        .quit = [this] { quit(); },
        .choose_screen = portal_ ? std::function<void()>([this] { choose_another_screen(); }) : nullptr,
    });
  }
  // Asked once here for the first hint; start_recording asks again at each start.
  tray_shown_ = tray_ && platform::Tray::shown_by_desktop();
  host().on_close([this] { close_window(); });
  every(std::chrono::milliseconds(100), [this] { poll(); });
  std::weak_ptr<bool> alive = alive_for_callbacks_;
  // File events come from the watch's own thread, so only a posted library_changed touches App
  // state.
  library_watch_ = platform::LibraryWatch::start(takes::library(), [inbox = host().inbox(), alive, this] {
    inbox->post([alive, this] {
      if (auto living = alive.lock(); living && *living) library_changed();
    });
  });
}

void App::show_recording_in_title() {
  // Only a window minimized for recording shows the time, where the taskbar displays it; otherwise
  // the plain name.
  const std::string title = minimized_for_recording_ ? recording_title(*status_, std::chrono::steady_clock::now())
                                                     : "Tarnwick";
  // poll calls this every 100 ms, so the host is told only when the text changes.
  if (title == title_) return;
  title_ = title;
  host().set_title(title);
}

void App::on_window_activated() {
  // The window is active for a moment as it goes down, and again when the desktop's dialog that
  // asks for the screen closes; only coming back once the recording runs means "stop".
  if (!minimized_for_recording_ || !std::holds_alternative<Recording>(*status_) ||
      std::chrono::steady_clock::now() - *minimized_for_recording_ < std::chrono::seconds(1))
    return;
  // Reached only with a Recording status, a window minimized for it, and at least one second since
  // that timestamp, which handle resets when the start is confirmed.
  toggle();
}

void App::toggle() {
  // Idle starts with the saved sound choices; Starting or Recording stops; a toggle while Saving
  // does nothing.
  if (std::holds_alternative<Idle>(*status_)) {
    start_recording(recording_options(*sound_));
  } else if (std::holds_alternative<Starting>(*status_) || std::holds_alternative<Recording>(*status_)) {
    recorder_->stop();
    // Stopping during Starting also goes to Saving; a Started event arriving afterwards leaves it
    // there.
    status_.set(Saving{});
    // The user waits for the finished take now: it is looked for every 10 ms until it comes.
    if (!quick_poll_) quick_poll_ = host().loop().every(std::chrono::milliseconds(10), [this] { poll(); });
  }
}

void App::mark() {
  // A mark during Starting is ignored.
  if (std::holds_alternative<Recording>(*status_)) recorder_->mark();
}

void App::start_recording(const capture::Options& options) {
  {
    // Also guards the "Record without sound" path, which calls here directly.
    if (!std::holds_alternative<Idle>(*status_) || !can_record_) return;
    offer_silence_.set(false);
    auto dir = takes::new_dir();
    if (!dir) {
      error_.set(fmt::format("Can't create the take's folder: {}", dir.error().text()));
      return;
    }
    // A previous error is cleared only once the folder exists.
    error_.set(std::nullopt);
    // Our window stays out of the recording: hidden where the tray can bring it back, else
    // minimized, where the taskbar shows the recording's time and coming back stops it.
    tray_shown_ = tray_ && platform::Tray::shown_by_desktop();
    // Minimizing is chosen only without a visible tray; with one, or when the host can't minimize,
    // the window hides.
    if (!tray_shown_ && minimizes_) {
      minimized_for_recording_ = std::chrono::steady_clock::now();
      host().minimize();
    } else {
      host().hide();
    }
    recorder_->start(*dir, options);
    // Recording follows only when the recorder's Started event arrives in handle.
    status_.set(Starting{});
  }
}

void App::poll() {
  // The worker's atomic progress is copied into the observable only when it changes, so an
  // unchanged value causes no render.
  if (demo_progress_ && *demo_percent_ != demo_progress_->load()) demo_percent_.set(demo_progress_->load());
  while (auto event = recorder_->try_event()) handle(*event);
  if (tray_) tray_->update(tray_look(*status_, std::chrono::steady_clock::now()));
  // Reset after events are handled, so bring_window_back in handle or finished still sees the
  // window was minimized for recording.
  if (std::holds_alternative<Idle>(*status_)) minimized_for_recording_.reset();
  if (host().has_window()) show_recording_in_title();
}

void App::handle(const capture::Event& event) {
  if (std::holds_alternative<capture::event::Started>(event)) {
    // Only a Starting status becomes Recording; one already Saving stays so.
    if (std::holds_alternative<Starting>(*status_)) status_.set(Recording{std::chrono::steady_clock::now()});
    // Restarts the one-second grace in on_window_activated from the moment recording really began.
    if (minimized_for_recording_) minimized_for_recording_ = std::chrono::steady_clock::now();
    return;  // a start confirmed after the user asked to stop changes nothing
  }
  if (const auto* done = std::get_if<capture::event::Finished>(&event)) {
    finished(*done);
    // A recording that stopped by itself (the disk filled) is kept, and says why it stopped.
    if (!done->stopped_early.empty()) error_.set(done->stopped_early);
    return;
  }
  const std::string& message = std::get<capture::event::Failed>(event).message;
  error_.set(message);
  // A microphone that can't be opened needn't stop the recording: it can go on without sound.
  offer_silence_.set(capture::event::failed_for_sound(message));
  status_.set(Idle{});
  stop_quick_polling();
  // Set by quit during a recording, so a failed recording ends the program as a finished one
  // would.
  if (quit_when_saved_) {
    host().quit();
    return;
  }
  bring_window_back();
}

void App::finished(const capture::event::Finished& done) {
  const auto defaults = preferences::zoom_defaults();
  // A problem with the zoom defaults is reported, but the project is still created with the params
  // returned.
  if (defaults.problem) error_.set(*defaults.problem);
  // A project that can't be saved is reported, but the status still returns to Idle and the take
  // is listed.
  if (auto project = takes::create_project(done.dir, done.width, done.height, done.duration, defaults.params); !project)
    error_.set(fmt::format("Can't save the project: {}", project.error().text()));
  status_.set(Idle{});
  stop_quick_polling();
  if (quit_when_saved_) {
    host().quit();  // the movie stays as recorded; it can be compacted later
    return;
  }
  takes_.set(takes::list());
  // Compacting starts a moment later: both it and the editor that opens the take now want the
  // processor, and the user is looking at the editor.
  compacting_.update([&](std::set<fs::path>& compacting) { compacting.insert(done.dir); });
  // The dir is captured by value, since done is gone by the time the timer fires.
  after(std::chrono::seconds(1), [this, dir = done.dir] { compact_in_background(dir); });
  // Selecting the new take makes main_area open the editor on it.
  selected_.set(done.dir);
  bring_window_back();
}

void App::compact_in_background(const fs::path& dir) {
  using Compacted = Result<std::uint64_t>;
  spawn<Compacted>([movie = dir / takes::kMovie] { return compact::compact(movie); },
                   [this, dir](std::expected<Compacted, ui::WorkerFailure> outcome) {
                     // Unmarked whatever the outcome; the editor key in main_area changes with it,
                     // so the editor is rebuilt on the compacted movie.
                     compacting_.update([&](std::set<fs::path>& compacting) { compacting.erase(dir); });
                     // A worker failure and a compaction error each leave a note; success clears
                     // any earlier note.
                     if (!outcome)
                       note_.set("Compacting stopped unexpectedly: " + outcome.error().reason);
                     else if (!*outcome)
                       note_.set(outcome->error().text());
                     else
                       note_.set(std::nullopt);
                     // Relisted because the movie's size has changed.
                     takes_.set(takes::list());
                   });
}

void App::bring_window_back() {
  // A window minimized for the recording comes back to the front; one the user minimized stays.
  // Wayland lets no program restore its own minimized window, but one that it shows anew is new
  // to the desktop and comes up as any other.
  if (minimized_for_recording_) host().hide();
  host().show();
  // A window the user minimized themselves is shown but not focused.
  if (minimized_for_recording_ || (host().visible() && !host().minimized())) host().focus();
}

void App::close_window() {
  // The tray brings a hidden window back; without a desktop that shows it, closing quits.
  if (tray_ && platform::Tray::shown_by_desktop())
    host().hide();
  else
    quit();
}

void App::quit() {
  if (std::holds_alternative<Idle>(*status_)) {
    host().quit();
    return;
  }
  // Stopping a recording first: finished or a failure in handle then quits once the take is saved.
  quit_when_saved_ = true;
  // While already Saving, the flag is enough; toggle would do nothing there.
  if (!std::holds_alternative<Saving>(*status_)) toggle();
}

void App::choose_another_screen() {
  if (auto forgotten = platform::forget_shared_screen(); !forgotten) {
    error_.set(fmt::format("Can't forget the shared screen: {}", forgotten.error().text()));
    return;
  }
  note_.set("The desktop will ask which screen to share at the next recording.");
}

Element App::sound_controls() {
  const bool idle = std::holds_alternative<Idle>(*status_);
  // The pointer to member picks which SoundChoices field the checkbox edits, so both boxes share
  // one body.
  auto toggle_box = [this, idle](const char* label, bool on, bool preferences::SoundChoices::*field) {
    // Disabled unless Idle, since recording_options reads the choices only at start.
    Element box = el("input").attr("type", "checkbox").prop("checked", on).prop("disabled", !idle);
    box.on("change", [this, field](const ui::Event& event) {
      // The whole choice set is copied, changed and stored, so the observable sees a new value.
      preferences::SoundChoices choices = *sound_;
      choices.*field = event.checked;
      sound_.set(choices);
      // Kept for the next start; a choice that can't be kept still holds while the program runs.
      if (auto kept = preferences::save_sound_choices(choices); !kept)
        note_.set("Can't keep the sound choices: " + kept.error().text());
    });
    return el("label").cls("check").child(std::move(box)).text(label);
  };
  return el("div").cls("sound-choices")
      .child(toggle_box("Microphone", sound_->microphone, &preferences::SoundChoices::microphone))
      .child(toggle_box("System sound", sound_->system_sound, &preferences::SoundChoices::system_sound));
}

Element App::record_controls() {
  const Status& status = *status_;
  // Starting counts as on, so the button styled "record on" already stops a recording that has not
  // confirmed.
  const bool on = std::holds_alternative<Starting>(status) || std::holds_alternative<Recording>(status);
  const bool saving = std::holds_alternative<Saving>(status);
  // Until the first picture is in, the button says so; a click meanwhile stops at once.
  const bool starting = std::holds_alternative<Starting>(status);
  return el("button").cls(on ? "record on" : "record").prop("disabled", saving)
      .text(saving ? "Saving\u2026" : starting ? "Starting\u2026" : on ? "Stop" : "Record")
      .on("click", [this] { toggle(); });
}

Element App::sidebar() {
  Element nav = el("nav").cls("sidebar");
  Element header = el("header").child(el("h1").text("Tarnwick"));
  if (can_record_) header.child(record_controls());
  nav.child(std::move(header));
  if (can_record_) nav.child(sound_controls());
  // A portal hot key carries the mark key too, since both are requested together in setup.
  if (can_record_)
    nav.child(el("p").cls("hint").text(record_hint({.window = host().has_window(), .hot_key = hot_key_ != nullptr,
                                                    .mark_key = mark_key_ != nullptr || (portal_ && hot_key_),
                                                    .tray = tray_shown_, .minimizes = minimizes_,
                                                    .portal = portal_})));
  if (can_record_ && pointer_problem_) nav.child(el("p").cls("hint").text(*pointer_problem_));
  if (can_record_ && portal_ && std::holds_alternative<Idle>(*status_))
    nav.child(el("button").cls("link choose-screen").text("Choose another screen").on("click", [this] {
      choose_another_screen();
    }));
  if (*error_) nav.child(el("p").cls("error").text(**error_));
  // Offered only with an error shown, a sound failure recognised and the status back to Idle.
  if (*error_ && *offer_silence_ && std::holds_alternative<Idle>(*status_))
    nav.child(el("button").cls("record-silent").text("Record without sound").on("click", [this] {
      // The saved sound choices are left as they are; only this one recording goes silent.
      capture::Options options = recording_options(*sound_);
      options.microphone = false;
      options.system_audio = false;
      start_recording(options);
    }));
  if (*note_) nav.child(el("p").cls("hint").text(**note_));
  if (takes_->empty()) nav.child(el("p").cls("empty").text("No recordings yet."));
  Element list = el("ul").cls("takes");
  list.reserve(takes_->size());
  for (const auto& entry : *takes_) {
    const bool selected = *selected_ == entry.dir;
    const bool compacting = compacting_->count(entry.dir) > 0;
    // An item renders again only when something it shows changes.
    std::string memo = fmt::format("{}|{}|{}|{}", entry.dir.string(), meta_text(entry, compacting), selected, compacting);
    list.child(ui::memo_component<TakeItem>(entry.name, std::move(memo), [this, &entry, selected, compacting](TakeItem& item) {
      item.entry = entry;
      item.selected = selected;
      item.compacting = compacting;
      item.on_select = [this](const fs::path& dir) { selected_.set(dir); };
      item.on_trash = [this](const fs::path& dir) { to_delete_.set(dir); };
      item.on_reveal = [this](const fs::path& file) { reveal(file); };
    }));
  }
  nav.child(std::move(list));
  return nav;
}

Element App::main_area() {
  Element main = el("main").cls("main");
  // With no selection nothing matches, and the final branch shows the empty hint.
  const auto chosen = std::find_if(takes_->begin(), takes_->end(), [&](const takes::Entry& entry) {
    return *selected_ && entry.dir == **selected_;
  });
  if (chosen != takes_->end() && chosen->missing) {
    main.child(el("p").cls("error pad").text(fmt::format(
        "{}: put {} back into {}, or move the take to the Trash.", takes::kMissingMovie, takes::kMovie,
        chosen->dir.string())));
  } else if (*selected_) {
    const fs::path dir = **selected_;
    // The editor is built afresh for another take, and when its take's compaction ends.
    const std::string key = fmt::format("{}-{}", dir.string(), compacting_->count(dir) > 0 ? "true" : "false");
    main.child(ui::component<editor::Editor>(key, [dir](editor::Editor& editor) { editor.dir = dir; }));
  } else {
    main.child(el("p").cls("empty pad").text("Record something to start editing."));
    // The demo offer appears only when the library has no takes at all.
    if (takes_->empty()) {
      Element start = el("div").cls("empty pad");
      if (*demo_percent_) {
        start.child(el("p").cls("hint").attr("role", "status").text(fmt::format("Making a demo take\u2026 {}%", **demo_percent_)));
      } else {
        start.child(el("button").cls("try-demo").text("Try it with a demo").on("click", [this] { make_demo(); }));
      }
      start.child(el("p").cls("hint").text(fmt::format("Your takes are kept in {}.", takes::library().string())));
      main.child(std::move(start));
    }
  }
  return main;
}

void App::library_changed() {
  // Debounces bursts of file events: the first schedules one refresh 300 ms later, and events in
  // between are dropped.
  if (refresh_pending_) return;
  refresh_pending_ = true;
  after(std::chrono::milliseconds(300), [this] {
    refresh_pending_ = false;
    refresh_list();
  });
}

void App::refresh_list() {
  auto fresh = takes::list();
  // An unchanged list sets nothing, so no render follows.
  if (fresh == *takes_) return;
  takes_.set(std::move(fresh));
  const bool still_there = *selected_ && std::any_of(takes_->begin(), takes_->end(), [&](const takes::Entry& entry) {
    return entry.dir == **selected_;
  });
  // A selection that vanished, or none at all, falls back to newest, which is empty for an empty
  // list.
  if (!still_there) selected_.set(newest(*takes_));
}

void App::reveal(const fs::path& file) {
  spawn<std::optional<std::string>>([file] { return platform::reveal(file); },
                                    [this](std::expected<std::optional<std::string>, ui::WorkerFailure> outcome) {
                                      // A returned string is an error message to show; an empty
                                      // optional means the reveal went fine.
                                      if (outcome && *outcome) error_.set(**outcome);
                                    });
}

void App::make_demo() {
  // The shared progress pointer doubles as the "already running" flag, so a second click does
  // nothing.
  if (demo_progress_) return;
  demo_progress_ = std::make_shared<std::atomic<int>>(0);
  demo_percent_.set(0);
  auto progress = demo_progress_;
  spawn<Result<fs::path>>(
      [progress] {
        // The callback turns a fraction into a percent, so 0.42 becomes 42, which poll copies into
        // demo_percent_.
        return demo::create(20, [progress](double done) { *progress = static_cast<int>(done * 100); });
      },
      [this](std::expected<Result<fs::path>, ui::WorkerFailure> outcome) {
        demo_progress_.reset();
        demo_percent_.set(std::nullopt);
        if (!outcome) {
          error_.set("Making the demo take stopped unexpectedly: " + outcome.error().reason);
        } else if (!*outcome) {
          error_.set("Can't make the demo take: " + outcome->error().text());
        } else {
          takes_.set(takes::list());
          selected_.set(**outcome);
        }
      });
}

void App::confirm_trash(const fs::path& dir) {
  // The dialog closes first, whether or not the move succeeds.
  to_delete_.set(std::nullopt);
  if (auto trashed = takes::trash(dir); !trashed) {
    error_.set(fmt::format("Could not move the take to the Trash: {}", trashed.error().text()));
    return;
  }
  if (*selected_ == dir) selected_.set(std::nullopt);
  takes_.set(takes::list());
  // After the selected take is trashed, the first take in the new list is selected, if any remain.
  if (!*selected_ && !takes_->empty()) selected_.set(takes_->front().dir);
}

Element App::render() {
  Element app = el("div").cls("app");
  app.child(sidebar());
  if (*to_delete_) {
    const fs::path dir = **to_delete_;
    // Keyed "delete", so the dialog is reused across renders while to_delete_ stays set.
    app.child(ui::component<DeleteDialog>("delete", [this, dir](DeleteDialog& dialog) {
      dialog.dir = dir;
      dialog.on_close = [this] { to_delete_.set(std::nullopt); };
      dialog.on_confirm = [this](const fs::path& chosen) { confirm_trash(chosen); };
    }));
  }
  app.child(main_area());
  // The stylesheet is inlined into each render's tree beside the app.
  return el("div").id("tw-root").child(el("style").text(std::string(assets::kStylesheet))).child(std::move(app));
}

}  // namespace tarnwick::views
