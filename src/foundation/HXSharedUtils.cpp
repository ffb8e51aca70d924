/*
 * Turns seconds, media times and dates into clock texts, reads minute-second text back into
 * seconds, and converts colours to and from hexadecimal text. Every time formatter goes through
 * dayMillis, so results wrap at 24 hours like a clock. The two regular expressions are built once
 * on first use and only read after that.
 */
#include "foundation/HXSharedUtils.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>

#include "platform/MediaTime.h"

namespace {

// Made once, then only read.
const std::regex& minutesSecondsPattern() {
  static const std::regex pattern(R"(((\d+):)?(\d+))");
  return pattern;
}
const std::regex& colorPattern() {
  static const std::regex pattern(
      "(0x)?([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})?");
  return pattern;
}

// Milliseconds into the day, counted like a clock (negative times wrap).
int64_t dayMillis(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  // The 1e-6 lets a product that binary rounding leaves just below a whole millisecond still floor
  // up to that millisecond.
  const auto ms = static_cast<int64_t>(std::floor(seconds * 1000.0 + 1e-6));
  constexpr int64_t kDay = 86400000;
  // The double modulo keeps the result in 0..kDay-1 for negative input too: -1.5 s gives -1500 and
  // then 86398500, which shows as 23:59:58.
  return ((ms % kDay) + kDay) % kDay;
}

int clampedInt(const std::string& digits) {
  // The groups are digits only, so only out_of_range can be thrown, for example by "99999999999";
  // that value then counts as 0.
  try {
    return std::stoi(digits);
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::string HXSharedUtils::formattedTimeStringFromSeconds(double seconds, bool highPrecision) {
  const int64_t ms = dayMillis(seconds);
  const int64_t h = ms / 3600000, m = (ms / 60000) % 60, s = (ms / 1000) % 60, tenths = (ms / 100) % 10;
  // The hour form is chosen from the unwrapped seconds. 90 gives "01:30" and 3661 gives
  // "01:01:01". 90000 (25 h) gives "01:00:00", while negative input always keeps the mm:ss form.
  std::string text = (std::isfinite(seconds) && seconds >= 3600)
                         ? fmt::format("{:02}:{:02}:{:02}", h, m, s)
                         : fmt::format("{:02}:{:02}", m, s);
  // Tenths are truncated, not rounded: 1.27 gives ".2".
  if (highPrecision) text += fmt::format(".{}", tenths);
  return text;
}

std::string HXSharedUtils::formattedTimeStringFromSeconds(double seconds) {
  return formattedTimeStringFromSeconds(seconds, false);
}

std::string HXSharedUtils::formattedTimeStringFromCMTime(const MediaTime& time) {
  // An invalid, infinite or indefinite time, or one with a timescale of zero or less, shows as
  // "00:00". The positive timescale also rules out dividing by zero.
  const bool numeric = (time.flags & MediaTime::kValid) && time.timescale > 0 &&
                       !(time.flags & (MediaTime::kPositiveInfinity | MediaTime::kNegativeInfinity |
                                       MediaTime::kIndefinite));
  return formattedTimeStringFromSeconds(numeric ? static_cast<double>(time.value) / time.timescale : 0);
}

std::string HXSharedUtils::intToMMSSString(int seconds) {
  return formattedTimeStringFromSeconds(seconds);
}

std::string HXSharedUtils::formattedTimeStringFromDate(Date date, Date now) {
  // A date after `now` gives a negative elapsed time, which wraps: one second ahead shows
  // "23:59:59".
  const double elapsed = std::chrono::duration<double>(now - date).count();
  const int64_t ms = dayMillis(elapsed);
  return fmt::format("{:02}:{:02}:{:02}", ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60);
}

std::string HXSharedUtils::formattedTimeString(Date date) {
  // duration_cast truncates toward zero, and the modulo below folds times before 1970 back into
  // 0..86399999.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  const int64_t day = ((ms % 86400000) + 86400000) % 86400000;
  return fmt::format("{:02}:{:02}:{:02}.{:03}", day / 3600000, (day / 60000) % 60, (day / 1000) % 60,
                     day % 1000);
}

int HXSharedUtils::mmssStringToInt(std::string_view text) {
  std::match_results<std::string_view::const_iterator> m;
  // The pattern can match anywhere in the text, so "at 1:05" gives 65. Text with no digits gives
  // -2.
  if (!std::regex_search(text.begin(), text.end(), m, minutesSecondsPattern())) return -2;
  const int seconds = clampedInt(m[3].str());
  // Group 2 holds the minute digits without the colon, so "2:30" gives 2*60+30 = 150.
  return m[2].matched ? clampedInt(m[2].str()) * 60 + seconds : seconds;
}

std::string HXSharedUtils::colorToString(const HXColor& color) {
  // Clamped, then truncated: 0.5 gives 127 and 1.2 gives 255.
  auto byte = [](double c) { return static_cast<int>(std::clamp(c, 0.0, 1.0) * 255); };
  return fmt::format("0x{:02x}{:02x}{:02x}{:02x}", byte(color.red), byte(color.green),
                     byte(color.blue), byte(color.alpha));
}

HXColor HXSharedUtils::stringToColor(std::string_view text) {
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(text.begin(), text.end(), m, colorPattern())) return HXColor::black();
  // Base 16 over two digits each, so "0xFF8000" gives red 1.0, green 128/255 and blue 0. Alpha is
  // 1.0 when only six digits match.
  auto component = [&](int i) { return std::stoi(m[i].str(), nullptr, 16) / 255.0; };
  return {component(2), component(3), component(4), m[5].matched ? component(5) : 1.0};
}
