// The recorder's lifecycle as the audio mixer, the encoders and the outputs read it: a
// go-live is started, runs, may fail, is stopped. The recorder alone moves it, through
// its Lifecycle; the numbers are the values the recorder has always reported.
#pragma once

#include <cstdint>

enum class RecorderState : int32_t { Stopped = 0, Running = 1, Starting = 2, Stopping = 3, Failed = -1 };

constexpr bool isLegalStep(RecorderState from, RecorderState to) {
  using S = RecorderState;
  switch (from) {
    case S::Stopped: return to == S::Starting;
    // A start with nothing to stream ends at once; a stop during the set-up wins.
    case S::Starting: return to == S::Running || to == S::Stopped || to == S::Stopping;
    case S::Running: return to == S::Stopping || to == S::Failed;
    case S::Failed: return to == S::Stopping;
    case S::Stopping: return to == S::Stopped;
  }
  return false;
}

constexpr const char* stateName(RecorderState state) {
  switch (state) {
    case RecorderState::Stopped: return "Stopped";
    case RecorderState::Running: return "Running";
    case RecorderState::Starting: return "Starting";
    case RecorderState::Stopping: return "Stopping";
    case RecorderState::Failed: return "Failed";
  }
  return "Unknown";
}
