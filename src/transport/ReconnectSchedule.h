// The reconnect policy of every network output: when the next attempt is due and when
// to give up. Pure functions; any thread.
#pragma once

#include <chrono>

class ReconnectSchedule {
 public:
  ReconnectSchedule() = delete;

  // The first attempt comes this long after the connection broke.
  static constexpr std::chrono::seconds kFirstAttemptDelay{5};
  // Failing for longer than this ends the stream.
  static constexpr std::chrono::seconds kGiveUpAfter{300};

  // Interval to the next attempt after one failed `elapsed` after the break: 5 s below
  // 15 s, 10 s below 30 s, 30 s from then on.
  static std::chrono::seconds nextDelay(std::chrono::seconds elapsed);
  // True once attempts have failed for longer than kGiveUpAfter.
  static bool shouldGiveUp(std::chrono::seconds elapsed);
};
