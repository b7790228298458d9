#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/child.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {

// A private sound server with one silent output, whose monitor is the default input: whatever is
// played is what the microphone hears. Stopped by its process id when dropped.
class SoundServer {
 public:
  SoundServer() {
    auto server = Child::start("pulseaudio",
                               {"--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n", "--use-pid-file=false",
                                "--load=module-null-sink sink_name=nullsink",
                                "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket().string()},
                               {Stdio::Null, Stdio::Null, Stdio::Null});
    if (!server) throw std::runtime_error("pulseaudio: " + server.error().text());
    server_.emplace(std::move(*server));
    for (int i = 0; i < 200 && !std::filesystem::exists(socket()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!std::filesystem::exists(socket())) throw std::runtime_error("pulseaudio did not start");
  }

 private:
  std::filesystem::path socket() const { return dir_ / "native"; }

  TempDir dir_;
  ScopedEnv runtime_{"PULSE_RUNTIME_PATH", dir_.path().string()};
  ScopedEnv server_address_{"PULSE_SERVER", "unix:" + socket().string()};
  std::optional<Child> server_;
};

}  // namespace tarnwick::testing
