// The stream status shown beside the program: for now the running stream time text
// ("00:00:00" until a stream starts). One shared model; any thread, observers run on the
// thread that made the change.
#pragma once

#include <mutex>
#include <string>

#include "foundation/HXPropertyObservers.h"
#include "platform/Mutex.h"

class HXStreamStatusModel {
 public:
  static HXStreamStatusModel& sharedModel();

  std::string streamingTimeString() const;
  // Observers of "streamingTimeString" are told after the change.
  void setStreamingTimeString(std::string text);
  HXPropertyObservers& observers() { return observers_; }

 private:
  mutable Mutex mutex_;
  std::string streamingTimeString_ GUARDED_BY(mutex_) = "00:00:00";
  HXPropertyObservers observers_;
};
