/*
 * Builds the editor's Blanks panel, which cuts pauses out of a take based on a sound measurement
 * held in a shared Measure state: Unmeasured, Listening, NoSound, Failed or Ready. setup starts a
 * background measurement when none exists; start_measuring runs editor::measure on a worker and
 * hands the result to measured, which stores the loudness and may apply the default blank
 * settings. switch_cutting and the sliders built in settings read the loudness through loudness(),
 * so they edit the project only once a measurement is Ready. render shows the checkbox, a status
 * line and, while cutting is on, the sliders.
 */
#include <fmt/format.h>

#include <utility>

#include "app/panels.h"
#include "base/text.h"
#include "export/tools.h"

namespace tarnwick::panels {

using editor::Doc;
using editor::Measure;
using editor::Slider;
using ui::el;
using ui::Element;

// Only cuts not marked keep are counted: three cuts with one kept gives "2 cuts", none gives "0
// cuts".
std::string cut_count_text(const std::vector<Cut>& cuts) {
  std::size_t cut = 0;
  for (const Cut& each : cuts) cut += each.keep ? 0 : 1;
  return cut == 1 ? "1 cut" : fmt::format("{} cuts", cut);
}

namespace {

using Measured = Result<std::variant<editor::NoSound, Loudness>>;

// Unmeasured and Ready yield no line, and render then adds nothing.
std::optional<Element> status_line(const Measure& state) {
  if (std::holds_alternative<editor::Listening>(state))
    return el("p").cls("hint").text("Listening to the recording\u2026");
  if (std::holds_alternative<editor::NoSound>(state))
    return el("p").cls("hint").text("This recording has no sound, so there are no pauses to find.");
  if (const auto* failed = std::get_if<editor::Failed>(&state)) return el("p").cls("error").text(failed->text);
  return std::nullopt;
}

}  // namespace

void BlanksPanel::setup() {
  // Not measured yet, or the measurement is gone (deleted, or unreadable): measure now, for the
  // timeline's waveform and for cutting; the cuts the project has stay as they are. While cutting
  // is off that waits for an ffmpeg that is already here (opening a take never downloads one),
  // and a failure is only told once the user asks for the pauses.
  if (!std::holds_alternative<editor::Unmeasured>(**measure)) return;
  if (doc->project().blanks)
    start_measuring(false);
  else if (ffmpeg())
    start_measuring(false, true);
}

const Loudness* BlanksPanel::loudness() const {
  const auto* ready = std::get_if<editor::Ready>(&**measure);
  return ready ? ready->loudness.get() : nullptr;
}

void BlanksPanel::start_measuring(bool detect, bool quietly) {
  measure->set(editor::Listening{});
  spawn<Measured>([folder = folder] { return editor::measure(folder); },
                  [this, detect, quietly](std::expected<Measured, ui::WorkerFailure> outcome) {
                    // exchange also clears a request made while listening, so it is honoured once.
                    const bool asked = detect || std::exchange(cut_when_measured_, false);
                    // A quiet measurement nobody asked for that failed goes back to Unmeasured, so
                    // a later switch-on measures again instead of showing an old failure.
                    if (quietly && !asked && (!outcome || !*outcome)) {
                      measure->set(editor::Unmeasured{});
                      return;
                    }
                    if (outcome) {
                      measured(std::move(*outcome), asked);
                    } else {
                      const auto& failure = outcome.error();
                      // started tells a worker that stopped mid-run from one that never ran.
                      measure->set(editor::Failed{(failure.started ? "The sound measurement stopped unexpectedly: "
                                                                   : "Can't start the sound measurement: ") +
                                                  failure.reason});
                    }
                  });
}

void BlanksPanel::measured(Measured outcome, bool detect) {
  if (!outcome) {
    measure->set(editor::Failed{outcome.error().text()});
    return;
  }
  if (std::holds_alternative<editor::NoSound>(*outcome)) {
    measure->set(editor::NoSound{});
    return;
  }
  // The loudness sits behind a shared const pointer, so the Ready state and later loudness() calls
  // all read one object.
  auto shared = std::make_shared<const Loudness>(std::move(std::get<Loudness>(*outcome)));
  measure->set(editor::Ready{shared});
  const Project& project = doc->project();
  // Settings are applied when asked, or when cutting is on but the project has no cuts yet;
  // otherwise existing cuts stay untouched.
  if (detect || (project.blanks && project.cuts.empty()))
    doc->change([&](Project& edited) { editor::apply_blank_settings(edited, *shared, {}); });
}

void BlanksPanel::switch_cutting(bool on) {
  if (!on) {
    doc->change([](Project& project) { project.blanks.reset(); });  // the cuts and their keep choices stay
    return;
  }
  const Measure& state = **measure;
  if (const Loudness* known = loudness()) {
    // The defaults again, not the last settings; keep choices survive where a pause is found again.
    doc->change([&](Project& project) { editor::apply_blank_settings(project, *known, {}); });
  } else if (std::holds_alternative<editor::Unmeasured>(state) || std::holds_alternative<editor::Failed>(state)) {
    // detect is set so that the new measurement's result is applied as soon as it arrives.
    start_measuring(true);
  } else if (std::holds_alternative<editor::Listening>(state)) {
    // The running measurement applies the settings when it ends; with NoSound nothing happens, and
    // the checkbox is disabled anyway.
    cut_when_measured_ = true;
  }
}

void BlanksPanel::change_setting(const editor::BlankChange& change) {
  const Loudness* known = loudness();
  if (!known) {
    invalidate();  // ignored: the slider shows the stored value again
    return;
  }
  doc->live([&](Project& project) { editor::apply_blank_settings(project, *known, change); });
}

Element BlanksPanel::settings() {
  const Project& project = doc->project();
  // render calls settings only while project.blanks holds a value.
  const BlankParams& params = *project.blanks;
  Element part = el("div");
  part.child(Slider{
      .doc = *doc,
      .label = "Silence below",
      .min = -60,
      .max = -25,
      .step = 1,
      .value = params.threshold_db,
      .show = fixed(params.threshold_db, 0) + " dB",
      .oninput = [this](double value) { change_setting({.threshold_db = static_cast<float>(value), .min_pause_secs = std::nullopt}); },
  }.render());
  part.child(Slider{
      .doc = *doc,
      .label = "Pauses longer than",
      .min = 0.3,
      .max = 3.0,
      .step = 0.1,
      .value = params.min_pause_secs,
      .show = fixed(params.min_pause_secs, 1) + " s",
      .oninput = [this](double value) { change_setting({.threshold_db = std::nullopt, .min_pause_secs = value}); },
  }.render());
  // Shows the cut count, then the take's length and its length after the cuts.
  part.child(el("p").cls("hint").text(fmt::format(
      "{} \u00B7 {} \u2192 {}. The hatched stretches on the timeline are cut; click one to keep it.",
      cut_count_text(project.cuts), text::minutes_seconds(project.duration),
      text::minutes_seconds(project.timeline().duration()))));
  return part;
}

Element BlanksPanel::render() {
  const Measure& state = **measure;
  // The checkbox is disabled while listening, and when there is no sound, since there are then no
  // pauses to cut.
  const bool busy = std::holds_alternative<editor::Listening>(state) || std::holds_alternative<editor::NoSound>(state);
  Element box = el("input").attr("type", "checkbox").prop("checked", doc->project().blanks.has_value())
                    .prop("disabled", busy);
  box.on("change", [this](const ui::Event& event) { switch_cutting(event.checked); });

  Element panel = el("div").cls("blanks")
                      .child(el("h2").text("Blanks"))
                      .child(el("label").cls("check").child(std::move(box)).text("Cut the pauses"));
  panel.child(status_line(state));
  if (doc->project().blanks) panel.child(settings());
  return panel;
}

}  // namespace tarnwick::panels
