// Typed reads of the overlay library's store rows and cloud dictionaries, shared by the
// record classes. Class operations; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "overlays/OverlayTimeFormat.h"

class OverlayRecordValues {
 public:
  using Json = nlohmann::json;
  OverlayRecordValues() = delete;

  static std::optional<std::string> text(const Json& row, const char* key);
  static std::optional<int64_t> integer(const Json& row, const char* key);
  static std::optional<OverlayTimeFormat::Date> date(const Json& row, const char* key);
  // A stored boolean; absent counts as false.
  static bool flag(const Json& row, const char* key);
  static double number(const Json& row, const char* key);
  // The cloud's "id": a whole number, or nothing.
  static std::optional<int64_t> cloudId(const Json& dict);

  template <typename T>
  static Json stored(const std::optional<T>& v) {
    if (!v) return nullptr;
    return *v;
  }
  static Json stored(const std::optional<OverlayTimeFormat::Date>& v);
};
