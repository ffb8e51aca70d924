// The wait of the widget tests: like eventually(), and Qt's own events (timers, sheets,
// repaints) run meanwhile too.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>

#include "platform/DispatchQueue.h"

inline bool uiUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return DispatchQueue::runMainUntil(
      [&] {
        QCoreApplication::processEvents();
        return done();
      },
      timeout);
}
