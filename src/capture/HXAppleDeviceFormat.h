// A format of an operating-system camera or microphone: the platform capture format it
// stands for, its display name and its audio or picture figures. Made by the camera
// device when it lists formats, then shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/HXBaseDeviceFormat.h"
#include "capture/HXCaptureDeviceFormat.h"

class HXAppleDeviceFormat : public HXBaseDeviceFormat {
 public:
  // Type 1, `index`, the name from nameForFormat and the media fields of `format`
  // (none: only type and index).
  HXAppleDeviceFormat(std::shared_ptr<const HXCaptureDeviceFormat> format, int32_t index);

  // "DV", "MPEG-1 System", ... for muxed formats; "<name>, <w> x <h>" for video;
  // "<format name>[, <layout name>]" for audio with a stream description; else none.
  static std::optional<std::string> nameForFormat(const HXCaptureDeviceFormat* format);
  // The audio format services' name of a stream description: linear PCM only,
  // "<bits>-bit <Integer|Float>[, <n> channels], <rate> Hz"; none for other formats.
  static std::optional<std::string> audioFormatName(const AudioStreamBasicDescription& description);

  const std::shared_ptr<const HXCaptureDeviceFormat>& captureDeviceFormat() const { return captureDeviceFormat_; }
  float sampleRate() const { return sampleRate_; }
  int32_t bitDepth() const { return bitDepth_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  float sampleRate_ = 0.0f;
  int32_t bitDepth_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::shared_ptr<const HXCaptureDeviceFormat> captureDeviceFormat_;
};
