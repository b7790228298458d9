#pragma once

// Screen recording: the display's pictures, taken in this program on a clock of its own, and the
// sound, read here too, handed to an ffmpeg child that encodes them into the take's "screen.mov";
// the take's "events.json" from the pointer logger when it stops.
//
// The pictures are taken from the moment the recording is asked for, before ffmpeg or the sound
// server is open, and wait in a pool of a fixed number of buffers until ffmpeg takes them. When
// the encoder can't keep up, the pool is full at the next tick and that picture is skipped: the
// recording drops frames evenly, keeps true time and holds its memory. At the stop, one last
// picture is taken, and everything taken before is encoded before the movie is closed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/display.h"
#include "capture/pointer.h"
#include "capture/recorder.h"

namespace tarnwick::capture {

// A running recording.
class Active {
 public:
  // Takes the first picture, then opens ffmpeg and the sound. A start that fails leaves nothing
  // behind in `dir`.
  static Result<Active> start(const Tools& tools, const std::filesystem::path& dir, const Options& options);

  Active(Active&&) noexcept;
  Active& operator=(Active&&) = delete;
  // Dropped without `finish`: the child is killed and no "events.json" is written.
  ~Active();

  // What made the recording stop by itself (the disk filled), as the user is told; the recording
  // is still to be finished.
  std::optional<std::string> fault() const;
  // When the first picture was taken: the movie's and the pointer log's time zero.
  Clock::time_point first_picture() const { return zero_; }

  // Asks for a zoom where the pointer is now.
  void mark() { marks_.push_back(Clock::now()); }

  // Stops the recording, waits for the movie to be completed and writes "events.json".
  Result<event::Finished> finish() &&;

  struct Shared;
  struct Threads;

 private:
  Active() = default;

  std::filesystem::path dir_;
  DisplayFrame frame_;
  CaptureSize size_;
  std::uint32_t fps_ = 60;
  Clock::time_point zero_;  // when the first picture was taken
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Threads> threads_;
  std::optional<Logger> logger_;
  std::vector<Clock::time_point> marks_;
};

}  // namespace tarnwick::capture
