// A rational time: value / timescale seconds, with flags for invalid and infinite
// values. A plain value type, safe to copy between threads. Arithmetic and
// comparison between different timescales are exact (128-bit intermediates).
#pragma once

#include <compare>
#include <cstdint>
#include <string>

struct MediaTime {
  enum Flags : uint32_t {
    kValid = 1u << 0,
    kHasBeenRounded = 1u << 1,
    kPositiveInfinity = 1u << 2,
    kNegativeInfinity = 1u << 3,
    kIndefinite = 1u << 4,
  };

  enum class Rounding {
    HalfAwayFromZero,
    TowardZero,
    AwayFromZero,
    TowardPositiveInfinity,
    TowardNegativeInfinity,
  };

  int64_t value = 0;
  int32_t timescale = 0;
  uint32_t flags = 0;
  int64_t epoch = 0;

  // Invalid unless timescale > 0.
  static MediaTime make(int64_t value, int32_t timescale);
  static MediaTime invalid() { return {}; }
  static MediaTime zero() { return make(0, 1); }
  static MediaTime indefinite();
  static MediaTime positiveInfinity();
  static MediaTime negativeInfinity();
  // Nearest value at `timescale` (half away from zero); invalid for NaN.
  static MediaTime fromSeconds(double seconds, int32_t timescale);

  bool isValid() const { return (flags & kValid) != 0; }
  bool isIndefinite() const { return isValid() && (flags & kIndefinite) != 0; }
  bool isPositiveInfinity() const { return isValid() && (flags & kPositiveInfinity) != 0; }
  bool isNegativeInfinity() const { return isValid() && (flags & kNegativeInfinity) != 0; }
  // Valid with a positive timescale, and neither infinite nor indefinite.
  bool isNumeric() const;

  // NaN unless numeric; ±infinity for infinite values.
  double seconds() const;
  // The same instant at another timescale; marks kHasBeenRounded when not exact.
  // Non-numeric values keep their kind.
  MediaTime convertScale(int32_t newTimescale, Rounding rounding = Rounding::HalfAwayFromZero) const;

  // Exact ordering: invalid < -inf < numeric < +inf < indefinite (indefinite equals
  // indefinite, invalid equals invalid). Numeric values of different epochs order by epoch.
  static int compare(const MediaTime& a, const MediaTime& b);
  friend bool operator==(const MediaTime& a, const MediaTime& b) { return compare(a, b) == 0; }
  friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
    return compare(a, b) <=> 0;
  }

  // Sum and difference: exact at the least common timescale when it fits in 32 bits,
  // else at the larger timescale (rounded, flagged). Invalid if either operand is invalid;
  // infinities follow the usual rules (+inf - +inf is indefinite). Numeric operands of
  // different epochs give invalid; a result beyond 64 bits gives the infinity on its side.
  friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
  friend MediaTime operator-(const MediaTime& a, const MediaTime& b);
  // Infinity times zero is indefinite; an overflowing product gives the infinity on its side.
  MediaTime multiply(int64_t factor) const;
  // value * num / den at the same timescale, rounded half away from zero; invalid for den 0.
  MediaTime multiplyByRatio(int64_t num, int64_t den) const;

  // "{value/timescale = seconds}", "INVALID", "+INFINITY", "-INFINITY", "INDEFINITE".
  std::string description() const;
};
