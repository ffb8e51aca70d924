// The format of a block of audio samples: format code and flags, rate, channels and
// packet/frame/bit sizes, convertible to and from the stream description record that
// converters and writers take. Filled by one thread, then only read.
#pragma once

#include <cstdint>
#include <memory>

// The stream description record (nine fields).
struct AudioStreamBasicDescription {
  double sampleRate = 0.0;
  int32_t formatID = 0;
  int32_t formatFlags = 0;
  int32_t bytesPerPacket = 0;
  int32_t framesPerPacket = 0;
  int32_t bytesPerFrame = 0;
  int32_t channelsPerFrame = 0;
  int32_t bitsPerChannel = 0;
  int32_t reserved = 0;

  friend bool operator==(const AudioStreamBasicDescription&,
                         const AudioStreamBasicDescription&) = default;
};

class HXAudioDescription {
 public:
  // Format codes.
  static constexpr int32_t kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
  // Format flag bits.
  static constexpr int32_t kAudioFormatFlagIsFloat = 0x1;
  static constexpr int32_t kAudioFormatFlagIsSignedInteger = 0x4;
  static constexpr int32_t kAudioFormatFlagIsNonInterleaved = 0x20;

  HXAudioDescription() = default;
  HXAudioDescription(const HXAudioDescription&) = delete;
  // The engine's block format: 48 kHz linear PCM, two non-interleaved 32-bit float
  // channels (flags 41: float, packed, non-interleaved).
  static std::shared_ptr<HXAudioDescription> makeFloatStereo48k();
  HXAudioDescription& operator=(const HXAudioDescription&) = delete;

  // The record held by this object, filled from the nine fields; valid until the
  // next getASBD() or the object's destruction.
  const AudioStreamBasicDescription* getASBD();
  // Copies the nine fields from `asbd`; null is ignored.
  void fillFromASBD(const AudioStreamBasicDescription* asbd);

  int32_t formatID() const { return formatID_; }
  void setFormatID(int32_t v) { formatID_ = v; }
  int32_t formatFlags() const { return formatFlags_; }
  void setFormatFlags(int32_t v) { formatFlags_ = v; }
  int32_t bytesPerPacket() const { return bytesPerPacket_; }
  void setBytesPerPacket(int32_t v) { bytesPerPacket_ = v; }
  int32_t framesPerPacket() const { return framesPerPacket_; }
  void setFramesPerPacket(int32_t v) { framesPerPacket_ = v; }
  int32_t channelsPerFrame() const { return channelsPerFrame_; }
  void setChannelsPerFrame(int32_t v) { channelsPerFrame_ = v; }
  int32_t bytesPerFrame() const { return bytesPerFrame_; }
  void setBytesPerFrame(int32_t v) { bytesPerFrame_ = v; }
  int32_t bitsPerChannel() const { return bitsPerChannel_; }
  void setBitsPerChannel(int32_t v) { bitsPerChannel_ = v; }
  int32_t reserved() const { return reserved_; }
  void setReserved(int32_t v) { reserved_ = v; }
  double sampleRate() const { return sampleRate_; }
  void setSampleRate(double v) { sampleRate_ = v; }

  bool isFloat() const { return (formatFlags_ & kAudioFormatFlagIsFloat) != 0; }
  bool isSignedInteger() const { return (formatFlags_ & kAudioFormatFlagIsSignedInteger) != 0; }
  bool isNonInterleaved() const { return (formatFlags_ & kAudioFormatFlagIsNonInterleaved) != 0; }

 private:
  std::unique_ptr<AudioStreamBasicDescription> asbd_;
  int32_t formatID_ = 0;
  int32_t formatFlags_ = 0;
  int32_t bytesPerPacket_ = 0;
  int32_t framesPerPacket_ = 0;
  int32_t channelsPerFrame_ = 0;
  int32_t bytesPerFrame_ = 0;
  int32_t bitsPerChannel_ = 0;
  int32_t reserved_ = 0;
  double sampleRate_ = 0.0;
};
