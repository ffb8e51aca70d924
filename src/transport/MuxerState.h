// The lifecycle of one muxer's output (StreamMuxerBase): opened and waiting for its
// header, streaming, reopened in place after a broken connection (a new header is due),
// stopped. Stopped is final: a stopped output never writes again.
#pragma once

enum class MuxerState { AwaitingHeader, Streaming, Reopened, Stopped };

constexpr bool isLegalStep(MuxerState from, MuxerState to) {
  using S = MuxerState;
  switch (from) {
    case S::AwaitingHeader: return to == S::Streaming || to == S::Stopped;
    case S::Streaming: return to == S::Reopened || to == S::Stopped;
    case S::Reopened: return to == S::Streaming || to == S::Stopped;
    case S::Stopped: return false;
  }
  return false;
}

constexpr const char* stateName(MuxerState state) {
  switch (state) {
    case MuxerState::AwaitingHeader: return "AwaitingHeader";
    case MuxerState::Streaming: return "Streaming";
    case MuxerState::Reopened: return "Reopened";
    case MuxerState::Stopped: return "Stopped";
  }
  return "Unknown";
}
