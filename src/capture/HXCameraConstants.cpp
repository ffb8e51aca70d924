/*
 * Sorts source IDs into kinds by contiguous ID ranges and maps them to display names through one
 * table indexed by ID. Each kind test is a single unsigned range check. The name lookups index the
 * table only after a range test passes, so an out-of-range ID yields the invalid text instead of
 * reading past the table.
 */
#include "capture/HXCameraConstants.h"

#include <array>

namespace {

// Unsigned after subtracting the lower bound, so that negative IDs fall outside.
constexpr bool inRange(int32_t value, int32_t low, int32_t high) {
  // Worked case with low 12 and high 16: ID 11 gives 11 - 12, which wraps to 4294967295 and is
  // above 4, so it is rejected; ID 14 gives 2, which is within 4.
  return static_cast<uint32_t>(value) - static_cast<uint32_t>(low) <= static_cast<uint32_t>(high - low);
}

// Indexed directly by source ID, so entries must stay in the order of the header's constants.
constexpr std::array<const char*, HXCameraConstants::kSourceCount> kNames = {
    "<NONE>",       "Camera 1",          "Camera 2",          "Camera 3",      "Camera 4",
    "Camera 5",     "Camera 6",          "Camera 7",          "Camera 8",      "PIP Camera",
    "OCR Camera",   "Background Source", "Main Audio",        "Audio 1",       "Audio 2",
    "Audio 3",      "Audio 4",           "Video Clip",        "Replay Clip",   "Local Ad",
    "Local Ad B",   "Live View",         "Program Output 1",  "Program Output 2",
    "Overlay Input", "Overlay Output",
};

constexpr const char* kInvalid = "Invalid Source Enum";

}  // namespace

bool HXCameraConstants::SourceIsTypeOfCamera(int32_t source) { return inRange(source, kCamera1, kBackgroundSource); }
bool HXCameraConstants::SourceIsTypeOfAudio(int32_t source) { return inRange(source, kMainAudio, kAudio4); }
bool HXCameraConstants::SourceIsTypeOfVideo(int32_t source) { return inRange(source, kVideoClip, kLocalAdB); }
bool HXCameraConstants::SourceIsTypeOfVideoAd(int32_t source) { return inRange(source, kLocalAd, kLocalAdB); }

bool HXCameraConstants::SourceIsValidType(int32_t source) {
  return source == kNone || source == kLiveView || SourceIsTypeOfCamera(source) || SourceIsTypeOfAudio(source) ||
         SourceIsTypeOfVideo(source);
}

std::string HXCameraConstants::SourceString(int32_t source) {
  return SourceIsValidType(source) ? kNames[static_cast<size_t>(source)] : kInvalid;
}

std::string HXCameraConstants::SourceTableName(int32_t source) {
  return inRange(source, 0, kSourceCount - 1) ? kNames[static_cast<size_t>(source)] : kInvalid;
}

float HXCameraConstants::FrameRateFloat(int32_t code) {
  if (code == kNoFrameRateCode) return 0.0f;
  return static_cast<float>(static_cast<uint32_t>(code)) / 100.0f;
}
