// The login answer of the cloud platform: success, error, user, sites, stats, endpoint
// table, debug permission, outstanding agreements and API version. Built once on the
// thread that handles the answer, then read from any thread.
#pragma once

#include "cloud/NZBaseDictionary.h"

class NZErrorInfo;
class NZLoginEndpoints;
class NZSiteInfo;
class NZStatsInfo;
class NZUserInfo;

class NZLoginInfo : public NZBaseDictionary {
 public:
  // Null unless `response` is an object.
  static std::shared_ptr<NZLoginInfo> create(const nlohmann::json& response) {
    return createRecord<NZLoginInfo>(response);
  }
  // A record holding only the site {"title": "OFFLINE", "features": features, "id": 0}.
  static std::shared_ptr<NZLoginInfo> createWithOfflineFeatures(const nlohmann::json& features);
  // A copy of the list under `key`; empty when absent or not a list.
  static nlohmann::json arrayFromDictionary(const nlohmann::json& dictionary, std::string_view key);

  const std::vector<std::string>& allPropertyNames() const override {
    static const std::vector<std::string> names{"success", "allow_debug", "version"};
    return names;
  }
  bool updateWithDictionary(const nlohmann::json& dictionary) override;

  NZ_FIELD(success)
  NZ_FIELD(allow_debug)
  NZ_FIELD(version)  // 1.0 when the answer has none
  const std::shared_ptr<NZErrorInfo>& error() const { return error_; }
  const std::shared_ptr<NZUserInfo>& user() const { return user_; }
  const std::vector<std::shared_ptr<NZSiteInfo>>& sites() const { return sites_; }
  const std::shared_ptr<NZStatsInfo>& stats() const { return stats_; }
  const std::shared_ptr<NZLoginEndpoints>& endpoints() const { return endpoints_; }
  const std::vector<std::string>& eula() const { return eula_; }
  float versionf() const { return static_cast<float>(doubleValue(version())); }

  // The sites of a login or site-list answer, each with its endpoints (derived from
  // this record's endpoints when the site brings none).
  std::vector<std::shared_ptr<NZSiteInfo>> sitesFromDictionary(const nlohmann::json& response) const;
  // "\nSite: <id> - <title>\n" per site with an id, each followed by its test streams.
  std::string DebugString() const;

 private:
  std::shared_ptr<NZErrorInfo> error_;
  std::shared_ptr<NZUserInfo> user_;
  std::vector<std::shared_ptr<NZSiteInfo>> sites_;
  std::shared_ptr<NZStatsInfo> stats_;
  std::shared_ptr<NZLoginEndpoints> endpoints_;
  std::vector<std::string> eula_;
};
