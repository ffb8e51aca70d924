// The one-way value conversions the windows bind their fields through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class HXValueTransformers {
 public:
  HXValueTransformers() = delete;

  // Not 0 becomes 1.
  static int64_t intToBool(int64_t value) { return value != 0 ? 1 : 0; }
  // Bits to kilobits, truncated toward zero: 2500000 -> 2500, 999 -> 0.
  static int64_t bitToKBit(int64_t bits) { return bits / 1000; }
  // A number's text; none stays none.
  static std::optional<std::string> numberToString(std::optional<double> number);
};
