#include "destinations/HXStreamStatusModel.h"

HXStreamStatusModel& HXStreamStatusModel::sharedModel() {
  static auto* model = new HXStreamStatusModel();  // never destroyed: streaming threads may run at exit
  return *model;
}

std::string HXStreamStatusModel::streamingTimeString() const {
  std::lock_guard lock(mutex_);
  return streamingTimeString_;
}

std::string HXStreamStatusModel::statusLabelString() const {
  std::lock_guard lock(mutex_);
  return statusLabelString_;
}

std::string HXStreamStatusModel::performanceString() const {
  std::lock_guard lock(mutex_);
  return performanceString_;
}

std::string HXStreamStatusModel::renderString() const {
  std::lock_guard lock(mutex_);
  return renderString_;
}

void HXStreamStatusModel::setStreamingTimeString(std::string text) {
  set(&HXStreamStatusModel::streamingTimeString_, std::move(text), "streamingTimeString");
}

void HXStreamStatusModel::setStatusLabelString(std::string text) {
  set(&HXStreamStatusModel::statusLabelString_, std::move(text), "statusLabelString");
}

void HXStreamStatusModel::setPerformanceString(std::string text) {
  set(&HXStreamStatusModel::performanceString_, std::move(text), "performanceString");
}

void HXStreamStatusModel::setRenderString(std::string text) {
  set(&HXStreamStatusModel::renderString_, std::move(text), "renderString");
}

void HXStreamStatusModel::set(std::string HXStreamStatusModel::*field, std::string text, std::string_view property) {
  {
    std::lock_guard lock(mutex_);
    this->*field = std::move(text);
  }
  observers_.notify(property);
}
