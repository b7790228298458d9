/*
 * Builds the editor's side panels as `ui::Element` trees: the style panel, the panel for one
 * selected zoom, and the folded panel of automatic-zoom settings. Each control reads its value
 * from `doc.project()` when the panel is built and writes back through the Doc. One-shot edits
 * such as buttons and the checkbox use `change`, and slider motion uses `live`. Sliders share the
 * `Slider` description, and the values they show are formatted with `fixed`. Zoom edits go through
 * the core zoom helpers `set_bounds`, `rebuild` and `places`, so the bounds and automatic zooms
 * follow the project.
 */
#include "app/panels.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "app/preferences.h"
#include "core/zoom.h"

namespace tarnwick::panels {

using editor::Doc;
using editor::Slider;
using ui::el;
using ui::Element;

std::string fixed(double value, int decimals) {
  // The C library formats the exact binary value and breaks ties to even.
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  // A negative return from snprintf gives an empty string.
  std::string text(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
  // A negative value that rounds to zero loses its sign: fixed(-0.004, 2) gets "-0.00" from
  // snprintf and returns "0.00".
  if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

namespace {

struct FramePreset {
  const char* label;
  Aspect aspect;
};
// The array's order is the order of the Frame buttons.
constexpr std::array<FramePreset, 4> kFrames{{
    {"Screen", Aspect::Source},
    {"16:9", Aspect::Landscape16x9},
    {"9:16", Aspect::Portrait9x16},
    {"1:1", Aspect::Square},
}};

// The backgrounds offered, each with the name that its button gives it.
struct BackgroundPreset {
  const char* name;
  Background background;
};

// The array is built on the first call and kept for the rest of the program; its order is the
// order of the swatches.
const std::array<BackgroundPreset, 6>& background_presets() {
  static const std::array<BackgroundPreset, 6> presets{{
      {"Indigo to pink", {Background::Gradient{"#4f46e5", "#db2777"}}},
      {"Sky to green", {Background::Gradient{"#0ea5e9", "#22c55e"}}},
      {"Amber to red", {Background::Gradient{"#f59e0b", "#ef4444"}}},
      {"Slate", {Background::Gradient{"#1e293b", "#475569"}}},
      {"Light grey", {Background::Color{"#f4f4f5"}}},
      {"Near black", {Background::Color{"#18181b"}}},
  }};
  return presets;
}

// One edit of the style, finished at once.
template <class Edit>
auto restyle(Doc doc, Edit edit) {
  // The Doc and the edit are copied into the handler, which runs long after this call; mutable
  // lets the handler call non-const members of its copies.
  return [doc, edit]() mutable { doc.change([&](Project& project) { edit(project.style); }); };
}

Element frame_buttons(const Doc& doc) {
  Element buttons = el("div").cls("segmented");
  for (const auto& preset : kFrames) {
    const Aspect aspect = preset.aspect;
    // A button is shown pressed when the project's aspect equals its preset, and aria-pressed
    // mirrors the "on" class.
    const bool chosen = doc.project().style.aspect == aspect;
    buttons.child(el("button").cls(chosen ? "on" : "").attr("aria-pressed", chosen ? "true" : "false").text(preset.label)
                      .on("click", restyle(doc, [aspect](Style& style) { style.aspect = aspect; })));
  }
  return el("div").cls("field").child(el("span").text("Frame")).child(std::move(buttons));
}

Element swatches(const Doc& doc) {
  Element row = el("div").cls("swatches");
  for (const auto& [name, preset] : background_presets()) {
    // The chosen swatch is found by equality with the project's background, so a background that
    // matches no preset marks none.
    const bool chosen = doc.project().style.background == preset;
    row.child(el("button").cls(chosen ? "swatch on" : "swatch").attr("aria-label", name).attr("title", name)
                  .attr("aria-pressed", chosen ? "true" : "false")
                  .style("background", editor::stage_background(preset))
                  .on("click", restyle(doc, [preset = preset](Style& style) { style.background = preset; })));
  }
  return el("div").cls("field").child(el("span").text("Background")).child(std::move(row));
}

// A slider for a 32-bit field of the style: the value is widened for the slider and narrowed back.
Slider style_slider(Doc doc, std::string label, double min, double max, double step, float Style::*field,
                    std::string show) {
  // Each movement of the slider is a `live` edit, so dragging updates the project continuously
  // through the member pointer.
  return Slider{
      .doc = doc,
      .label = std::move(label),
      .min = min,
      .max = max,
      .step = step,
      .value = static_cast<double>(doc.project().style.*field),
      .show = std::move(show),
      .oninput = [doc, field](double value) mutable {
        doc.live([&](Project& project) { project.style.*field = static_cast<float>(value); });
      },
  };
}

}  // namespace

Element style_panel(Doc doc) {
  const Style& style = doc.project().style;
  Element sliders = el("div");
  // The × 100 is taken in 32-bit arithmetic, as the fields are stored.
  sliders.child(style_slider(doc, "Padding", 0, 0.2, 0.005, &Style::padding, fixed(style.padding * 100.0F, 0) + "%").render());
  // Corners are shown with one decimal: a radius of 0.02 shows "2.0%".
  sliders.child(style_slider(doc, "Corners", 0, 0.06, 0.002, &Style::radius, fixed(style.radius * 100.0F, 1) + "%").render());
  sliders.child(style_slider(doc, "Cursor size", 0.5, 3, 0.1, &Style::cursor_scale, fixed(style.cursor_scale, 1) + "\u00D7")
                    .render());
  // This slider is written out in full: its value goes into the project directly, without
  // style_slider's float member pointer.
  sliders.child(Slider{
      .doc = doc,
      .label = "Cursor smoothing",
      .min = 0,
      .max = 0.3,
      .step = 0.01,
      .value = style.cursor_smoothing,
      .show = fixed(style.cursor_smoothing, 2) + " s",
      .oninput = [doc](double value) mutable {
        doc.live([&](Project& project) { project.style.cursor_smoothing = value; });
      },
  }.render());

  // The checkbox edits through `change` on its "change" event and takes the new state from
  // event.checked, so each toggle is one finished edit.
  Element shadow = el("input").attr("type", "checkbox").prop("checked", style.shadow);
  shadow.on("change", [doc](const ui::Event& event) mutable {
    doc.change([&](Project& project) { project.style.shadow = event.checked; });
  });

  return el("div").key("style")
      .child(el("h2").text("Style"))
      .child(frame_buttons(doc))
      .child(swatches(doc))
      .child(std::move(sliders))
      .child(el("label").cls("check").child(std::move(shadow)).text("Shadow"));
}

namespace {

// A live edit of the zoom at `index`, when it still exists; an automatic zoom edited becomes the
// user's, which a rebuild leaves alone.
template <class Edit>
std::function<void(double)> zoom_edit(Doc doc, std::size_t index, Edit edit) {
  // The zoom is found by position, not identity. If zooms before it are removed, the slider edits
  // whichever zoom now sits at that index.
  return [doc, index, edit](double value) mutable {
    doc.live([&](Project& project) {
      if (index >= project.zooms.size()) return;
      edit(project, index, value);
      project.zooms[index].by_hand = true;
    });
  };
}

}  // namespace

Element zoom_panel(Doc doc, std::size_t index, ZoomActions actions) {
  const Project& project = doc.project();
  // .at throws for an index past the end of the list, so the caller must pass an index into the
  // current zooms.
  const Zoom& zoom = project.zooms.at(index);
  const double duration = project.duration;
  auto slider = [&](std::string label, double min, double max, double step, double value, std::string show,
                    std::function<void(double)> oninput) {
    // Slider is built positionally here, in the same field order as the designated initialisers
    // elsewhere.
    return Slider{doc, std::move(label), min, max, step, value, std::move(show), std::move(oninput)}.render();
  };

  // The bounds move only as far as the neighbours and the recording allow; the other bound is the
  // zoom's current one.
  Element sliders = el("div");
  sliders.child(slider("Start", 0, duration, 0.05, zoom.start, fixed(zoom.start, 2) + " s",
                       zoom_edit(doc, index, [](Project& edited, std::size_t at, double start) {
                         zoom::set_bounds(edited.zooms, at, start, edited.zooms[at].end, edited.duration);
                       })));
  sliders.child(slider("End", 0, duration, 0.05, zoom.end, fixed(zoom.end, 2) + " s",
                       zoom_edit(doc, index, [](Project& edited, std::size_t at, double end) {
                         zoom::set_bounds(edited.zooms, at, edited.zooms[at].start, end, edited.duration);
                       })));
  // The scale is narrowed to float on each input: a slider value of 1.5 is stored as 1.5F and
  // shown as "1.5×".
  sliders.child(slider("Zoom", 1.1, 4, 0.1, zoom.scale, fixed(zoom.scale, 1) + "\u00D7",
                       zoom_edit(doc, index, [](Project& edited, std::size_t at, double scale) {
                         edited.zooms[at].scale = static_cast<float>(scale);
                       })));
  // The × 100 is taken in 32-bit arithmetic, as the focus is stored.
  sliders.child(slider("Focus left\u2013right", 0, 1, 0.01, zoom.x, fixed(zoom.x * 100.0F, 0) + "%",
                       zoom_edit(doc, index, [](Project& edited, std::size_t at, double x) {
                         // The focus is stored as a fraction from 0 to 1 and shown as a
                         // percentage: 0.25 shows "25%".
                         edited.zooms[at].x = static_cast<float>(x);
                       })));
  sliders.child(slider("Focus top\u2013bottom", 0, 1, 0.01, zoom.y, fixed(zoom.y * 100.0F, 0) + "%",
                       zoom_edit(doc, index, [](Project& edited, std::size_t at, double y) {
                         edited.zooms[at].y = static_cast<float>(y);
                       })));

  // The start is copied, so Go to start seeks to the time shown when the panel was built.
  const double start = zoom.start;
  Element buttons = el("div").cls("buttons");
  buttons.child(el("button").text("Go to start").on("click", [seek = actions.seek, start] { seek(start); }));
  buttons.child(el("button").cls("danger").text("Delete").on("click", [doc, index, deselect = actions.deselect]() mutable {
    // Deselecting comes before the erase, and the erase still checks the index in case the list is
    // already shorter.
    deselect();
    doc.change([index](Project& edited) {
      if (index < edited.zooms.size()) edited.zooms.erase(edited.zooms.begin() + static_cast<std::ptrdiff_t>(index));
    });
  }));
  buttons.child(el("button").text("Done").on("click", [deselect = actions.deselect] { deselect(); }));

  return el("div").key("zoom")
      .child(el("h2").text("Zoom " + std::to_string(index + 1)))
      .child(std::move(sliders))
      .child(std::move(buttons));
}

namespace {

// One setting of the automatic zooms, rebuilding them live as the slider moves.
Slider auto_zoom_slider(Doc doc, std::shared_ptr<const EventLog> events, std::string label, double min, double max,
                        double step, double value, std::string show, void (*set)(AutoZoomParams&, double)) {
  // `set` is a plain function pointer, so only captureless lambdas can be passed, as render does.
  return Slider{
      .doc = doc,
      .label = std::move(label),
      .min = min,
      .max = max,
      .step = step,
      .value = value,
      .show = std::move(show),
      .oninput = [doc, events, set](double chosen) mutable {
        // Each movement stores the setting and rebuilds the zooms from the places in the event
        // log. Without an event log an empty one is used.
        doc.live([&](Project& project) {
          set(project.auto_zoom, chosen);
          zoom::rebuild(project.zooms, zoom::places(events ? *events : EventLog{}), project.auto_zoom, project.duration);
        });
      },
  };
}

std::size_t count_by_hand(const std::vector<Zoom>& zooms) {
  // count_if returns a signed count, which is cast so it can be compared with the size of the zoom
  // list.
  return static_cast<std::size_t>(std::count_if(zooms.begin(), zooms.end(), [](const Zoom& zoom) { return zoom.by_hand; }));
}

}  // namespace

Element AutoZoomPanel::render() {
  // Without a document, the panel renders as an empty div.
  if (!doc) return el("div");
  // The Doc is copied, so the handlers below can capture it by value.
  Doc edit = *doc;
  const Project& project = edit.project();
  const AutoZoomParams& params = project.auto_zoom;
  auto seconds = [](double value) { return fixed(value, 1) + " s"; };
  Element sliders = el("div");
  sliders.child(auto_zoom_slider(edit, events, "Lead-in", 0, 3, 0.1, params.lead_secs, seconds(params.lead_secs),
                                 [](AutoZoomParams& p, double v) { p.lead_secs = v; }).render());
  sliders.child(auto_zoom_slider(edit, events, "Hold", 0.5, 5, 0.1, params.hold_secs, seconds(params.hold_secs),
                                 [](AutoZoomParams& p, double v) { p.hold_secs = v; }).render());
  sliders.child(auto_zoom_slider(edit, events, "Merge gap", 0, 5, 0.1, params.gap_secs, seconds(params.gap_secs),
                                 [](AutoZoomParams& p, double v) { p.gap_secs = v; }).render());
  sliders.child(auto_zoom_slider(edit, events, "Depth", 1.1, 4, 0.1, params.scale, fixed(params.scale, 1) + "\u00D7",
                                 [](AutoZoomParams& p, double v) { p.scale = static_cast<float>(v); }).render());
  sliders.child(auto_zoom_slider(edit, events, "Fewest seconds between zooms", 0, 30, 0.5, params.apart_secs,
                                 seconds(params.apart_secs), [](AutoZoomParams& p, double v) { p.apart_secs = v; })
                    .render());

  const std::size_t all = project.zooms.size();
  const std::size_t mine = count_by_hand(project.zooms);
  Element buttons = el("div").cls("buttons");
  // The button is disabled when every zoom is by hand, which includes having no zooms at all,
  // since then all == mine == 0.
  buttons.child(el("button").text("Remove automatic zooms").prop("disabled", all == mine).on("click", [edit]() mutable {
    // Only zooms not marked by_hand are erased.
    edit.change([](Project& changed) { std::erase_if(changed.zooms, [](const Zoom& zoom) { return !zoom.by_hand; }); });
  }));
  buttons.child(el("button").text("Remove all zooms").prop("disabled", all == 0).on("click", [edit]() mutable {
    edit.change([](Project& changed) { changed.zooms.clear(); });
  }));
  // The handler captures `this`, so the panel object must outlive the rendered button. params is
  // copied, so the settings saved are those shown when the panel was rendered.
  Element keep = el("button").text("Use these settings for new recordings").on("click", [this, params] {
    auto saved = preferences::save_zoom_defaults(params);
    // Either message, success or the error's text, is kept in saved_ and appears at the end of the
    // panel at its next render.
    saved_.set(saved ? "New recordings will use these settings."
                     : "Can't keep these settings: " + saved.error().text());
  });

  // Folded until asked for: the inspector keeps room for the pauses and the export below.
  Element panel = el("details").key("auto-zoom").cls("auto-zoom")
                      .child(el("summary").child(el("h2").text("Automatic zooms")))
                      .child(el("p").cls("hint").text(
                          "Made from the clicks and the zoom marks. A change remakes them, and leaves the zooms you "
                          "added or edited as they are."))
                      .child(std::move(sliders))
                      .child(std::move(buttons))
                      .child(el("div").cls("buttons").child(std::move(keep)));
  // The paragraph appears only once the keep button has stored a message.
  if (*saved_) panel.child(el("p").cls("hint").text(**saved_));
  return panel;
}

}  // namespace tarnwick::panels
