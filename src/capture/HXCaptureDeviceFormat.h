// The platform's description of one capture format of a camera or microphone, as the
// capture layer reports it: media type and subtype, the format-name extension, the
// picture dimensions or the audio stream description and channel layout name. A plain
// value, filled once by the capture layer and then shared read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/HXAudioDescription.h"

// A four-character code as a big-endian integer ('dvc ' is 0x64766320).
constexpr uint32_t hxFourCC(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
         uint32_t(uint8_t(c[3]));
}

struct HXCaptureDeviceFormat {
  enum class MediaType { Other, Video, Audio, Muxed };

  static constexpr uint32_t kMuxedDV = hxFourCC("dvc ");
  static constexpr uint32_t kMuxedMPEG1System = hxFourCC("mp1s");
  static constexpr uint32_t kMuxedMPEG2Program = hxFourCC("mp2p");
  static constexpr uint32_t kMuxedMPEG2Transport = hxFourCC("mp2t");

  MediaType mediaType = MediaType::Other;
  uint32_t mediaSubtype = 0;
  // The format description's own name ("YUYV 4:2:2", "Motion-JPEG", "S16LE").
  std::string formatNameExtension;
  int32_t width = 0;
  int32_t height = 0;
  // Audio formats: the stream description, when the format has one.
  std::optional<AudioStreamBasicDescription> streamDescription;
  // Audio formats: the channel layout's name ("Stereo"), when the format has a layout
  // of non-zero size; it may be empty.
  std::optional<std::string> channelLayoutName;

  // Always none; nothing relies on it.
  std::optional<std::string> localizedName() const { return std::nullopt; }
};
