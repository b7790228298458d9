#pragma once

// The command line: `tarnwick [COMMAND] [ARGS]`.
//
// Exit status: 0 on success, 1 on a failure (the error's whole chain on standard error), 2 on a
// usage error (with the usage), 130 after Ctrl-C.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// One command's arguments after parsing: positional words and `--name VALUE` or `--flag` options.
struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> values;  // options that take a value
  std::vector<std::string> flags;                           // options without one

  bool flag(std::string_view name) const;
  // The option's value as a whole number in [min, max]; `fallback` when it was not given.
  Result<std::uint32_t> number(std::string_view name, std::uint32_t fallback, std::uint32_t min,
                               std::uint32_t max) const;
};

struct OptionSpec {
  std::string_view name;  // "--size"
  bool takes_value;
};

// Splits `words` by the options a command knows; an unknown option, a missing value or a wrong
// number of positional words is a usage error.
Result<Arguments> parse_arguments(std::span<const std::string> words, std::span<const OptionSpec> options,
                                  std::size_t min_positional, std::size_t max_positional);

struct Streams {
  std::ostream& out;
  std::ostream& err;
};

// What a command's body returns: an exit status, or an error that becomes status 1.
using Outcome = Result<int>;

struct Command {
  std::string_view name;
  std::string_view synopsis;  // the arguments, for the usage
  std::string_view summary;
  std::span<const OptionSpec> options;
  std::size_t min_positional;
  std::size_t max_positional;
  Outcome (*run)(const Arguments& arguments, Streams& streams);
};

std::string usage();

// Runs the command line `words` (without the program's name) and returns the exit status.
int run(std::span<const std::string> words, Streams streams);

}  // namespace tarnwick::cli
