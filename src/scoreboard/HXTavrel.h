// The scoreboard cloud client made at login: it keeps the region, identity pool,
// broker host and root certificate file of the later connection. The connection itself
// comes with the scoreboard sources. Owner thread: the main thread.
#pragma once

#include <string>

class HXTavrel {
 public:
  void setRegion(std::string region) { region_ = std::move(region); }
  void setIdentityPoolId(std::string identityPoolId) { identityPoolId_ = std::move(identityPoolId); }
  void setEndpoint(std::string endpoint) { endpoint_ = std::move(endpoint); }
  void setCAFilePath(std::string path) { caFilePath_ = std::move(path); }
  const std::string& region() const { return region_; }
  const std::string& identityPoolId() const { return identityPoolId_; }
  const std::string& endpoint() const { return endpoint_; }
  const std::string& caFilePath() const { return caFilePath_; }

 private:
  std::string region_;
  std::string identityPoolId_;
  std::string endpoint_;
  std::string caFilePath_;
};
