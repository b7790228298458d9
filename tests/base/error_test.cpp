/*
 * Tests Error, whose context calls put each new message in front, so text joins the chain from the
 * outermost message inward with colons. It also tests with_context, which adds a message to a
 * failed Result and leaves a successful one as it is.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Returns the digit's value, or a failed Result naming the character when it lies outside 0 to 9.
Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(std::string("not a digit: ") + c);
  return c - '0';
}

TEST(Error, ContextIsAddedInFrontAndTheChainJoinsWithColons) {
  Error error("No such file or directory");
  error.context("Reading the project").context("Opening the take");
  EXPECT_EQ(error.text(), "Opening the take: Reading the project: No such file or directory");
  // One original message plus two context messages.
  EXPECT_EQ(error.messages().size(), 3U);
  EXPECT_FALSE(error.cancelled());
}

TEST(Error, KindSurvivesContext) {
  Error error = Error("stopped", ErrorKind::Cancelled).context("Exporting");
  EXPECT_TRUE(error.cancelled());
  EXPECT_EQ(error.text(), "Exporting: stopped");
}

TEST(Error, WithContextTouchesOnlyFailures) {
  EXPECT_EQ(with_context(parse_digit('7'), "Reading the size").value(), 7);
  auto failed = with_context(parse_digit('x'), "Reading the size");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Reading the size: not a digit: x");
}

}  // namespace
}  // namespace tarnwick
