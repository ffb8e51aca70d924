#include "destinations/HXStreamStatusModel.h"

HXStreamStatusModel& HXStreamStatusModel::sharedModel() {
  static auto* model = new HXStreamStatusModel();  // never destroyed: streaming threads may run at exit
  return *model;
}

std::string HXStreamStatusModel::streamingTimeString() const {
  std::lock_guard lock(mutex_);
  return streamingTimeString_;
}

void HXStreamStatusModel::setStreamingTimeString(std::string text) {
  {
    std::lock_guard lock(mutex_);
    streamingTimeString_ = std::move(text);
  }
  observers_.notify("streamingTimeString");
}
