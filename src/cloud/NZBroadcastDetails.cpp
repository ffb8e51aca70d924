/*
 * Refreshes a broadcast's details: the generic fields are filled through the base class, then the
 * nested features, section, test streams and profiles are parsed without the lock. All of them are
 * then swapped in together under recordsMutex_, so each getter returns either the old value or the
 * new one, as a copy. The highest profile is chosen while parsing: the first profile is taken, and
 * a later one replaces it only on a strictly greater video bitrate. Author is the one exception to
 * replacement: it changes only when the new answer carries an object under "author", otherwise the
 * previous author is kept.
 */
#include "cloud/NZBroadcastDetails.h"

#include "cloud/NZFeatures.h"
#include "cloud/NZProfiles.h"
#include "cloud/NZSectionInfo.h"
#include "cloud/NZTestStreamInfo.h"

std::shared_ptr<NZBroadcastDetails> NZBroadcastDetails::create(const nlohmann::json& dictionary) {
  auto record = std::make_shared<NZBroadcastDetails>();
  record->updateWithDictionary(dictionary);
  return record;
}

const std::vector<std::string>& NZBroadcastDetails::allPropertyNames() const {
  static const std::vector<std::string> names{
      "identifier",   "chat_logging_level", "chat_room_name", "date",        "date_started",
      "descriptor",   "m3u8_url",           "splash_image",   "state_change", "status",
      "stream_name",  "support_user",       "support_user_jid", "title"};
  return names;
}

bool NZBroadcastDetails::updateWithDictionary(const nlohmann::json& d) {
  if (!NZBaseDictionary::updateWithDictionary(d)) return false;
  // A missing key yields a null JSON value, which each nested create or listFrom receives as is.
  const auto take = [&](const char* key) { return d.value(key, nlohmann::json()); };
  auto features = NZFeatures::create(take("features"));
  auto section = NZSectionInfo::create(take("section"));
  auto teststreams = NZTestStreamInfo::listFrom(take("teststreams"));
  auto profiles = NZProfiles::listFrom(take("profiles"));
  std::shared_ptr<NZProfiles> highest;
  int64_t best = 0;
  for (const auto& p : profiles) {
    const int64_t bitrate = integerValue(p->video_bitrate());
    if (!highest || bitrate > best) {
      highest = p;
      best = bitrate;
    }
  }
  MutexLock lock(recordsMutex_);
  features_ = std::move(features);
  if (const auto author = take("author"); author.is_object()) author_ = author;
  section_ = std::move(section);
  teststreams_ = std::move(teststreams);
  profiles_ = std::move(profiles);
  highestProfile_ = std::move(highest);
  return true;
}

std::shared_ptr<NZFeatures> NZBroadcastDetails::features() const {
  MutexLock lock(recordsMutex_);
  return features_;
}

std::vector<std::shared_ptr<NZProfiles>> NZBroadcastDetails::profiles() const {
  MutexLock lock(recordsMutex_);
  return profiles_;
}

std::vector<std::shared_ptr<NZTestStreamInfo>> NZBroadcastDetails::teststreams() const {
  MutexLock lock(recordsMutex_);
  return teststreams_;
}

std::shared_ptr<NZSectionInfo> NZBroadcastDetails::section() const {
  MutexLock lock(recordsMutex_);
  return section_;
}

nlohmann::json NZBroadcastDetails::author() const {
  MutexLock lock(recordsMutex_);
  return author_;
}

std::shared_ptr<NZProfiles> NZBroadcastDetails::highestProfile() const {
  MutexLock lock(recordsMutex_);
  return highestProfile_;
}
