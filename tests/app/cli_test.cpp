/*
 * Tests the command-line front end: help, version and usage-error output with their exit statuses,
 * the option parser parse_arguments with its typed number lookup, and finally the built program
 * run as a process. run_words runs a command line and hands back its status and its captured
 * standard output and error.
 */
#include "app/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/cli_run.h"

#include "support/process.h"

namespace tarnwick::cli {
namespace {

using ::testing::HasSubstr;

using testing::run_words;

TEST(CommandLine, HelpPrintsTheUsage) {
  for (const char* help : {"--help", "-h"}) {
    auto ran = run_words({help});
    EXPECT_EQ(ran.status, kExitOk);
    EXPECT_THAT(ran.out, HasSubstr("Usage: tarnwick"));
    EXPECT_EQ(ran.err, "");
  }
}

TEST(CommandLine, VersionAndEachCommandsOwnHelp) {
  auto version = run_words({"--version"});
  EXPECT_EQ(version.status, kExitOk);
  EXPECT_THAT(version.out, ::testing::MatchesRegex("tarnwick [0-9]+\\.[0-9]+(\\.[0-9]+)?\n"));

  auto help = run_words({"export", "--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_THAT(help.out, ::testing::StartsWith("Usage: tarnwick export TAKE [--size N] [--fps N] [-o FILE]\n"));
  EXPECT_THAT(help.out, ::testing::Not(HasSubstr("tarnwick record")));

  auto wrong = run_words({"measure", "--size", "3"});  // an option of another command
  EXPECT_EQ(wrong.status, kExitUsage);
  // The error shows only the usage of the command given, not that of export, whose option it
  // borrowed.
  EXPECT_THAT(wrong.err, HasSubstr("Usage: tarnwick measure TAKE [--cut]"));
  EXPECT_THAT(wrong.err, ::testing::Not(HasSubstr("tarnwick export")));
}

TEST(CommandLine, UsageErrorsPrintTheUsageAndExitWithTwo) {
  for (const char* word : {"frobnicate", "--no-such-option"}) {
    auto ran = run_words({word});
    EXPECT_EQ(ran.status, kExitUsage) << word;
    EXPECT_THAT(ran.err, HasSubstr(word));
    EXPECT_THAT(ran.err, HasSubstr("Usage: tarnwick"));
  }
}

// --size takes a value and --cut is a bare flag; any other option is unknown to the parser.
const OptionSpec kOptions[] = {{"--size", true}, {"--cut", false}};

TEST(ParseArguments, SplitsPositionalWordsValuesAndFlags) {
  std::vector<std::string> words{"take", "--size", "1280", "--cut"};
  // With 1 and 1, the cases below expect exactly one positional word: none is missing, and a
  // second is unexpected.
  auto arguments = parse_arguments(words, kOptions, 1, 1);
  ASSERT_TRUE(arguments) << arguments.error().text();
  EXPECT_EQ(arguments->positional, std::vector<std::string>{"take"});
  EXPECT_TRUE(arguments->flag("--cut"));
  // number() takes the default, then the inclusive bounds; --fps was never given, so its default
  // 30 comes back.
  EXPECT_EQ(arguments->number("--size", 1920, 2, 8192).value(), 1280U);
  EXPECT_EQ(arguments->number("--fps", 30, 1, 240).value(), 30U);
}

TEST(ParseArguments, RejectsWhatTheCommandDoesNotTake) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"take", "--size"}, "--size needs a value"},
      {{"take", "--speed", "2"}, "unknown option \"--speed\""},
      {{}, "missing argument"},
      {{"one", "two"}, "unexpected argument \"two\""},
  };
  for (const auto& [words, expected] : cases) {
    auto arguments = parse_arguments(words, kOptions, 1, 1);
    ASSERT_FALSE(arguments) << expected;
    EXPECT_EQ(arguments.error().text(), expected);
  }
}

TEST(ParseArguments, NumbersMustBeWholeAndInRange) {
  // Each is bad in a different way: 0 is below 2, abc and 12x are not whole numbers, -5 has a
  // sign, 99999999999 is far out of range and 9000 is above 8192. Parsing accepts them all, and
  // only the number lookup rejects them.
  for (const char* text : {"0", "abc", "12x", "-5", "99999999999", "9000"}) {
    std::vector<std::string> words{"take", "--size", text};
    auto arguments = parse_arguments(words, kOptions, 1, 1);
    ASSERT_TRUE(arguments);
    auto size = arguments->number("--size", 1920, 2, 8192);
    ASSERT_FALSE(size) << text;
    EXPECT_THAT(size.error().text(), HasSubstr("--size wants a whole number from 2 to 8192"));
  }
}

// The real program, as a user runs it.
TEST(Program, ExitStatusesOfTheBinary) {
  // TARNWICK_BINARY names the built program; these check the statuses the shell sees for help, an
  // unknown option and an option missing its value.
  EXPECT_EQ(testing::exit_status_of({TARNWICK_BINARY, "--help"}), kExitOk);
  EXPECT_EQ(testing::exit_status_of({TARNWICK_BINARY, "--bogus"}), kExitUsage);
  EXPECT_EQ(testing::exit_status_of({TARNWICK_BINARY, "export", "--size"}), kExitUsage);
}

}  // namespace
}  // namespace tarnwick::cli
