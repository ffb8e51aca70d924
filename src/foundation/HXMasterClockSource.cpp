/*
 * Supplies the default master clock source: a monotonic reader of the process steady clock. It
 * reports nanoseconds at timescale 1000000000 and keeps the base class's start(), which returns 0.
 */
#include "foundation/HXMasterClockSource.h"

#include <chrono>

namespace {

class MonotonicClockSource final : public HXMasterClockSource {
 public:
  MediaTime currentTime() const override {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return MediaTime::make(ns.count(), 1000000000);
  }
};

}  // namespace

std::shared_ptr<HXMasterClockSource> HXMasterClockSource::createMonotonic() {
  return std::make_shared<MonotonicClockSource>();
}
