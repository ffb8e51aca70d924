// The subtitle rendition the station offers with its stream (attributes of an HLS
// EXT-X-MEDIA entry of type SUBTITLES). Immutable once made: any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

class NZSubtitleInfo {
 public:
  // The station's defaults.
  static NZSubtitleInfo initWithDefaults() { return NZSubtitleInfo(); }

  bool onByDefault() const { return onByDefault_; }
  bool autoSelect() const { return autoSelect_; }
  bool forced() const { return forced_; }
  const std::string& groupID() const { return groupID_; }
  const std::string& name() const { return name_; }
  const std::string& language() const { return language_; }
  const std::string& uri() const { return uri_; }

  // The map form sent with a broadcast start: "GROUP-ID", "NAME", "LANGUAGE" and "URI"
  // as texts, "DEFAULT", "AUTOSELECT" and "FORCED" as booleans.
  nlohmann::json toDictionary() const;

 private:
  NZSubtitleInfo() = default;
  bool onByDefault_ = false;
  bool autoSelect_ = true;
  bool forced_ = false;
  std::string groupID_ = "subs";
  std::string name_ = "English";
  std::string language_ = "eng";
  std::string uri_ = "English.webvtt/index.m3u8";
};
