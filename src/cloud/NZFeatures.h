// The feature flags of a site or a broadcast. Built once (or refreshed with its
// broadcast's details), read from any thread.
#pragma once

#include "cloud/NZBaseDictionary.h"

class NZFeatures : public NZBaseDictionary {
 public:
  static std::shared_ptr<NZFeatures> create(const nlohmann::json& dictionary) {
    return createRecord<NZFeatures>(dictionary);
  }
  const std::vector<std::string>& allPropertyNames() const override {
    static const std::vector<std::string> names{
        "allow_clips",          "allow_instant_replay", "allow_local_ads",
        "allow_chat",           "allow_picture_in_picture", "allow_closed_caption",
        "chat_logging_level",   "allow_local_full_res", "allow_offline_mode",
        "audio_only",           "test_mode",            "use_closed_captioning"};
    return names;
  }
  NZ_FIELD(allow_clips)
  NZ_FIELD(allow_instant_replay)
  NZ_FIELD(allow_local_ads)
  NZ_FIELD(allow_chat)
  NZ_FIELD(allow_picture_in_picture)
  NZ_FIELD(allow_closed_caption)
  NZ_FIELD(chat_logging_level)
  NZ_FIELD(allow_local_full_res)
  NZ_FIELD(allow_offline_mode)
  NZ_FIELD(audio_only)
  NZ_FIELD(test_mode)
  NZ_FIELD(use_closed_captioning)
};
