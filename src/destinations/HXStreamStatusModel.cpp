#include "destinations/HXStreamStatusModel.h"
#include "platform/Mutex.h"

HXStreamStatusModel& HXStreamStatusModel::sharedModel() {
  static auto* model = new HXStreamStatusModel();  // never destroyed: streaming threads may run at exit
  return *model;
}

std::string HXStreamStatusModel::streamingTimeString() const {
  MutexLock lock(mutex_);
  return streamingTimeString_;
}

std::string HXStreamStatusModel::statusLabelString() const {
  MutexLock lock(mutex_);
  return statusLabelString_;
}

std::string HXStreamStatusModel::performanceString() const {
  MutexLock lock(mutex_);
  return performanceString_;
}

std::string HXStreamStatusModel::renderString() const {
  MutexLock lock(mutex_);
  return renderString_;
}

#define HX_STATUS_MODEL_SETTER(Setter, field, property) \
  void HXStreamStatusModel::Setter(std::string text) {    \
    {                                                     \
      MutexLock lock(mutex_);                       \
      field = std::move(text);                            \
    }                                                     \
    observers_.notify(property);                          \
  }

HX_STATUS_MODEL_SETTER(setStreamingTimeString, streamingTimeString_, "streamingTimeString")
HX_STATUS_MODEL_SETTER(setStatusLabelString, statusLabelString_, "statusLabelString")
HX_STATUS_MODEL_SETTER(setPerformanceString, performanceString_, "performanceString")
HX_STATUS_MODEL_SETTER(setRenderString, renderString_, "renderString")
