// One test-stream endpoint (RTMP, FTP, SFTP or cloud storage) with its credentials.
// protocol() answers the kind only when the endpoint is complete. Built once, then read
// from any thread; its descriptions never hold a password, key or secret.
#pragma once

#include "cloud/NZBaseDictionary.h"

class NZStreamProtocol : public NZBaseDictionary {
 public:
  static std::shared_ptr<NZStreamProtocol> create(const nlohmann::json& dictionary) {
    return createRecord<NZStreamProtocol>(dictionary);
  }
  const std::vector<std::string>& allPropertyNames() const override;

  // The stored protocol when every field its kind needs is present; otherwise logs
  // "Invalid stream protocol definition: ..." (secrets masked) and answers none.
  std::optional<std::string> protocol() const;
  NZ_FIELD(address)
  NZ_FIELD(stream_name)
  NZ_FIELD(stream_url)
  NZ_FIELD(host)
  NZ_FIELD(path)
  NZ_FIELD(user)
  NZ_FIELD(password)
  NZ_FIELD(private_key)
  NZ_FIELD(bucket)
  NZ_FIELD(key)
  NZ_FIELD(secret)
  NZ_FIELD(region)

  std::string DebugString() const;
  std::string ProtocolDescriptionString() const;

 private:
  nlohmann::json storedProtocol() const { return field("protocol"); }
};
