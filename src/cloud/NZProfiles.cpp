/*
 * Builds encoding-profile records, either as a list from a JSON array or as an audio-only variant
 * that rewrites a copy of one profile object before parsing it.
 */
#include "cloud/NZProfiles.h"

#include "platform/Log.h"

std::shared_ptr<NZProfiles> NZProfiles::createWithAudioOnlyOverride(const nlohmann::json& dictionary) {
  if (!dictionary.is_object()) return nullptr;
  HXLogInfo("Overriding with audio only profile.");
  // Works on a copy so the caller's object is untouched; keys not overwritten below, such as
  // short_name, pass through as sent.
  nlohmann::json copy = dictionary;
  copy["video_bitrate"] = 20000;
  copy["width"] = 640;
  copy["height"] = 360;
  copy["key_frame_interval"] = 5;
  return create(copy);
}

std::vector<std::shared_ptr<NZProfiles>> NZProfiles::listFrom(const nlohmann::json& list) {
  std::vector<std::shared_ptr<NZProfiles>> out;
  if (!list.is_array()) return out;
  for (const auto& entry : list)
    if (auto p = create(entry)) out.push_back(std::move(p));
  return out;
}
