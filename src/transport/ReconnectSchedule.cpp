/*
 * Maps the time since a connection broke to the next retry interval and to the decision to give
 * up.
 */
#include "transport/ReconnectSchedule.h"

std::chrono::seconds ReconnectSchedule::nextDelay(std::chrono::seconds elapsed) {
  using namespace std::chrono_literals;
  if (elapsed < 15s) return 5s;
  if (elapsed < 30s) return 10s;
  return 30s;
}

// The comparison is strict: at exactly 300 s attempts still continue.
bool ReconnectSchedule::shouldGiveUp(std::chrono::seconds elapsed) { return elapsed > kGiveUpAfter; }
