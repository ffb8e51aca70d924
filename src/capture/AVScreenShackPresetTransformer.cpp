/*
 * Maps preset names to their position in `kPresets` with a linear search, and maps an index back
 * after a bounds check.
 */
#include "capture/AVScreenShackPresetTransformer.h"

std::optional<int32_t> AVScreenShackPresetTransformer::transformedValue(std::string_view preset) const {
  for (size_t i = 0; i < kPresets.size(); ++i) {
    if (kPresets[i] == preset) return static_cast<int32_t>(i);
  }
  return std::nullopt;
}

std::optional<std::string> AVScreenShackPresetTransformer::reverseTransformedValue(int64_t index) const {
  // The signed 64-bit index lets negative input be rejected before the cast.
  if (index < 0 || index >= static_cast<int64_t>(kPresets.size())) return std::nullopt;
  return std::string(kPresets[static_cast<size_t>(index)]);
}
