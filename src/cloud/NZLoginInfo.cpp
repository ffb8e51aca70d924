/*
 * Parses the login answer. The generic fields come first, then the error, user, stats and endpoint
 * records, then the sites, the agreement texts and the API version. Sites depend on the endpoint
 * table: one without its own endpoints gets them derived from this record's table.
 * createWithOfflineFeatures builds a record without parsing, holding one offline site.
 */
#include "cloud/NZLoginInfo.h"

#include <fmt/format.h>

#include "cloud/NZErrorInfo.h"
#include "cloud/NZLoginEndpoints.h"
#include "cloud/NZSiteInfo.h"
#include "cloud/NZStatsInfo.h"
#include "cloud/NZTestStreamInfo.h"
#include "cloud/NZUserInfo.h"
#include "platform/Log.h"

// The list is returned as a copy, and an empty array stands in for a missing or wrong-typed value,
// so callers can loop over it without checks.
nlohmann::json NZLoginInfo::arrayFromDictionary(const nlohmann::json& dictionary, std::string_view key) {
  if (dictionary.is_object()) {
    const auto it = dictionary.find(key);
    if (it != dictionary.end() && it->is_array()) return *it;
  }
  return nlohmann::json::array();
}

bool NZLoginInfo::updateWithDictionary(const nlohmann::json& dictionary) {
  if (!NZBaseDictionary::updateWithDictionary(dictionary)) return false;
  const auto object = [&](const char* key) { return dictionary.value(key, nlohmann::json()); };
  error_ = NZErrorInfo::create(object("error"));
  user_ = NZUserInfo::create(object("user"));
  stats_ = NZStatsInfo::create(object("stats"));
  // endpoints_ must be set before sitesFromDictionary runs, because sites without endpoints derive
  // theirs from it.
  endpoints_ = NZLoginEndpoints::create(object("endpoints"));
  sites_ = sitesFromDictionary(dictionary);
  // The list is refilled from scratch, and entries that are not strings are dropped.
  eula_.clear();
  for (const auto& entry : arrayFromDictionary(dictionary, "eula"))
    if (entry.is_string()) eula_.push_back(entry.get<std::string>());
  // A missing version counts as 1.0, so versionf() below always has a number.
  if (version().is_null()) setField("version", 1.0);
  HXLogInfo("Using vorn api v{}", describe(version()));
  // The missing-sites message is logged only for API version 1.0.
  if (versionf() == 1.0f && sites_.empty()) HXLogInfo("No sites configured");
  return true;
}

std::vector<std::shared_ptr<NZSiteInfo>> NZLoginInfo::sitesFromDictionary(const nlohmann::json& response) const {
  std::vector<std::shared_ptr<NZSiteInfo>> out;
  for (const auto& entry : arrayFromDictionary(response, "sites")) {
    auto site = NZSiteInfo::create(entry);
    if (!site) continue;
    // endpoints_ is passed as it stands and may be null when the answer had no endpoint table.
    if (!site->endpoints()) site->createEndpoints(endpoints_);
    out.push_back(std::move(site));
  }
  return out;
}

std::shared_ptr<NZLoginInfo> NZLoginInfo::createWithOfflineFeatures(const nlohmann::json& features) {
  auto record = std::make_shared<NZLoginInfo>();
  // The offline record has no error, user, stats or endpoints. When NZSiteInfo::create returns
  // null it also has no site.
  if (auto site = NZSiteInfo::create({{"title", "OFFLINE"}, {"features", features}, {"id", 0}}))
    record->sites_.push_back(std::move(site));
  return record;
}

std::string NZLoginInfo::DebugString() const {
  std::string out;
  for (const auto& site : sites_) {
    // Sites without an identifier are skipped. The offline site's id 0 is not null, so it is
    // listed.
    if (site->identifier().is_null()) continue;
    out += fmt::format("\nSite: {} - {}\n", describe(site->identifier()), site->title());
    for (const auto& test : site->teststreams()) out += test->DebugString() + "\n";
  }
  return out;
}
