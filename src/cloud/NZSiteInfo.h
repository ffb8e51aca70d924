// One site of the signed-in account, with its endpoints, feature flags and test
// streams. Built while reading a login or site-list answer (createEndpoints() runs then),
// read from any thread afterwards.
#pragma once

#include "cloud/HXSiteProtocol.h"
#include "cloud/NZBaseDictionary.h"

class NZFeatures;
class NZLoginEndpoints;
class NZSiteEndpoints;
class NZTestStreamInfo;

class NZSiteInfo : public NZBaseDictionary, public HXSiteProtocol {
 public:
  static std::shared_ptr<NZSiteInfo> create(const nlohmann::json& dictionary) {
    return createRecord<NZSiteInfo>(dictionary);
  }
  const std::vector<std::string>& allPropertyNames() const override {
    static const std::vector<std::string> names{"identifier", "title", "slug"};
    return names;
  }
  bool updateWithDictionary(const nlohmann::json& dictionary) override;

  nlohmann::json identifier() const override { return field("identifier"); }
  std::string title() const override { return stringValue(field("title")).value_or(""); }
  NZ_FIELD(slug)
  const std::shared_ptr<NZSiteEndpoints>& endpoints() const { return endpoints_; }
  const std::shared_ptr<NZFeatures>& features() const { return features_; }
  const std::vector<std::shared_ptr<NZTestStreamInfo>>& teststreams() const { return teststreams_; }

  // Replaces the endpoints with per-site ones derived from the login endpoints.
  void createEndpoints(const std::shared_ptr<NZLoginEndpoints>& login);

 private:
  std::shared_ptr<NZSiteEndpoints> endpoints_;
  std::shared_ptr<NZFeatures> features_;
  std::vector<std::shared_ptr<NZTestStreamInfo>> teststreams_;
};
