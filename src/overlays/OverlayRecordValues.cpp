/*
 * Each reader looks up one key and returns a value only when its JSON type fits, so a missing key
 * and a wrongly typed value look the same to callers. flag and number fall back to false and 0.0
 * instead of nothing.
 */
#include "overlays/OverlayRecordValues.h"

#include <cmath>
#include <limits>

std::optional<std::string> OverlayRecordValues::text(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> OverlayRecordValues::integer(const Json& row, const char* key) {
  const auto it = row.find(key);
  // A float such as 3.0 is refused here, unlike in cloudId.
  if (it == row.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

std::optional<OverlayTimeFormat::Date> OverlayRecordValues::date(const Json& row,
                                                                 const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_number()) return std::nullopt;
  return OverlayTimeFormat::fromStored(it->get<double>());
}

bool OverlayRecordValues::flag(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_number() && it->get<double>() != 0;
}

double OverlayRecordValues::number(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::optional<int64_t> OverlayRecordValues::cloudId(const Json& dict) {
  if (!dict.is_object()) return std::nullopt;
  const auto it = dict.find("id");
  if (it == dict.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    const double v = it->get<double>();
    // Below 9.0e15, which is under 2^53, whole doubles are exact and fit int64. For example, 42.0
    // gives 42, while 42.5 gives nothing.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15)
      return static_cast<int64_t>(v);
  }
  return std::nullopt;
}

OverlayRecordValues::Json OverlayRecordValues::stored(
    const std::optional<OverlayTimeFormat::Date>& v) {
  // An empty date is stored as JSON null; otherwise it is stored as seconds.
  if (!v) return nullptr;
  return OverlayTimeFormat::toStored(*v);
}
