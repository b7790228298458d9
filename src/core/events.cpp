#include "core/events.h"

#include <algorithm>

#include "base/files.h"
#include "base/json_read.h"
#include "base/json_write.h"

namespace tarnwick {

std::optional<Position> EventLog::cursor_at(double t) const { return events::position_at(cursor, t); }

namespace events {

std::optional<Position> position_at(std::span<const CursorSample> samples, double t) {
  if (samples.empty()) return std::nullopt;
  // The number of samples at or before t.
  auto after = std::upper_bound(samples.begin(), samples.end(), t,
                                [](double time, const CursorSample& sample) { return time < sample.t; });
  auto i = static_cast<std::size_t>(after - samples.begin());
  if (i == 0) return Position{samples.front().x, samples.front().y};
  if (i == samples.size()) return Position{samples.back().x, samples.back().y};
  const auto& a = samples[i - 1];
  const auto& b = samples[i];
  const auto f = static_cast<float>((t - a.t) / (b.t - a.t));
  return Position{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
}

namespace {

const char* button_name(Button button) { return button == Button::Left ? "Left" : "Right"; }

Result<Button> read_button(json::Value value) {
  auto name = value.string();
  if (!name) return fail(std::move(name.error()));
  if (*name == "Left") return Button::Left;
  if (*name == "Right") return Button::Right;
  return fail(value.error("unknown button " + value.describe() + ", expected \"Left\" or \"Right\""));
}

Result<CursorSample> read_sample(json::Value value) {
  CursorSample sample;
  json::ObjectReader object(value);
  object.required("t", sample.t);
  object.required("x", sample.x);
  object.required("y", sample.y);
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  return sample;
}

Result<Click> read_click(json::Value value) {
  Click click;
  json::ObjectReader object(value);
  object.required("t", click.t);
  object.required("x", click.x);
  object.required("y", click.y);
  object.required("button", click.button, read_button);
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  return click;
}

}  // namespace

std::string to_json(const EventLog& log) {
  json::Writer out;
  out.begin_object().key("cursor").begin_array();
  for (const auto& sample : log.cursor)
    out.begin_object().key("t").f64(sample.t).key("x").f32(sample.x).key("y").f32(sample.y).end_object();
  out.end_array().key("clicks").begin_array();
  for (const auto& click : log.clicks)
    out.begin_object()
        .key("t").f64(click.t)
        .key("x").f32(click.x)
        .key("y").f32(click.y)
        .key("button").string(button_name(click.button))
        .end_object();
  out.end_array().end_object();
  return out.take();
}

Result<EventLog> parse(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(std::move(document.error()));
  EventLog log;
  json::ObjectReader object(document->root());
  object.required("cursor", log.cursor, [](json::Value v) { return json::read_array<CursorSample>(v, read_sample); });
  object.required("clicks", log.clicks, [](json::Value v) { return json::read_array<Click>(v, read_click); });
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  return log;
}

EventLog read_or_empty(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return {};
  auto log = parse(*text);
  if (!log) return {};
  return std::move(*log);
}

Result<void> write(const std::filesystem::path& path, const EventLog& log) {
  return write_atomic(path, to_json(log));
}

}  // namespace events

}  // namespace tarnwick
