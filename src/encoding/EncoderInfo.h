// The set-up of one encoder (or one muxer output) for one stream: the rendition profile
// plus encoder type, time scale, segment numbering and file path. Filled by its creator,
// then handed to an encoder that only reads it: not shared while it is being written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class HXEncoderConfig;

class EncoderInfo {
 public:
  // Set-up types; only kTypeSegment and kTypeHardwareH264 select an encoder.
  enum Type : int32_t {
    kTypeNone = 0,
    kTypeSegment = 1,        // Encoder_Apple
    kTypeHardwareH264 = 2,   // VideoEncoder_Toolbox
    kTypeReplayVideo = 4,
    kTypeReplayAudio = 5,
  };

  // The H.264 profile a profile name maps to; the level is always left to the encoder.
  enum class VideoProfileLevel { H264MainAutoLevel, H264HighAutoLevel };

  // Every field zero or empty.
  EncoderInfo() = default;
  // The profile; every other field zero or empty.
  explicit EncoderInfo(std::shared_ptr<HXEncoderConfig> config);
  // A copy of `other` without its encodedFilePath.
  static std::shared_ptr<EncoderInfo> createWithInfo(const EncoderInfo& other);

  // "Encoder Info: codec = .. \nbitrate = .. \n width = .. \n height = ..".
  std::string ToString() const;
  // The profile's name, or "Undefined" without a profile.
  std::string streamName() const;

  // Main for no profile name, "main", "baseline" and anything unknown (logged), High for
  // names holding "high"; the first match wins in that order.
  static VideoProfileLevel appleVideoProfileLevel(const HXEncoderConfig* config);

  bool audioOnly() const { return audioOnly_; }
  void setAudioOnly(bool v) { audioOnly_ = v; }
  int32_t type() const { return type_; }
  void setType(int32_t v) { type_ = v; }
  int32_t videoTimescale() const { return videoTimescale_; }
  void setVideoTimescale(int32_t v) { videoTimescale_ = v; }
  int32_t bufferCount() const { return bufferCount_; }
  void setBufferCount(int32_t v) { bufferCount_ = v; }
  float maxSegmentDuration() const { return maxSegmentDuration_; }
  void setMaxSegmentDuration(float seconds) { maxSegmentDuration_ = seconds; }
  const std::shared_ptr<HXEncoderConfig>& encoderConfig() const { return encoderConfig_; }
  const std::string& encodedFilePath() const { return encodedFilePath_; }
  void setEncodedFilePath(std::string path) { encodedFilePath_ = std::move(path); }
  int64_t videoPosition() const { return videoPosition_; }
  void setVideoPosition(int64_t v) { videoPosition_ = v; }

 private:
  bool audioOnly_ = false;
  int32_t type_ = 0;
  int32_t videoTimescale_ = 0;
  int32_t bufferCount_ = 0;
  float maxSegmentDuration_ = 0.0f;
  std::shared_ptr<HXEncoderConfig> encoderConfig_;
  std::string encodedFilePath_;
  int64_t videoPosition_ = 0;
};
