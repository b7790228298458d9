#pragma once

// A shared screen's pictures from its PipeWire stream. The desktop sends a picture only when the
// screen changes; the latest one is kept, and each `grab` hands out a copy of it, so that the
// recording runs at its own steady rate whatever the desktop sends.

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "capture/frames.h"
#include "capture/portal.h"

namespace tarnwick::capture {

// The stream of `cast`, read at up to `fps` pictures a second. Returns once the desktop has said
// the pictures' size, which is the source's size made even. The source owns `cast`: the share
// ends when it is dropped. A `grab` before the first picture has come waits for it a few
// seconds; once the stream has ended (the screen was locked, the monitor unplugged), `grab` fails
// with the reason.
Result<std::unique_ptr<FrameSource>> pipewire_frames(std::unique_ptr<ScreenCast> cast, std::uint32_t fps);

}  // namespace tarnwick::capture
