// The "stream" object of a stream start: protocol, HLS names, keep-alive and either the
// RTMP publish URL or the uploader credentials of a chunked upload. Built once, then
// read from any thread. The credentials are secrets and never logged.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>

class NZAWSProperties;
class NZFTPProperties;
class NZRTMPProperties;

class NZStreamInfo {
 public:
  // Null unless an object.
  static std::shared_ptr<NZStreamInfo> create(const nlohmann::json& dictionary, bool streamHasTestMode);
  // Offline form: "protocol" and, for "rtmp", "<address>/<stream_name>".
  static std::shared_ptr<NZStreamInfo> createOffline(const nlohmann::json& dictionary);

  // Fills the four credential fields from `holder` by its "protocol"; an unknown
  // protocol logs "Protocol [..] not supported" and leaves them empty.
  void configureUploaders(const nlohmann::json& holder);

  const nlohmann::json& protocol() const { return protocol_; }
  const nlohmann::json& fileEndpointProtocol() const { return fileEndpointProtocol_; }
  const nlohmann::json& chunkBaseURL() const { return chunkBaseURL_; }
  const nlohmann::json& masterIndexName() const { return masterIndexName_; }
  const nlohmann::json& renditionIndexName() const { return renditionIndexName_; }
  const nlohmann::json& tsDuration() const { return tsDuration_; }
  const nlohmann::json& keepAlive() const { return keepAlive_; }
  const nlohmann::json& keepAliveInterval() const { return keepAliveInterval_; }
  const nlohmann::json& address() const { return address_; }
  const std::shared_ptr<NZRTMPProperties>& rtmpInfo() const { return rtmpInfo_; }
  const std::shared_ptr<NZFTPProperties>& chunkFTP() const { return chunkFTP_; }
  const std::shared_ptr<NZFTPProperties>& indexFTP() const { return indexFTP_; }
  const std::shared_ptr<NZAWSProperties>& chunkS3() const { return chunkS3_; }
  const std::shared_ptr<NZAWSProperties>& indexS3() const { return indexS3_; }

 private:
  nlohmann::json protocol_, fileEndpointProtocol_, chunkBaseURL_, masterIndexName_,
      renditionIndexName_, tsDuration_, keepAlive_, keepAliveInterval_, address_;
  std::shared_ptr<NZRTMPProperties> rtmpInfo_;
  std::shared_ptr<NZFTPProperties> chunkFTP_;
  std::shared_ptr<NZFTPProperties> indexFTP_;
  std::shared_ptr<NZAWSProperties> chunkS3_;
  std::shared_ptr<NZAWSProperties> indexS3_;
};
