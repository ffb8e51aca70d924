/*
 * Tests of the notification centre: observers filtered by name and object, posts carrying JSON
 * user info, delivery on a dispatch queue, removal during a post, many threads posting while
 * observers come and go, and a weak handle that outlives its centre. Each test builds its own
 * centre and registers lambdas that record into local state. It then posts and checks what the
 * lambdas saw, while LogCapture collects what the centre logs when a handler throws.
 */
#include "platform/NotificationCenter.h"

#include "platform/DispatchQueue.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(NotificationCenter, FiltersByNameAndObject) {
  NotificationCenter center;
  auto x = std::make_shared<int>(1);
  auto y = std::make_shared<int>(2);
  std::vector<std::string> seen;
  auto record = [&](const std::string& who) {
    // Each handler records "tag:name" in the order it is called. The tag is captured by value
    // because `who` is gone once `record` returns.
    return [&seen, who](const Notification& n) { seen.push_back(who + ":" + n.name()); };
  };
  center.addObserver("A", nullptr, record("anyA"));
  center.addObserver("A", x.get(), record("xA"));
  // An empty name with a null object matches every post, as the case for "C", which no other
  // observer watches, shows.
  center.addObserver("", nullptr, record("all"));
  // ScopedObserver keeps the token returned by addObserver, so `scoped.reset()` below ends this
  // observation.
  ScopedObserver scoped(center, center.addObserver("B", x.get(), record("xB")));

  // The expected lists follow the order in which the observers were added. An observer bound to x
  // runs only for posts of x, while a null-object observer matches any object, null included.
  const struct {
    const char* name;
    std::shared_ptr<void> object;
    std::vector<std::string> expected;
  } cases[] = {
      {"A", x, {"anyA:A", "xA:A", "all:A"}},
      {"A", y, {"anyA:A", "all:A"}},
      {"A", nullptr, {"anyA:A", "all:A"}},
      {"B", x, {"all:B", "xB:B"}},
      {"C", y, {"all:C"}},
  };
  for (const auto& c : cases) {
    seen.clear();
    center.post(c.name, c.object);
    EXPECT_EQ(seen, c.expected) << c.name;
  }

  // With "xB" removed, a post of "B" with x now reaches only the catch-all observer.
  scoped.reset();
  seen.clear();
  center.post("B", x);
  EXPECT_EQ(seen, (std::vector<std::string>{"all:B"}));
}

TEST(NotificationCenter, CarriesUserInfoAndLogsThrowingHandlers) {
  NotificationCenter center;
  nlohmann::json received;
  bool emptyWithoutInfo = false;
  center.addObserver("Info", nullptr, [&](const Notification& n) { received = n.userInfo(); });
  // "Bare" is posted without user info; the handler checks that it then sees an empty JSON object,
  // not null.
  center.addObserver("Bare", nullptr, [&](const Notification& n) {
    emptyWithoutInfo = n.userInfo().is_object() && n.userInfo().empty();
  });
  center.post("Info", nullptr, {{"bitrate", 6000}, {"name", "Program"}});
  center.post("Bare");
  EXPECT_EQ(received, (nlohmann::json{{"bitrate", 6000}, {"name", "Program"}}));
  EXPECT_TRUE(emptyWithoutInfo);

  LogCapture capture;
  int later = 0;
  // `at` on a missing key throws. The post must not throw, must log exactly one line, and must
  // still call the observer added after this one, so `later` ends at 1.
  center.addObserver("Info", nullptr, [](const Notification& n) { (void)n.userInfo().at("missing"); });
  center.addObserver("Info", nullptr, [&](const Notification&) { ++later; });
  EXPECT_NO_THROW(center.post("Info", nullptr, nlohmann::json::object()));
  EXPECT_EQ(later, 1);
  ASSERT_EQ(capture.lines().size(), 1u);
  // `rfind` with position 0 tests for a prefix; the exception text that follows it is not pinned.
  EXPECT_EQ(capture.lines()[0].message.rfind("NotificationCenter: observer of 'Info' threw: ", 0), 0u);
}

TEST(NotificationCenter, DeliversOnTheGivenQueue) {
  NotificationCenter center;
  auto queue = DispatchQueue::serial("test.notify");
  std::promise<std::pair<bool, int>> delivered;
  auto result = delivered.get_future();
  // The queue given as the last argument is where the handler runs. `isCurrent()` records that,
  // and `value("n", 0)` yields 7 from the posted info. The wait bounds the asynchronous delivery.
  center.addObserver("Ready", nullptr,
                     [&](const Notification& n) { delivered.set_value({queue->isCurrent(), n.userInfo().value("n", 0)}); },
                     queue);
  center.post("Ready", nullptr, {{"n", 7}});
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), std::make_pair(true, 7));
}

TEST(NotificationCenter, RemovalInsideAHandler) {
  NotificationCenter center;
  int selfCalls = 0;
  int otherCalls = 0;
  NotificationCenter::ObserverToken self = 0;
  NotificationCenter::ObserverToken other = 0;
  // The lambda captures `self` and `other` by reference, so it sees the tokens assigned here and
  // below, both set before the first post.
  self = center.addObserver("Tick", nullptr, [&](const Notification&) {
    ++selfCalls;
    center.removeObserver(self);
    center.removeObserver(other);  // later in the same post: must not run now
  });
  other = center.addObserver("Tick", nullptr, [&](const Notification&) { ++otherCalls; });
  center.post("Tick");
  center.post("Tick");
  // `self` ran once and then removed itself. `other` never ran, although it was registered when
  // the first post began: removal takes effect inside a post already under way.
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(otherCalls, 0);
  center.removeObserver(self);  // twice: harmless
}

// Four posters send 2000 posts each, so both fixed observers must count exactly 8000. `transient`
// is not checked, since how many posts meet a short-lived observer depends on timing.
TEST(NotificationCenter, ManyPostersWhileObserversComeAndGo) {
  NotificationCenter center;
  constexpr int kPosters = 4;
  constexpr int kPostsEach = 2000;
  std::atomic<int> steady{0};
  std::atomic<int> transient{0};
  center.addObserver("Load", nullptr, [&](const Notification&) { ++steady; });
  auto queue = DispatchQueue::serial("test.notify.stress");
  std::atomic<int> queued{0};
  center.addObserver("Load", nullptr, [&](const Notification&) { ++queued; }, queue);

  std::atomic<bool> postersDone{false};
  std::thread churn([&] {
    // Adds and removes until the posters are done; each handler owns shared state so
    // that ASan sees any delivery to a released observer.
    while (!postersDone) {
      auto owned = std::make_shared<int>(0);
      auto token = center.addObserver("Load", nullptr, [&transient, owned](const Notification&) {
        ++transient;
      });
      center.removeObserver(token);
    }
  });
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&] {
      for (int i = 0; i < kPostsEach; ++i) center.post("Load", nullptr, {{"i", i}});
    });
  for (auto& t : posters) t.join();
  postersDone = true;
  churn.join();
  // An empty block run synchronously on the serial queue returns only after the deliveries queued
  // before it, so `queued` is final for the check.
  queue->sync([] {});

  EXPECT_EQ(steady.load(), kPosters * kPostsEach);
  EXPECT_EQ(queued.load(), kPosters * kPostsEach);
}

// Work queued by an object may run after the centre is gone: a weak handle then posts
// nothing and a scoped observation ends harmlessly; a post already running when the
// centre goes finishes against the centre's own state (ASan watches both).
TEST(NotificationCenter, WeakHandleOutlivesItsCentre) {
  // The centre is held by unique_ptr so that `reset()` can destroy it while a post is still
  // delivering.
  auto center = std::make_unique<NotificationCenter>();
  const NotificationCenter::WeakHandle handle = center->weakHandle();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> delivered{0};
  // This handler signals `entered` and then blocks on `released`, holding the post inside its
  // delivery list.
  ScopedObserver blocking(*center, center->addObserver("Slow", nullptr, [&](const Notification&) {
    ++delivered;
    entered.set_value();
    released.wait();
  }));
  ScopedObserver counting(*center, center->addObserver("Slow", nullptr, [&](const Notification&) { ++delivered; }));

  // The post goes through the weak handle on another thread. It answers true because the centre
  // existed when the post began.
  std::future<bool> inFlight = std::async(std::launch::async, [&] { return handle.post("Slow"); });
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  center.reset();  // while the first handler still runs
  release.set_value();
  EXPECT_TRUE(inFlight.get());
  // Both observers were reached: the counting one ran after the centre was destroyed.
  EXPECT_EQ(delivered.load(), 2);

  // With the centre gone, a post through the handle answers false and delivers nothing, so the
  // count stays at 2.
  EXPECT_FALSE(handle.post("Slow"));
  EXPECT_EQ(delivered.load(), 2);
  blocking.reset();  // the centre is gone: nothing to remove
  // A default-constructed handle behaves like one whose centre has gone.
  EXPECT_FALSE(NotificationCenter::WeakHandle().post("Slow"));
}
