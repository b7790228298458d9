#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/child.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {

enum class SoundServerKind {
  PulseAudio,
  PipeWire,  // with its session manager and its PulseAudio service, as most desktops run it
};

inline std::string to_string(SoundServerKind kind) { return kind == SoundServerKind::PulseAudio ? "PulseAudio" : "PipeWire"; }

// A private sound server with one silent output, whose monitor is the default input: whatever is
// played is what the microphone hears. Stopped by its process group when dropped.
class SoundServer {
 public:
  explicit SoundServer(SoundServerKind kind = SoundServerKind::PulseAudio) {
    auto server = kind == SoundServerKind::PulseAudio ? start_pulseaudio() : start_pipewire();
    if (!server) throw std::runtime_error(to_string(kind) + ": " + server.error().text());
    server_.emplace(std::move(*server));
    server_address_.emplace("PULSE_SERVER", "unix:" + socket().string());
    wait_until_ready(kind);
  }

 private:
  std::filesystem::path socket() const { return runtime() / "pulse" / "native"; }
  std::filesystem::path runtime() const { return dir_.path() / "runtime"; }

  Result<Child> start_pulseaudio() {
    std::filesystem::create_directories(socket().parent_path());
    return Child::start("pulseaudio",
                        {"--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n", "--use-pid-file=false",
                         "--load=module-null-sink sink_name=nullsink",
                         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket().string()},
                        {Stdio::Null, Stdio::Null, Stdio::Null});
  }

  // PipeWire, its session manager and its PulseAudio service on a private session bus, with their
  // sockets in the private runtime folder. Without a sound card the session manager gives it a
  // null output.
  Result<Child> start_pipewire() {
    std::filesystem::create_directories(socket().parent_path());
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
    xdg_runtime_.emplace("XDG_RUNTIME_DIR", runtime().string());
    return Child::start("dbus-run-session",
                        {"--", "sh", "-c", "pipewire & sleep 0.5; wireplumber & sleep 0.5; exec pipewire-pulse"},
                        {Stdio::Null, Stdio::Null, Stdio::Null});
  }

  // Until the server answers with a default input to record from.
  void wait_until_ready(SoundServerKind kind) const {
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(socket())) {
        auto info = run_and_collect("pactl", {"info"});
        if (info && info->status == 0 && info->out.find("Default Source: ") != std::string::npos &&
            info->out.find("Default Source: \n") == std::string::npos)
          return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error(to_string(kind) + " did not start");
  }

  TempDir dir_;
  ScopedEnv runtime_{"PULSE_RUNTIME_PATH", socket().parent_path().string()};
  std::optional<ScopedEnv> xdg_runtime_;  // PipeWire's only
  std::optional<ScopedEnv> server_address_;
  std::optional<Child> server_;
};

}  // namespace tarnwick::testing
