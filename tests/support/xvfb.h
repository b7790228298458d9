#pragma once

#include <stdexcept>
#include <string>

#include "base/child.h"

namespace tarnwick::testing {

// The next line that a child writes on its output, without the line end.
inline std::string read_line(Child& child) {
  std::string line;
  std::byte byte{};
  while (child.read_exact(std::span(&byte, 1)).value_or(0) == 1 && static_cast<char>(byte) != '\n')
    line += static_cast<char>(byte);
  return line;
}

// A private X server on a display number that it picks itself; stopped when dropped. It keeps its
// state (the pointer's place among it) when its last client leaves.
struct Xvfb {
  Child server;
  std::string display;  // ":N"
};

inline Xvfb start_xvfb(const std::string& screen = "1600x1000x24") {
  auto server = Child::start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                             {Stdio::Null, Stdio::Pipe, Stdio::Null});
  if (!server) throw std::runtime_error("Xvfb: " + server.error().text());
  const std::string number = read_line(*server);
  if (number.empty()) throw std::runtime_error("Xvfb did not say which display it took");
  return Xvfb{std::move(*server), ":" + number};
}

}  // namespace tarnwick::testing
