/*
 * Tests KRDeliveryWorker, which hands posted events to the callback set for each event kind,
 * possibly on another thread. eventsToDrop gives how many queued events to discard when the queue
 * is full. An event with no callback is dropped. A callback may delete the worker that is running
 * it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "krtavrel/KRDeliveryWorker.h"

using KRN::Tavrel::KRDeliveryWorker;
using Event = KRDeliveryWorker::Event;

namespace {

// At or above capacity, queued minus capacity plus one are dropped, which leaves room for the new
// event: 4 of 4 drops 1, and 6 of 4 drops 3. Below capacity nothing is dropped.
TEST(KRDeliveryWorkerTest, OverflowDropsTheOldest) {
  struct Case {
    size_t queued, capacity, drop;
  };
  for (const Case& c : {Case{0, 4, 0}, Case{3, 4, 0}, Case{4, 4, 1}, Case{6, 4, 3}})
    EXPECT_EQ(KRDeliveryWorker::eventsToDrop(c.queued, c.capacity), c.drop) << c.queued;
}

TEST(KRDeliveryWorkerTest, EventsReachTheirCallbacksInOrderAndEmptySlotsDropThem) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  // note appends under the lock and wakes the waiting test, because the callbacks may run on
  // another thread.
  auto note = [&](std::string text) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(text));
    changed.notify_all();
  };
  KRDeliveryWorker worker;
  worker.setMessageCallback([&](std::string topic, std::string json) { note(topic + json); });
  worker.setReconnectCallback([&](int code) { note("reconnect " + std::to_string(code)); });
  worker.setResubscribeCallback([&](int code) { note("resubscribe " + std::to_string(code)); });
  worker.post({Event::Kind::Message, "t", "1", 0});
  worker.post({Event::Kind::Disconnect, {}, {}, 0});  // no callback: dropped
  worker.post({Event::Kind::Reconnect, {}, {}, 7});
  worker.post({Event::Kind::Message, "t", "2", 0});
  worker.post({Event::Kind::Resubscribe, {}, {}, -3});
  std::unique_lock lock(mutex);
  // The wait allows 60 seconds. The disconnect is never delivered, so four entries are the full
  // count.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() >= 4; }));
  // Deliveries keep the order in which the events were posted.
  EXPECT_EQ(seen, (std::vector<std::string>{"t1", "reconnect 7", "t2", "resubscribe -3"}));
}

TEST(KRDeliveryWorkerTest, ACallbackMayDestroyItsOwnWorker) {
  std::mutex mutex;
  std::condition_variable changed;
  bool destroyed = false;
  // Posting and destroying never overlap, as the live subscriber's lock ensures in the library.
  std::mutex gate;
  // The worker is created with new because the callback deletes it.
  auto* worker = new KRDeliveryWorker();
  worker->setDisconnectCallback([&] {
    {
      // Holding gate here and around post keeps the delete from starting while post is still
      // running on the test thread.
      std::lock_guard hold(gate);
      delete worker;  // as the application does when it rebuilds its subscriber
    }
    std::lock_guard lock(mutex);
    destroyed = true;
    changed.notify_all();
  });
  {
    std::lock_guard hold(gate);
    worker->post({Event::Kind::Disconnect, {}, {}, 0});
  }
  std::unique_lock lock(mutex);
  // The test passes once the callback has run to its end after deleting the worker it was running
  // on.
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return destroyed; }));
}

}  // namespace
