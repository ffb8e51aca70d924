/*
 * Formats the computed texts of the status line: bandwidth banner, performance figures and colour,
 * progress dots and countdown. Pure functions.
 */
#include "app/HXStatusLineFormat.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/HXSharedUtils.h"

HXStatusLineFormat::Banner HXStatusLineFormat::bandwidthResult(int64_t uploadSpeedBps) {
  // Divides by 1024 * 1024. So 2,097,152 bps gives "2.00 Mbps" at level 3, and 1,572,864 bps gives
  // "1.50 Mbps" at level 1.
  const float mbps = static_cast<float>(uploadSpeedBps) / 1024.0f / 1024.0f;
  const std::string figure = fmt::format("{:.2f} Mbps", mbps);
  if (mbps >= 2.0f) return {"Bandwidth Result: " + figure, 3};
  return {"Low Bandwidth: " + figure, 1};
}

float HXStatusLineFormat::cappedDisplayRate(float displayRate) { return std::min(displayRate, 60.0f); }

HXStatusLineFormat::PerformanceColor HXStatusLineFormat::performanceColor(float displayRate,
                                                                          float configuredMaxFrameRate) {
  const float d = cappedDisplayRate(displayRate);
  const float m = configuredMaxFrameRate;
  // With a maximum of 30: above 29 is grey, above 27 yellow, above 24 orange, else red.
  if (d > m - 1) return PerformanceColor::LightGrey;
  if (d > 0.9f * m) return PerformanceColor::Yellow;
  if (d > 0.8f * m) return PerformanceColor::Orange;
  return PerformanceColor::Red;
}

std::string HXStatusLineFormat::performanceString(float renderRate, float displayRate) {
  return fmt::format("{:.1f} / {:.1f}", renderRate, cappedDisplayRate(displayRate));
}

std::string HXStatusLineFormat::renderString(int width, int height, const std::string& quality) {
  return fmt::format("{}x{} : {}", width, height, quality);
}

std::string HXStatusLineFormat::progressTick(std::string text) {
  text += '.';
  const std::string ten(10, '.');
  // A run of ten dots becomes one. For example, nine dots plus the new one fold back to a single
  // dot, so the dots cycle.
  for (size_t at = text.find(ten); at != std::string::npos; at = text.find(ten, at + 1)) text.replace(at, 10, ".");
  return text;
}

std::string HXStatusLineFormat::countdownText(int32_t seconds) {
  // From 60 seconds up, the shared time formatting is used.
  if (seconds > 59) return HXSharedUtils::formattedTimeStringFromSeconds(seconds);
  return fmt::format("{} seconds", seconds);
}
