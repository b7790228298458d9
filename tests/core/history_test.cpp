/*
 * Checks History, the undo store. record keeps a snapshot taken before an edit. undo is given the
 * current state and returns the one before it, keeping the current state for redo, and redo does
 * the reverse. Recording after an undo drops everything that could have been redone.
 */
#include "core/history.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

// The "D" given to the first undo is what the final successful redo returns.
TEST(History, UndoAndRedoWalkThroughTheSnapshots) {
  History<std::string> history;
  history.record("A");
  history.record("B");
  history.record("C");
  EXPECT_EQ(history.undo("D"), "C");
  EXPECT_EQ(history.undo("C"), "B");
  EXPECT_EQ(history.redo("B"), "C");
  EXPECT_EQ(history.redo("C"), "D");
  EXPECT_EQ(history.redo("D"), std::nullopt);
  EXPECT_EQ(history.undo("D"), "C");
}

TEST(History, ANewEditForgetsWhatWasUndone) {
  History<int> history;
  history.record(1);
  EXPECT_EQ(history.undo(2), 1);
  history.record(1);
  EXPECT_EQ(history.redo(3), std::nullopt);
  EXPECT_EQ(history.undo(3), 1);
}

// After 250 records only the latest 200 remain: undo goes back as far as 50, and snapshots 0 to 49
// are gone.
TEST(History, KeepsOnlyTheLatestTwoHundredSteps) {
  History<int> history;
  for (int i = 0; i < 250; ++i) history.record(i);
  int current = 250;
  for (int expected = 249; expected >= 50; --expected) {
    auto restored = history.undo(current);
    ASSERT_EQ(restored, expected);
    current = *restored;
  }
  EXPECT_EQ(history.undo(current), std::nullopt);
}

TEST(History, ANewHistoryHasNothingToUndoOrRedo) {
  History<int> history;
  EXPECT_EQ(history.undo(1), std::nullopt);
  EXPECT_EQ(history.redo(1), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
