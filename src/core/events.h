#pragma once

// The pointer log of a take ("events.json"): where the pointer was while recording, and every
// button press. Positions are fractions of the recorded display (0 at the left or top edge, 1 at
// the right or bottom edge); a pointer on another display lies outside 0 to 1 and is kept as it is.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarnwick {

struct CursorSample {
  double t = 0;  // seconds since the first video frame
  float x = 0;
  float y = 0;

  bool operator==(const CursorSample&) const = default;
};

enum class Button { Left, Right };

struct Click {
  double t = 0;
  float x = 0;
  float y = 0;
  Button button = Button::Left;

  bool operator==(const Click&) const = default;
};

struct Position {
  float x = 0;
  float y = 0;

  bool operator==(const Position&) const = default;
};

// The frames that a recording's length holds at its rate, and how many of them were skipped
// because the machine was too busy to encode them.
struct FrameCount {
  std::uint32_t total = 0;
  std::uint32_t dropped = 0;  // at most `total`

  bool operator==(const FrameCount&) const = default;
};

struct EventLog {
  std::vector<CursorSample> cursor;  // ascending time
  std::vector<Click> clicks;         // ascending time
  std::optional<FrameCount> frames;  // absent in logs written before frames were counted
  // Whether the desktop let the recording see the pointer's path and its presses: some Wayland
  // desktops share neither with a program, so an empty log there is not a still pointer.
  bool pointer_shared = true;
  bool clicks_shared = true;
  // Where the pointer was when the user asked for a zoom while recording (the zoom-mark key), in
  // ascending time; each makes a zoom as a click does.
  std::vector<CursorSample> marks{};

  // The pointer position at `t`; nothing when the log has no samples.
  std::optional<Position> cursor_at(double t) const;

  bool operator==(const EventLog&) const = default;
};

namespace events {

// Places read from "events.json" lie within this many display sizes of the recorded display.
inline constexpr float kFarthestPlace = 100;

// "events.json" grows by about 4 kB a second of recording (240 pointer samples); 512 MB holds
// more than a day.
inline constexpr std::uint64_t kMaxFileBytes = 512'000'000;

// The pointer position at `t`, interpolated linearly between the samples around it. Before the
// first sample and after the last the pointer stands still; nothing when `samples` is empty.
std::optional<Position> position_at(std::span<const CursorSample> samples, double t);

// The same position, for lookups at ascending times over samples in time order (a whole track of
// frames): `from` carries the place of the previous lookup, and the search gallops on from there.
// Start with `from` = 0. Gives exactly what `position_at` gives, in far fewer steps.
std::optional<Position> position_at_from(std::span<const CursorSample> samples, double t, std::size_t& from);

// The compact JSON text of "events.json".
std::string to_json(const EventLog& log);
Result<EventLog> parse(std::string_view text);

// A log that is missing or unreadable reads as the empty log: the take then simply has no
// automatic zooms and no redrawn pointer.
EventLog read_or_empty(const std::filesystem::path& path);
Result<void> write(const std::filesystem::path& path, const EventLog& log);

}  // namespace events

}  // namespace tarnwick
