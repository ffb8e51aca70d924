// Facts about the current or next stream that several subsystems share. Any thread:
// every property is read and written atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Mutex.h"

// Each getter and setter pair stands alone: reading two properties one after another can mix
// values from different writers, since no lock spans them.
class HXStreamStats {
 public:
  bool foundAudio() const { return foundAudio_.load(); }
  void setFoundAudio(bool v) { foundAudio_.store(v); }
  int64_t detectedNetworkUploadSpeed() const { return detectedNetworkUploadSpeed_.load(); }
  void setDetectedNetworkUploadSpeed(int64_t bitsPerSecond) { detectedNetworkUploadSpeed_.store(bitsPerSecond); }
  double streamStartOffset() const { return streamStartOffset_.load(); }
  void setStreamStartOffset(double seconds) { streamStartOffset_.store(seconds); }
  double streamGoLiveTime() const { return streamGoLiveTime_.load(); }
  void setStreamGoLiveTime(double seconds) { streamGoLiveTime_.store(seconds); }
  // A std::string cannot live in a std::atomic, so the protocol alone goes through the mutex, and
  // the getter returns a copy so no caller keeps a reference into the guarded string.
  std::string detectedNetworkProtocol() const {
    MutexLock lock(mutex_);
    return detectedNetworkProtocol_;
  }
  void setDetectedNetworkProtocol(std::string protocol) {
    MutexLock lock(mutex_);
    detectedNetworkProtocol_ = std::move(protocol);
  }
  int64_t detectedNetworkPort() const { return detectedNetworkPort_.load(); }
  void setDetectedNetworkPort(int64_t port) { detectedNetworkPort_.store(port); }

 private:
  // Until a setter runs, readers see false, zero or an empty protocol.
  std::atomic<bool> foundAudio_{false};
  std::atomic<int64_t> detectedNetworkUploadSpeed_{0};
  std::atomic<double> streamStartOffset_{0};
  std::atomic<double> streamGoLiveTime_{0};
  mutable Mutex mutex_;
  std::string detectedNetworkProtocol_ GUARDED_BY(mutex_);
  std::atomic<int64_t> detectedNetworkPort_{0};
};
