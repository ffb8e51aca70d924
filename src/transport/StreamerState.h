// The lifecycle of one stream session (Streamer): running, draining what is queued,
// stopping at once, reconnecting a broken connection, failed. Failed is final; a stop
// asked for never turns back into a drain.
#pragma once

#include <cstdint>

enum class StreamerState : int32_t { Running = 0, Draining = 1, Stopping = 2, Reconnecting = 3, Failed = -1 };

constexpr bool isLegalStep(StreamerState from, StreamerState to) {
  using S = StreamerState;
  switch (from) {
    case S::Running: return to == S::Draining || to == S::Stopping || to == S::Reconnecting || to == S::Failed;
    case S::Draining: return to == S::Draining || to == S::Stopping || to == S::Failed;
    case S::Stopping: return to == S::Stopping || to == S::Failed;
    // A stop asked for during a reconnect ends it.
    case S::Reconnecting: return to == S::Running || to == S::Draining || to == S::Stopping || to == S::Failed;
    // A later failure replaces the reason.
    case S::Failed: return to == S::Failed;
  }
  return false;
}

constexpr const char* stateName(StreamerState state) {
  switch (state) {
    case StreamerState::Running: return "Running";
    case StreamerState::Draining: return "Draining";
    case StreamerState::Stopping: return "Stopping";
    case StreamerState::Reconnecting: return "Reconnecting";
    case StreamerState::Failed: return "Failed";
  }
  return "Unknown";
}
