#pragma once

// The recorder: a handle that the interface holds, with a command channel to the capture thread
// and an event channel back. The capture thread runs one command at a time, so the interface
// never waits on the recording machinery.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "capture/display.h"
#include "capture/frames.h"
#include "capture/pointer.h"

namespace tarnwick::capture {

// The recording settings that a start carries.
struct Options {
  std::optional<std::uint32_t> max_width;  // absent: the display's full pixel width
  std::uint32_t fps = 60;
  bool hevc = false;  // on Linux the movie is always H.264, which every web view here plays
  bool microphone = true;
  bool system_audio = false;
};

namespace event {

// The movie has begun; the pointer log's time zero is when its first picture was taken, which
// may be a little before this event.
struct Started {
  std::chrono::steady_clock::time_point first_picture{};
};

// The take folder now holds "screen.mov" and "events.json".
struct Finished {
  std::filesystem::path dir;
  double duration = 0;  // seconds
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t frames = 0;   // the frames that the movie's length holds at the recording's rate
  std::uint64_t dropped = 0;  // of those, the ones skipped because the encoder was behind
  // Why the recording stopped before it was asked to, as the user is told ("The disk is full: …");
  // empty when it stopped as asked.
  std::string stopped_early;
};

// The names that a start's failure begins with when the sound could not be opened.
inline constexpr std::string_view kMicrophoneName = "Microphone";
inline constexpr std::string_view kSystemSoundName = "System sound";

// Whether a start failed for its sound alone ("Microphone: can't open …"), so that a recording
// without sound may still work.
inline bool failed_for_sound(std::string_view message) {
  for (const auto name : {kMicrophoneName, kSystemSoundName}) {
    if (message.starts_with(name) && message.substr(name.size()).starts_with(": ")) return true;
  }
  return false;
}

// A start or a stop failed; the text is shown to the user. A start that fails leaves nothing in
// its folder, and removes the folder when it is empty.
struct Failed {
  std::string message;
};

}  // namespace event

using Event = std::variant<event::Started, event::Finished, event::Failed>;

namespace cmd {

struct Start {
  std::filesystem::path dir;
  Options options;
};

struct Stop {};

// A zoom asked for at the pointer's place, while a recording runs.
struct Mark {};

}  // namespace cmd

using Cmd = std::variant<cmd::Start, cmd::Stop, cmd::Mark>;

// What a recording takes from outside the capture layer: which ffmpeg to run, its video encoder,
// and the platform's screens, pictures and pointer.
struct Tools {
  std::function<Result<std::filesystem::path>()> ffmpeg;
  std::function<std::vector<std::string>(bool hevc)> video_codec;  // "-c:v" and its settings
  ScreenLister screens = x11_screens;
  std::function<Result<std::unique_ptr<FrameSource>>(const std::string& grab_name, int x, int y, CaptureSize size)>
      frames = x11_frames;
  std::function<std::unique_ptr<PointerSource>()> pointer = x11_pointer;
};

class Recorder {
 public:
  // Starts the capture thread, named "tarnwick-capture".
  static Recorder spawn(Tools tools);

  Recorder(Recorder&& other) noexcept;
  Recorder& operator=(Recorder&&) noexcept;
  // Ends the capture thread; a recording still running is dropped without "events.json".
  ~Recorder();

  // Both return at once; a command to a thread that has ended is dropped.
  void start(std::filesystem::path dir, Options options);
  void stop();
  void mark();

  // The oldest waiting event, without waiting.
  std::optional<Event> try_event();

 private:
  Recorder(Sender<Cmd> commands, Receiver<Event> events, std::thread thread)
      : commands_(std::move(commands)), events_(std::move(events)), thread_(std::move(thread)) {}
  void close();

  std::optional<Sender<Cmd>> commands_;
  Receiver<Event> events_;
  std::thread thread_;
};

// The capture thread's body: runs commands until every command sender is gone.
void run(const Tools& tools, const Receiver<Cmd>& commands, const Sender<Event>& events);

}  // namespace tarnwick::capture
