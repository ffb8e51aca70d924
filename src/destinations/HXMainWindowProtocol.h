// What the streaming destinations ask of the production window: buttons, the stream
// clock, the upload window and the banner. The application installs its window with the
// service registry. Called on the main queue only.
#pragma once

#include <cstdint>
#include <string>

class HXMainWindowProtocol {
 public:
  // Banner levels: 0 error, 1 warning, 2 in progress, 3 information.
  enum EventLevel : int32_t { kLevelError = 0, kLevelWarning = 1, kLevelProgress = 2, kLevelInfo = 3 };

  virtual ~HXMainWindowProtocol() = default;
  virtual void updateStreamAndPreTestButtons() = 0;
  virtual void startStreamingTimer() = 0;
  virtual void killStreamingTimer() = 0;
  virtual void showUploadWindow() = 0;
  virtual void updateMessageBanner(const std::string& text, int32_t eventLevel, bool withProgressIndicator) = 0;
};
