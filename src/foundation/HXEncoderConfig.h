// One rendition profile: video and audio encoding parameters under a short name, with
// its preset (JSON) form and a stable identifier derived from its contents. Values taken
// from JSON keep their JSON kind (a number stays a number, a text a text); null means
// unset. A plain record: not shared between threads without a copy.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

class HXEncoderConfig {
 public:
  HXEncoderConfig() = default;

  bool shouldMonitorBitrate() const { return shouldMonitorBitrate_; }
  void setShouldMonitorBitrate(bool v) { shouldMonitorBitrate_ = v; }
  bool isCustom() const { return isCustom_; }
  void setIsCustom(bool v) { isCustom_ = v; }
  int32_t encoderIndex() const { return encoderIndex_; }
  void setEncoderIndex(int32_t v) { encoderIndex_ = v; }

#define HX_ENCODER_CONFIG_FIELD(getter, setter)              \
  const nlohmann::json& getter() const { return getter##_; } \
  void setter(nlohmann::json v) { getter##_ = std::move(v); }
  HX_ENCODER_CONFIG_FIELD(name, setName)
  HX_ENCODER_CONFIG_FIELD(descript, setDescript)
  HX_ENCODER_CONFIG_FIELD(width, setWidth)
  HX_ENCODER_CONFIG_FIELD(height, setHeight)
  HX_ENCODER_CONFIG_FIELD(maxBitrate, setMaxBitrate)
  HX_ENCODER_CONFIG_FIELD(minBitrate, setMinBitrate)
  HX_ENCODER_CONFIG_FIELD(recommendedBitrate, setRecommendedBitrate)
  HX_ENCODER_CONFIG_FIELD(frameRate, setFrameRate)
  HX_ENCODER_CONFIG_FIELD(keyFrameInterval, setKeyFrameInterval)
  HX_ENCODER_CONFIG_FIELD(codec, setCodec)
  HX_ENCODER_CONFIG_FIELD(codecProfile, setCodecProfile)
  HX_ENCODER_CONFIG_FIELD(codecLevel, setCodecLevel)
  HX_ENCODER_CONFIG_FIELD(bFrames, setBFrames)
  HX_ENCODER_CONFIG_FIELD(audioCodec, setAudioCodec)
  HX_ENCODER_CONFIG_FIELD(audioSampleRate, setAudioSampleRate)
  HX_ENCODER_CONFIG_FIELD(audioBitrate, setAudioBitrate)
  HX_ENCODER_CONFIG_FIELD(audioChannels, setAudioChannels)
  HX_ENCODER_CONFIG_FIELD(uuid, setUuid)
#undef HX_ENCODER_CONFIG_FIELD

  // The name as text ("" when unset or not a text).
  std::string nameString() const { return name_.is_string() ? name_.get<std::string>() : std::string(); }

  // Integer value of a number field: numbers truncate, numeric text is parsed, a flag is
  // 0 or 1, anything else is 0.
  static int64_t integerValue(const nlohmann::json& v);
  // Floating value of a number field under the same rules (no truncation).
  static double doubleValue(const nlohmann::json& v);
  // The text form a field takes in the identifier text: texts as they are, integers and
  // whole numbers in plain decimal ("2500000", "2"), other numbers in their shortest
  // decimal form ("1.5"), flags "1"/"0", unset "" and anything else its JSON text.
  static std::string textForm(const nlohmann::json& v);

  // Overlays a preset dictionary: present keys replace their fields, "is_custom" sets
  // isCustom (absent: false), and an unset frame rate becomes 30. A non-object changes
  // nothing.
  void updateWithEncoderPresets(const nlohmann::json& presets);

  // The preset form of a custom preset ("is_custom" always true; unset fields are null).
  nlohmann::json createEncoderDictionary() const;

  // Sets `uuid` from description, name, recommended bitrate, key-frame interval, level
  // and profile: HMAC-SHA256 of their concatenated text forms keyed with the name, as
  // lower-case hex; the character codes of its first 16 digits are the UUID's bytes.
  void generateUUID();
  // The identifier generateUUID would store, without storing it.
  std::string computeUUID() const;

 private:
  bool shouldMonitorBitrate_ = true;
  bool isCustom_ = false;
  int32_t encoderIndex_ = 0;
  nlohmann::json name_, descript_, width_, height_, maxBitrate_, minBitrate_,
      recommendedBitrate_, frameRate_, keyFrameInterval_, codec_, codecProfile_, codecLevel_,
      bFrames_, audioCodec_, audioSampleRate_, audioBitrate_, audioChannels_, uuid_;
};
