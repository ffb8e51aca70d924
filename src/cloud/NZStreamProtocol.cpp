/*
 * Validates and describes one test-stream endpoint. protocol() checks that the fields its kind
 * needs are present. The two description methods print only the non-secret fields for each kind.
 */
#include "cloud/NZStreamProtocol.h"

#include <fmt/format.h>

#include "platform/Log.h"

const std::vector<std::string>& NZStreamProtocol::allPropertyNames() const {
  static const std::vector<std::string> names{"protocol", "address", "stream_name", "stream_url",
                                              "host",     "path",    "user",        "password",
                                              "private_key", "bucket", "key",       "secret",
                                              "region"};
  return names;
}

std::optional<std::string> NZStreamProtocol::protocol() const {
  const auto stored = stringValue(storedProtocol());
  // A field counts as present when field() gives a non-null value; its type is not checked.
  const auto has = [this](const char* name) { return !field(name).is_null(); };
  bool complete = false;
  // Any other stored value, or none at all, leaves complete false and is logged as invalid. For
  // example, "ftp" with host, path and user but no password fails; "sftp" needs private_key in
  // place of password; and stream_url is never required.
  if (stored == "rtmp") {
    complete = has("stream_name") && has("address");
  } else if (stored == "ftp") {
    complete = has("host") && has("path") && has("user") && has("password");
  } else if (stored == "sftp") {
    complete = has("host") && has("path") && has("user") && has("private_key");
  } else if (stored == "s3") {
    complete = has("path") && has("bucket") && has("region") && has("key") && has("secret");
  }
  if (complete) return stored;
  HXLogError("Invalid stream protocol definition: {}", FilteredDebugString());
  return std::nullopt;
}

// Prints identifying fields per kind and never user, password, private_key, key or secret; an
// unknown or missing kind gives "No test stream info".
std::string NZStreamProtocol::DebugString() const {
  const auto p = stringValue(storedProtocol()).value_or("");
  if (p == "rtmp")
    return fmt::format("testStream -> protocol:[{}] address:[{}] stream_name:[{}]", p,
                       describe(address()), describe(stream_name()));
  if (p == "ftp" || p == "sftp")
    return fmt::format("testStream -> protocol:[{}] host:[{}] path:[{}]", p, describe(host()),
                       describe(path()));
  if (p == "s3")
    return fmt::format("testStream -> protocol:[{}] bucket:[{}] path:[{}] region:[{}]", p,
                       describe(bucket()), describe(path()), describe(region()));
  return "No test stream info";
}

// A shorter form that also drops stream_name and path.
std::string NZStreamProtocol::ProtocolDescriptionString() const {
  const auto p = stringValue(storedProtocol()).value_or("");
  if (p == "rtmp") return fmt::format("testStream -> protocol:[{}] address:[{}]", p, describe(address()));
  if (p == "ftp" || p == "sftp")
    return fmt::format("testStream -> protocol:[{}] host:[{}]", p, describe(host()));
  if (p == "s3")
    return fmt::format("testStream -> protocol:[{}] bucket:[{}] region:[{}]", p, describe(bucket()),
                       describe(region()));
  return "No test stream info";
}
