// The one wait of the tests for another thread's effect: asks `done` until it holds or a
// generous time-out passes, running main-queue work meanwhile (a stand-in for the
// application's run loop). Call on the test's own thread.
#pragma once

#include <chrono>
#include <functional>

#include "platform/DispatchQueue.h"

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return DispatchQueue::runMainUntil(done, timeout);
}
