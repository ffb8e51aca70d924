// A master clock source that only moves when told to: tests and simulations step it
// to drive everything that reads the master clock. Any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/HXMasterClockSource.h"

class HXManualClockSource final : public HXMasterClockSource {
 public:
  explicit HXManualClockSource(int32_t timescale = 48000, int64_t value = 0,
                               int32_t startStatus = 0)
      : timescale_(timescale), value_(value), startStatus_(startStatus) {}

  int32_t start() override { return startStatus_; }
  MediaTime currentTime() const override { return MediaTime::make(value_.load(), timescale_); }

  int32_t timescale() const { return timescale_; }
  int64_t value() const { return value_.load(); }
  void setValue(int64_t value) { value_.store(value); }
  void advance(int64_t units) { value_.fetch_add(units); }
  // Moves the clock by `seconds`, rounded to the nearest unit of its timescale.
  void advanceSeconds(double seconds) {
    advance(MediaTime::fromSeconds(seconds, timescale_).value);
  }

 private:
  const int32_t timescale_;
  std::atomic<int64_t> value_;
  const int32_t startStatus_;
};
