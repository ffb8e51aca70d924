// What the social posting code hands the exporter for a post's video: the clip, its
// time range, an optional watermark burnt in and an optional pre-roll or post-roll
// clip. A plain value.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/MediaTime.h"

class HXWatermark;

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
  std::shared_ptr<const HXWatermark> watermark;
  std::optional<Roll> roll;
};
