#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"

namespace tarnwick::testing {

struct Ran {
  int status;
  std::string out;
  std::string err;
};

// Runs a command line in this process, catching what it prints.
inline Ran run_words(std::vector<std::string> words) {
  std::ostringstream out, err;
  int status = cli::run(words, cli::Streams{out, err});
  return Ran{status, out.str(), err.str()};
}

}  // namespace tarnwick::testing
