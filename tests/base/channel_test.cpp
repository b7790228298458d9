/*
 * Tests a multi-producer, multi-consumer channel that make_channel returns as a sender and
 * receiver pair, where each copy of either end counts as another handle. The tests check first-in
 * first-out order and that try_recv returns at once. recv must give nullopt only after every
 * sender is destroyed and the queue is drained, and send must fail once no receiver remains.
 * Concurrent senders and readers must neither lose nor duplicate a value.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

TEST(Channel, ValuesArriveInOrderAndTryRecvDoesNotWait) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_FALSE(rx.try_recv());
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_FALSE(rx.try_recv());
}

TEST(Channel, RecvEndsOnceEverySenderIsGoneAndTheQueueIsDrained) {
  auto [tx, rx] = make_channel<int>();
  {
    auto second = tx;  // a copy is a second sender
    second.send(5);
    // Moving tx adds no sender, and when the block ends both second and moved are destroyed, which
    // leaves no sender at all.
    auto moved = std::move(tx);
    moved.send(6);
  }
  EXPECT_EQ(rx.recv(), 5);
  EXPECT_EQ(rx.recv(), 6);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, BlockedReceiverWakesWhenTheLastSenderLeaves) {
  auto [tx, rx] = make_channel<int>();
  std::thread worker([sender = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto gone = std::move(sender);  // drops the only sender without sending
  });
  // recv blocks here until the worker drops its sender after about 20 ms, then returns nullopt.
  EXPECT_EQ(rx.recv(), std::nullopt);
  worker.join();
}

TEST(Channel, SendFailsOnceEveryReceiverIsGone) {
  auto [tx, rx] = make_channel<std::string>();
  auto second = rx;
  { auto gone = std::move(rx); }
  // One receiver copy still exists, so the send is accepted.
  EXPECT_TRUE(tx.send("still heard"));
  { auto gone = std::move(second); }
  EXPECT_FALSE(tx.send("nobody"));
}

TEST(Channel, ManySendersAndReceiversLoseNothing) {
  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([sender = tx, s] {
      // s * kEach + i is distinct for every sender and index, so 4 senders of 2000 values cover
      // exactly 0 to 7999.
      for (int i = 0; i < kEach; ++i) sender.send(s * kEach + i);
    });
  { auto gone = std::move(tx); }

  // tx was dropped above, so the readers stop only after every sender thread has finished and
  // released its copy.
  std::vector<int> got_a, got_b;
  auto receive_into = [](Receiver<int> receiver, std::vector<int>& into) {
    while (auto value = receiver.recv()) into.push_back(*value);
  };
  std::thread reader_a(receive_into, rx, std::ref(got_a));
  std::thread reader_b(receive_into, rx, std::ref(got_b));
  for (auto& s : senders) s.join();
  reader_a.join();
  reader_b.join();

  std::vector<int> all = got_a;
  all.insert(all.end(), got_b.begin(), got_b.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kSenders * kEach));
  for (int i = 0; i < kSenders * kEach; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace tarnwick
