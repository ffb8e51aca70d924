// A value transformer between the capture-session preset names and the indexes 0 to 8
// of a choice list (views bind it by class name). Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class AVScreenShackPresetTransformer {
 public:
  // The platform's named capture-session presets, in choice-list order.
  static constexpr std::array<std::string_view, 9> kPresets = {
      "AVCaptureSessionPresetLow",      "AVCaptureSessionPresetMedium",  "AVCaptureSessionPresetHigh",
      "AVCaptureSessionPreset320x240",  "AVCaptureSessionPreset352x288", "AVCaptureSessionPreset640x480",
      "AVCaptureSessionPreset960x540",  "AVCaptureSessionPreset1280x720", "AVCaptureSessionPresetPhoto",
  };

  static bool allowsReverseTransformation() { return true; }
  // The preset's index; none for any other text.
  std::optional<int32_t> transformedValue(std::string_view preset) const;
  // The preset at `index`; none outside 0 to 8.
  std::optional<std::string> reverseTransformedValue(int64_t index) const;
};
