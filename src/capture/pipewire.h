#pragma once

// A shared screen's pictures from its PipeWire stream. The desktop sends a picture only when the
// screen changes; the latest one is kept, and each `grab` hands out a copy of it, so that the
// recording runs at its own steady rate whatever the desktop sends.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "capture/frames.h"
#include "capture/portal.h"

namespace tarnwick::capture {

// Where the desktop says the pointer is, for a stream that carries it beside the pictures rather
// than in them: in the pixels of the source's pictures, at its hot spot.
struct StreamPointer {
  std::mutex mutex;
  std::optional<Point> place;  // nothing while the pointer is hidden or off the screen
  Clock::time_point seen_at;   // when the picture that told of it was taken
};

// The stream of `cast`, read at up to `fps` pictures a second. Returns once the desktop has said
// the pictures' size, which is the source's size made even. The source owns `cast`: the share
// ends when it is dropped. A `grab` before the first picture has come waits for it a few
// seconds; once the stream has ended (the screen was locked, the monitor unplugged), `grab` fails
// with the reason. Where `pointer` is given, the pointer that the stream carries is kept there.
Result<std::unique_ptr<FrameSource>> pipewire_frames(std::unique_ptr<ScreenCast> cast, std::uint32_t fps,
                                                     std::shared_ptr<StreamPointer> pointer = nullptr);

}  // namespace tarnwick::capture
