// Source IDs: the integer that names every mixer input and output, with its display
// name and its kind (camera, audio, file video, video ad). Class operations only,
// callable from any thread.
#pragma once

#include <cstdint>
#include <string>

class HXCameraConstants {
 public:
  HXCameraConstants() = delete;

  static constexpr int32_t kNone = 0;
  static constexpr int32_t kCamera1 = 1;  // ... kCamera1 + 7 is "Camera 8"
  static constexpr int32_t kCamera8 = 8;
  static constexpr int32_t kPIPCamera = 9;
  static constexpr int32_t kOCRCamera = 10;
  static constexpr int32_t kBackgroundSource = 11;
  static constexpr int32_t kMainAudio = 12;
  static constexpr int32_t kAudio1 = 13;  // ... kAudio4
  static constexpr int32_t kAudio4 = 16;
  static constexpr int32_t kVideoClip = 17;
  static constexpr int32_t kReplayClip = 18;
  static constexpr int32_t kLocalAd = 19;
  static constexpr int32_t kLocalAdB = 20;
  static constexpr int32_t kLiveView = 21;
  static constexpr int32_t kProgramOutput1 = 22;
  static constexpr int32_t kProgramOutput2 = 23;
  static constexpr int32_t kOverlayInput = 24;
  static constexpr int32_t kOverlayOutput = 25;
  static constexpr int32_t kSourceCount = 26;
  // Frame-rate code meaning "no rate".
  static constexpr int32_t kNoFrameRateCode = 9999;

  static bool SourceIsTypeOfCamera(int32_t source);   // 1 to 11
  static bool SourceIsTypeOfAudio(int32_t source);    // 12 to 16
  static bool SourceIsTypeOfVideo(int32_t source);    // 17 to 20
  static bool SourceIsTypeOfVideoAd(int32_t source);  // 19 and 20
  // 0 to 21; the outputs and the overlay input (22 to 25) are not.
  static bool SourceIsValidType(int32_t source);
  // The table name of a valid source, else "Invalid Source Enum".
  static std::string SourceString(int32_t source);
  // The table name of any of 0 to 25 (the mixers name the output slots with it), else
  // "Invalid Source Enum".
  static std::string SourceTableName(int32_t source);
  // 0 for 9999, else the code read as unsigned, divided by 100 (2997 gives 29.97).
  static float FrameRateFloat(int32_t code);
};
