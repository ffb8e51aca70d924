/*
 * Maps OCR fields to display names and back by position.
 */
#include "foundation/HXOCRDevice.h"

namespace {
// Must stay in HXOCRField order.
constexpr std::array<std::string_view, HXOCRDevice::kFieldCount> kFieldNames = {
    "Clock",     "Home Score",    "Guest Score",    "Period",     "Home Name",  "Guest Name",
    "Shot Clock", "Home Timeouts", "Guest Timeouts", "Home Fouls", "Guest Fouls",
};
}  // namespace

std::string_view HXOCRDevice::fieldName(HXOCRField field) {
  int i = static_cast<int>(field);
  // An out-of-range value gives an empty view.
  if (i < 0 || i >= kFieldCount) return {};
  return kFieldNames[i];
}

// Uses an exact, case-sensitive match; unknown names give nullopt.
std::optional<HXOCRField> HXOCRDevice::fieldNamed(std::string_view name) {
  for (int i = 0; i < kFieldCount; ++i)
    if (kFieldNames[i] == name) return static_cast<HXOCRField>(i);
  return std::nullopt;
}
