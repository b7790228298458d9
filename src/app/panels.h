#pragma once

// The inspector's panels: the look of the output, one zoom, pause cutting and the export. The
// first two keep no state: they render from the project in the editing document on every render
// and edit it through `Doc`. The last two are components, since they wait for work on threads.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/editor.h"
#include "app/measure.h"
#include "ui/component.h"
#include "ui/element.h"

namespace tarnwick::panels {

// `value` with `decimals` digits after the point, rounded to the nearest on its exact binary
// value, ties to even (2.5 shows "2", 0.125 with two digits "0.12").
std::string fixed(double value, int decimals);

// The output's look: frame, background, padding, corners, pointer, shadow.
ui::Element style_panel(editor::Doc doc);

// What the zoom panel needs of the editor besides the document.
struct ZoomActions {
  std::function<void()> deselect;       // ends the selection
  std::function<void(double)> seek;     // moves the video to a time, in seconds of recording time
};

// The zoom at `index` (which the editor keeps within the project's zooms).
ui::Element zoom_panel(editor::Doc doc, std::size_t index, ZoomActions actions);

// How the automatic zooms are made of the clicks and marks, shown while no zoom is selected: the
// settings as sliders, each rebuilding the automatic zooms live and leaving the user's alone; the
// removal of automatic or all zooms; and keeping the settings for new recordings.
class AutoZoomPanel final : public ui::Component {
 public:
  // Inputs, given on every render.
  std::optional<editor::Doc> doc;
  std::shared_ptr<const EventLog> events;

  ui::Element render() override;

 private:
  ui::State<std::optional<std::string>> saved_{*this, std::nullopt};  // what keeping the settings said
};

// "1 cut", "0 cuts", "3 cuts": the cuts not kept.
std::string cut_count_text(const std::vector<Cut>& cuts);

// Pause cutting: the switch, its two settings and what they cut. Drives the take's one sound
// measurement, which runs on a thread of its own and is written to "loudness.json".
class BlanksPanel final : public ui::Component {
 public:
  // Inputs, given on every render.
  std::filesystem::path folder;
  std::optional<editor::Doc> doc;
  ui::State<editor::Measure>* measure = nullptr;  // the editor's, which outlives this panel

  void setup() override;
  ui::Element render() override;

 private:
  // `detect`: a successful measurement also finds the pauses and switches cutting on.
  // `quietly`: a failure leaves the sound unmeasured rather than showing why, unless the user
  // ticked the box meanwhile.
  void start_measuring(bool detect, bool quietly = false);
  void measured(Result<std::variant<editor::NoSound, Loudness>> outcome, bool detect);

  bool cut_when_measured_ = false;  // ticked while the measurement on opening ran
  void switch_cutting(bool on);
  void change_setting(const editor::BlankChange& change);
  const Loudness* loudness() const;
  ui::Element settings();
};

// The export's progress as the panel shows it: the bar's CSS width, and the status text (the
// percentage in whole numbers, after the download's words while ffmpeg is being fetched).
struct ProgressView {
  std::string width;
  std::string status;
};
ProgressView progress_view(float fraction, bool downloading);

// The export: size and rate, the start, progress, cancel and the finished file. The export runs
// on a thread of its own; its progress is read ten times a second.
class ExportPanel final : public ui::Component {
 public:
  std::filesystem::path folder;  // the take; given once

  void setup() override;
  ui::Element render() override;

 private:
  void start();
  void poll();
  ui::Element state_part();

  // Where the movie goes: beside the take folder unless the user chose another folder.
  std::filesystem::path output() const;
  ui::Element destination();

  ui::State<Settings> settings_{*this, Settings{}};
  ui::State<std::optional<std::filesystem::path>> chosen_folder_{*this, std::nullopt};
  ui::State<std::optional<std::string>> reveal_problem_{*this, std::nullopt};  // "Show in Files" failed
  ui::State<editor::Export> export_{*this, editor::Idle{}};
  ui::State<float> fraction_{*this, 0.0F};
  ui::State<bool> downloading_{*this, false};
};

}  // namespace tarnwick::panels
