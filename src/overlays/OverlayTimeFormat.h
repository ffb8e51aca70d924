// The overlay library's two time texts: cloud times "yyyy-MM-dd'T'HH:mm:ssZ" (UTC,
// for example "2016-05-04T10:00:00+0000") and cache file-name times
// "yyyy-MM-dd'T'HH-mm-ss" (UTC). Independent of the locale. Class operations; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

class OverlayTimeFormat {
 public:
  using Date = std::chrono::system_clock::time_point;

  OverlayTimeFormat() = delete;

  // A cloud time with a "+HHMM"/"-HHMM" offset or "Z"; nothing for any other text.
  static std::optional<Date> parse(std::string_view text);
  // The cloud form in UTC ("+0000"), whole seconds.
  static std::string format(Date date);
  static std::string fileNameTime(Date date);

  // Dates are stored as seconds since 1970-01-01 UTC.
  static double toStored(Date date);
  static Date fromStored(double seconds);
};
