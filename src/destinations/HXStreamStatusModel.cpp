#include "destinations/HXStreamStatusModel.h"

HXStreamStatusModel& HXStreamStatusModel::sharedModel() {
  static auto* model = new HXStreamStatusModel();  // never destroyed: streaming threads may run at exit
  return *model;
}

std::string HXStreamStatusModel::streamingTimeString() const {
  MutexLock lock(mutex_);
  return streamingTimeString_;
}

void HXStreamStatusModel::setStreamingTimeString(std::string text) {
  {
    MutexLock lock(mutex_);
    streamingTimeString_ = std::move(text);
  }
  observers_.notify("streamingTimeString");
}
