/*
 * Checks cursor::smooth, which replaces each sample's place with the mean of the samples that lie
 * within the window's time on either side. It keeps each sample's time and leaves the first and
 * last samples where they are.
 */
#include "core/cursor.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

std::vector<float> xs(const std::vector<CursorSample>& samples) {
  std::vector<float> values;
  for (const auto& s : samples) values.push_back(s.x);
  return values;
}

const std::vector<CursorSample> kZigZag{
    {0.0, 0, 0}, {0.05, 1, 0}, {0.1, 0, 0}, {0.15, 1, 0}, {0.2, 0, 0}};

// At 0.05 s apart, a 0.08 s window reaches one neighbour on each side: sample 1 becomes (0 + 1 +
// 0) / 3 and sample 2 becomes (1 + 0 + 1) / 3, while both ends stay at 0.
TEST(Smooth, AveragesEachSampleWithItsNeighboursInTime) {
  auto smoothed = cursor::smooth(kZigZag, 0.08);
  ASSERT_EQ(smoothed.size(), kZigZag.size());
  const std::vector<float> expected{0.0F, 1.0F / 3.0F, 2.0F / 3.0F, 1.0F / 3.0F, 0.0F};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_FLOAT_EQ(smoothed[i].x, expected[i]) << "sample " << i;
    EXPECT_EQ(smoothed[i].t, kZigZag[i].t);
  }
}

TEST(Smooth, ShortListsAndAZeroWindowChangeNothing) {
  const std::vector<CursorSample> two{{0.0, 0.1F, 0.2F}, {1.0, 0.9F, 0.8F}};
  EXPECT_EQ(cursor::smooth(two, 0.08), two);
  EXPECT_EQ(cursor::smooth({}, 0.08), std::vector<CursorSample>{});
  EXPECT_EQ(xs(cursor::smooth(kZigZag, 0.0)), xs(kZigZag));
}

TEST(Smooth, ANegativeWindowActsAsZero) {
  EXPECT_EQ(xs(cursor::smooth(kZigZag, -1.0)), xs(kZigZag));
}

// A window wider than the whole list takes in all five samples: (0 + 1 + 0 + 1 + 0) / 5 = 0.4.
TEST(Smooth, AWideWindowAveragesEverythingButTheEnds) {
  auto smoothed = cursor::smooth(kZigZag, 10.0);
  for (std::size_t i = 1; i + 1 < smoothed.size(); ++i) EXPECT_FLOAT_EQ(smoothed[i].x, 0.4F);
}

// Only the count is checked: unsorted times must not send the averaging outside the list.
TEST(Smooth, SamplesOutOfTimeOrderStayInBounds) {
  const std::vector<CursorSample> shuffled{{0.5, 0, 0}, {0.0, 1, 1}, {0.9, 0, 0}, {0.1, 1, 1}, {0.3, 0, 0}};
  auto smoothed = cursor::smooth(shuffled, 0.05);
  EXPECT_EQ(smoothed.size(), shuffled.size());
}

}  // namespace
}  // namespace tarnwick
