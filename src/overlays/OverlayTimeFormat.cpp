/*
 * Parses and prints the overlay library's UTC times. parse reads characters at fixed positions,
 * validates the calendar date and clock fields, and then subtracts the zone offset. format and
 * fileNameTime split a time point into UTC calendar fields with chrono's calendar types and print
 * them. toStored and fromStored convert to and from double seconds since the clock's epoch.
 */
#include "overlays/OverlayTimeFormat.h"

#include <cmath>
#include <cstdio>

namespace {

using namespace std::chrono;

// Fails when the text is too short or a character is not a digit. value is only meaningful on
// success.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

struct Fields {
  int year, month, day, hour, minute, second;
};

Fields fieldsOf(OverlayTimeFormat::Date date) {
  // Flooring drops fractional seconds and, before the epoch, rounds down instead of toward zero.
  const auto secondsSince = floor<seconds>(date);
  const auto dayPoint = floor<days>(secondsSince);
  const year_month_day ymd{dayPoint};
  const hh_mm_ss<seconds> time{secondsSince - dayPoint};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count())};
}

}  // namespace

std::optional<OverlayTimeFormat::Date> OverlayTimeFormat::parse(std::string_view text) {
  Fields f{};
  // The year is read first and the length checked next, so every fixed index up to 18 is in range
  // before it is tested.
  if (!digits(text, 0, 4, f.year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, f.month) || text[7] != '-' || !digits(text, 8, 2, f.day) ||
      text[10] != 'T' || !digits(text, 11, 2, f.hour) || text[13] != ':' ||
      !digits(text, 14, 2, f.minute) || text[16] != ':' || !digits(text, 17, 2, f.second))
    return std::nullopt;
  // Everything after the seconds is the zone, so fractional seconds like ".5Z" are refused.
  const std::string_view zone = text.substr(19);
  int offsetMinutes = 0;
  if (zone != "Z") {
    int hh = 0;
    int mm = 0;
    if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, hh) ||
        !digits(zone, 3, 2, mm) || hh > 23 || mm > 59)
      return std::nullopt;
    // "+0200" gives 120, so 10:00+0200 becomes 08:00 UTC in the subtraction below.
    offsetMinutes = (zone[0] == '-' ? -1 : 1) * (hh * 60 + mm);
  }
  const year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month)},
                           day{static_cast<unsigned>(f.day)}};
  // ok() rejects dates like February 30. A second of 60 is refused.
  if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  const auto local = sys_days{ymd} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
  return Date{local - minutes{offsetMinutes}};
}

std::string OverlayTimeFormat::format(Date date) {
  const Fields f = fieldsOf(date);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d+0000", f.year, f.month, f.day,
                f.hour, f.minute, f.second);
  return text;
}

std::string OverlayTimeFormat::fileNameTime(Date date) {
  const Fields f = fieldsOf(date);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d-%02d-%02d", f.year, f.month, f.day, f.hour,
                f.minute, f.second);
  return text;
}

double OverlayTimeFormat::toStored(Date date) {
  return duration<double>(date.time_since_epoch()).count();
}

OverlayTimeFormat::Date OverlayTimeFormat::fromStored(double seconds) {
  // duration_cast truncates to the clock's tick.
  return Date{duration_cast<system_clock::duration>(duration<double>(seconds))};
}
