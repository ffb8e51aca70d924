// The texts of the main window's status line: the banner, the performance and render
// figures and the running stream time ("00:00:00" until a stream starts). One shared
// model; any thread, observers run on the thread that made the change, after it.
#pragma once

#include <mutex>
#include <string>

#include "foundation/HXPropertyObservers.h"
#include "platform/Mutex.h"

class HXStreamStatusModel {
 public:
  static HXStreamStatusModel& sharedModel();

  std::string streamingTimeString() const;
  std::string statusLabelString() const;
  std::string performanceString() const;
  std::string renderString() const;
  // Observers of the property of the same name ("streamingTimeString", ...) are told
  // after the change.
  void setStreamingTimeString(std::string text);
  void setStatusLabelString(std::string text);
  void setPerformanceString(std::string text);
  void setRenderString(std::string text);
  HXPropertyObservers& observers() { return observers_; }

 private:
  mutable Mutex mutex_;
  std::string streamingTimeString_ GUARDED_BY(mutex_) = "00:00:00";
  std::string statusLabelString_ GUARDED_BY(mutex_);
  std::string performanceString_ GUARDED_BY(mutex_);
  std::string renderString_ GUARDED_BY(mutex_);
  HXPropertyObservers observers_;
};
