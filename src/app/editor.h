#pragma once

// The editor of one take: the editing document (`Doc`), the live preview, the transport bar, the
// timeline, and the inspector's places for the panels; and `Slider`, the control through which
// the panels edit continuous values.
//
// `Editor` loads the take's project and pointer log once and shows `Loaded`, or why it can't.
// `Loaded` lives while the take stays open. Every edit goes through `Doc`: the intermediate values
// of a gesture are applied live (and shown at once by the preview), and the finished edit becomes
// one undo step and one save of "project.json".

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "app/measure.h"
#include "core/blanks.h"
#include "core/events.h"
#include "core/history.h"
#include "core/project.h"
#include "export/export.h"
#include "ui/component.h"

namespace tarnwick::editor {

// The editing document: a handle on the take's project, its undo history and the edit under way.
// Cheap to copy; every copy refers to the same state, owned by the component given at creation.
class Doc {
 public:
  Doc(ui::Component& owner, Project project, std::filesystem::path folder);

  const Project& project() const { return *cells_->project; }
  const std::optional<std::string>& error() const { return *cells_->error; }
  bool editing() const { return cells_->pending->has_value(); }
  const History<Project>& history() const { return *cells_->history; }

  // Applies `edit` (a function changing the project in place) as part of the edit under way and
  // returns what it returns. Records nothing and saves nothing.
  template <class Edit>
  auto live(Edit&& edit);
  // Ends the edit under way: when it changed the project, one undo step and one save.
  void settle();
  // One finished edit.
  template <class Edit>
  auto change(Edit&& edit) {
    if constexpr (std::is_void_v<std::invoke_result_t<Edit&, Project&>>) {
      live(std::forward<Edit>(edit));
      settle();
    } else {
      auto result = live(std::forward<Edit>(edit));
      settle();
      return result;
    }
  }
  void undo();
  void redo();
  // Writes the project into the take folder; a failure shows under the timeline.
  void save();
  void show_error(std::string message);

 private:
  // Undo or redo: the history's `step` exchanges the current project for a stored one.
  void restore(std::optional<Project> (History<Project>::*step)(Project));

  struct Cells {
    ui::State<Project> project;
    ui::State<History<Project>> history;
    ui::State<std::optional<Project>> pending;  // the project before the edit under way
    std::filesystem::path folder;
    ui::State<std::optional<std::string>> error;
  };
  std::shared_ptr<Cells> cells_;
};

template <class Edit>
auto Doc::live(Edit&& edit) {
  if (!cells_->pending->has_value()) cells_->pending.set(*cells_->project);
  using Out = std::invoke_result_t<Edit&, Project&>;
  if constexpr (std::is_void_v<Out>) {
    cells_->project.update([&](Project& project) { edit(project); });
  } else {
    std::optional<Out> out;
    cells_->project.update([&](Project& project) { out.emplace(edit(project)); });
    return std::move(*out);
  }
}

// Messages from the preview script.
struct Tick {
  double t = 0;  // the video's time, seconds of recording time
  bool playing = false;
  bool waiting = false;  // asked to play, but without the data to go on yet
  std::string failed{};  // why playing was refused; empty when it wasn't
};
struct Key {
  std::string key;  // the DOM's `key` value
  bool cmd = false;  // Control (or Command) held
  bool shift = false;
};
// A trim handle let go at `t`, recording time.
struct TrimTo {
  bool start = true;  // the start's handle, else the end's
  double t = 0;
};
// A stretch of recording time chosen on the timeline; none when `end` is not after `start`.
struct Select {
  double start = 0;
  double end = 0;
};
// How many times the timeline is magnified, 1 for the whole take in view.
struct ZoomTimeline {
  double level = 1;
};
using Msg = std::variant<Tick, Key, TrimTo, Select, ZoomTimeline>;

// Reads one message; nothing for any other shape.
std::optional<Msg> read_msg(std::string_view json);

enum class KeyAction { None, AddZoom, Undo, Redo, DeleteSelected, ClearSelection, TrimStart, TrimEnd };
KeyAction key_action(const Key& key);

// The state of the take's sound measurement (`NoSound`: the movie has no sound track).
struct Unmeasured {};
struct Listening {};
struct Ready {
  std::shared_ptr<const Loudness> loudness;
};
struct Failed {
  std::string text;  // the whole error chain
};
using Measure = std::variant<Unmeasured, Listening, Ready, NoSound, Failed>;

// Where the export of the take stands (`Failed` as above: the whole error chain).
struct Idle {};
struct Running {
  std::shared_ptr<Progress> progress;
  std::shared_ptr<std::atomic<bool>> cancel;
};
struct Done {
  std::filesystem::path output;
};
using Export = std::variant<Idle, Running, Done, Failed>;

// A number in plain decimal notation: the shortest digits that read back as the same number,
// never with an exponent ("0.5", "2", "0.0001").
std::string plain_number(double value);

// " / m:ss" for an output length in seconds.
std::string total_text(double seconds);

// The preview track of `project`: 1920 pixels on the longer side, 30 frames per second, as
// compact JSON (empty when it can't be written).
std::string preview_track(const Project& project, const EventLog& events);

// The snippet that hands the preview script a track: "window.tw && window.tw.setTrack(…)" with the
// track read by JSON.parse.
std::string set_track_snippet(std::string_view track_json);

// The source of the video element: the media server's address, or the web view's own route.
std::string movie_source(const std::optional<std::string>& movie_url, bool in_app);

// The CSS background of the stage for a style's background.
std::string stage_background(const Background& background);

// A slider for one continuous value: every intermediate value goes to `oninput` (a live edit),
// the end of the gesture settles the edit.
struct Slider {
  Doc doc;
  std::string label;
  double min = 0;
  double max = 1;
  double step = 0.01;
  double value = 0;
  std::string show;  // the value as the user reads it
  std::function<void(double)> oninput;

  ui::Element render() const;
};

class Loaded final : public ui::Component {
 public:
  // Inputs, given once.
  Project initial_project;
  std::optional<std::string> initial_note;  // shown under the timeline from the start
  std::filesystem::path folder;
  std::shared_ptr<const EventLog> events;

  ~Loaded() override;
  void setup() override;
  ui::Element render() override;
  void after_render() override;

 private:
  // Reached by the page's messages and the transport's buttons.
  void handle(const Msg& message);
  void add_zoom();
  // The selection, while it names a zoom.
  std::optional<std::size_t> selection() const;
  void delete_selected();
  void trim(bool start, double t);
  void cut_selection();
  void restore_cut(std::size_t index);
  void on_video_error();
  ui::Element stage();
  ui::Element transport();
  ui::Element timeline();
  ui::Element inspector();

  std::optional<Doc> doc_;
  ui::State<double> playhead_{*this, 0.0};
  ui::State<bool> playing_{*this, false};
  ui::State<bool> waiting_{*this, false};
  ui::State<std::string> play_failed_{*this, std::string()};
  ui::State<std::optional<std::size_t>> selected_{*this, std::nullopt};
  ui::State<std::optional<Span>> chosen_stretch_{*this, std::nullopt};  // chosen on the timeline, to cut
  ui::State<int> trim_drags_{*this, 0};  // how many times the trim handles were let go
  ui::State<double> timeline_zoom_{*this, 1.0};  // as the preview magnifies the timeline
  std::shared_ptr<const Loudness> waved_;  // the measurement that `wave_bars_` draws
  std::string wave_bars_;
  std::optional<std::string> movie_url_;
  ui::State<bool> in_app_{*this, false};
  ui::State<bool> unplayable_{*this, false};
  ui::State<Measure> measure_state_{*this, Unmeasured{}};
  std::optional<Project> tracked_;  // the project whose track the page has
  bool listening_ = true;  // the message loop; ends at the first unreadable message
  std::uint64_t channel_ = 0;
  std::uint64_t track_script_ = 0;
};

class Editor final : public ui::Component {
 public:
  std::filesystem::path dir;  // the take folder; given once

  void setup() override;
  ui::Element render() override;

 private:
  std::optional<Result<Project>> project_;
  std::optional<std::string> unsaved_note_;  // the project comes from memory, its save having failed
  std::shared_ptr<const EventLog> events_;
};

}  // namespace tarnwick::editor
