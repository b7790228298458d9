#pragma once

// Screen recording: one display into the take's "screen.mov" through an ffmpeg child ("x11grab",
// with the sound server's inputs), and the take's "events.json" from the pointer logger when it
// stops. The child's reports reach the capture thread through `Shared`.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/child.h"
#include "capture/pointer.h"
#include "capture/recorder.h"

namespace tarnwick::capture {

// What the child's watcher tells the capture thread.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Clock::time_point> started;  // when the first frame was captured
  bool done = false;                         // the child has ended
  std::optional<std::string> failure;        // why it ended badly
  bool interrupted = false;                  // we asked it to stop with an interrupt
  std::uint64_t written_us = 0;              // how far the movie reaches, in microseconds

  void set_done();
  // Waits until done or `timeout` has passed; returns done.
  bool wait_done(std::chrono::milliseconds timeout);
};

// What ffmpeg is asked to grab and how.
struct Grab {
  std::string display_name;  // ":0"
  int x = 0;                 // the grabbed rectangle on the screen, in pixels
  int y = 0;
  CaptureSize area;          // even-sized part of the display that is grabbed
  CaptureSize size;          // the movie's frames
};

// ffmpeg's arguments for a recording into `movie`.
std::vector<std::string> recording_arguments(const Grab& grab, const Options& options,
                                             const std::vector<std::string>& video_codec,
                                             const std::filesystem::path& movie);

// A running recording.
class Active {
 public:
  static constexpr std::chrono::seconds kPatience{10};

  static Result<Active> start(const Tools& tools, const std::filesystem::path& dir, const Options& options,
                              const Sender<Event>& events);

  Active(Active&&) noexcept;
  Active& operator=(Active&&) = delete;
  // Dropped without `finish`: the child is killed and no "events.json" is written.
  ~Active();

  // Stops the recording, waits for the movie to be completed and writes "events.json".
  Result<event::Finished> finish() &&;

  struct Watch;

 private:
  Active() = default;

  std::filesystem::path dir_;
  DisplayFrame frame_;
  CaptureSize size_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Watch> watch_;
  std::optional<Logger> logger_;
};

}  // namespace tarnwick::capture
