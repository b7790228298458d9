/*
 * Turns the words after the program's name into an exit status. run handles help and version at
 * the front first. It then sends the bare command or --browser to the interface, or looks the
 * first word up in kCommands and parses the rest against that command's OptionSpec table before
 * calling its run function. parse_arguments splits words into positional words, flags and valued
 * options, and Arguments::number reads a valued option back as a bounded number. Usage errors
 * print the error followed by the general or the command's usage and give kExitUsage. Other errors
 * print their text and give kExitFailure, and in run a cancelled error gives kExitInterrupted.
 */
#include "app/cli.h"

#include "app/commands.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fmt/format.h>
#include <ostream>

namespace tarnwick::cli {

namespace {

// Each table lists the options a command accepts and whether each takes the next word as its
// value; matching is exact, so "--size=5" is an unknown option.
constexpr OptionSpec kListOptions[] = {{"--json", false}};
constexpr OptionSpec kTrackOptions[] = {{"--size", true}, {"--fps", true}};
constexpr OptionSpec kDemoOptions[] = {{"--seconds", true}};
constexpr OptionSpec kExportOptions[] = {{"--size", true}, {"--fps", true}, {"-o", true}};
constexpr OptionSpec kMeasureOptions[] = {{"--cut", false}};
constexpr OptionSpec kRecordOptions[] = {
    {"--seconds", true}, {"--no-microphone", false}, {"--system-audio", false}, {"--fps", true}};

// The commands, in the order the usage lists them.
constexpr std::array kCommands{
    Command{"list", "[--json]", "the takes, newest first", kListOptions, 0, 0, commands::list},
    Command{"demo", "[--seconds N]", "make a synthetic take to try the editor without recording", kDemoOptions, 0, 0,
            commands::demo},
    Command{"export", "TAKE [--size N] [--fps N] [-o FILE]",
            "export a take to an MP4 beside its folder (Ctrl-C cancels)", kExportOptions, 1, 1,
            commands::export_take},
    Command{"measure", "TAKE [--cut]", "measure the sound and find its pauses; --cut switches pause cutting on",
            kMeasureOptions, 1, 1, commands::measure},
    Command{"compact", "TAKE", "re-encode a take's movie into a smaller one that looks the same", {}, 1, 1,
            commands::compact},
    Command{"record", "[--seconds N] [--no-microphone] [--system-audio] [--fps N]",
            "record the display under the pointer until N seconds passed, Enter or Ctrl-C; prints the take",
            kRecordOptions, 0, 0, commands::record},
    Command{"track", "TAKE [--size N] [--fps N]",
            "print the preview track of a take (a take folder or a take's name in the library)", kTrackOptions, 1,
            1, commands::track},
};

// Linear search by exact name; nullptr when nothing matches, which run reports as an unknown
// command.
const Command* find_command(std::string_view name) {
  auto found = std::find_if(kCommands.begin(), kCommands.end(), [&](const Command& c) { return c.name == name; });
  return found == kCommands.end() ? nullptr : &*found;
}

// run tests this on the first word for the general usage, then on every word after a command name
// for that command's usage.
bool is_help(std::string_view word) { return word == "--help" || word == "-h"; }

// One command's own usage: its arguments and what it does.
std::string command_usage(const Command& command) {
  // For measure this gives "Usage: tarnwick measure TAKE [--cut]", a blank line, then the summary.
  return fmt::format("Usage: tarnwick {} {}\n\n{}\n", command.name, command.synopsis, command.summary);
}

// Shows the command's own usage when one is given, else the whole usage, and always yields
// kExitUsage.
int usage_error(const Error& error, Streams& streams, const Command* command = nullptr) {
  streams.err << "tarnwick: " << error.text() << "\n\n" << (command ? command_usage(*command) : usage());
  return kExitUsage;
}

}  // namespace

// A flag given twice is stored twice, but the answer is still just whether it appears.
bool Arguments::flag(std::string_view name) const {
  return std::find(flags.begin(), flags.end(), name) != flags.end();
}

Result<std::uint32_t> Arguments::number(std::string_view name, std::uint32_t fallback, std::uint32_t min,
                                        std::uint32_t max) const {
  auto given = values.find(name);
  // The fallback is returned without being checked against min and max.
  if (given == values.end()) return fallback;
  const std::string& text = given->second;
  std::uint32_t value = 0;
  // from_chars must consume the whole text: "30fps" stops at 'f' and fails, "-5" and "" are
  // refused, and a number beyond 32 bits gives an error code; "007" reads as 7.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The failure is ErrorKind::Usage, so run answers it with the command's usage and kExitUsage.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return fail(fmt::format("{} wants a whole number from {} to {}, not \"{}\"", name, min, max, text),
                ErrorKind::Usage);
  return value;
}

Result<Arguments> parse_arguments(std::span<const std::string> words, std::span<const OptionSpec> options,
                                  std::size_t min_positional, std::size_t max_positional) {
  Arguments arguments;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Anything not starting with "-" is positional, and so is a lone "-".
    if (!word.starts_with("-") || word == "-") {
      arguments.positional.push_back(word);
      continue;
    }
    auto option = std::find_if(options.begin(), options.end(), [&](const OptionSpec& o) { return o.name == word; });
    if (option == options.end()) return fail(fmt::format("unknown option \"{}\"", word));
    if (!option->takes_value) {
      arguments.flags.push_back(word);
      continue;
    }
    // A valued option in last place has nothing to take; otherwise the next word is taken even if
    // it looks like an option, so "--size --fps" sets --size to "--fps". A repeated valued option
    // keeps its last value.
    if (i + 1 == words.size()) return fail(fmt::format("{} needs a value", word));
    arguments.values[word] = words[++i];
  }
  // Counts are checked after every word is read; with a maximum of one, "a b" is refused by naming
  // "b", the first word past the maximum.
  if (arguments.positional.size() < min_positional) return fail("missing argument");
  if (arguments.positional.size() > max_positional)
    return fail(fmt::format("unexpected argument \"{}\"", arguments.positional[max_positional]));
  return arguments;
}

// Built from a fixed introduction, the two interface forms, then each entry of kCommands in table
// order, then the global options.
std::string usage() {
  std::string text =
      "Usage: tarnwick [COMMAND] [ARGS]\n"
      "\n"
      "Records a display with the microphone and the pointer, and edits each take into a framed video\n"
      "that zooms in where you clicked.\n"
      "\n";
  text += "Commands:\n";
  text += "  tarnwick\n      open the window (without a display, serve the interface to a browser tab)\n";
  text += "  tarnwick --browser [--port N]\n      serve the interface to one browser tab on 127.0.0.1\n";
  for (const auto& command : kCommands)
    text += fmt::format("  tarnwick {} {}\n      {}\n", command.name, command.synopsis, command.summary);
  text +=
      "\n"
      "Options:\n"
      "  -h, --help    show this help (after a command: that command's)\n"
      "  --version     show the version\n"
      "\n"
      "The library folder is TARNWICK_LIBRARY when set, else the videos folder's \"Tarnwick\".\n";
  return text;
}

// --port is the only option of the interface forms, and they accept no positional words.
constexpr OptionSpec kBrowserOptions[] = {{"--port", true}};

// `tarnwick` alone opens the window (or, without a display, browser mode); `tarnwick --browser`
// always serves the interface to a browser tab.
int run_interface(std::span<const std::string> words, Streams& streams, bool window) {
  auto arguments = parse_arguments(words, kBrowserOptions, 0, 0);
  if (!arguments) return usage_error(arguments.error(), streams);
  // window picks the native window; otherwise browser mode is started directly.
  Outcome outcome = window ? commands::interface(*arguments, streams) : commands::browser(*arguments, streams);
  if (!outcome) {
    // There is no cancelled branch here, so every failure other than a usage error gives
    // kExitFailure.
    if (outcome.error().kind() == ErrorKind::Usage) return usage_error(outcome.error(), streams);
    streams.err << outcome.error().text() << "\n";
    return kExitFailure;
  }
  return *outcome;
}

int run(std::span<const std::string> words, Streams streams) {
  // Help and version are recognised only as the first word; "tarnwick list --version" reaches
  // list's parser and is refused as an unknown option.
  if (!words.empty() && is_help(words.front())) {
    streams.out << usage();
    return kExitOk;
  }
  if (!words.empty() && words.front() == "--version") {
    streams.out << "tarnwick " << TARNWICK_VERSION << "\n";
    return kExitOk;
  }
  if (words.empty()) return run_interface(words, streams, true);
  // The "--browser" word is dropped so the rest is parsed as interface options, e.g. "--browser
  // --port 8080".
  if (words.front() == "--browser") return run_interface(words.subspan(1), streams, false);
  const Command* command = find_command(words.front());
  if (!command) return usage_error(Error(fmt::format("unknown command \"{}\"", words.front())), streams);

  auto rest = words.subspan(1);
  // A help word anywhere after the command wins over parsing, so "export x -o -h" prints export's
  // usage rather than writing a file named "-h".
  if (std::any_of(rest.begin(), rest.end(), [](const std::string& w) { return is_help(w); })) {
    streams.out << command_usage(*command);
    return kExitOk;
  }
  auto arguments = parse_arguments(rest, command->options, command->min_positional, command->max_positional);
  // Parse errors are always treated as usage errors, prefixed with the command's name.
  if (!arguments) return usage_error(arguments.error().context(std::string(command->name)), streams, command);

  Outcome outcome = command->run(*arguments, streams);
  if (!outcome) {
    // Cancellation is tested before the error's kind, so a cancelled error ends with
    // kExitInterrupted even when its kind is Usage.
    if (outcome.error().cancelled()) {
      streams.err << outcome.error().text() << "\n";
      return kExitInterrupted;
    }
    if (outcome.error().kind() == ErrorKind::Usage)
      return usage_error(outcome.error().context(std::string(command->name)), streams, command);
    streams.err << outcome.error().text() << "\n";
    return kExitFailure;
  }
  return *outcome;
}

}  // namespace tarnwick::cli
