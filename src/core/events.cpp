#include "core/events.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json_read.h"
#include "base/json_write.h"

namespace tarnwick {

std::optional<Position> EventLog::cursor_at(double t) const { return events::position_at(cursor, t); }

namespace events {

namespace {

// The number of samples at or before t in [first, last), which must hold that count's boundary.
std::size_t count_at_or_before(std::span<const CursorSample> samples, std::size_t first, std::size_t last, double t) {
  auto after = std::upper_bound(samples.begin() + static_cast<std::ptrdiff_t>(first),
                                samples.begin() + static_cast<std::ptrdiff_t>(last), t,
                                [](double time, const CursorSample& sample) { return time < sample.t; });
  return static_cast<std::size_t>(after - samples.begin());
}

// The position at t, given i, the number of samples at or before t.
Position interpolate(std::span<const CursorSample> samples, std::size_t i, double t) {
  if (i == 0) return Position{samples.front().x, samples.front().y};
  if (i == samples.size()) return Position{samples.back().x, samples.back().y};
  const auto& a = samples[i - 1];
  const auto& b = samples[i];
  const auto f = static_cast<float>((t - a.t) / (b.t - a.t));
  return Position{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
}

}  // namespace

std::optional<Position> position_at(std::span<const CursorSample> samples, double t) {
  if (samples.empty()) return std::nullopt;
  return interpolate(samples, count_at_or_before(samples, 0, samples.size(), t), t);
}

std::optional<Position> position_at_from(std::span<const CursorSample> samples, double t, std::size_t& from) {
  if (samples.empty()) return std::nullopt;
  // Everything before `from` is at or before the previous time, so at or before t. Gallop
  // forward until a sample lies after t, then search the last stride.
  std::size_t low = std::min(from, samples.size());
  std::size_t stride = 1;
  while (low + stride < samples.size() && !(t < samples[low + stride].t)) {
    low += stride;
    stride *= 2;
  }
  const std::size_t high = std::min(low + stride + 1, samples.size());
  from = count_at_or_before(samples, low, high, t);
  return interpolate(samples, from, t);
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

// A place is a fraction of the recorded display; other displays lie outside 0 to 1, but never a
// hundred displays away, and a number beyond that would only overflow what is computed from it.
Result<float> read_place(json::Value value) {
  auto place = value.f32();
  if (!place) return place;
  if (!(std::abs(*place) <= kFarthestPlace))
    return fail(value.error(fmt::format("{} is outside -{} to {}", *place, kFarthestPlace, kFarthestPlace)));
  return place;
}

Result<CursorSample> read_sample(json::Value value) {
  CursorSample sample;
  json::ObjectReader object(value);
  object.required("t", sample.t);
  object.required("x", sample.x, read_place);
  object.required("y", sample.y, read_place);
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  return sample;
}

Result<Click> read_click(json::Value value) {
  Click click;
  json::ObjectReader object(value);
  object.required("t", click.t);
  object.required("x", click.x, read_place);
  object.required("y", click.y, read_place);
  object.required("button", click.button, read_button);
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  return click;
}

Result<std::optional<FrameCount>> read_frame_count(json::Value value) {
  FrameCount frames;
  json::ObjectReader object(value);
  object.required("total", frames.total);
  object.required("dropped", frames.dropped);
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  if (frames.dropped > frames.total)
    return fail(value.error(fmt::format("{} dropped frames of {}", frames.dropped, frames.total)));
  return frames;
}

// The log as this program writes it, read without a general JSON parser: a ten-minute take holds
// some 150,000 samples and the general path is several times slower. Any text that departs from
// the exact compact layout (white space, other key order, extra members, numbers that the general
// path would read differently or reject) gives nothing, and the general path reads it instead, so
// both paths always agree.
class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  std::optional<EventLog> read() {
    EventLog log;
    if (!literal(R"({"cursor":[)") || !samples(log.cursor)) return std::nullopt;
    if (!literal(R"(],"clicks":[)")) return std::nullopt;
    if (!peek(']')) {
      do {
        Click click;
        if (!literal(R"({"t":)") || !f64(click.t) || !literal(R"(,"x":)") || !f32(click.x) ||
            !literal(R"(,"y":)") || !f32(click.y) || !literal(R"(,"button":)"))
          return std::nullopt;
        if (literal(R"("Left"})"))
          click.button = Button::Left;
        else if (literal(R"("Right"})"))
          click.button = Button::Right;
        else
          return std::nullopt;
        log.clicks.push_back(click);
      } while (literal(","));
    }
    if (!literal("]")) return std::nullopt;
    if (literal(R"(,"marks":[)")) {
      if (!samples(log.marks) || !literal("]")) return std::nullopt;
    }
    if (literal(R"(,"frames":{"total":)")) {
      FrameCount frames;
      if (!u32(frames.total) || !literal(R"(,"dropped":)") || !u32(frames.dropped) || !literal("}") ||
          frames.dropped > frames.total)
        return std::nullopt;
      log.frames = frames;
    }
    if (literal(R"(,"pointer_shared":false)")) log.pointer_shared = false;
    if (literal(R"(,"clicks_shared":false)")) log.clicks_shared = false;
    if (!literal("}") || at_ != end_) return std::nullopt;
    return log;
  }

 private:
  bool peek(char c) const { return at_ != end_ && *at_ == c; }

  // The members of a list of places in time, up to its closing bracket.
  bool samples(std::vector<CursorSample>& into) {
    if (peek(']')) return true;
    do {
      CursorSample sample;
      if (!literal(R"({"t":)") || !f64(sample.t) || !literal(R"(,"x":)") || !f32(sample.x) ||
          !literal(R"(,"y":)") || !f32(sample.y) || !literal("}"))
        return false;
      into.push_back(sample);
    } while (literal(","));
    return true;
  }

  bool literal(std::string_view expected) {
    if (static_cast<std::size_t>(end_ - at_) < expected.size() || std::string_view(at_, expected.size()) != expected)
      return false;
    at_ += expected.size();
    return true;
  }

  static bool is_digit(const char* p, const char* end) { return p != end && *p >= '0' && *p <= '9'; }

  // The end of a number in JSON's grammar at `p`, or nullptr.
  const char* scan_number(const char* p, bool& integral) const {
    integral = true;
    if (p != end_ && *p == '-') ++p;
    if (!is_digit(p, end_)) return nullptr;
    if (*p == '0') {
      ++p;
    } else {
      while (is_digit(p, end_)) ++p;
    }
    if (p != end_ && *p == '.') {
      integral = false;
      ++p;
      if (!is_digit(p, end_)) return nullptr;
      while (is_digit(p, end_)) ++p;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      integral = false;
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      if (!is_digit(p, end_)) return nullptr;
      while (is_digit(p, end_)) ++p;
    }
    return p;
  }

  bool f64(double& out) {
    bool integral = false;
    const char* number_end = scan_number(at_, integral);
    if (number_end == nullptr) return false;
    auto [parsed_end, ec] = std::from_chars(at_, number_end, out);
    if (ec != std::errc() || parsed_end != number_end || !std::isfinite(out)) return false;
    if (integral && out == 0) out = 0.0;  // "-0" is the integer zero to a JSON parser
    at_ = number_end;
    return true;
  }

  bool u32(std::uint32_t& out) {
    const char* end = at_;
    while (is_digit(end, end_)) ++end;
    if (end == at_ || (*at_ == '0' && end - at_ > 1)) return false;
    auto [parsed_end, ec] = std::from_chars(at_, end, out);
    if (ec != std::errc() || parsed_end != end) return false;
    at_ = end;
    return true;
  }

  // A place: anything the general path would refuse or narrow differently is left to it.
  bool f32(float& out) {
    double wide = 0;
    if (!f64(wide) || std::abs(wide) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    out = static_cast<float>(wide);
    return std::abs(out) <= kFarthestPlace;
  }

  const char* at_;
  const char* end_;
};

}  // namespace

std::string to_json(const EventLog& log) {
  json::Writer out;
  auto write_samples = [&](const std::vector<CursorSample>& samples) {
    out.begin_array();
    for (const auto& sample : samples)
      out.begin_object().key("t").f64(sample.t).key("x").f32(sample.x).key("y").f32(sample.y).end_object();
    out.end_array();
  };
  out.begin_object().key("cursor");
  write_samples(log.cursor);
  out.key("clicks").begin_array();
  for (const auto& click : log.clicks)
    out.begin_object()
        .key("t").f64(click.t)
        .key("x").f32(click.x)
        .key("y").f32(click.y)
        .key("button").string(button_name(click.button))
        .end_object();
  out.end_array();
  if (!log.marks.empty()) {
    out.key("marks");
    write_samples(log.marks);
  }
  if (log.frames)
    out.key("frames").begin_object().key("total").u32(log.frames->total).key("dropped").u32(log.frames->dropped).end_object();
  // Written only where something was not shared, so that other logs read as before.
  if (!log.pointer_shared) out.key("pointer_shared").boolean(false);
  if (!log.clicks_shared) out.key("clicks_shared").boolean(false);
  out.end_object();
  return out.take();
}

Result<EventLog> parse(std::string_view text) {
  if (auto log = CanonicalReader(text).read()) return std::move(*log);
  auto document = json::parse(text);
  if (!document) return fail(std::move(document.error()));
  EventLog log;
  json::ObjectReader object(document->root());
  object.required("cursor", log.cursor, [](json::Value v) { return json::read_array<CursorSample>(v, read_sample); });
  object.required("clicks", log.clicks, [](json::Value v) { return json::read_array<Click>(v, read_click); });
  object.optional("marks", log.marks, [](json::Value v) { return json::read_array<CursorSample>(v, read_sample); });
  object.optional("frames", log.frames, read_frame_count);
  object.optional("pointer_shared", log.pointer_shared);
  object.optional("clicks_shared", log.clicks_shared);
  if (auto done = object.finish(); !done) return fail(std::move(done.error()));
  return log;
}

EventLog read_or_empty(const std::filesystem::path& path) {
  auto text = read_file(path, kMaxFileBytes);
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
