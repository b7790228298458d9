#pragma once

// The bodies of the command-line commands (the parsing is in cli.h).

#include "app/cli.h"

namespace tarnwick::commands {

// tarnwick list [--json]
cli::Outcome list(const cli::Arguments& arguments, cli::Streams& streams);

// tarnwick track TAKE [--size N] [--fps N]
cli::Outcome track(const cli::Arguments& arguments, cli::Streams& streams);

}  // namespace tarnwick::commands
