// One broadcast of the custom destination: an RTMP, MPEG-TS over UDP or SRT address typed
// by the operator, with optional credentials and an encoder preset, and the output URL
// built from them. Its own fields are set at construction and then only read: any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transport/HXBaseBroadcast.h"

class HXEncoderConfigManager;
class HXServiceEncoderSettings;

class HXRtmpBroadcast : public HXBaseBroadcast {
 public:
  // Record members.
  static constexpr const char* kIdentifierKey = "identifier";
  static constexpr const char* kTitleKey = "title";
  static constexpr const char* kRtmpUrlKey = "rtmpUrl";
  static constexpr const char* kStreamNameKey = "streamName";
  static constexpr const char* kUsernameKey = "username";
  static constexpr const char* kPasswordKey = "password";
  static constexpr const char* kEncoderConfigUuidKey = "encoderConfigUuid";

  // Builds the broadcast from a record (members that are missing or not text leave their
  // field empty; a non-object record leaves all of them empty), picks the protocol from
  // the server address, builds the URL and selects the preset `encoderConfigUuid` of the
  // collection `presetsName` in `encoderConfigManager` (the shared store when null).
  HXRtmpBroadcast(const nlohmann::json& record, std::string presetsName,
                  HXEncoderConfigManager* encoderConfigManager = nullptr);

  // The stored record: every member whose value exists, never the password.
  nlohmann::json toDict() const;
  // Rebuilds `url` from the server address, stream name and credentials; the credentials
  // go in percent-encoded as URL user info and never into the log.
  void configureUrl();

  int32_t protocol() const override { return protocol_; }
  // The collection named `presetsName` (none when the store has no such collection).
  std::shared_ptr<HXServiceEncoderSettings> encoderSettings() const override;

  // The identifier as text, or none.
  std::optional<std::string> identifierString() const;
  const std::optional<std::string>& rtmpUrl() const { return rtmpUrl_; }
  const std::optional<std::string>& streamName() const { return streamName_; }
  const std::optional<std::string>& username() const { return username_; }
  // A secret: never log it.
  const std::optional<std::string>& password() const { return password_; }
  const std::optional<std::string>& encoderConfigUuid() const { return encoderConfigUuid_; }
  const std::string& presetsName() const { return presetsName_; }

  // 3 for "udp://", 4 for "srt://" (case-sensitive prefixes), else 1.
  static int32_t protocolForAddress(std::string_view rtmpUrl);
  // Removes `match` repeatedly while `text` begins (ends) with it; none when either is
  // none; an empty match leaves the text as it is.
  static std::optional<std::string> removeLeadingStringFrom(const std::optional<std::string>& text,
                                                            const std::optional<std::string>& match);
  static std::optional<std::string> removeTrailingStringFrom(const std::optional<std::string>& text,
                                                             const std::optional<std::string>& match);
  // Percent-encodes every byte outside the unreserved characters, for a user name or
  // password inside URL user info.
  static std::string percentEncodeUserInfo(std::string_view text);
  // `url` without any user info of its authority ("scheme://user:pass@host/..." gives
  // "scheme://host/..."), for log lines.
  static std::string removeUserInfo(std::string_view url);

 private:
  const std::string presetsName_;
  HXEncoderConfigManager* const encoderConfigManager_;
  const std::optional<std::string> rtmpUrl_;
  const std::optional<std::string> streamName_;
  const std::optional<std::string> username_;
  const std::optional<std::string> password_;
  const std::optional<std::string> encoderConfigUuid_;
  const int32_t protocol_;
};
