// Work posted by the code under test waits until the test drains it: nothing runs
// behind the test's back. Test thread only.
#pragma once

#include <deque>
#include <functional>
#include <utility>

struct HandDrainedQueue {
  std::deque<std::function<void()>> work;
  std::function<void(std::function<void()>)> post() {
    return [this](std::function<void()> w) { work.push_back(std::move(w)); };
  }
  // Runs everything posted, including work posted while draining.
  void drain() {
    while (!work.empty()) {
      auto w = std::move(work.front());
      work.pop_front();
      w();
    }
  }
};
