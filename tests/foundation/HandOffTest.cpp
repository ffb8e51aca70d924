/*
 * Exercises the thread hand-off primitives: a condition signal that remembers one pending wake-up,
 * a locked array used as a work queue, and process-wide locks. runHandOff wires producers and
 * consumers through one shared array and one signal. The hand-off tests then check that each item
 * arrives once, or is counted as dropped when the queue is bounded.
 */
#include "foundation/HXConditionSignal.h"
#include "foundation/SafeMutableArray.h"
#include "foundation/StaticSyncObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Work {
  int id;
};

// Producers append and signal; consumers take from the front until the list is dry,
// then wait. Answers every id each consumer took.
std::vector<int> runHandOff(SafeMutableArray<Work>& queue, int producers, int perProducer,
                            int consumers) {
  HXConditionSignal signal;
  std::atomic<bool> producing{true};
  std::vector<std::vector<int>> taken(consumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < consumers; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        while (auto w = queue.safeObjectAtIndexAndRemove(0, true)) taken[c].push_back(w->id);
        // A consumer leaves only once the producers are done and the queue is empty.
        if (!producing.load() && queue.count() == 0) {
          signal.signal();  // pass the wake-up on to the next consumer
          return;
        }
        (void)signal.waitFor(HXConditionSignal::kMixerTimeout);
      }
    });
  }
  std::vector<std::thread> sources;
  for (int p = 0; p < producers; ++p) {
    sources.emplace_back([&, p] {
      for (int i = 0; i < perProducer; ++i) {
        queue.safeAddObject(std::make_shared<Work>(Work{p * perProducer + i}));
        signal.signal();
      }
    });
  }
  for (auto& t : sources) t.join();
  // producing is cleared only after every producer has joined, and then one signal starts the
  // chain of leaving consumers.
  producing.store(false);
  signal.signal();
  for (auto& t : threads) t.join();

  std::vector<int> all;
  for (const auto& v : taken) all.insert(all.end(), v.begin(), v.end());
  // Sorting merges the consumers' lists, so callers can compare the result with 0 to N-1.
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace

TEST(HXConditionSignal, ASignalBeforeTheWaitIsKept) {
  HXConditionSignal signal;
  // With no signal pending, a zero wait fails; a signal given before the wait is kept, and reset
  // drops a pending one.
  EXPECT_FALSE(signal.waitFor(0ms));
  signal.signal();
  signal.signal();  // several pending signals wake once
  EXPECT_TRUE(signal.waitFor(0ms));
  EXPECT_FALSE(signal.waitFor(1ms));
  signal.signal();
  signal.reset();
  EXPECT_FALSE(signal.waitFor(0ms));
}

TEST(HXConditionSignal, WakesAConsumerOnAnotherThread) {
  HXConditionSignal signal;
  auto woken = std::async(std::launch::async,
                          [&] { return signal.waitFor(HXConditionSignal::kPacketQueueTimeout); });
  signal.signal();
  EXPECT_TRUE(woken.get());
}

TEST(HandOff, EveryItemIsDeliveredExactlyOnce) {
  SafeMutableArray<Work> queue;
  const int producers = 4, perProducer = 5000;
  const auto all = runHandOff(queue, producers, perProducer, 3);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(producers * perProducer));
  // The sorted ids must be exactly 0 to 19999, so none was lost or taken twice.
  for (int i = 0; i < producers * perProducer; ++i) ASSERT_EQ(all[i], i);
  EXPECT_EQ(queue.droppedCount(), 0u);
}

TEST(HandOff, BoundedQueueDeliversOrCountsEveryItem) {
  // A capacity of 10 with DropOldest discards items under pressure. Each discard is counted, so
  // delivered plus dropped must equal the 20000 produced.
  SafeMutableArray<Work> queue(10, QueueOverflowRule::DropOldest);
  const int producers = 4, perProducer = 5000;
  const auto all = runHandOff(queue, producers, perProducer, 2);
  // Once the ids are sorted, two equal neighbours would mean one item was delivered twice.
  EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end()) << "an item came twice";
  EXPECT_EQ(all.size() + queue.droppedCount(), static_cast<std::size_t>(producers * perProducer));
}

TEST(StaticSyncObject, OneProcessWideLockOfEachKind) {
  std::vector<std::future<std::vector<const void*>>> askers;
  // Eight threads ask for the three shared locks at once and must all see the same three
  // addresses. The ffmpeg and HLS objects must be distinct.
  for (int i = 0; i < 8; ++i) {
    askers.push_back(std::async(std::launch::async, [] {
      return std::vector<const void*>{&StaticSyncObject::sharedDemuxLock(),
                                      &StaticSyncObject::sharedFFMPegObject(),
                                      &StaticSyncObject::sharedHLSObject()};
    }));
  }
  const auto first = askers[0].get();
  for (std::size_t i = 1; i < askers.size(); ++i) EXPECT_EQ(askers[i].get(), first);
  EXPECT_NE(first[1], first[2]);

  // Re-entrant on the holding thread, exclusive against others.
  std::lock_guard outer(StaticSyncObject::sharedFFMPegObject());
  std::lock_guard inner(StaticSyncObject::sharedFFMPegObject());
  // Another thread's try_lock fails while this thread holds the lock twice.
  EXPECT_FALSE(std::async(std::launch::async, [] {
                 return StaticSyncObject::sharedFFMPegObject().try_lock();
               }).get());
  std::lock_guard demux(StaticSyncObject::sharedDemuxLock());
  EXPECT_FALSE(std::async(std::launch::async, [] {
                 return StaticSyncObject::sharedDemuxLock().try_lock();
               }).get());
}
