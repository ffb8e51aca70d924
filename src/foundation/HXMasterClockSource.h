// The time source under the master clock: a monotonic clock read in its own
// timescale. Any thread may read it; implementations never go backwards.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/MediaTime.h"

class HXMasterClockSource {
 public:
  virtual ~HXMasterClockSource() = default;

  // Called once by the master clock at set-up; a negative status means the clock
  // cannot run.
  virtual int32_t start() { return 0; }
  // Current time in the source's own timescale.
  virtual MediaTime currentTime() const = 0;

  // The process clock: CLOCK_MONOTONIC in nanoseconds (timescale 1000000000).
  static std::shared_ptr<HXMasterClockSource> createMonotonic();
};
