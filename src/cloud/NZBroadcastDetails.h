// The details of one cloud broadcast: texts and numbers by the generic filling, plus
// its features, profiles, test streams, section and author. Refreshed in place by its
// broadcast (owner: the main thread); read from any thread, one field at a time.
#pragma once

#include "cloud/NZBaseDictionary.h"
#include "platform/Mutex.h"

class NZFeatures;
class NZProfiles;
class NZSectionInfo;
class NZTestStreamInfo;

class NZBroadcastDetails : public NZBaseDictionary {
 public:
  // Always a record; empty when `dictionary` is not an object.
  static std::shared_ptr<NZBroadcastDetails> create(const nlohmann::json& dictionary);

  const std::vector<std::string>& allPropertyNames() const override;
  bool updateWithDictionary(const nlohmann::json& dictionary) override;

  NZ_FIELD(identifier)
  NZ_FIELD(chat_logging_level)
  NZ_FIELD(chat_room_name)
  NZ_FIELD(date)
  NZ_FIELD(date_started)
  NZ_FIELD(descriptor)
  NZ_FIELD(m3u8_url)
  NZ_FIELD(splash_image)
  NZ_FIELD(state_change)
  NZ_FIELD(status)
  NZ_FIELD(stream_name)
  NZ_FIELD(support_user)
  NZ_FIELD(support_user_jid)
  NZ_FIELD(title)

  std::shared_ptr<NZFeatures> features() const;
  std::vector<std::shared_ptr<NZProfiles>> profiles() const;
  std::vector<std::shared_ptr<NZTestStreamInfo>> teststreams() const;
  std::shared_ptr<NZSectionInfo> section() const;
  nlohmann::json author() const;
  // The first profile with the greatest video bitrate; null without profiles.
  std::shared_ptr<NZProfiles> highestProfile() const;

 private:
  mutable Mutex recordsMutex_;
  std::shared_ptr<NZFeatures> features_ GUARDED_BY(recordsMutex_);
  std::vector<std::shared_ptr<NZProfiles>> profiles_ GUARDED_BY(recordsMutex_);
  std::vector<std::shared_ptr<NZTestStreamInfo>> teststreams_ GUARDED_BY(recordsMutex_);
  std::shared_ptr<NZSectionInfo> section_ GUARDED_BY(recordsMutex_);
  nlohmann::json author_ GUARDED_BY(recordsMutex_);
  std::shared_ptr<NZProfiles> highestProfile_ GUARDED_BY(recordsMutex_);
};
