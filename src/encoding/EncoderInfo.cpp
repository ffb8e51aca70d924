/*
 * Builds and describes an encoder set-up: copies of an EncoderInfo, a readable summary and a
 * stream name taken from its profile, and the mapping of a profile name to an H.264 profile. Each
 * text read of the profile goes through HXEncoderConfig::textForm, and each reader falls back to a
 * fixed text when no profile is set.
 */
#include "encoding/EncoderInfo.h"

#include <algorithm>
#include <cctype>

#include "foundation/HXEncoderConfig.h"
#include "platform/Log.h"

EncoderInfo::EncoderInfo(std::shared_ptr<HXEncoderConfig> config) : encoderConfig_(std::move(config)) {}

// Copies field by field, leaving encodedFilePath empty; the copy shares the same profile pointer
// as `other`.
std::shared_ptr<EncoderInfo> EncoderInfo::createWithInfo(const EncoderInfo& other) {
  auto info = std::make_shared<EncoderInfo>(other.encoderConfig_);
  info->type_ = other.type_;
  info->bufferCount_ = other.bufferCount_;
  info->videoPosition_ = other.videoPosition_;
  info->videoTimescale_ = other.videoTimescale_;
  info->audioOnly_ = other.audioOnly_;
  info->maxSegmentDuration_ = other.maxSegmentDuration_;
  return info;
}

std::string EncoderInfo::ToString() const {
  // Reads one profile field through a member-function pointer, so each of the four fields shows
  // "(null)" when there is no profile.
  const auto text = [&](const nlohmann::json& (HXEncoderConfig::*field)() const) {
    return encoderConfig_ ? HXEncoderConfig::textForm((encoderConfig_.get()->*field)()) : std::string("(null)");
  };
  return fmt::format("Encoder Info: codec = {} \nbitrate = {} \n width = {} \n height = {}",
                     text(&HXEncoderConfig::codec), text(&HXEncoderConfig::recommendedBitrate),
                     text(&HXEncoderConfig::width), text(&HXEncoderConfig::height));
}

std::string EncoderInfo::streamName() const {
  if (!encoderConfig_) return "Undefined";
  return HXEncoderConfig::textForm(encoderConfig_->name());
}

EncoderInfo::VideoProfileLevel EncoderInfo::appleVideoProfileLevel(const HXEncoderConfig* config) {
  if (!config || config->codecProfile().is_null()) return VideoProfileLevel::H264MainAutoLevel;
  std::string profile = HXEncoderConfig::textForm(config->codecProfile());
  // Lowercased so that "Main", "HIGH" and the like match; the original text is kept for the
  // warning.
  std::string lower = profile;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Substring checks in this order, so "main-high" maps to Main because "main" is tested before
  // "high".
  if (lower.find("main") != std::string::npos) return VideoProfileLevel::H264MainAutoLevel;
  // Baseline is served as Main.
  if (lower.find("baseline") != std::string::npos) return VideoProfileLevel::H264MainAutoLevel;
  if (lower.find("high") != std::string::npos) return VideoProfileLevel::H264HighAutoLevel;
  HXLogWarning("Unsupported video profile settings: [{}] : [{}]", profile,
               HXEncoderConfig::textForm(config->codecLevel()));
  return VideoProfileLevel::H264MainAutoLevel;
}
