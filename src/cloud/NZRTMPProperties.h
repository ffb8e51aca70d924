// The RTMP publish URL of a stream start. Built once, then read from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>

class NZRTMPProperties {
 public:
  // `streamURL` is the object's "rtmp_test_url" in test mode, else its "rtmp_live_url".
  static std::shared_ptr<NZRTMPProperties> create(const nlohmann::json& dictionary, bool streamHasTestMode);
  // Offline form: "<address>/<stream_name>".
  static std::shared_ptr<NZRTMPProperties> createOffline(const nlohmann::json& dictionary);

  const nlohmann::json& streamURL() const { return streamURL_; }

 private:
  nlohmann::json streamURL_;
};
