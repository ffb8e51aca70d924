#include "platform/DispatchQueue.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 10s;

template <typename T>
bool ready(std::future<T>& f) {
  return f.wait_for(kPatience) == std::future_status::ready;
}

}  // namespace

TEST(DispatchQueue, SerialRunsInOrderOnItsOwnThread) {
  auto queue = DispatchQueue::serial("test.serial");
  EXPECT_EQ(queue->label(), "test.serial");
  EXPECT_TRUE(queue->isSerial());
  EXPECT_FALSE(queue->isCurrent());

  std::vector<int> seen;  // touched only on the queue
  std::atomic<bool> alwaysCurrent{true};
  std::thread::id worker;
  for (int i = 0; i < 500; ++i) {
    queue->async([&, i] {
      if (!queue->isCurrent() || DispatchQueue::current() != queue.get()) alwaysCurrent = false;
      worker = std::this_thread::get_id();
      seen.push_back(i);
    });
  }
  queue->sync([] {});
  ASSERT_EQ(seen.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_TRUE(alwaysCurrent);
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(DispatchQueue, SyncRunsInlineOnItsOwnQueueAndRethrows) {
  auto queue = DispatchQueue::serial("test.sync");
  std::promise<std::vector<int>> done;
  auto result = done.get_future();
  queue->async([&] {
    std::vector<int> steps{1};
    queue->sync([&] { steps.push_back(2); });  // would deadlock unless inline
    steps.push_back(3);
    done.set_value(steps);
  });
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get(), (std::vector<int>{1, 2, 3}));

  LogCapture capture;
  EXPECT_THROW(queue->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  // A task that throws is logged and the queue keeps working.
  queue->async([] { throw std::runtime_error("lost"); });
  int after = 0;
  queue->sync([&] { after = 1; });
  EXPECT_EQ(after, 1);
  EXPECT_TRUE(capture.contains("DispatchQueue 'test.sync': task threw: lost"));
}

TEST(DispatchQueue, AfterRunsInDeadlineOrder) {
  auto queue = DispatchQueue::serial("test.after");
  std::vector<char> order;  // touched only on the queue
  std::promise<void> last;
  auto finished = last.get_future();
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration lastAt{};
  queue->after(60ms, [&] {
    order.push_back('c');
    lastAt = std::chrono::steady_clock::now() - start;
    last.set_value();
  });
  queue->after(20ms, [&] { order.push_back('a'); });
  queue->after(40ms, [&] { order.push_back('b'); });
  queue->after(-5ms, [&] { order.push_back('0'); });  // negative: as soon as possible
  ASSERT_TRUE(ready(finished));
  queue->sync([] {});
  EXPECT_EQ(std::string(order.begin(), order.end()), "0abc");
  EXPECT_GE(lastAt, 60ms);  // never early
}

TEST(DispatchQueue, GlobalPoolRunsTasksConcurrently) {
  auto pool = DispatchQueue::global();
  EXPECT_FALSE(pool->isSerial());
  EXPECT_EQ(pool, DispatchQueue::global(DispatchQueue::QoS::Default));
  // Each task waits for the other: only two workers at once can finish both.
  std::promise<void> aRunning, bRunning;
  auto aSeen = aRunning.get_future().share();
  auto bSeen = bRunning.get_future().share();
  std::promise<bool> aDone, bDone;
  auto aResult = aDone.get_future();
  auto bResult = bDone.get_future();
  pool->async([&, bSeen] {
    aRunning.set_value();
    aDone.set_value(bSeen.wait_for(kPatience) == std::future_status::ready && pool->isCurrent());
  });
  pool->async([&, aSeen] {
    bRunning.set_value();
    bDone.set_value(aSeen.wait_for(kPatience) == std::future_status::ready);
  });
  ASSERT_TRUE(ready(aResult));
  ASSERT_TRUE(ready(bResult));
  EXPECT_TRUE(aResult.get());
  EXPECT_TRUE(bResult.get());
}

TEST(DispatchQueue, MainQueueDrainsOnTheCallingThread) {
  auto mainQueue = DispatchQueue::main();
  DispatchQueue::drainMain();  // leftovers of other tests
  std::vector<int> ran;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i)
      mainQueue->async([&, i] {
        EXPECT_TRUE(mainQueue->isCurrent());
        ran.push_back(i);
      });
  });
  poster.join();
  EXPECT_EQ(DispatchQueue::drainMain(), 3);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(DispatchQueue::current(), mainQueue.get());  // this thread is now the main thread
  mainQueue->sync([&] { ran.push_back(9); });           // inline: would wait forever otherwise

  // Work posted from a worker that posts to main; runMainUntil runs it here.
  auto worker = DispatchQueue::serial("test.main");
  bool flag = false;
  worker->async([&] { mainQueue->async([&] { flag = true; }); });
  EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return flag; }, kPatience));
  EXPECT_FALSE(DispatchQueue::runMainUntil([] { return false; }, 1ms));

  // With an executor, work goes to it; work queued before is handed over first.
  mainQueue->async([&] { ran.push_back(10); });
  std::vector<DispatchQueue::Work> handed;
  DispatchQueue::setMainExecutor([&](DispatchQueue::Work w) { handed.push_back(std::move(w)); });
  mainQueue->async([&] { ran.push_back(11); });
  DispatchQueue::setMainExecutor(nullptr);
  EXPECT_EQ(DispatchQueue::drainMain(), 0);
  ASSERT_EQ(handed.size(), 2u);
  for (auto& w : handed) w();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 9, 10, 11}));
}

TEST(DispatchQueue, LastReferenceFromOutsideRunsPendingWork) {
  auto queue = DispatchQueue::serial("test.end");
  std::weak_ptr<DispatchQueue> weak = queue;
  std::promise<void> gate;
  auto gateOpen = gate.get_future();
  std::atomic<int> count{0};
  queue->async([&] { gateOpen.wait(); });
  for (int i = 0; i < 10; ++i) queue->async([&] { ++count; });
  gate.set_value();
  queue.reset();  // joins the worker after the pending work
  EXPECT_EQ(count.load(), 10);
  EXPECT_TRUE(weak.expired());
}

TEST(DispatchQueue, LastReferenceOnItsOwnThreadRunsPendingWork) {
  auto queue = DispatchQueue::serial("test.self");
  std::promise<void> gate;
  auto gateOpen = gate.get_future();
  std::promise<std::vector<std::string>> done;
  auto result = done.get_future();
  auto labels = std::make_shared<std::vector<std::string>>();
  // The first task holds the only reference and drops it while more work is queued.
  queue->async([self = queue, &gateOpen]() mutable {
    gateOpen.wait();
    self.reset();
  });
  for (int i = 0; i < 3; ++i)
    queue->async([labels] { labels->push_back(DispatchQueue::current()->label()); });
  queue->async([labels, &done] {
    // Still accepts work from its own tasks while draining.
    DispatchQueue::current()->async([labels, &done] { done.set_value(*labels); });
  });
  queue.reset();
  gate.set_value();
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get(), (std::vector<std::string>(3, "test.self")));
}
