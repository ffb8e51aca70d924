// The time source of the stream session and its muxers: a steady clock and a sleep.
// Tests substitute one they step by hand so that reconnect and time-out rules run
// without real waiting. Any thread.
#pragma once

#include <chrono>
#include <thread>

class StreamerClock {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~StreamerClock() = default;

  virtual Clock::time_point now() { return Clock::now(); }
  virtual void sleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }
};
