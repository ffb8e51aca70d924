// Fixed cloud-storage credentials (access key, secret key, session token) handed to
// every request that asks; they are never refreshed and never logged. Any thread:
// immutable after construction.
#pragma once

#include <memory>
#include <string>

class HXAWSCredentialsProvider {
 public:
  struct Credentials {
    std::string accessKey;
    std::string secretKey;
    std::string sessionToken;  // empty for long-term keys
  };

  HXAWSCredentialsProvider(std::string accessKey, std::string secretKey, std::string sessionKey)
      : creds_{std::move(accessKey), std::move(secretKey), std::move(sessionKey)} {}
  static std::shared_ptr<HXAWSCredentialsProvider> credentialsWithAccessKey(
      std::string accessKey, std::string secretKey, std::string sessionKey) {
    return std::make_shared<HXAWSCredentialsProvider>(std::move(accessKey), std::move(secretKey),
                                                      std::move(sessionKey));
  }

  const Credentials& credentials() const { return creds_; }
  // Nothing is cached beyond the fixed credentials.
  void invalidateCachedTemporaryCredentials() {}

 private:
  Credentials creds_;
};
