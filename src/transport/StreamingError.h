// The failure a muxer raises while opening or writing its output: a name ("StreamingError",
// "Streaming Error" for missing codec data, "RTMP Error" for the injected test failure)
// and a reason, which what() answers. Crosses threads as a value.
#pragma once

#include <stdexcept>
#include <string>

class StreamingError : public std::runtime_error {
 public:
  static constexpr const char* kName = "StreamingError";
  static constexpr const char* kCodecDataName = "Streaming Error";
  static constexpr const char* kRTMPName = "RTMP Error";

  StreamingError(std::string name, const std::string& reason)
      : std::runtime_error(reason), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};
