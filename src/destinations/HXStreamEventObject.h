// A stream event due at a stream time, with the work to run then. A plain value.
#pragma once

#include <functional>
#include <string>

struct HXStreamEventObject {
  float eventTriggerTime = 0;  // stream seconds
  std::function<void()> eventBlock;
  std::string eventName;  // for the log
};
