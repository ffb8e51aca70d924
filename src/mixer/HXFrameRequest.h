// One pending request for a JPEG snapshot of the program: size, quality and the unique
// notification name under which the picture is posted. Immutable; any thread.
#pragma once

#include <cstdint>
#include <string>

class HXFrameRequest {
 public:
  static constexpr const char* kFrameGeneratedNotification = "com.corvane.Strevio.HXFrameRequester.frameGenerated";

  HXFrameRequest(float quality, int32_t width, int32_t height);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  float quality() const { return quality_; }
  const std::string& notifKey() const { return notifKey_; }
  const std::string& UUID() const { return uuid_; }

  // A random RFC 4122 version 4 text.
  static std::string makeUUID();

 private:
  int32_t width_;
  int32_t height_;
  float quality_;
  std::string uuid_;
  std::string notifKey_;
};
