/*
 * Checks the pointer capture. A Logger queries a PointerSource on another thread and collects a
 * Raw record of timed moves, clicks and marks. event_log then turns that record into seconds from
 * the recording start and places as fractions of the recorded display. ScriptedPointer stands in
 * for a desktop by replaying a list of states while counting queries, and run_script waits until
 * the whole script has been played before calling finish. The X11 tests run against a virtual
 * display from start_xvfb and drive the pointer with xdotool.
 */
#include "capture/pointer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "base/child.h"
#include "support/env.h"
#include "support/xvfb.h"

namespace tarnwick::capture {
namespace {

using namespace std::chrono_literals;

// The start sits 100 s after the clock's epoch, which leaves room for samples before it, such as
// kStart - 3s.
const Clock::time_point kStart = Clock::time_point() + 100s;

TEST(EventLogOfSamples, PlacesAreFractionsOfTheRecordedDisplay) {
  Raw raw;
  // The display starts at x 1512 and is 1920 × 1080. So 2472 becomes (2472 − 1512) / 1920 = 0.5
  // and 540 / 1080 = 0.5, and 250 ms after kStart becomes t = 0.25.
  raw.moves = {{kStart + 250ms, 2472, 540}, {kStart + 1500ms, 1512, 1080}, {kStart + 2s, 3500, -10}};
  const EventLog log = event_log(raw, kStart, DisplayFrame{1512, 0, 1920, 1080});
  ASSERT_EQ(log.cursor.size(), 3U);
  EXPECT_EQ(log.cursor[0], (CursorSample{0.25, 0.5F, 0.5F}));
  EXPECT_EQ(log.cursor[1], (CursorSample{1.5, 0.0F, 1.0F}));
  EXPECT_FLOAT_EQ(log.cursor[2].x, static_cast<float>((3500.0 - 1512) / 1920));  // another display: kept as it is
  // Places off the display are not clamped: y = −10 stays negative.
  EXPECT_LT(log.cursor[2].y, 0.0F);
}

TEST(EventLogOfSamples, ThePositionBeforeTheStartIsTheFirstSample) {
  Raw still;
  still.moves = {{kStart - 3s, 0, 0}, {kStart - 1s, 960, 540}};
  const EventLog log = event_log(still, kStart, DisplayFrame{0, 0, 1920, 1080});
  // Only the last move before the start survives, moved to time 0.
  EXPECT_EQ(log.cursor, (std::vector<CursorSample>{{0.0, 0.5F, 0.5F}}));

  // With no moves at all the cursor list stays empty, with no default sample.
  EXPECT_TRUE(event_log(Raw{}, kStart, DisplayFrame{0, 0, 1920, 1080}).cursor.empty());
}

TEST(EventLogOfSamples, PressesBeforeTheStartAreDropped) {
  Raw raw;
  raw.moves = {{kStart + 1s, 100, 100}};
  raw.clicks = {{kStart - 1ms, 50, 50, Button::Left}, {kStart + 1s, 100, 100, Button::Right}};
  const EventLog log = event_log(raw, kStart, DisplayFrame{0, 0, 200, 200});
  ASSERT_EQ(log.clicks.size(), 1U);
  // (100, 100) on a 200×200 display gives 0.5, 0.5, at 1 s after the start.
  EXPECT_EQ(log.clicks[0], (Click{1.0, 0.5F, 0.5F, Button::Right}));
  EXPECT_EQ(log.cursor[0].t, log.clicks[0].t);  // a press in the same pass as a move shares its time
}

// A mark lies where the pointer last was at its time, even when that was before the recording.
TEST(EventLogOfSamples, MarksLieWhereThePointerLastWas) {
  Raw raw;
  raw.moves = {{kStart - 1s, 50, 50}, {kStart + 1s, 100, 150}, {kStart + 3s, 200, 200}};
  raw.marks = {kStart - 2s, kStart + 500ms, kStart + 1s, kStart + 2500ms};
  const EventLog log = event_log(raw, kStart, DisplayFrame{0, 0, 200, 200});
  // The mark at −2 s comes before the start and is dropped. The mark at 0.5 s takes the move at −1
  // s, giving (50, 50) / 200 = 0.25. The mark at exactly 1 s takes that move's place, 0.5 by 0.75,
  // which also holds at 2.5 s, before the next move at 3 s.
  EXPECT_EQ(log.marks, (std::vector<CursorSample>{{0.5, 0.25F, 0.25F}, {1.0, 0.5F, 0.75F}, {2.5, 0.5F, 0.75F}}));

  Raw unseen;  // a desktop that shares no pointer: the middle of the display
  unseen.marks = {kStart + 1s};
  EXPECT_EQ(event_log(unseen, kStart, DisplayFrame{0, 0, 200, 200}).marks,
            (std::vector<CursorSample>{{1.0, 0.5F, 0.5F}}));
}

// A pointer that goes through a script of states, one per query, then stays in the last one.
class ScriptedPointer final : public PointerSource {
 public:
  // The counter lives outside so the test thread can watch progress. It is atomic because query
  // runs on the logger's thread.
  explicit ScriptedPointer(std::vector<PointerState> script, std::atomic<std::size_t>* queries)
      : script_(std::move(script)), queries_(queries) {}
  std::optional<PointerState> query() override {
    const std::size_t at = (*queries_)++;
    // min clamps the index, so queries past the end repeat the last state.
    return script_[std::min(at, script_.size() - 1)];
  }

 private:
  std::vector<PointerState> script_;
  std::atomic<std::size_t>* queries_;
};

Raw run_script(std::vector<PointerState> script) {
  std::atomic<std::size_t> queries{0};
  // Two queries past the script ensure the last state has been seen and repeated before finish.
  const std::size_t needed = script.size() + 2;
  Logger logger = Logger::start(std::make_unique<ScriptedPointer>(std::move(script), &queries));
  while (queries < needed) std::this_thread::sleep_for(1ms);
  return logger.finish();
}

TEST(Logger, KeepsEveryChangeOfPlaceAndEveryPress) {
  // Expected: two moves, (10, 10) and then (20, 10). Presses count only when a button goes down:
  // left at the third state, right at the fifth, left again at the seventh.
  const Raw raw = run_script({
      {10, 10, false, false},
      {10, 10, false, false},  // standing still adds nothing
      {20, 10, true, false},   // a move and a left press in one pass
      {20, 10, true, false},   // held: no second press
      {20, 10, true, true},    // the right button while the left is held
      {20, 10, false, false},
      {20, 10, true, false},   // pressed again
  });
  ASSERT_EQ(raw.moves.size(), 2U);
  EXPECT_EQ(raw.moves[1].x, 20);
  ASSERT_EQ(raw.clicks.size(), 3U);
  EXPECT_EQ(raw.clicks[0].button, Button::Left);
  // A press found in the same pass as a move shares that move's time.
  EXPECT_EQ(raw.clicks[0].t, raw.moves[1].t);
  EXPECT_EQ(raw.clicks[1].button, Button::Right);
  EXPECT_EQ(raw.clicks[2].button, Button::Left);
  EXPECT_LT(raw.moves[0].t, raw.moves[1].t);
}

TEST(Logger, AButtonHeldFromTheStartCountsAsAPress) {
  // The first state already counts: its place is a move and its held button a press.
  const Raw raw = run_script({{5, 5, true, false}});
  ASSERT_EQ(raw.clicks.size(), 1U);
  EXPECT_EQ(raw.moves.size(), 1U);
}

TEST(Logger, APlaceThatIsNotANumberAlwaysCountsAsAMove) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN compares unequal even to itself, so a place check by equality sees every NaN state as new.
  // The script's two states plus the extra queries give at least three moves.
  const Raw raw = run_script({{nan, 1, false, false}, {nan, 1, false, false}});
  EXPECT_GE(raw.moves.size(), 3U);  // every pass, the repeated last state included
}

TEST(Logger, ADroppedLoggerStopsOnItsOwn) {
  std::atomic<std::size_t> queries{0};
  { Logger dropped = Logger::start(std::make_unique<ScriptedPointer>(std::vector<PointerState>{{1, 1}}, &queries)); }
  // After 30 ms for any query in flight to end, the count must stay still over another 30 ms.
  std::this_thread::sleep_for(30ms);
  const std::size_t after = queries;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(queries.load(), after);
}

TEST(X11Pointer, ReadsThePlaceAndTheButtonsOfARealDisplay) {
  // "800x600x24" gives the virtual screen's width, height and colour depth.
  testing::Xvfb xvfb = testing::start_xvfb("800x600x24");
  testing::ScopedEnv display("DISPLAY", xvfb.display);

  auto pointer = x11_pointer();
  // x11_pointer returns null when no display can be reached, as NoDisplayNoPointer checks.
  ASSERT_NE(pointer, nullptr);
  ASSERT_TRUE(run_and_collect("xdotool", {"mousemove", "123", "45"}));
  auto state = pointer->query();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->x, 123);
  EXPECT_EQ(state->y, 45);
  EXPECT_FALSE(state->left);

  ASSERT_TRUE(run_and_collect("xdotool", {"mousedown", "1"}));
  // X button 1 is the left button and 3 the right.
  EXPECT_TRUE(pointer->query()->left);
  ASSERT_TRUE(run_and_collect("xdotool", {"mouseup", "1"}));
  ASSERT_TRUE(run_and_collect("xdotool", {"mousedown", "3"}));
  state = pointer->query();
  EXPECT_FALSE(state->left);
  EXPECT_TRUE(state->right);
  pointer.reset();
}

TEST(X11Pointer, EveryPressIsLoggedHoweverShort) {
  testing::Xvfb xvfb = testing::start_xvfb("800x600x24");
  testing::ScopedEnv display("DISPLAY", xvfb.display);
  // The 50 ms waits let the logger begin before the first click and take in the last one before
  // finish.
  Logger logger = Logger::start(x11_pointer());
  std::this_thread::sleep_for(50ms);
  // A press and its release sent together, as a touchpad's tap: polling the buttons never sees it.
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(run_and_collect("xdotool", {"mousemove", "120", "270", "click", "1"}));
    ASSERT_TRUE(run_and_collect("xdotool", {"mousemove", "600", "30", "click", "3"}));
  }
  std::this_thread::sleep_for(50ms);
  const Raw raw = logger.finish();
  // The test expects twenty clicks, alternating left at (120, 270) and right at (600, 30), each
  // placed where the pointer was moved just before it.
  ASSERT_EQ(raw.clicks.size(), 20U);
  for (std::size_t i = 0; i < raw.clicks.size(); ++i) {
    const bool left = i % 2 == 0;
    EXPECT_EQ(raw.clicks[i].button, left ? Button::Left : Button::Right) << i;
    EXPECT_EQ(raw.clicks[i].x, left ? 120 : 600) << i;
    EXPECT_EQ(raw.clicks[i].y, left ? 270 : 30) << i;
  }
}

TEST(X11Pointer, NoDisplayNoPointer) {
  // A display number with no server behind it.
  testing::ScopedEnv display("DISPLAY", ":987654");
  EXPECT_EQ(x11_pointer(), nullptr);
}

}  // namespace
}  // namespace tarnwick::capture
