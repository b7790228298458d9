#pragma once

// The bodies of the command-line commands (the parsing is in cli.h).

#include "app/cli.h"

namespace tarnwick::commands {

// tarnwick list [--json]
cli::Outcome list(const cli::Arguments& arguments, cli::Streams& streams);

// tarnwick track TAKE [--size N] [--fps N]
cli::Outcome track(const cli::Arguments& arguments, cli::Streams& streams);


// tarnwick demo [--seconds N]
cli::Outcome demo(const cli::Arguments& arguments, cli::Streams& streams);

// tarnwick export TAKE [--size N] [--fps N] [-o FILE]
cli::Outcome export_take(const cli::Arguments& arguments, cli::Streams& streams);

// tarnwick measure TAKE [--cut]
cli::Outcome measure(const cli::Arguments& arguments, cli::Streams& streams);

// tarnwick compact TAKE
cli::Outcome compact(const cli::Arguments& arguments, cli::Streams& streams);


// tarnwick record [--seconds N] [--no-microphone] [--system-audio] [--fps N]
cli::Outcome record(const cli::Arguments& arguments, cli::Streams& streams);

// tarnwick --browser [--port N]: serves the interface to one browser tab until interrupted.
cli::Outcome browser(const cli::Arguments& arguments, cli::Streams& streams);


// tarnwick: the desktop window when a display can be opened, else browser mode.
cli::Outcome interface(const cli::Arguments& arguments, cli::Streams& streams);

}  // namespace tarnwick::commands
