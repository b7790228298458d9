#pragma once

// The take's project document ("project.json"): everything the user decides about one take.
// The recording itself is never changed by editing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/blanks.h"
#include "core/events.h"
#include "core/zoom.h"

namespace tarnwick {

// What fills the output frame around the capture. Colours are the user's text, "#rrggbb" or "#rgb".
struct Background {
  struct Color {
    std::string color;
    bool operator==(const Color&) const = default;
  };
  // From `top` at the top edge to `bottom` at the bottom edge.
  struct Gradient {
    std::string top;
    std::string bottom;
    bool operator==(const Gradient&) const = default;
  };

  std::variant<Color, Gradient> fill;

  bool operator==(const Background&) const = default;
};

enum class Aspect { Source, Landscape16x9, Portrait9x16, Square };

// A default-constructed style is the style of a new take.
struct Style {
  Background background{Background::Gradient{"#4f46e5", "#db2777"}};
  float padding = 0.06F;  // margin around the capture, fraction of the output's shorter side
  float radius = 0.015F;  // corner radius, fraction of the output's shorter side
  bool shadow = true;
  Aspect aspect = Aspect::Source;
  float cursor_scale = 1.5F;        // size factor of the redrawn pointer
  double cursor_smoothing = 0.08;  // half-width in seconds of the pointer's averaging window

  static Style defaults() { return Style{}; }

  bool operator==(const Style&) const = default;
};

// The part of the recording that the user keeps between its two trimmed ends, in source time.
struct Trim {
  double start = 0;
  double end = 0;

  bool operator==(const Trim&) const = default;
};

struct Project {
  double duration = 0;  // seconds
  std::uint32_t width = 0;   // pixel size of the recorded frames
  std::uint32_t height = 0;
  std::vector<Zoom> zooms;  // ordered, not overlapping
  AutoZoomParams auto_zoom;  // how the automatic zooms among them were made of the clicks
  Style style = Style::defaults();
  std::optional<BlankParams> blanks;  // present exactly while pause cutting is on
  std::vector<Cut> cuts;  // kept while pause cutting is off, so that switching it on restores them
  std::optional<Trim> trim;     // absent: the recording from its first frame to its last
  std::vector<Span> hand_cuts;  // stretches the user cut: ordered, disjoint, whatever pause cutting does

  // The document of a fresh recording: automatic zooms from its clicks and marks, the default
  // style, no cuts.
  static Project create(std::uint32_t width, std::uint32_t height, const EventLog& events, double duration,
                        const AutoZoomParams& params = AutoZoomParams{});

  // Reads "project.json"; the error is the file system's or the parser's, which names the place.
  static Result<Project> load(const std::filesystem::path& path);
  // Replaces the file at `path` in one step: a failed save leaves the previous file as it was.
  Result<void> save(const std::filesystem::path& path) const;

  // The spans of source time in the video: the trimmed ends and the user's cuts always go, the
  // pauses only while pause cutting is on.
  Timeline timeline() const;

  bool operator==(const Project&) const = default;
};

namespace project {

// The longest recording and the largest side that a project may describe; a file beyond them is
// refused on reading, naming the field.
inline constexpr double kMaxDuration = 86'400;
inline constexpr std::uint32_t kMaxSide = 16'384;

// "project.json" holds a few lists of edits; 16 MB is room for hundreds of thousands of them.
inline constexpr std::uint64_t kMaxFileBytes = 16'000'000;

// The automatic-zoom settings alone, as a user's defaults are kept: a JSON object that the
// project's "auto_zoom" member holds too. Reading refuses settings no slider can give.
std::string auto_zoom_to_json(const AutoZoomParams& params);
Result<AutoZoomParams> parse_auto_zoom(std::string_view text);

// The pretty-printed text of "project.json".
std::string to_json(const Project& project);
Result<Project> parse(std::string_view text);

const char* aspect_name(Aspect aspect);

}  // namespace project

// The user's edits of the recording's time, as the timeline's handles and keys make them.
namespace edits {

// The least that trimming leaves of a recording.
inline constexpr double kShortestKept = 0.1;

// `cuts` with `stretch` cut too, clipped to the recording: stretches that overlap or touch become
// one. A stretch of no length changes nothing.
std::vector<Span> with_cut(std::vector<Span> cuts, Span stretch, double duration);

// The kept part with its start (or end) moved to `t`, clamped so that at least kShortestKept is
// left; nothing when the kept part is then the whole recording.
std::optional<Trim> trim_start(const Project& project, double t);
std::optional<Trim> trim_end(const Project& project, double t);

}  // namespace edits

}  // namespace tarnwick
