/*
 * Turns one stored JSON record into a custom-destination broadcast, and back. The constructor
 * reads the text members and picks the protocol from the address prefix. configureUrl then joins
 * scheme, optional percent-encoded credentials, server and stream name into the broadcast URL.
 * Last, the encoder preset is looked up by UUID in the named preset collection. toDict writes the
 * same members except the password. The string helpers trim slashes, encode user info and strip it
 * from the address that gets logged.
 */
#include "destinations/HXRtmpBroadcast.h"

#include <nlohmann/json.hpp>

#include "encoding/HXEncoderConfigManager.h"
#include "transport/StreamUrlMasker.h"
#include "encoding/HXServiceEncoderSettings.h"
#include "foundation/HXUrl.h"
#include "platform/Log.h"

namespace {

std::optional<std::string> textMember(const nlohmann::json& record, const char* key) {
  // A non-string member counts as absent; for example, a numeric stream name gives none.
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool beginsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so a prefix longer than the text just compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// The RTMP scheme the operator typed (lower case only, as "(rtmp(t|s)?://)?" would
// match it), or empty. Matched by hand: a regular expression over operator text of any
// length could exhaust the stack.
std::string_view typedRtmpScheme(std::string_view server) {
  for (std::string_view scheme : {"rtmp://", "rtmpt://", "rtmps://"})
    if (beginsWith(server, scheme)) return scheme;
  return {};
}

}  // namespace

HXRtmpBroadcast::HXRtmpBroadcast(const nlohmann::json& record, std::string presetsName,
                                 HXEncoderConfigManager* encoderConfigManager)
    : presetsName_(std::move(presetsName)),
      encoderConfigManager_(encoderConfigManager),
      rtmpUrl_(textMember(record, kRtmpUrlKey)),
      streamName_(textMember(record, kStreamNameKey)),
      username_(textMember(record, kUsernameKey)),
      password_(textMember(record, kPasswordKey)),
      encoderConfigUuid_(textMember(record, kEncoderConfigUuidKey)),
      protocol_(protocolForAddress(rtmpUrl_.value_or(""))) {
  // A non-string identifier leaves the broadcast's own identifier unchanged; the title is set even
  // when absent.
  if (auto identifier = textMember(record, kIdentifierKey)) setIdentifier(*identifier);
  setTitle(textMember(record, kTitleKey));
  // The URL is built only after the server, stream, credentials and protocol are all read.
  configureUrl();

  std::shared_ptr<HXEncoderConfig> config;
  if (encoderConfigUuid_) {
    if (auto presets = encoderSettings()) config = presets->getEncoderConfigByUuid(*encoderConfigUuid_);
  }
  // With no UUID, no preset collection or no matching preset, a null config is set.
  setSelectedEncoderConfig(std::move(config));
}

nlohmann::json HXRtmpBroadcast::toDict() const {
  nlohmann::json record = nlohmann::json::object();
  // No password is written; the service keeps it in the keychain.
  if (auto identifier = identifierString()) record[kIdentifierKey] = *identifier;
  if (auto t = title()) record[kTitleKey] = *t;
  if (rtmpUrl_) record[kRtmpUrlKey] = *rtmpUrl_;
  if (streamName_) record[kStreamNameKey] = *streamName_;
  if (username_) record[kUsernameKey] = *username_;
  if (encoderConfigUuid_) record[kEncoderConfigUuidKey] = *encoderConfigUuid_;
  return record;
}

void HXRtmpBroadcast::configureUrl() {
  const std::string server = removeTrailingStringFrom(rtmpUrl_.value_or(""), "/").value_or("");
  const std::string stream = removeLeadingStringFrom(streamName_.value_or(""), "/").value_or("");

  std::string scheme;
  std::string rest;
  switch (protocol_) {
    case kProtocolRTMP: {
      const std::string_view typed = typedRtmpScheme(server);
      scheme = typed.empty() ? std::string("rtmp://") : std::string(typed);
      rest = server.substr(typed.size());
      break;
    }
    case kProtocolUDP:
    case kProtocolSRT:
      scheme = protocol_ == kProtocolUDP ? "udp://" : "srt://";
      rest = beginsWith(server, scheme) ? server.substr(scheme.size()) : server;
      break;
    default:
      HXLogError("Failed to match non-rtmp url.");
      // The URL is left as it was.
      return;
  }

  const std::string user = username_.value_or("");
  const std::string secret = password_.value_or("");
  std::string address = scheme;
  if (!user.empty() && !secret.empty())
    address += percentEncodeUserInfo(user) + ":" + percentEncodeUserInfo(secret) + "@";
  address += rest;

  HXUrl url(address, stream);
  // An address that does not parse clears the URL, so no stale URL remains.
  setUrl(url.isValid() ? std::optional<HXUrl>(std::move(url)) : std::nullopt);

  // Only the address without credentials reaches the log (also when the operator typed
  // user info into the server address); the stream key is masked as everywhere else.
  const std::string logged = scheme + rest + (stream.empty() ? std::string() : "/" + stream);
  HXLogInfo("Absolute URL: [{}]", StreamUrlMasker::maskedUrl(removeUserInfo(logged)));
}

std::shared_ptr<HXServiceEncoderSettings> HXRtmpBroadcast::encoderSettings() const {
  HXEncoderConfigManager& store =
      encoderConfigManager_ ? *encoderConfigManager_ : HXEncoderConfigManager::sharedManager();
  return store.serviceSettingsForName(presetsName_);
}

std::optional<std::string> HXRtmpBroadcast::identifierString() const {
  const nlohmann::json id = identifier();
  // A numeric or missing identifier gives none.
  if (id.is_string()) return id.get<std::string>();
  return std::nullopt;
}

int32_t HXRtmpBroadcast::protocolForAddress(std::string_view rtmpUrl) {
  // Anything else, including an empty address, counts as RTMP.
  if (beginsWith(rtmpUrl, "udp://")) return kProtocolUDP;
  if (beginsWith(rtmpUrl, "srt://")) return kProtocolSRT;
  return kProtocolRTMP;
}

std::optional<std::string> HXRtmpBroadcast::removeLeadingStringFrom(const std::optional<std::string>& text,
                                                                    const std::optional<std::string>& match) {
  if (!text || !match) return std::nullopt;
  // An empty match would match forever, so the text comes back unchanged.
  if (match->empty()) return text;
  std::string_view rest(*text);
  while (beginsWith(rest, *match)) rest.remove_prefix(match->size());
  return std::string(rest);
}

std::optional<std::string> HXRtmpBroadcast::removeTrailingStringFrom(const std::optional<std::string>& text,
                                                                     const std::optional<std::string>& match) {
  if (!text || !match) return std::nullopt;
  if (match->empty()) return text;
  std::string_view rest(*text);
  // The same from the end: "host//" gives "host", and "/" alone gives "".
  while (rest.size() >= match->size() && rest.substr(rest.size() - match->size()) == *match)
    rest.remove_suffix(match->size());
  return std::string(rest);
}

std::string HXRtmpBroadcast::percentEncodeUserInfo(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // The RFC 3986 unreserved set stays as it is. Every other byte becomes %XX in upper-case hex,
    // byte by byte for UTF-8: "p@ss" gives "p%40ss".
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::string HXRtmpBroadcast::removeUserInfo(std::string_view url) {
  const size_t schemeEnd = url.find("://");
  // The authority starts after "://", or at 0 without it, and ends at the first "/", "?" or "#".
  const size_t authority = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  size_t authorityEnd = url.find_first_of("/?#", authority);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
  const size_t at = url.substr(authority, authorityEnd - authority).rfind('@');
  std::string out = at == std::string_view::npos
                        ? std::string(url)
                        : std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
  // The connecting parser also reads user info after "scheme:/" and "scheme:///".
  const HXUrl parsed(out);
  // When a reparse still finds user info, the masking helper's text is returned instead.
  if (parsed.isValid() && (parsed.user() || parsed.password())) return HXUrl::maskedForLog(out);
  return out;
}
