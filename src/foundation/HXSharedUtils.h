// Time texts (shown in UTC), minute-second parsing and colours to and from
// hexadecimal text. Class operations only; any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "foundation/HXColor.h"

struct MediaTime;

class HXSharedUtils {
 public:
  using Date = std::chrono::system_clock::time_point;

  HXSharedUtils() = delete;

  // The seconds as a time of day counted from zero: "mm:ss" below an hour, else
  // "HH:mm:ss" (hours 00 to 23); with `highPrecision` a point and the tenths follow.
  static std::string formattedTimeStringFromSeconds(double seconds, bool highPrecision);
  static std::string formattedTimeStringFromSeconds(double seconds);
  static std::string formattedTimeStringFromCMTime(const MediaTime& time);
  static std::string intToMMSSString(int seconds);
  // The time elapsed from `date` to `now` as "HH:mm:ss".
  static std::string formattedTimeStringFromDate(Date date, Date now = std::chrono::system_clock::now());
  // The date's time of day as "HH:mm:ss.SSS".
  static std::string formattedTimeString(Date date);
  // The first "m:ss" or "ss" in the text as seconds; -2 when there is none.
  static int mmssStringToInt(std::string_view text);
  // "0xRRGGBBAA", each component times 255, cut to an integer.
  static std::string colorToString(const HXColor& color);
  // The first "(0x)RRGGBB(AA)" in the text; black when there is none.
  static HXColor stringToColor(std::string_view text);
};
