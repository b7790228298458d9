/*
 * Tests the child-process layer. run_and_collect runs a program once and returns its status and
 * both output streams. Child::start takes per-stream Stdio settings, and the tests cover pipe
 * input and output, kill and interrupt, destroying a running child, and a Collector that drains
 * the error stream in the background. trimmed_text turns raw output bytes into trimmed, valid
 * text.
 */
#include "base/child.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tarnwick {
namespace {

using ::testing::HasSubstr;

TEST(RunAndCollect, GivesTheStatusAndBothStreams) {
  auto printed = run_and_collect("/usr/bin/printf", {"a%sb", "x y"});
  ASSERT_TRUE(printed) << printed.error().text();
  EXPECT_EQ(printed->status, 0);
  EXPECT_EQ(printed->out, "ax yb");  // one argument, however many blanks it holds

  auto listed = run_and_collect("ls", {"/no/such/folder"});  // found in PATH
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->status, 0);
  EXPECT_THAT(listed->err, HasSubstr("No such file or directory"));
}

TEST(ChildStart, AProgramThatCannotRunIsAnError) {
  // The cases are a missing absolute path, a name not found in PATH and an existing file that is
  // not a program, and each must fail at start.
  for (const char* program : {"/no/such/program", "no-such-program-anywhere", "/etc/hostname"}) {
    auto child = Child::start(program, {}, {});
    ASSERT_FALSE(child) << program;
    EXPECT_FALSE(child.error().text().empty());
  }
  EXPECT_EQ(Child::start("/no/such/program", {}, {}).error().text(), "No such file or directory");
}

TEST(ChildPipes, DataGoesInAndComesBackOut) {
  auto cat = Child::start("/bin/cat", {}, {Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(cat);
  // 3 MiB is far more than a pipe holds, so writing and reading run on separate threads. Otherwise
  // cat would stall writing output that nobody reads while the test stalls writing its input.
  std::vector<std::byte> sent(3 << 20);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::byte>(i * 13);
  std::thread writer([&] {
    EXPECT_TRUE(cat->write(sent));
    cat->close_stdin();
  });
  // With 100 spare bytes the buffer cannot fill, so the expected count is exactly 3 << 20, that is
  // 3145728.
  std::vector<std::byte> received(sent.size() + 100);
  auto got = cat->read_exact(received);
  writer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, sent.size());  // short only because the stream ended
  received.resize(*got);
  EXPECT_TRUE(received == sent);
  EXPECT_EQ(cat->wait().value(), 0);
}

TEST(ChildStop, KillOrInterruptEndsItAndWaitReportsTheSignal) {
  struct Case {
    // A pointer to member function lets one loop body exercise both kill and interrupt.
    void (Child::*stop)();
    int signal;
  };
  for (const auto& c : {Case{&Child::kill, SIGKILL}, Case{&Child::interrupt, SIGINT}}) {
    auto sleeper = Child::start("/bin/sleep", {"30"}, {});
    ASSERT_TRUE(sleeper);
    EXPECT_EQ(::getpgid(sleeper->pid()), sleeper->pid());  // a group of its own
    const auto started = std::chrono::steady_clock::now();
    ((*sleeper).*c.stop)();
    // A child ended by a signal is reported as 128 plus the signal number, for example 137 for
    // SIGKILL (9) and 130 for SIGINT (2).
    EXPECT_EQ(sleeper->wait().value(), 128 + c.signal);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ((*sleeper).*c.stop)();  // an ended child is left alone
  }
}

TEST(ChildStop, DroppingARunningChildLeavesNoProcessBehind) {
  pid_t pid = 0;
  {
    auto sleeper = Child::start("/bin/sleep", {"30"}, {Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
    ASSERT_TRUE(sleeper);
    pid = sleeper->pid();
    // kill with signal 0 sends nothing and only checks that the process exists.
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_EQ(::kill(pid, 0), -1);  // not even a zombie: it was waited for
  EXPECT_EQ(errno, ESRCH);
}

TEST(Collector, ReadsAnErrorStreamWhileTheOutputIsRead) {
  // ls writes to both streams; reading only one of them must not stall the other.
  auto listing = Child::start("/bin/ls", {"-R", "/usr/include", "/no/such/folder"}, {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  ASSERT_TRUE(listing);
  // Starts reading the error stream in the background, and join returns the text collected.
  Collector errors = listing->collect_errors();
  auto out = listing->read_all_output();
  ASSERT_TRUE(out);
  EXPECT_GT(out->size(), 10000U);
  EXPECT_THAT(errors.join(), HasSubstr("/no/such/folder"));
  listing->wait();
}

TEST(TrimmedText, ReplacesInvalidBytesAndTrims) {
  // Each pair holds raw input bytes and the text that trimmed_text must return for them.
  const std::pair<std::string, std::string> cases[] = {
      {"  plain text \n", "plain text"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate is not UTF-8
      {"\xf0\x9f\x8e\xac film", "\xf0\x9f\x8e\xac film"},
      {"\n\r\t ", ""},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(trimmed_text(bytes), text);
}

}  // namespace
}  // namespace tarnwick
