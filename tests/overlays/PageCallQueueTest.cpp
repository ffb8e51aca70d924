/*
 * Checks that pushed calls wait until setReady(true) and then run in push order. While the queue
 * is ready, a push runs at once, and setReady(false) holds later calls again.
 */
#include <gtest/gtest.h>

#include <string>

#include "overlays/PageCallQueue.h"

TEST(PageCallQueue, CallsWaitUntilReadyAndKeepTheirOrder) {
  PageCallQueue queue;
  std::string ran;
  queue.push([&] { ran += "a"; });
  queue.push([&] { ran += "b"; });
  EXPECT_EQ(ran, "");
  queue.setReady(true);
  EXPECT_EQ(ran, "ab");
  queue.push([&] { ran += "c"; });
  EXPECT_EQ(ran, "abc");
  // A reload: later calls wait for the new page.
  queue.setReady(false);
  queue.push([&] { ran += "d"; });
  EXPECT_EQ(ran, "abc");
  queue.setReady(true);
  EXPECT_EQ(ran, "abcd");
}

TEST(PageCallQueue, ACallThatReloadsHoldsTheRest) {
  PageCallQueue queue;
  std::string ran;
  queue.push([&] {
    ran += "reload";
    queue.setReady(false);
  });
  queue.push([&] { ran += "+after"; });
  queue.setReady(true);
  // The first call set the queue not ready, so the drain stopped there and the second call stays
  // pending until the next setReady(true).
  EXPECT_EQ(ran, "reload");
  EXPECT_EQ(queue.pendingCount(), 1u);
  queue.setReady(true);
  EXPECT_EQ(ran, "reload+after");
}

TEST(PageCallQueue, AFullQueueDropsTheOldestAndCountsIt) {
  PageCallQueue queue(2);
  std::string ran;
  for (const char* name : {"a", "b", "c"}) {
    queue.push([&ran, name] { ran += name; });
  }
  EXPECT_EQ(queue.droppedCount(), 1u);
  queue.setReady(true);
  // With a capacity of 2, pushing a, b and c dropped a, the oldest, so only b and c run.
  EXPECT_EQ(ran, "bc");
}
