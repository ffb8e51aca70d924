// One encoding profile (rendition) of a broadcast or a stream start. Built once, then
// read from any thread.
#pragma once

#include "cloud/NZBaseDictionary.h"

class NZProfiles : public NZBaseDictionary {
 public:
  static std::shared_ptr<NZProfiles> create(const nlohmann::json& dictionary) {
    return createRecord<NZProfiles>(dictionary);
  }
  // An audio-only profile from `dictionary`: 20000 bit/s video at 640x360 with a
  // key frame every 5 s, keeping the short name. Logs "Overriding with audio only profile.".
  static std::shared_ptr<NZProfiles> createWithAudioOnlyOverride(const nlohmann::json& dictionary);
  // One profile per object entry of `list`.
  static std::vector<std::shared_ptr<NZProfiles>> listFrom(const nlohmann::json& list);

  const std::vector<std::string>& allPropertyNames() const override {
    static const std::vector<std::string> names{"short_name",    "video_profile", "width",
                                                "height",        "video_bitrate", "audio_bitrate",
                                                "video_frame_rate", "video_level"};
    return names;
  }
  NZ_FIELD(short_name)
  NZ_FIELD(video_profile)
  NZ_FIELD(width)
  NZ_FIELD(height)
  NZ_FIELD(video_bitrate)
  NZ_FIELD(audio_bitrate)
  NZ_FIELD(video_frame_rate)
  NZ_FIELD(video_level)

  // The source object as text (secrets masked).
  std::string DebugString() const { return FilteredDebugString(); }
  std::string description() const { return DebugString(); }
};
