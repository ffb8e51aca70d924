/*
 * Fills a site record and its child records from one site object, or rebuilds its endpoints from
 * the login endpoints.
 */
#include "cloud/NZSiteInfo.h"

#include "cloud/NZFeatures.h"
#include "cloud/NZLoginEndpoints.h"
#include "cloud/NZSiteEndpoints.h"
#include "cloud/NZTestStreamInfo.h"

bool NZSiteInfo::updateWithDictionary(const nlohmann::json& dictionary) {
  // When the base class rejects the object, the previous endpoints, features and test streams are
  // kept.
  if (!NZBaseDictionary::updateWithDictionary(dictionary)) return false;
  endpoints_ = NZSiteEndpoints::create(dictionary.value("endpoints", nlohmann::json()));
  features_ = NZFeatures::create(dictionary.value("features", nlohmann::json()));
  teststreams_ = NZTestStreamInfo::listFrom(dictionary.value("teststreams", nlohmann::json()));
  return true;
}

void NZSiteInfo::createEndpoints(const std::shared_ptr<NZLoginEndpoints>& login) {
  if (!login) {
    endpoints_ = nullptr;
    return;
  }
  // A site with no string slug passes an empty slug.
  endpoints_ = NZSiteEndpoints::createWithLoginEndpoints(*login, stringValue(slug()).value_or(""));
}
