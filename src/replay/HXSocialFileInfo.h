// What the social posting code hands the exporter for a post's video: the clip, its
// time range and an optional pre-roll or post-roll clip. A plain value.
#pragma once

#include <optional>
#include <string>

#include "platform/MediaTime.h"

struct HXSocialFileInfo {
  enum class RollType { PreRoll, PostRoll };
  struct Roll {
    std::string path;
    RollType type = RollType::PreRoll;
    // "pre-roll" / "post-roll".
    std::string typeName() const { return type == RollType::PreRoll ? "pre-roll" : "post-roll"; }
  };

  std::string asset;
  MediaTime start = MediaTime::zero();
  MediaTime duration = MediaTime::zero();  // zero: the whole clip
  std::optional<Roll> roll;
};
