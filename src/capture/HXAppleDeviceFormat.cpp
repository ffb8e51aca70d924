/*
 * Builds the display name and the measured figures of one platform capture format, and keeps a
 * reference to that format. The constructor takes its name from nameForFormat. It copies sample
 * rate and bit depth for audio, or width and height for video and muxed formats; all other fields
 * stay 0. nameForFormat gives fixed names for muxed subtypes, the extension plus size for video,
 * and the audioFormatName text plus any channel layout name for audio.
 */
#include "capture/HXAppleDeviceFormat.h"

#include <fmt/core.h>

#include "platform/Log.h"

HXAppleDeviceFormat::HXAppleDeviceFormat(std::shared_ptr<const HXCaptureDeviceFormat> format, int32_t index)
    : captureDeviceFormat_(std::move(format)) {
  setType(kTypeApple);
  setIndex(index);
  // A format without a name keeps the base's name, and a null format stops after type and index.
  if (auto name = nameForFormat(captureDeviceFormat_.get())) setName(*name);
  if (!captureDeviceFormat_) return;
  const HXCaptureDeviceFormat& f = *captureDeviceFormat_;
  switch (f.mediaType) {
    case HXCaptureDeviceFormat::MediaType::Audio:
      // Audio without a stream description keeps rate and depth at 0, so bestAudioFormat measures
      // it as 48000 Hz and 32 bits off.
      if (f.streamDescription) {
        sampleRate_ = static_cast<float>(f.streamDescription->sampleRate);
        bitDepth_ = f.streamDescription->bitsPerChannel;
      }
      break;
    case HXCaptureDeviceFormat::MediaType::Muxed:
      HXLogInfo("Muxed Device");
      // Muxed formats take width and height the same way video does.
      [[fallthrough]];
    case HXCaptureDeviceFormat::MediaType::Video:
      width_ = f.width;
      height_ = f.height;
      break;
    case HXCaptureDeviceFormat::MediaType::Other:
      break;
  }
}

std::optional<std::string> HXAppleDeviceFormat::audioFormatName(const AudioStreamBasicDescription& d) {
  // Only linear PCM with a positive bit depth gets a name. For 32 bits, the float flag, 2 channels
  // and 48000 Hz the result is "32-bit Float, 2 channels, 48000 Hz"; channels and rate are left
  // out when they are 0 or less.
  if (d.formatID != HXAudioDescription::kAudioFormatLinearPCM || d.bitsPerChannel <= 0) return std::nullopt;
  const bool isFloat = (d.formatFlags & HXAudioDescription::kAudioFormatFlagIsFloat) != 0;
  std::string name = fmt::format("{}-bit {}", d.bitsPerChannel, isFloat ? "Float" : "Integer");
  if (d.channelsPerFrame > 0) name += fmt::format(", {} channels", d.channelsPerFrame);
  if (d.sampleRate > 0) name += fmt::format(", {:g} Hz", d.sampleRate);
  return name;
}

std::optional<std::string> HXAppleDeviceFormat::nameForFormat(const HXCaptureDeviceFormat* format) {
  if (format == nullptr) return std::nullopt;
  switch (format->mediaType) {
    case HXCaptureDeviceFormat::MediaType::Muxed:
      switch (format->mediaSubtype) {
        case HXCaptureDeviceFormat::kMuxedDV:
          return "DV";
        case HXCaptureDeviceFormat::kMuxedMPEG1System:
          return "MPEG-1 System";
        case HXCaptureDeviceFormat::kMuxedMPEG2Program:
          return "MPEG-2 Program";
        case HXCaptureDeviceFormat::kMuxedMPEG2Transport:
          return "MPEG-2 Transport";
        default:
          return "Unknown";
      }
    case HXCaptureDeviceFormat::MediaType::Video:
      // For extension X at 1920 by 1080: "X, 1920 x 1080".
      return fmt::format("{}, {} x {}", format->formatNameExtension, format->width, format->height);
    case HXCaptureDeviceFormat::MediaType::Audio: {
      if (!format->streamDescription) return std::nullopt;
      std::optional<std::string> layoutName = format->channelLayoutName;
      // An empty layout name counts as none.
      if (layoutName && layoutName->empty()) layoutName.reset();
      AudioStreamBasicDescription copy = *format->streamDescription;
      // The layout already says how many channels there are.
      if (layoutName) copy.channelsPerFrame = 0;
      std::optional<std::string> formatName = audioFormatName(copy);
      // Non-PCM audio falls back to the format's name extension, and gets no name when that is
      // empty.
      if (!formatName && !format->formatNameExtension.empty()) formatName = format->formatNameExtension;
      if (!formatName) return std::nullopt;
      // With layout L: "32-bit Float, 48000 Hz, L".
      return layoutName ? fmt::format("{}, {}", *formatName, *layoutName) : *formatName;
    }
    case HXCaptureDeviceFormat::MediaType::Other:
      break;
  }
  return std::nullopt;
}
