// The one way outside JSON (cloud answers, settings, stored lists, keychain) is parsed:
// documents nested deeper than a small limit are refused before they are built, since
// every later copy and walk of a value recurses once per level. Stateless; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

class JsonParse {
 public:
  JsonParse() = delete;

  static constexpr int kMaxDepth = 64;

  // The value of `text`, or a discarded value (is_discarded()) with `error` set when it is
  // not JSON or is nested deeper than kMaxDepth.
  static nlohmann::json parse(std::string_view text, std::string* error = nullptr);
  // The deepest nesting of arrays and objects in `text` (strings skipped), stopping early
  // once it passes `limit`.
  static int nestingDepth(std::string_view text, int limit);
};
