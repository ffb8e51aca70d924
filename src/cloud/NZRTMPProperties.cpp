/*
 * Derives the RTMP publish URL of a stream object, either from one of two ready URL keys chosen by
 * test mode or, offline, by joining the address and stream name.
 */
#include "cloud/NZRTMPProperties.h"

#include "cloud/NZBaseDictionary.h"

std::shared_ptr<NZRTMPProperties> NZRTMPProperties::create(const nlohmann::json& dictionary,
                                                           bool streamHasTestMode) {
  if (!dictionary.is_object()) return nullptr;
  auto record = std::make_shared<NZRTMPProperties>();
  record->streamURL_ = dictionary.value(streamHasTestMode ? "rtmp_test_url" : "rtmp_live_url", nlohmann::json());
  return record;
}

std::shared_ptr<NZRTMPProperties> NZRTMPProperties::createOffline(const nlohmann::json& dictionary) {
  if (!dictionary.is_object()) return nullptr;
  auto record = std::make_shared<NZRTMPProperties>();
  // The text forms of address and stream_name are joined with one slash, so this URL is a string;
  // create() instead keeps the raw JSON value, which is null when the chosen key is absent.
  record->streamURL_ = NZBaseDictionary::describe(dictionary.value("address", nlohmann::json())) + "/" +
                       NZBaseDictionary::describe(dictionary.value("stream_name", nlohmann::json()));
  return record;
}
