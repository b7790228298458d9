/*
 * Converts a take's Project to and from the pretty-printed JSON of "project.json", builds a fresh
 * project from an event log, and turns the user's trim and cuts into a timeline and into edits.
 * Writing goes through one write_* helper per part, each emitting a single JSON object; reading
 * mirrors them with read_* helpers over json::ObjectReader, whose finish() yields the first
 * problem found. Members that usually hold defaults (auto_zoom, blanks, cuts, trim, hand_cuts,
 * by_hand, keep) are written only when set, and read back as defaults when absent. parse checks
 * the document's bounds before its time edits, because the time checks compare against the
 * duration.
 */
#include "core/project.h"

#include <cmath>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/files.h"
#include "base/json_read.h"
#include "base/json_write.h"

namespace tarnwick {

namespace {

// The one table behind both aspect_name and read_aspect, so the names written and the names
// accepted are the same; an aspect missing from it would be written as "Source".
constexpr std::array<std::pair<Aspect, const char*>, 4> kAspectNames{{
    {Aspect::Source, "Source"},
    {Aspect::Landscape16x9, "Landscape16x9"},
    {Aspect::Portrait9x16, "Portrait9x16"},
    {Aspect::Square, "Square"},
}};

// ---- writing

void write_background(json::Writer& out, const Background& background) {
  out.begin_object();
  // The fill is written as an object with exactly one member named after its kind, the shape
  // read_background insists on.
  if (const auto* color = std::get_if<Background::Color>(&background.fill)) {
    out.key("Color").string(color->color);
  } else {
    const auto& gradient = std::get<Background::Gradient>(background.fill);
    // Top colour first; read_background refuses any other count than two.
    out.key("Gradient").begin_array().string(gradient.top).string(gradient.bottom).end_array();
  }
  out.end_object();
}

void write_style(json::Writer& out, const Style& style) {
  out.begin_object();
  out.key("background");
  write_background(out, style.background);
  out.key("padding").f32(style.padding);
  out.key("radius").f32(style.radius);
  out.key("shadow").boolean(style.shadow);
  out.key("aspect").string(project::aspect_name(style.aspect));
  out.key("cursor_scale").f32(style.cursor_scale);
  out.key("cursor_smoothing").f64(style.cursor_smoothing);
  out.end_object();
}

void write_zoom(json::Writer& out, const Zoom& zoom) {
  out.begin_object()
      .key("start").f64(zoom.start)
      .key("end").f64(zoom.end)
      .key("scale").f32(zoom.scale)
      .key("x").f32(zoom.x)
      .key("y").f32(zoom.y);
  // Written only for the user's zooms, so that a project without any reads as before.
  if (zoom.by_hand) out.key("by_hand").boolean(true);
  out.end_object();
}

void write_auto_zoom(json::Writer& out, const AutoZoomParams& params) {
  out.begin_object()
      .key("lead_secs").f64(params.lead_secs)
      .key("hold_secs").f64(params.hold_secs)
      .key("gap_secs").f64(params.gap_secs)
      .key("scale").f32(params.scale)
      .key("apart_secs").f64(params.apart_secs)
      .end_object();
}

void write_cut(json::Writer& out, const Cut& cut) {
  out.begin_object().key("start").f64(cut.start).key("end").f64(cut.end);
  // Written only when true; read_cut reads "keep" as optional, so a missing one stays false.
  if (cut.keep) out.key("keep").boolean(true);
  out.end_object();
}

// The shape that trim and hand_cuts share, with start and end taken from the pair's first and
// second.
void write_span(json::Writer& out, const Span& span) {
  out.begin_object().key("start").f64(span.first).key("end").f64(span.second).end_object();
}

// ---- reading

Result<Background> read_background(json::Value value) {
  // An empty object and one naming both kinds are refused alike.
  if (value.type() != json::Type::Object || value.size() != 1)
    return fail(value.error("expected an object with one member, \"Color\" or \"Gradient\", found " +
                            value.describe()));
  // size() is 1 here, so front() is the only member.
  json::Value variant = value.children().front();
  if (variant.key() == "Color") {
    auto color = variant.string();
    if (!color) return fail(std::move(color.error()));
    return Background{Background::Color{std::move(*color)}};
  }
  if (variant.key() == "Gradient") {
    auto colors = json::read_array<std::string>(variant, [](json::Value v) { return v.string(); });
    if (!colors) return fail(std::move(colors.error()));
    if (colors->size() != 2) return fail(variant.error("expected two colours, top and bottom"));
    return Background{Background::Gradient{std::move((*colors)[0]), std::move((*colors)[1])}};
  }
  return fail(variant.error("unknown background \"" + std::string(variant.key()) +
                            "\", expected \"Color\" or \"Gradient\""));
}

Result<Aspect> read_aspect(json::Value value) {
  auto name = value.string();
  if (!name) return fail(std::move(name.error()));
  // Exact, case-sensitive match against the four names.
  for (const auto& [aspect, aspect_name] : kAspectNames)
    if (*name == aspect_name) return aspect;
  return fail(value.error("unknown aspect " + value.describe() +
                          ", expected \"Source\", \"Landscape16x9\", \"Portrait9x16\" or \"Square\""));
}

// Each member is required here, even though parse treats the whole "style" member as optional: a
// style object that lacks one fails.
Result<Style> read_style(json::Value value) {
  Style style;
  json::ObjectReader object(value);
  object.required("background", style.background, read_background);
  object.required("padding", style.padding);
  object.required("radius", style.radius);
  object.required("shadow", style.shadow);
  object.required("aspect", style.aspect, read_aspect);
  object.required("cursor_scale", style.cursor_scale);
  object.required("cursor_smoothing", style.cursor_smoothing);
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  return style;
}

Result<Zoom> read_zoom(json::Value value) {
  Zoom zoom;
  json::ObjectReader object(value);
  object.required("start", zoom.start);
  object.required("end", zoom.end);
  object.required("scale", zoom.scale);
  object.required("x", zoom.x);
  object.required("y", zoom.y);
  object.optional("by_hand", zoom.by_hand);
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  return zoom;
}

// Inclusive at both ends, so within(60, 0, 60) holds; NaN and infinities fail.
bool within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

// A message such as "\"scale\": 12.5 is outside 1 to 10".
Result<void> outside(const char* key, double value, const char* range) {
  return fail(fmt::format("\"{}\": {} is outside {}", key, value, range));
}

// Checked in member order; only the first value out of range is reported.
Result<void> check_auto_zoom(const AutoZoomParams& params) {
  if (!within(params.lead_secs, 0, 60)) return outside("lead_secs", params.lead_secs, "0 to 60 s");
  if (!within(params.hold_secs, 0, 60)) return outside("hold_secs", params.hold_secs, "0 to 60 s");
  if (!within(params.gap_secs, 0, 600)) return outside("gap_secs", params.gap_secs, "0 to 600 s");
  if (!within(params.scale, 1, 10)) return outside("scale", params.scale, "1 to 10");
  if (!within(params.apart_secs, 0, 3600)) return outside("apart_secs", params.apart_secs, "0 to 3600 s");
  return {};
}

// The ranges are wider than the sliders', so that a file the editor wrote always reads back.
Result<AutoZoomParams> read_auto_zoom(json::Value value) {
  AutoZoomParams params;
  json::ObjectReader object(value);
  object.required("lead_secs", params.lead_secs);
  object.required("hold_secs", params.hold_secs);
  object.required("gap_secs", params.gap_secs);
  object.required("scale", params.scale);
  object.required("apart_secs", params.apart_secs);
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  // The range check runs after finish(), so a missing or unreadable member is reported before any
  // range.
  if (auto sane = check_auto_zoom(params); !sane) return fail(std::move(sane.error()));
  return params;
}

Result<BlankParams> read_blank_params(json::Value value) {
  BlankParams params;
  json::ObjectReader object(value);
  object.required("threshold_db", params.threshold_db);
  object.required("min_pause_secs", params.min_pause_secs);
  object.required("margin_secs", params.margin_secs);
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  return params;
}

Result<Cut> read_cut(json::Value value) {
  Cut cut;
  json::ObjectReader object(value);
  object.required("start", cut.start);
  object.required("end", cut.end);
  object.optional("keep", cut.keep);
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  return cut;
}

Result<Span> read_span(json::Value value) {
  Span span;
  json::ObjectReader object(value);
  object.required("start", span.first);
  object.required("end", span.second);
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  return span;
}

// A trim has the same start/end shape as a hand cut and is read through read_span.
Result<Trim> read_trim(json::Value value) {
  auto span = read_span(value);
  if (!span) return fail(std::move(span.error()));
  return Trim{span->first, span->second};
}

// The user's time edits lie inside the recording, in order; an editor never writes others.
Result<void> check_time_edits(const Project& project) {
  // check_bounds has already run, so duration is finite and within 0 to 86400.
  const double duration = project.duration;
  if (const auto& trim = project.trim) {
    // The trim must lie within 0 to duration and keep some time: with a duration of 10, a trim
    // from 2 to 2 fails.
    if (!within(trim->start, 0, duration) || !within(trim->end, 0, duration) || trim->end <= trim->start)
      return fail(fmt::format("\"trim\": {} to {} is no part of a recording of {} s", trim->start, trim->end, duration));
  }
  // Each cut must start at or after the previous one's end, so touching cuts pass and overlapping
  // ones fail: [1,3] then [3,5] is accepted, [1,3] then [2,5] fails at index 1 because 2 < 3. The
  // first cut is checked against 0.
  double previous_end = 0;
  for (std::size_t i = 0; i < project.hand_cuts.size(); ++i) {
    const auto& [start, end] = project.hand_cuts[i];
    if (!within(start, previous_end, duration) || !within(end, start, duration) || end <= start)
      return fail(fmt::format("\"hand_cuts\" [{}]: {} to {} is no stretch of a recording of {} s after the one before",
                              i, start, end, duration));
    previous_end = end;
  }
  return {};
}

// What a recording and its style can be; beyond it the scene, the list and the export would
// compute sizes and times that overflow (a 10^9-second track, a 4-billion-pixel frame) or a
// content box of no size (a padding of half the frame or more).
Result<void> check_bounds(const Project& project) {
  // The ranges in the messages are literal text and must be kept in step with kMaxDuration and
  // kMaxSide.
  if (!within(project.duration, 0, project::kMaxDuration)) return outside("duration", project.duration, "0 to 86400 s (a day)");
  if (!within(project.width, 1, project::kMaxSide)) return outside("width", project.width, "1 to 16384 pixels");
  if (!within(project.height, 1, project::kMaxSide)) return outside("height", project.height, "1 to 16384 pixels");
  const Style& style = project.style;
  if (!within(style.padding, 0, 0.45)) return outside("padding", style.padding, "0 to 0.45");
  if (!within(style.radius, 0, 0.5)) return outside("radius", style.radius, "0 to 0.5");
  if (!within(style.cursor_scale, 0, 100)) return outside("cursor_scale", style.cursor_scale, "0 to 100");
  if (!within(style.cursor_smoothing, 0, 60)) return outside("cursor_smoothing", style.cursor_smoothing, "0 to 60 s");
  return {};
}

}  // namespace

namespace project {

// Uses the same write_auto_zoom as the project's "auto_zoom" member, so the settings have one
// shape in both places.
std::string auto_zoom_to_json(const AutoZoomParams& params) {
  json::Writer out(json::Writer::Layout::Pretty);
  write_auto_zoom(out, params);
  return out.take();
}

// The root of the text must itself be the settings object, and it gets the same range checks as
// inside a project.
Result<AutoZoomParams> parse_auto_zoom(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(std::move(document.error()));
  return read_auto_zoom(document->root());
}

const char* aspect_name(Aspect aspect) {
  for (const auto& [candidate, name] : kAspectNames)
    if (candidate == aspect) return name;
  // Reached only for an aspect missing from kAspectNames.
  return "Source";
}

// "zooms" is always written, as an empty array when there are none, since parse requires it.
std::string to_json(const Project& project) {
  json::Writer out(json::Writer::Layout::Pretty);
  out.begin_object();
  out.key("duration").f64(project.duration);
  out.key("width").u32(project.width);
  out.key("height").u32(project.height);
  out.key("zooms").begin_array();
  for (const auto& zoom : project.zooms) write_zoom(out, zoom);
  out.end_array();
  // Only settings that differ from those every older take was made with.
  if (project.auto_zoom != AutoZoomParams{}) {
    out.key("auto_zoom");
    write_auto_zoom(out, project.auto_zoom);
  }
  out.key("style");
  write_style(out, project.style);
  // Whether "blanks" is present records whether pause cutting is on; its three values are not
  // range-checked on reading.
  if (project.blanks) {
    out.key("blanks")
        .begin_object()
        .key("threshold_db").f32(project.blanks->threshold_db)
        .key("min_pause_secs").f64(project.blanks->min_pause_secs)
        .key("margin_secs").f64(project.blanks->margin_secs)
        .end_object();
  }
  // Written whenever there are any, whether pause cutting is on or off, so cuts kept while it is
  // off survive a save.
  if (!project.cuts.empty()) {
    out.key("cuts").begin_array();
    for (const auto& cut : project.cuts) write_cut(out, cut);
    out.end_array();
  }
  // The user's time edits, only where there are any, so that an untouched take reads as before.
  if (project.trim) {
    out.key("trim");
    write_span(out, Span{project.trim->start, project.trim->end});
  }
  if (!project.hand_cuts.empty()) {
    out.key("hand_cuts").begin_array();
    for (const auto& span : project.hand_cuts) write_span(out, span);
    out.end_array();
  }
  out.end_object();
  return out.take();
}

// Members are read into a default Project, so every optional member that is absent keeps its
// default, including the style.
Result<Project> parse(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(std::move(document.error()));
  Project project;
  json::ObjectReader object(document->root());
  object.required("duration", project.duration);
  object.required("width", project.width);
  object.required("height", project.height);
  object.required("zooms", project.zooms, [](json::Value v) { return json::read_array<Zoom>(v, read_zoom); });
  object.optional("auto_zoom", project.auto_zoom, read_auto_zoom);
  object.optional("style", project.style, read_style);
  BlankParams blanks;
  // optional() reports whether the member was present; reading into a local first leaves
  // project.blanks empty when it was not.
  if (object.optional("blanks", blanks, read_blank_params)) project.blanks = blanks;
  object.optional("cuts", project.cuts, [](json::Value v) { return json::read_array<Cut>(v, read_cut); });
  Trim trim;
  if (object.optional("trim", trim, read_trim)) project.trim = trim;
  object.optional("hand_cuts", project.hand_cuts, [](json::Value v) { return json::read_array<Span>(v, read_span); });
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  // Bounds come first because check_time_edits measures against duration.
  if (auto sane = check_bounds(project); !sane) return fail(std::move(sane.error()));
  if (auto sane = check_time_edits(project); !sane) return fail(std::move(sane.error()));
  return project;
}

}  // namespace project

// A fresh project has the default style, no pause cutting, no cuts and no trim; only the zooms
// come from the events, through zoom::places and the given settings.
Project Project::create(std::uint32_t width, std::uint32_t height, const EventLog& events, double duration,
                        const AutoZoomParams& params) {
  Project project;
  project.duration = duration;
  project.width = width;
  project.height = height;
  project.auto_zoom = params;
  project.zooms = zoom::auto_zoom(zoom::places(events), params, duration);
  return project;
}

// read_file refuses files over kMaxFileBytes; its error and the parser's are passed up unchanged.
Result<Project> Project::load(const std::filesystem::path& path) {
  auto text = read_file(path, project::kMaxFileBytes);
  if (!text) return fail(std::move(text.error()));
  return project::parse(*text);
}

Result<void> Project::save(const std::filesystem::path& path) const {
  return write_atomic(path, project::to_json(*this));
}

// The removed stretches are appended unsorted and may overlap: pause cuts only while blanks is
// set, then the hand cuts, then the trimmed ends as [0, start] and [end, duration]. With a
// duration of 60, a trim from 5 to 50 and a hand cut from 10 to 12, the list is [10,12], [0,5],
// [50,60]. A trim starting at 0 adds the empty stretch [0,0].
Timeline Project::timeline() const {
  std::vector<Cut> removed;
  if (blanks) removed = cuts;
  for (const auto& [start, end] : hand_cuts) removed.push_back(Cut{start, end, false});
  if (trim) {
    removed.push_back(Cut{0, trim->start, false});
    removed.push_back(Cut{trim->end, duration, false});
  }
  return Timeline(removed, duration);
}

namespace edits {

// The stretch is clipped to the recording, and a stretch that is then empty, reversed or NaN
// returns cuts unchanged. Each cut that overlaps or touches the stretch is absorbed into it; the
// others are kept in order. For example, cuts [1,2] and [5,7] with stretch [6,9] and duration 8:
// the stretch clips to [6,8], [1,2] is kept, [5,7] widens it to [5,8], and the result is [1,2],
// [5,8].
std::vector<Span> with_cut(std::vector<Span> cuts, Span stretch, double duration) {
  stretch = {std::clamp(stretch.first, 0.0, duration), std::clamp(stretch.second, 0.0, duration)};
  if (!(stretch.second > stretch.first)) return cuts;
  std::vector<Span> merged;
  merged.reserve(cuts.size() + 1);
  for (const Span& cut : cuts) {
    if (cut.second < stretch.first || cut.first > stretch.second) {
      merged.push_back(cut);
    } else {
      stretch = {std::min(stretch.first, cut.first), std::max(stretch.second, cut.second)};
    }
  }
  // merged is still in order, and pairs compare by start and then by end, so inserting at
  // upper_bound keeps the list ordered.
  merged.insert(std::upper_bound(merged.begin(), merged.end(), stretch), stretch);
  return merged;
}

namespace {

// A trim that covers the whole recording becomes no trim, so to_json then writes no "trim" member.
std::optional<Trim> unless_whole(const Project& project, Trim trim) {
  if (trim.start <= 0 && trim.end >= project.duration) return std::nullopt;
  return trim;
}

// Without a trim, the kept part is the whole recording.
Trim kept(const Project& project) { return project.trim.value_or(Trim{0, project.duration}); }

}  // namespace

std::optional<Trim> trim_start(const Project& project, double t) {
  Trim trim = kept(project);
  // A non-finite t leaves the trim as it was.
  if (!std::isfinite(t)) return project.trim;
  // The start stops kShortestKept before the end, or at 0 when less than that is kept. With a
  // duration of 10 and no trim, t = 9.95 gives a start of 9.9.
  trim.start = std::clamp(t, 0.0, std::max(0.0, trim.end - kShortestKept));
  return unless_whole(project, trim);
}

std::optional<Trim> trim_end(const Project& project, double t) {
  Trim trim = kept(project);
  if (!std::isfinite(t)) return project.trim;
  // The end stops kShortestKept after the start, but never beyond the duration. With a trim from 2
  // to 10, t = 1 gives an end of 2.1. With no trim, t = 12 gives an end of 10, the whole recording
  // again, so the result is nothing.
  trim.end = std::clamp(t, std::min(project.duration, trim.start + kShortestKept), project.duration);
  return unless_whole(project, trim);
}

}  // namespace edits

}  // namespace tarnwick
