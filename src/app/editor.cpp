/*
 * Runs the editor for one take, from the messages of the page's preview script to the saved
 * project file. Doc keeps its cells behind one shared pointer, so every copy of it (in sliders,
 * panels and the Loaded component) changes and saves the same project, history and error text.
 * Editor::setup loads the project, or the copy kept after a failed save, along with the event log,
 * and Editor::render hands them to Loaded once. Loaded::setup publishes the movie and installs the
 * preview scripts and the message channel. handle turns each parsed message or key into an edit,
 * and after_render sends the page a new track whenever the project differs from the one last sent.
 */
#include "app/editor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <system_error>

#include "app/assets.h"
#include "app/media_server.h"
#include "app/panels.h"
#include "app/platform.h"
#include "app/takes.h"
#include "base/json_read.h"
#include "base/text.h"
#include "core/zoom.h"
#include "render/compose.h"
#include "render/scene.h"

namespace tarnwick::editor {

namespace fs = std::filesystem;
using ui::el;
using ui::Element;

// ---- the editing document

Doc::Doc(ui::Component& owner, Project project, fs::path folder)
    : cells_(std::make_shared<Cells>(Cells{
          .project = ui::State<Project>(owner, std::move(project)),
          .history = ui::State<History<Project>>(owner, {}),
          .pending = ui::State<std::optional<Project>>(owner, std::nullopt),
          .folder = std::move(folder),
          .error = ui::State<std::optional<std::string>>(owner, std::nullopt),
      })) {}

void Doc::settle() {
  // With no pending project there is no step to record and nothing to save.
  if (!cells_->pending->has_value()) return;
  std::optional<Project> before;
  // The swap takes the pending project out and leaves pending empty, so even the early return
  // below leaves nothing pending.
  cells_->pending.update([&](std::optional<Project>& pending) { before.swap(pending); });
  // A pending project equal to the current one means the edits came back to where they began, so
  // no undo step is kept and nothing is saved.
  if (*before == *cells_->project) return;
  // The pending project becomes the undo step, and the current project is what save writes.
  cells_->history.update([&](History<Project>& history) { history.record(std::move(*before)); });
  save();
}

void Doc::undo() { restore(&History<Project>::undo); }

void Doc::redo() { restore(&History<Project>::redo); }

void Doc::restore(std::optional<Project> (History<Project>::*step)(Project)) {
  // Settling first turns a pending live edit into its own history step, so undo goes back over
  // that edit rather than past it.
  settle();
  std::optional<Project> restored;
  // The member pointer picks undo or redo. Either one takes the current project and gives back the
  // one to show, or nothing when there is no step left.
  cells_->history.update([&](History<Project>& history) { restored = (history.*step)(*cells_->project); });
  // With no step left, both the project and its file stay as they are.
  if (!restored) return;
  cells_->project.set(std::move(*restored));
  save();
}

namespace {

// The projects whose latest save failed, by take folder, kept while the program runs so that a
// take opened again shows its edits rather than the file. Used on the interface thread only.
std::map<fs::path, Project>& unsaved_projects() {
  // A function-local static, made on first use.
  static std::map<fs::path, Project> projects;
  return projects;
}

// Builds the message for a failed save. The read-only case is detected with access and W_OK, and
// any other errno falls through to the general text with the save's own error.
std::string unsaved_text(const fs::path& folder, const Error& error) {
  // A folder that can't be written to is the usual reason, and one the user can mend.
  if (::access(folder.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS))
    return "Your changes can't be saved: the take's folder is read-only (" + folder.string() +
           "). They are kept while Tarnwick runs.";
  return "Can't save the project: " + error.text() + ". Your changes are kept while Tarnwick runs.";
}

}  // namespace

void Doc::save() {
  // On failure the project is kept in memory under its folder, so a later Editor::setup of the
  // same take finds these edits instead of the older file.
  if (auto saved = cells_->project->save(cells_->folder / takes::kProject); !saved) {
    unsaved_projects().insert_or_assign(cells_->folder, *cells_->project);
    show_error(unsaved_text(cells_->folder, saved.error()));
    return;
  }
  // A save that works drops any kept copy, so the take opens from its file again.
  unsaved_projects().erase(cells_->folder);
}

// The text stays until it is set again; Loaded::render shows it at the foot of the canvas.
void Doc::show_error(std::string message) { cells_->error.set(std::move(message)); }

// ---- messages and keys

std::optional<Msg> read_msg(std::string_view json) {
  // Text that is not JSON, or an object without a string "kind", gives nothing, and the channel
  // handler then stops listening.
  auto document = json::parse(json);
  if (!document) return std::nullopt;
  std::string kind;
  json::ObjectReader head(document->root());
  // The first reader takes only "kind", so the second reader below can read the fields that kind
  // needs.
  head.required("kind", kind);
  if (!head.finish()) return std::nullopt;
  json::ObjectReader fields(document->root());  // "kind" is one more member, ignored here
  // Each branch returns only when all its required fields were read and its values pass their
  // checks. Anything else falls through to the nullopt at the end, as does an unknown kind.
  if (kind == "tick") {
    Tick tick;
    fields.required("t", tick.t);
    fields.required("playing", tick.playing);
    fields.optional("waiting", tick.waiting);
    fields.optional("failed", tick.failed);
    if (fields.finish()) return tick;
  } else if (kind == "trim") {
    std::string edge;
    TrimTo trim;
    fields.required("edge", edge);
    fields.required("t", trim.t);
    // This is set before the check, but the trim is returned only when edge is exactly "start" or
    // "end".
    trim.start = edge == "start";
    if (fields.finish() && (edge == "start" || edge == "end") && std::isfinite(trim.t)) return trim;
  } else if (kind == "select") {
    Select select;
    fields.required("start", select.start);
    fields.required("end", select.end);
    // Times outside the take are allowed here; handle clamps them.
    if (fields.finish() && std::isfinite(select.start) && std::isfinite(select.end)) return select;
  } else if (kind == "zoom") {
    ZoomTimeline zoom;
    fields.required("level", zoom.level);
    // A timeline magnified less than once is refused, as are NaN and infinity.
    if (fields.finish() && std::isfinite(zoom.level) && zoom.level >= 1) return zoom;
  } else if (kind == "key") {
    Key key;
    fields.required("key", key.key);
    fields.required("cmd", key.cmd);
    fields.required("shift", key.shift);
    if (fields.finish()) return key;
  }
  return std::nullopt;
}

KeyAction key_action(const Key& key) {
  // With Cmd or Ctrl held, Shift gives redo for either letter case, a plain lowercase z gives
  // undo, and "Z" without Shift gives nothing. Without Cmd or Ctrl, only an unshifted lowercase z
  // adds a zoom, so Shift+Z does nothing.
  if (key.key == "z" || key.key == "Z") {
    if (key.cmd) return key.shift ? KeyAction::Redo : (key.key == "z" ? KeyAction::Undo : KeyAction::None);
    return key.key == "z" && !key.shift ? KeyAction::AddZoom : KeyAction::None;
  }
  // Ctrl+Y is redo where many programs put it.
  if (key.cmd && !key.shift && (key.key == "y" || key.key == "Y")) return KeyAction::Redo;
  // Any other key held with Cmd or Ctrl does nothing, so Ctrl+Delete or Ctrl+[ never edits.
  if (key.cmd) return KeyAction::None;
  if (key.key == "Delete" || key.key == "Backspace") return KeyAction::DeleteSelected;
  if (key.key == "Escape") return KeyAction::ClearSelection;
  if (key.key == "[") return KeyAction::TrimStart;
  if (key.key == "]") return KeyAction::TrimEnd;
  return KeyAction::None;
}

// ---- texts

std::string plain_number(double value) {
  // NaN and the infinities become "0", which keeps attribute values and script arguments numeric.
  if (!std::isfinite(value)) return "0";
  // The fixed notation of the largest double needs over 300 digits, which this buffer holds.
  char buffer[400];
  // Fixed and shortest round-trip, never with an exponent: 0.5 gives "0.5", 25.0 gives "25" and
  // 1e-7 gives "0.0000001".
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (written.ec != std::errc()) return "0";
  std::string text(buffer, written.ptr);
  // A negative zero would otherwise print as "-0".
  return text == "-0" ? "0" : text;
}

std::string total_text(double seconds) { return " / " + text::minutes_seconds(seconds); }

std::string preview_track(const Project& project, const EventLog& events) {
  const Scene scene(project, events);
  // The scene's output size for a width of 1920 sets the track's frame, and the track is sampled
  // 30 times a second.
  const OutputSize size = scene.output_size(1920);
  return scene::track_json(scene.track(size.width, size.height, 30.0));
}

std::string movie_source(const std::optional<std::string>& movie_url, bool in_app) {
  if (!movie_url) return "";
  if (!in_app) return *movie_url;
  // The in-app route serves the movie under /media/ by the part of its published address after the
  // last slash. With no slash, rfind gives npos and npos + 1 is 0, so the whole text is kept.
  return "/media/" + movie_url->substr(movie_url->rfind('/') + 1);
}

std::string stage_background(const Background& background) {
  // A solid fill gives its colour text as it is; any other fill is read as a gradient running from
  // top to bottom.
  if (const auto* color = std::get_if<Background::Color>(&background.fill)) return color->color;
  const auto& gradient = std::get<Background::Gradient>(background.fill);
  return fmt::format("linear-gradient(to bottom, {}, {})", gradient.top, gradient.bottom);
}

namespace {

// For example, 15 of 60 gives "25%".
std::string percent_of(double value, double length) { return plain_number(value / length * 100) + "%"; }

std::optional<double> read_number(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto read = std::from_chars(text.data(), end, value);
  // The whole text must be a finite number, so "12px" or "inf" give nothing.
  if (read.ec != std::errc() || read.ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The page side of the message loop: the preview script hands its messages to our channel.
constexpr const char* kChannel = "tw";
// Guarded on window.tw, so it does nothing until the preview script has made that object; when it
// runs, it routes window.tw.send to the host channel named kChannel.
constexpr const char* kSendSnippet =
    "window.tw && (window.tw.send = (message) => window.twHost.send(\"tw\", message));";

}  // namespace

std::string set_track_snippet(std::string_view track_json) {
  // The page reads a large object much faster with JSON.parse than as a literal in the code. The
  // track is numbers and plain keys; the escapes keep any text a single-quoted string.
  std::string code = "window.tw && window.tw.setTrack(JSON.parse('";
  // The escapes can make the code longer; the reservation covers the plain case, including the
  // closing "'))".
  code.reserve(code.size() + track_json.size() + 4);
  for (char c : track_json) {
    // A backslash already in the JSON, as in \", becomes \\" in the literal, which the page's
    // string reads back as \" for JSON.parse.
    if (c == '\\' || c == '\'') code += '\\';
    if (c == '\n' || c == '\r') {
      // A raw line break would end the single-quoted literal, so it is written as its escape
      // instead.
      code += c == '\n' ? "\\n" : "\\r";
      continue;
    }
    code += c;
  }
  return code + "'))";
}

// ---- slider

Element Slider::render() const {
  // All four numbers go through plain_number, so the input never sees an exponent or "-0".
  Element input = el("input").attr("type", "range").attr("min", plain_number(min)).attr("max", plain_number(max))
                      .attr("step", plain_number(step)).prop("value", plain_number(value));
  // oninput is copied into the handler, and text that is not a whole finite number is dropped.
  input.on("input", [oninput = oninput](const ui::Event& event) {
    if (auto number = read_number(event.value); number && oninput) oninput(*number);
  });
  // The change event fires when the slider is let go, and settling then makes the whole drag one
  // undo step. The Doc captured here is a copy that shares the same cells.
  input.on("change", [doc = doc]() mutable { doc.settle(); });
  return el("label").cls("field")
      .child(el("span").cls("row").child(el("span").text(label)).child(el("span").cls("value").text(show)))
      .child(std::move(input));
}

// ---- the open take

Loaded::~Loaded() {
  // Unpublishes the movie and removes the channel and the last installed track script.
  if (movie_url_) media::unpublish(*movie_url_);
  host().off_channel(channel_);
  host().uninstall_script(track_script_);
}

void Loaded::setup() {
  // The document is made here and owned by this component, from the project that Editor::render
  // gives once.
  doc_.emplace(*this, initial_project, folder);
  if (initial_note) doc_->show_error(*initial_note);
  // A loudness file from an earlier measurement shows the wave at once, without measuring again.
  if (auto loudness = blanks::read_loudness(folder / takes::kLoudness))
    measure_state_.set(Ready{std::make_shared<const Loudness>(std::move(*loudness))});
  movie_url_ = media::publish(folder / takes::kMovie);
  // The route answers the web view's /media/ requests, ranges included, with what
  // media::in_app_response builds.
  host().register_route("media", [](const ui::RouteRequest& request) {
    media::Response answer = media::in_app_response(media::InAppRequest{request.path, request.range});
    return ui::RouteResponse{answer.status, std::move(answer.headers), std::move(answer.body)};
  });
  host().install_script("preview", std::string(assets::kPreviewJs));
  host().install_script("preview-send", kSendSnippet);
  channel_ = host().on_channel(kChannel, [this](std::string_view data) {
    // Once a message can't be read, every later one is dropped for the life of this component.
    if (!listening_) return;
    auto message = read_msg(data);
    if (!message) {
      listening_ = false;
      return;
    }
    handle(*message);
  });
}

void Loaded::after_render() {
  // The track follows every change of the project, live ones included. It is computed after the
  // render, so that the page's patches (a slider's value text) go out before this larger work.
  if (tracked_ && *tracked_ == doc_->project()) return;
  // Stored before the track is built, so the next render compares against the project just sent.
  tracked_ = doc_->project();
  // Each change rebuilds the whole track from the project and the events.
  track_script_ = host().install_script("preview-track", set_track_snippet(preview_track(*tracked_, *events)));
}

void Loaded::handle(const Msg& message) {
  if (const auto* tick = std::get_if<Tick>(&message)) {
    // Each state is set only when it differs, so a tick that repeats known values changes nothing.
    if (*playhead_ != tick->t) playhead_.set(tick->t);
    if (*playing_ != tick->playing) playing_.set(tick->playing);
    if (*waiting_ != tick->waiting) waiting_.set(tick->waiting);
    if (*play_failed_ != tick->failed) play_failed_.set(tick->failed);
    return;
  }
  if (const auto* trim_to = std::get_if<TrimTo>(&message)) {
    trim(trim_to->start, trim_to->t);
    return;
  }
  if (const auto* zoom = std::get_if<ZoomTimeline>(&message)) {
    if (*timeline_zoom_ != zoom->level) timeline_zoom_.set(zoom->level);
    return;
  }
  if (const auto* select = std::get_if<Select>(&message)) {
    const double length = doc_->project().duration;
    // Both ends are clamped to the take. A stretch from 5 to 3, or from -2 to 0, is left empty,
    // which clears the choice.
    const Span stretch{std::clamp(select->start, 0.0, length), std::clamp(select->end, 0.0, length)};
    chosen_stretch_.set(stretch.second > stretch.first ? std::optional<Span>(stretch) : std::nullopt);
    // A stretch and a zoom are never chosen together, so Delete knows which one to remove.
    if (chosen_stretch_->has_value()) selected_.set(std::nullopt);
    return;
  }
  // The four other kinds have returned above; what is left is read as a key.
  switch (key_action(std::get<Key>(message))) {
    case KeyAction::AddZoom: add_zoom(); break;
    case KeyAction::Undo: doc_->undo(); break;
    case KeyAction::Redo: doc_->redo(); break;
    case KeyAction::DeleteSelected:
      // Delete cuts the chosen stretch when there is one, and otherwise removes the selected zoom.
      if (chosen_stretch_->has_value())
        cut_selection();
      else
        delete_selected();
      break;
    case KeyAction::ClearSelection:
      selected_.set(std::nullopt);
      chosen_stretch_.set(std::nullopt);
      break;
    case KeyAction::TrimStart: trim(true, *playhead_); break;
    case KeyAction::TrimEnd: trim(false, *playhead_); break;
    case KeyAction::None: break;
  }
}

std::optional<std::size_t> Loaded::selection() const {
  // The index may outlive its zoom after an undo or a cut, so it counts only while it is inside
  // the list.
  if (*selected_ && **selected_ < doc_->project().zooms.size()) return *selected_;
  return std::nullopt;
}

void Loaded::add_zoom() {
  const double t = *playhead_;
  // The zoom centres on the pointer at the playhead, or on the middle of the screen when the log
  // has no position there.
  const Position focus = events->cursor_at(t).value_or(Position{0.5F, 0.5F});
  // A 2.5 s zoom at 1.8×, cut short at the take's end: at 10 s in an 11 s take, it ends at 11.
  const Zoom proposed{
      .start = t,
      .end = std::min(t + 2.5, doc_->project().duration),
      .scale = 1.8F,
      .x = std::clamp(focus.x, 0.0F, 1.0F),
      .y = std::clamp(focus.y, 0.0F, 1.0F),
      .by_hand = true,
  };
  // The change passes on what zoom::insert returns, which is the new zoom's index or nothing when
  // it doesn't fit.
  const auto index = doc_->change([&](Project& project) { return zoom::insert(project.zooms, proposed); });
  if (index)
    selected_.set(*index);
  else
    doc_->show_error("There's no room for a zoom here: move the playhead to a gap.");
}

void Loaded::delete_selected() {
  const std::optional<std::size_t> index = *selected_;
  // The selection is cleared even when the index turns out to be stale.
  selected_.set(std::nullopt);
  if (!index || *index >= doc_->project().zooms.size()) return;
  doc_->change([&](Project& project) { project.zooms.erase(project.zooms.begin() + static_cast<std::ptrdiff_t>(*index)); });
}

void Loaded::trim(bool start, double t) {
  // Counted even when the trim doesn't change, because the count renews the keys of the handles
  // and shading that the preview may have moved on its own.
  trim_drags_.set(*trim_drags_ + 1);
  const Project& project = doc_->project();
  const std::optional<Trim> trimmed = start ? edits::trim_start(project, t) : edits::trim_end(project, t);
  // An unchanged trim makes no history step and no save.
  if (trimmed == project.trim) return;
  doc_->change([&](Project& edited) { edited.trim = trimmed; });
}

void Loaded::cut_selection() {
  const std::optional<Span> stretch = *chosen_stretch_;
  chosen_stretch_.set(std::nullopt);
  if (!stretch) return;
  // The cut is worked out on a copy first, so a cut that would leave nothing to play changes
  // neither the project nor the history.
  Project edited = doc_->project();
  edited.hand_cuts = edits::with_cut(edited.hand_cuts, *stretch, edited.duration);
  if (edited.timeline().spans().empty()) {
    doc_->show_error("That would cut everything: leave something to play.");
    return;
  }
  // Only hand_cuts is taken from the copy.
  doc_->change([&](Project& project) { project.hand_cuts = edited.hand_cuts; });
}

void Loaded::restore_cut(std::size_t index) {
  doc_->change([index](Project& project) {
    // The index is checked inside the change, against the project as it is at that moment.
    if (index < project.hand_cuts.size()) project.hand_cuts.erase(project.hand_cuts.begin() + static_cast<std::ptrdiff_t>(index));
  });
}

void Loaded::on_video_error() {
  // The first error switches to the in-app route; a second error, there, marks the movie
  // unplayable.
  if (!*in_app_)
    in_app_.set(true);  // the web view's own route may still play it
  else
    unplayable_.set(true);
}

Element Loaded::stage() {
  // The key changes with the source, so switching routes makes a new video element rather than
  // changing the old one's src.
  Element video = el("video").key(*in_app_ ? "in-app" : "direct").id("tw-video").attr("preload", "auto")
                      .attr("playsinline", "").attr("src", movie_source(movie_url_, *in_app_));
  // The window's web view plays through GStreamer, whose sound clock the preview script starts
  // as soon as the movie loads (see its warmUp).
  if (host().has_window()) video.attr("data-gstreamer", "");
  // Metadata loading again after an error clears the unplayable notice.
  video.on("loadedmetadata", [this] { if (*unplayable_) unplayable_.set(false); });
  video.on("error", [this] { on_video_error(); });
  video.on("click", [this] { host().evaluate("window.tw.toggle()"); });

  Element cursor = Element::svg("svg").id("tw-cursor").cls("cursor").attr("viewBox", "0 0 20 28");
  cursor.child(Element::svg("path").attr("d", cursor_svg_path()).attr("fill", "#000").attr("stroke", "#fff")
                   .attr("stroke-width", "1.6").attr("stroke-linejoin", "round"));

  // Only the background div follows the project's style; the other parts carry ids that the
  // preview script uses.
  return el("div").id("tw-stage").cls("stage")
      .child(el("div").cls("background").style("background", stage_background(doc_->project().style.background)))
      .child(el("div").id("tw-content").cls("content").child(std::move(video)))
      .child(std::move(cursor));  // placed on the whole stage, and not clipped by the content box
}

Element Loaded::transport() {
  // Taken from the project's timeline rather than from the take's own duration.
  const double total = doc_->project().timeline().duration();
  // Waiting for the movie's data, the button says so and still pauses.
  const bool waiting = *playing_ && *waiting_;
  Element play = el("button").cls(waiting ? "play waiting" : "play")
                     .attr("aria-label", waiting ? "Loading\u2026" : *playing_ ? "Pause" : "Play")
                     .attr("title", *playing_ ? "Pause (Space)" : "Play (Space)");
  if (waiting)
    play.child(el("span").cls("spinner").attr("aria-hidden", "true"));
  else
    play.text(*playing_ ? "\u275A\u275A" : "\u25B6");
  play.on("click", [this] { host().evaluate("window.tw.toggle()"); });
  Element bar = el("div").cls("transport").child(std::move(play));
  if (waiting) bar.child(el("span").cls("loading").attr("role", "status").text("Loading\u2026"));
  // tw-time starts at 0:00, and the total shown beside it is fixed at render time. The Undo and
  // Redo buttons are disabled when the history has no step that way.
  return bar
      .child(el("span").cls("time").child(el("span").id("tw-time").text("0:00")).text(total_text(total)))
      .child(el("span").cls("spacer"))
      .child(el("button").cls("cut-button").attr("title", "Cut the chosen stretch (Delete)")
                 .prop("disabled", !chosen_stretch_->has_value()).on("click", [this] { cut_selection(); }).text("Cut"))
      .child(el("button").attr("title", "Z").on("click", [this] { add_zoom(); }).text("+ Zoom"))
      .child(el("button").attr("title", platform::kUndoShortcut).prop("disabled", doc_->history().undo_steps() == 0)
                 .on("click", [this] { doc_->undo(); }).text("Undo"))
      .child(el("button").attr("title", platform::kRedoShortcut).prop("disabled", doc_->history().redo_steps() == 0)
                 .on("click", [this] { doc_->redo(); }).text("Redo"));
}

namespace {

// Labelled ticks along the top of the timeline, at a step that gives at most ten of them in view
// when the timeline is magnified `zoom` times.
Element ruler(double duration, double zoom) {
  // For 120 s at zoom 1, 120/15 = 8 is the first quotient within ten, so ticks fall at 0, 15 …
  // 105. At zoom 4 the first is 30/5 = 6, which gives a tick every 5 s.
  constexpr double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400};
  // When even the longest step gives more than ten ticks, the longest step is still used.
  double step = kSteps[std::size(kSteps) - 1];
  for (double candidate : kSteps) {
    if (duration / zoom / candidate <= 10) {
      step = candidate;
      break;
    }
  }
  Element line = el("div").key("ruler").cls("ruler").attr("aria-hidden", "true");
  // The 1 ms floor keeps percent_of from dividing by zero on an empty take.
  const double length = std::max(duration, 0.001);
  // The tolerance keeps a tick off the very end when duration is a multiple of step.
  for (int i = 0; i * step < duration - 1e-9; ++i)
    line.child(el("span").cls("tick").style("left", percent_of(i * step, length)).text(text::minutes_seconds(i * step)));
  return line;
}

// The sound's loudness as bars for an SVG path, one per column of the timeline's lower lane,
// in a box kWaveColumns wide and 48 high.
constexpr std::size_t kWaveColumns = 800;

std::string wave_bars(const Loudness& loudness, double duration) {
  constexpr double kFloorDb = -60;
  std::string path;
  // This also catches a NaN window, since the comparison is false then.
  if (!(loudness.window > 0)) return path;
  path.reserve(kWaveColumns * 16);
  const double length = std::max(duration, 0.001);
  for (std::size_t column = 0; column < kWaveColumns; ++column) {
    const double from = length * static_cast<double>(column) / kWaveColumns;
    const double to = length * static_cast<double>(column + 1) / kWaveColumns;
    // Each column spans duration/800 seconds; these are the loudness windows inside it, always at
    // least one.
    const auto first = static_cast<std::size_t>(from / loudness.window);
    const auto last = std::max(first + 1, static_cast<std::size_t>(to / loudness.window));
    // Silence, and columns past the measured end, stay at the −60 dB floor.
    double loudest = kFloorDb;
    for (std::size_t i = first; i < last && i < loudness.db.size(); ++i) loudest = std::max(loudest, static_cast<double>(loudness.db[i]));
    // The range −60 to 0 dB maps to a height of 0 to 46, centred on 24. For example, −30 dB gives
    // a height of 23, a bar from 12.5 to 35.5.
    const double height = std::clamp((loudest - kFloorDb) / -kFloorDb, 0.0, 1.0) * 46;
    // Near-silent columns draw nothing, which keeps the path short.
    if (height < 0.5) continue;
    path += fmt::format("M{} {:.1f}V{:.1f}", column, 24 - height / 2, 24 + height / 2);
  }
  return path;
}

}  // namespace

Element Loaded::timeline() {
  const Project& project = doc_->project();
  const double length = std::max(project.duration, 0.001);
  Element line = el("div").id("tw-timeline").cls("timeline");
  // Reserves room for every cut, hand cut and zoom block, plus the fixed children.
  line.reserve((project.blanks ? project.cuts.size() : 0) + project.hand_cuts.size() + project.zooms.size() + 9);
  line.child(ruler(project.duration, *timeline_zoom_));
  // The lower lane, with the sound drawn once measured: a drag along it chooses a stretch to cut,
  // a click there seeks.
  Element track = el("div").key("track").cls("track").attr("title", "Drag along here to choose a stretch to cut");
  if (const auto* ready = std::get_if<Ready>(&*measure_state_)) {
    // Drawn once per measurement: the timeline renders at every tick of the playhead.
    if (waved_ != ready->loudness) {
      waved_ = ready->loudness;
      wave_bars_ = wave_bars(*waved_, project.duration);
    }
    track.child(Element::svg("svg").key("wave").cls("wave").attr("viewBox", fmt::format("0 0 {} 48", kWaveColumns))
                    .attr("preserveAspectRatio", "none").attr("aria-hidden", "true")
                    .child(Element::svg("path").attr("d", wave_bars_)));
  }
  line.child(std::move(track));
  // Detected pauses show only when the project keeps blanks, and clicking one toggles whether it
  // is kept.
  if (project.blanks) {
    for (std::size_t i = 0; i < project.cuts.size(); ++i) {
      const Cut& cut = project.cuts[i];
      // The key holds both the index and the start, so a block whose pause changed is made anew.
      Element block = el("div").key(fmt::format("cut-{}-{}", i, plain_number(cut.start)))
                          .cls(cut.keep ? "cut kept" : "cut")
                          .attr("title", cut.keep ? "Kept \u2014 click to cut it" : "Cut \u2014 click to keep it")
                          .attr("role", "button").attr("tabindex", "0").attr("aria-pressed", cut.keep ? "false" : "true")
                          .attr("aria-label", fmt::format("Pause {} to {} s", panels::fixed(cut.start, 1), panels::fixed(cut.end, 1)))
                          .style("left", percent_of(cut.start, length))
                          .style("width", percent_of(cut.end - cut.start, length));
      block.on("click", [this, i] {
        doc_->change([i](Project& edited) {
          // The index is checked against the project at click time, since the list may have
          // changed after this render.
          if (i < edited.cuts.size()) edited.cuts[i].keep = !edited.cuts[i].keep;
        });
      });
      line.child(std::move(block));
    }
  }
  for (std::size_t i = 0; i < project.hand_cuts.size(); ++i) {
    const auto& [start, end] = project.hand_cuts[i];
    Element block = el("div").key(fmt::format("hand-cut-{}-{}", i, plain_number(start)))
                        .cls("cut by-hand").attr("title", "Your cut \u2014 click to restore it")
                        .attr("role", "button").attr("tabindex", "0")
                        .attr("aria-label", fmt::format("Your cut, {} to {} s", panels::fixed(start, 1), panels::fixed(end, 1)))
                        .style("left", percent_of(start, length))
                        .style("width", percent_of(end - start, length));
    // restore_cut removes the hand cut as an ordinary change, so it can be undone.
    block.on("click", [this, i] { restore_cut(i); });
    line.child(std::move(block));
  }
  // The trimmed ends, shaded up to the handles; the preview moves both while a handle is dragged.
  const Trim kept = project.trim.value_or(Trim{0, project.duration});
  // Made anew after each drag of a handle, which the preview moved on its own meanwhile.
  const std::string drag = std::to_string(*trim_drags_);
  // Both shaded ends and both handles have keys ending in the drag count, so trim remakes them.
  line.child(el("div").key("trimmed-start-" + drag).id("tw-trimmed-start").cls("trimmed").style("left", "0%").style("width", percent_of(kept.start, length)));
  line.child(el("div").key("trimmed-end-" + drag).id("tw-trimmed-end").cls("trimmed").style("left", percent_of(kept.end, length))
                 .style("width", percent_of(project.duration - kept.end, length)));
  // The settled stretch that Delete or the Cut button will cut.
  if (const auto& stretch = *chosen_stretch_) {
    line.child(el("div").key("chosen").cls("chosen").attr("title", "Cut it with Delete")
                   .style("left", percent_of(stretch->first, length))
                   .style("width", percent_of(stretch->second - stretch->first, length)));
  }
  line.child(el("div").key("choosing").id("tw-choosing").cls("chosen choosing"));  // the stretch being dragged out, drawn by the preview
  // selection() has already dropped a stale index.
  const auto chosen = selection();
  for (std::size_t i = 0; i < project.zooms.size(); ++i) {
    const Zoom& zoom = project.zooms[i];
    Element block = el("div").key(fmt::format("zoom-{}", i))
                        .cls(std::string(zoom.by_hand ? "zoom by-hand" : "zoom") + (chosen == i ? " selected" : ""))
                        .attr("title", zoom.by_hand ? "Your zoom \u2014 click to edit it" : "Automatic zoom \u2014 click to edit it")
                        .attr("role", "button").attr("tabindex", "0")
                        .attr("aria-label", fmt::format("Zoom {}, {} to {} s", i + 1, panels::fixed(zoom.start, 1), panels::fixed(zoom.end, 1)))
                        .style("left", percent_of(zoom.start, length))
                        .style("width", percent_of(zoom.end - zoom.start, length))
                        .text(fmt::format("{:.1f}\u00D7", zoom.scale));
    // Selecting a zoom makes the inspector show that zoom's panel.
    block.on("click", [this, i] { selected_.set(i); });
    line.child(std::move(block));
  }
  // [ and ] trim from the keyboard, so the handles are for the pointer only.
  line.child(el("div").key("trim-start-" + drag).id("tw-trim-start").cls("trim-handle start").attr("aria-hidden", "true")
                 .attr("title", "Drag to trim the start ([ trims it to the playhead)").style("left", percent_of(kept.start, length)));
  line.child(el("div").key("trim-end-" + drag).id("tw-trim-end").cls("trim-handle end").attr("aria-hidden", "true")
                 .attr("title", "Drag to trim the end (] trims it to the playhead)").style("left", percent_of(kept.end, length)));
  // The playhead and the hover time carry only ids, and the preview script places them.
  line.child(el("div").id("tw-playhead").cls("playhead"));
  line.child(el("div").id("tw-hover-time").cls("hover-time"));  // the time under the pointer, set by the preview
  return line;
}

Element Loaded::inspector() {
  Element aside = el("aside").cls("inspector");
  // A selected zoom replaces the style and auto-zoom panels with its own panel; the blanks and
  // export panels are always shown.
  if (auto index = selection()) {
    aside.child(panels::zoom_panel(*doc_, *index, panels::ZoomActions{
        .deselect = [this] { selected_.set(std::nullopt); },
        .seek = [this](double t) { host().evaluate("window.tw.seek(" + plain_number(t) + ")"); },
    }));
  } else {
    aside.child(panels::style_panel(*doc_));
    // The lambda sets the panel's inputs at every render.
    aside.child(ui::component<panels::AutoZoomPanel>("auto-zoom", [this](panels::AutoZoomPanel& panel) {
      panel.doc = *doc_;
      panel.events = events;
    }));
  }
  aside.child(ui::component<panels::BlanksPanel>("blanks", [this](panels::BlanksPanel& panel) {
    panel.folder = folder;
    panel.doc = *doc_;
    // The panel gets a pointer to this component's measure state, which timeline also reads for
    // the wave.
    panel.measure = &measure_state_;
  }));
  aside.child(ui::component<panels::ExportPanel>("export", [this](panels::ExportPanel& panel) {
    panel.folder = folder;
  }));
  return aside;
}

Element Loaded::render() {
  Element canvas = el("div").cls("canvas");
  canvas.child(el("div").cls("stage-wrap").child(stage()));
  if (*unplayable_) canvas.child(el("p").cls("error").text("The recording can't be played here."));
  // A play failure shows only while paused, so the message goes away when playback starts.
  if (!play_failed_->empty() && !*playing_)
    canvas.child(el("p").cls("error play-failed").text("Can't play the recording: " + *play_failed_));
  canvas.child(transport());
  // The timeline scrolls inside this box when the preview magnifies it (Ctrl+wheel, + and -).
  canvas.child(el("div").key("timeline-view").id("tw-timeline-view").cls("timeline-view").child(timeline()));
  // Under the timeline, where the keys are used, rather than in the inspector, which needs its room.
  canvas.child(el("p").cls("hint keys").text(
      "Click a zoom on the timeline to edit it. Z adds one at the playhead; Space plays; \u2190/\u2192 step a "
      "second, and , and . a frame. [ and ] trim the start and the end to the playhead; drag along the timeline's "
      "lower track to choose a stretch, and Delete cuts it. Ctrl+wheel, + and - magnify the timeline."));
  if (events && events->frames) {
    if (auto dropped = takes::dropped_note(*events->frames)) canvas.child(el("p").cls("hint take-note").text(*dropped));
  }
  if (events) {
    if (auto unshared = takes::unshared_pointer_note(*events)) canvas.child(el("p").cls("hint take-note").text(*unshared));
  }
  // The document's error text, as set by a failed save, a refused zoom or a refused cut.
  if (doc_->error()) canvas.child(el("p").cls("error").text(*doc_->error()));
  return el("div").cls("editor").child(std::move(canvas)).child(inspector());
}

// ---- loading the take

void Editor::setup() {
  // Edits kept after a failed save are preferred over the file, with a note that they are not
  // saved.
  if (auto kept = unsaved_projects().find(dir); kept != unsaved_projects().end()) {
    project_ = kept->second;
    unsaved_note_ = "These edits are not saved yet: the take's project can't be written.";
  } else {
    project_ = Project::load(dir / takes::kProject);
  }
  // events_ is always set here, and Editor::render relies on that as its once-only mark.
  events_ = std::make_shared<const EventLog>(events::read_or_empty(dir / takes::kEvents));
}

Element Editor::render() {
  // A project that failed to load shows its error instead of the editor.
  if (!*project_)
    return el("p").cls("error pad").text("Can't open this take's project: " + project_->error().text());
  const Project& project = **project_;
  // From the first render on, Loaded keeps its own Doc, so later renders of Editor leave it
  // untouched.
  return ui::component<Loaded>("loaded", [this, &project](Loaded& loaded) {
    if (!loaded.events) {  // inputs are given once; the document holds the project from then on
      loaded.initial_project = project;
      loaded.initial_note = unsaved_note_;
      loaded.folder = dir;
      loaded.events = events_;
    }
  });
}

}  // namespace tarnwick::editor
