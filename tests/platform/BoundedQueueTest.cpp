#include "platform/BoundedQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Long enough never to end a wait in a passing test; a lost wake-up fails by time-out
// instead of hanging.
constexpr auto kPatience = 60s;

std::vector<int> drain(BoundedQueue<int>& queue) {
  std::vector<int> out;
  while (auto v = queue.tryPop()) out.push_back(*v);
  return out;
}

}  // namespace

TEST(BoundedQueue, OverflowRulesKeepTheBoundAndCountWhatTheyDrop) {
  struct Case {
    const char* name;
    QueueOverflowRule rule;
    std::size_t capacity;
    int pushes;  // values 1..pushes in order
    std::vector<bool> accepted;
    std::vector<int> kept;
    uint64_t dropped;
  };
  const std::vector<Case> cases = {
      {"under the bound", QueueOverflowRule::DropOldest, 3, 2, {true, true}, {1, 2}, 0},
      {"at the bound", QueueOverflowRule::Refuse, 3, 3, {true, true, true}, {1, 2, 3}, 0},
      {"drop oldest", QueueOverflowRule::DropOldest, 3, 5, {true, true, true, true, true}, {3, 4, 5}, 2},
      {"refuse", QueueOverflowRule::Refuse, 3, 5, {true, true, true, false, false}, {1, 2, 3}, 2},
      {"capacity 0 holds one", QueueOverflowRule::DropOldest, 0, 2, {true, true}, {2}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoundedQueue<int> queue(c.capacity, c.rule);
    std::vector<bool> accepted;
    for (int v = 1; v <= c.pushes; ++v) accepted.push_back(queue.push(v));
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(queue.droppedCount(), c.dropped);
    EXPECT_EQ(queue.count(), c.kept.size());
    EXPECT_EQ(drain(queue), c.kept);
    // Taking out and clearing are not drops.
    queue.push(7);
    EXPECT_EQ(queue.clear(), 1u);
    EXPECT_EQ(queue.droppedCount(), c.dropped);
  }
  // The rule as a pure function, as the queue applies it.
  static_assert(decideQueueOverflow(QueueOverflowRule::DropOldest, 5, 3).dropOldest == 3);
  static_assert(!decideQueueOverflow(QueueOverflowRule::Refuse, 3, 3).accept);
  static_assert(decideQueueOverflow(QueueOverflowRule::Refuse, 9, 0).accept);  // 0: unbounded
}

TEST(BoundedQueue, AWaitingConsumerIsWokenByAPush) {
  BoundedQueue<std::string> queue(4, QueueOverflowRule::Refuse);
  // pop() has no time limit: it returns only because the push woke it.
  auto consumer = std::async(std::launch::async, [&] { return queue.pop(); });
  queue.push("frame");
  ASSERT_EQ(consumer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(consumer.get(), std::optional<std::string>("frame"));

  // waitForCount wakes at the count asked for, not before.
  std::atomic<int> seen{0};
  auto counter = std::async(std::launch::async, [&] {
    seen = static_cast<int>(queue.waitForCount(2, kPatience, [] { return false; }));
  });
  queue.push("a");
  queue.push("b");
  ASSERT_EQ(counter.wait_for(kPatience), std::future_status::ready);
  EXPECT_GE(seen.load(), 2);
}

TEST(BoundedQueue, StopAndCloseEndWaitsWithoutAnElement) {
  BoundedQueue<int> queue(4, QueueOverflowRule::DropOldest);
  std::atomic<bool> stop{false};
  auto stopped = std::async(std::launch::async, [&] { return queue.popFor(kPatience, [&] { return stop.load(); }); });
  stop = true;
  queue.interrupt();
  ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(stopped.get(), std::nullopt);

  // A close hands out what is queued, then ends every wait; later pushes are turned
  // away without counting as drops.
  queue.push(1);
  queue.close();
  EXPECT_FALSE(queue.push(2));
  EXPECT_EQ(queue.pop(), std::optional<int>(1));
  auto closed = std::async(std::launch::async, [&] { return queue.pop(); });
  ASSERT_EQ(closed.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(closed.get(), std::nullopt);
  EXPECT_EQ(queue.droppedCount(), 0u);
}

TEST(BoundedQueue, ManyProducersOneConsumerLoseNothingUnderTheBound) {
  BoundedQueue<int> queue(64, QueueOverflowRule::Refuse);
  constexpr int kProducers = 3;
  constexpr int kEach = 2000;
  std::vector<std::thread> producers;
  std::atomic<int> refused{0};
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i)
        while (!queue.push(p * kEach + i)) {
          ++refused;
          std::this_thread::yield();
        }
    });
  std::vector<int> taken;
  while (taken.size() < static_cast<std::size_t>(kProducers * kEach)) {
    auto v = queue.popFor(kPatience);
    ASSERT_TRUE(v);
    taken.push_back(*v);
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(queue.droppedCount(), static_cast<uint64_t>(refused.load()));
  std::vector<bool> seen(kProducers * kEach, false);
  for (int v : taken) seen[v] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kProducers * kEach);
}
