#pragma once

// The inspector's panels for the look of the output and for one zoom. Neither keeps state: each
// renders from the project in the editing document on every render and edits it through `Doc`.

#include <cstddef>
#include <functional>
#include <string>

#include "app/editor.h"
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

}  // namespace tarnwick::panels
