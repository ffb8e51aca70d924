// The texts of the main window's status line that are worked out rather than given:
// the bandwidth test result, the performance figures and their colour, the progress
// dots of a banner and the go-live countdown of a confirmation. Pure functions.
#pragma once

#include <cstdint>
#include <string>

class HXStatusLineFormat {
 public:
  // Banner levels: 0 error (red), 1 warning (orange), 2 in progress (yellow), 3 information (green).
  struct Banner {
    std::string text;
    int32_t level = 3;
  };
  // Below this measured upload speed (bits per second) the result is a warning.
  static constexpr int64_t kLowBandwidthBps = 2 * 1024 * 1024;

  // "Bandwidth Result: 2.00 Mbps" (level 3) or "Low Bandwidth: 1.50 Mbps" (level 1).
  static Banner bandwidthResult(int64_t uploadSpeedBps);

  enum class PerformanceColor { LightGrey, Yellow, Orange, Red };
  // The display rate capped at 60 against the configured maximum frame rate.
  static float cappedDisplayRate(float displayRate);
  static PerformanceColor performanceColor(float displayRate, float configuredMaxFrameRate);
  // "29.9 / 30.0": render rate and the capped display rate.
  static std::string performanceString(float renderRate, float displayRate);
  // "1280x720 : High".
  static std::string renderString(int width, int height, const std::string& quality);

  // One progress tick: a "." more, every run of ten points folded to one.
  static std::string progressTick(std::string text);

  // The countdown of a go-live confirmation: "30 seconds" below a minute, else the shared
  // time formatting.
  static std::string countdownText(int32_t seconds);
};
