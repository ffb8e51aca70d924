// Numbers and switches stored as text in position files and watermark records: the
// leading number of a text, a text's yes/no reading, and the shortest decimal text of a
// double. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

class OverlayNumberText {
 public:
  OverlayNumberText() = delete;

  // The longest decimal prefix after leading blanks ("12px" -> 12, "50%" -> 50,
  // " -0.5e1x" -> -5); 0 without one, and 0 for a value beyond double range.
  static double leadingDouble(std::string_view text);
  static float leadingFloat(std::string_view text) { return static_cast<float>(leadingDouble(text)); }
  // After blanks, a sign and zeros: a first Y, y, T, t or digit 1 to 9 means true.
  static bool boolValue(std::string_view text);
  // A JSON boolean or number by its value, a string as boolValue; anything else false.
  static bool boolOf(const nlohmann::json& value);
  // Strings as they are, numbers as numberText, everything else (absent, null) empty.
  static std::string textOf(const nlohmann::json& value);
  // Shortest text that reads back to the same double: 100, 100.5, 0.
  static std::string numberText(double value);
  // Blanks and line ends removed from both ends.
  static std::string_view trimmed(std::string_view text);
};
