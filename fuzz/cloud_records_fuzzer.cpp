// libFuzzer target over the cloud platform's answers: any body is parsed as the API
// transport does and built into every record type, as the answer itself and as each of
// its members (answers nest records under keys), then every field is read, converted and
// written to a log text. Seeds: fuzz/corpus/cloud (the fake cloud's answers).
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "cloud/NZAPI.h"
#include "cloud/NZAWSProperties.h"
#include "cloud/NZBroadcast.h"
#include "cloud/NZBroadcastDetails.h"
#include "cloud/NZBroadcastIndex.h"
#include "cloud/NZErrorInfo.h"
#include "cloud/NZFTPProperties.h"
#include "cloud/NZFeatures.h"
#include "cloud/NZLoginEndpoints.h"
#include "cloud/NZLoginInfo.h"
#include "cloud/NZMasterIndexInfo.h"
#include "cloud/NZPreviewSets.h"
#include "cloud/NZProfiles.h"
#include "cloud/NZRTMPProperties.h"
#include "cloud/NZSectionInfo.h"
#include "cloud/NZSiteEndpoints.h"
#include "cloud/NZSiteInfo.h"
#include "cloud/NZStartInfo.h"
#include "cloud/NZStatsInfo.h"
#include "cloud/NZStreamInfo.h"
#include "cloud/NZStreamProtocol.h"
#include "cloud/NZTestStreamInfo.h"
#include "cloud/NZUserInfo.h"
#include "platform/Log.h"
#include "FuzzSupport.h"

namespace {

// Reads a generically filled record the ways its users do.
void readFields(NZBaseDictionary& record) {
  for (const auto& name : record.allPropertyNames()) {
    const nlohmann::json value = record.field(name);
    NZBaseDictionary::integerValue(value);
    NZBaseDictionary::doubleValue(value);
    NZBaseDictionary::boolValue(value);
    NZBaseDictionary::stringValue(value);
    NZBaseDictionary::describe(value);
  }
  record.FilteredDebugString();
  record.updateWithDictionary(record.myDictionary());
}

// Records with fields of their own are filled (and checked) when they are built.
template <class T>
void readRecord(const std::shared_ptr<T>& record) {
  if constexpr (std::is_base_of_v<NZBaseDictionary, T>) {
    if (record) readFields(*record);
  }
}

void buildEveryRecord(const nlohmann::json& value) {
  readRecord(NZAWSProperties::create(value));
  readRecord(NZBroadcastDetails::create(value));
  readRecord(NZBroadcastIndex::create(value));
  readRecord(NZErrorInfo::create(value));
  readRecord(NZFTPProperties::create(value));
  readRecord(NZFeatures::create(value));
  readRecord(NZLoginInfo::create(value));
  readRecord(NZLoginInfo::createWithOfflineFeatures(value));
  readRecord(NZMasterIndexInfo::create(value));
  readRecord(NZPreviewSets::create(value));
  readRecord(NZSectionInfo::create(value));
  readRecord(NZSiteInfo::create(value));
  readRecord(NZStatsInfo::create(value));
  readRecord(NZStreamProtocol::create(value));
  readRecord(NZTestStreamInfo::create(value));
  readRecord(NZUserInfo::create(value));
  for (const bool testMode : {false, true}) {
    readRecord(NZRTMPProperties::create(value, testMode));
    if (auto stream = NZStreamInfo::create(value, testMode)) {
      readRecord(stream);
      stream->configureUploaders(value);
    }
  }
  readRecord(NZRTMPProperties::createOffline(value));
  readRecord(NZStreamInfo::createOffline(value));
  if (auto profile = NZProfiles::create(value)) {
    readRecord(profile);
    NZBroadcast::convertNZProfileToEncoderConfig(*profile);
  }
  readRecord(NZProfiles::createWithAudioOnlyOverride(value));
  if (auto endpoints = NZLoginEndpoints::create(value)) {
    readRecord(endpoints);
    readRecord(NZSiteEndpoints::createWithLoginEndpoints(*endpoints, "site"));
  }
  readRecord(NZSiteEndpoints::create(value));
  if (auto start = NZStartInfo::create(value)) {
    readRecord(start);
    start->toString();
  }
  if (auto broadcast = NZBroadcast::createWithDetails(value)) {
    broadcast->updateStartInfo(value);
    broadcast->title();
    broadcast->protocol();
    broadcast->isAudioOnly();
    broadcast->testMode();
    broadcast->configuredForCC();
    broadcast->audioOnlyOverride();
    broadcast->updateDetails(value);
  }
  NZAPI::responseError(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::quietLog();
  const nlohmann::json answer = nlohmann::json::parse(data, data + size, nullptr, false);
  if (answer.is_discarded()) return 0;
  buildEveryRecord(answer);
  if (answer.is_structured()) {
    for (const auto& member : answer) buildEveryRecord(member);
  }
  return 0;
}
