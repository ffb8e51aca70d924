// The lifecycle of a network stream input's connection (HXRtmpDeviceController): idle,
// connected (the reader opened the stream), and a shutdown stopping the threads, which
// remembers whether the stream was open so that a disconnect arriving meanwhile still
// applies. The controller's health latch and its single reconnect job stay beside it.
#pragma once

enum class HXRtmpConnectionState { Idle, Connected, StoppingIdle, StoppingConnected };

constexpr bool isLegalStep(HXRtmpConnectionState from, HXRtmpConnectionState to) {
  using S = HXRtmpConnectionState;
  switch (from) {
    case S::Idle: return to == S::Connected || to == S::StoppingIdle;
    case S::Connected: return to == S::Idle || to == S::StoppingConnected;
    // A reader that opened the stream just before it was stopped still counts as connected.
    case S::StoppingIdle: return to == S::Idle || to == S::StoppingConnected;
    case S::StoppingConnected: return to == S::Idle || to == S::StoppingIdle;
  }
  return false;
}

constexpr const char* stateName(HXRtmpConnectionState state) {
  switch (state) {
    case HXRtmpConnectionState::Idle: return "Idle";
    case HXRtmpConnectionState::Connected: return "Connected";
    case HXRtmpConnectionState::StoppingIdle: return "StoppingIdle";
    case HXRtmpConnectionState::StoppingConnected: return "StoppingConnected";
  }
  return "Unknown";
}
