// The program-wide stream-event channel of the selected streaming service, as the
// encoders need it: level 0 (error) stops the stream and shows the operator the title
// and description, 1 is a warning, 3 information. Any thread.
#pragma once

#include <cstdint>
#include <string>

class StreamEventChannel {
 public:
  enum Level : uint32_t { kLevelError = 0, kLevelWarning = 1, kLevelInfo = 3 };

  virtual ~StreamEventChannel() = default;
  virtual void streamEventOccurred(const std::string& title, const std::string& description,
                                   uint32_t level) = 0;
};
