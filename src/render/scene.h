#pragma once

// The scene: a project and its pointer log turned into geometry. Everything that changes over
// time is computed here and nowhere else, so the editor's preview (which plays a whole track of
// it) and the export (which draws it frame by frame) cannot disagree.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/blanks.h"
#include "core/events.h"
#include "core/project.h"

namespace tarnwick {

// In output pixels (origin at the top left), or in fractions of the recorded frame for a view.
struct Rect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;

  bool operator==(const Rect&) const = default;
};

// The capture's drop shadow, in output pixels.
struct Shadow {
  float dy = 0;     // vertical offset
  float sigma = 0;  // blur radius, as a Gaussian's standard deviation
  float alpha = 0;  // darkness, 0 to 1

  bool operator==(const Shadow&) const = default;
};

// Where the redrawn pointer goes: the top-left corner of its image, and its height. The image is
// 20 units wide and 28 high, so its width is height · 20 / 28.
struct CursorPlacement {
  float x = 0;
  float y = 0;
  float height = 0;

  bool operator==(const CursorPlacement&) const = default;
};

// The geometry of one output frame.
struct Frame {
  std::optional<Shadow> shadow;
  std::optional<CursorPlacement> cursor;  // absent when the pointer is not drawn
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Rect content;  // where the capture is drawn
  Rect view;     // the part of the recorded frame shown in `content`; w == h
  float radius = 0;

  bool operator==(const Frame&) const = default;
};

struct OutputSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const OutputSize&) const = default;
};

// The preview's whole timeline of geometry.
struct Track {
  static constexpr std::size_t kNumbersPerFrame = 6;

  double fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Rect content;
  float radius = 0;
  std::optional<Shadow> shadow;
  std::vector<Span> skips;  // gaps of source time that playback jumps over
  double duration = 0;      // the edited length
  // Per frame: view x, view y, view size, pointer x, pointer y, pointer height (0: not drawn).
  std::vector<float> frames;

  std::size_t frame_count() const { return frames.size() / kNumbersPerFrame; }
};

class Scene {
 public:
  // Smooths the log's pointer samples with the project's smoothing window.
  Scene(Project project, const EventLog& events);

  // The output size whose longer side is `long_side`, in the project's aspect; always even.
  OutputSize output_size(std::uint32_t long_side) const;

  Frame frame(std::uint32_t width, std::uint32_t height, double t) const;

  // Frames at every 1/fps second of the recording, from 0 to its end inclusive.
  Track track(std::uint32_t width, std::uint32_t height, double fps) const;

  const Project& project() const { return project_; }
  const std::vector<CursorSample>& cursor() const { return cursor_; }

 private:
  Project project_;
  std::vector<CursorSample> cursor_;  // smoothed
};

namespace scene {

// The compact JSON text that the preview script plays.
std::string track_json(const Track& track);

}  // namespace scene

}  // namespace tarnwick
