/*
 * Represents a time as value/timescale, or as one of the kinds invalid, +infinity, -infinity or
 * indefinite. Arithmetic is done in 128-bit integers and narrowed back to 64 bits, and a result
 * that no longer fits becomes the infinity on its side. kHasBeenRounded carries forward from
 * operands into results whenever precision was lost. Numeric arithmetic needs equal epochs, while
 * compare orders by epoch before value.
 */
#include "platform/MediaTime.h"

#include <fmt/core.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace {

using i128 = __int128;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// Only the flags are set; the value and timescale keep their defaults.
MediaTime makeFlagged(uint32_t kindFlag) {
  MediaTime t;
  t.flags = MediaTime::kValid | kindFlag;
  return t;
}

constexpr uint32_t kKindFlags =
    MediaTime::kPositiveInfinity | MediaTime::kNegativeInfinity | MediaTime::kIndefinite;

// Not valid, or flagged valid by hand with a timescale that cannot divide.
bool isInvalidLike(const MediaTime& t) {
  // A time whose kind flags are all clear but whose timescale is zero or negative counts as
  // invalid in every function here.
  return !t.isValid() || ((t.flags & kKindFlags) == 0 && t.timescale <= 0);
}

int sign(i128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// num / den rounded as asked; den > 0. `inexact` is set when a remainder was dropped.
i128 divideRounded(i128 num, i128 den, MediaTime::Rounding rounding, bool& inexact) {
  // For num -7 and den 2: q is -3 and r is -1, so TowardZero gives -3, while AwayFromZero,
  // TowardNegativeInfinity and HalfAwayFromZero each give -4.
  const i128 q = num / den;  // truncates toward zero
  const i128 r = num % den;
  if (r == 0) return q;
  inexact = true;
  const int s = sign(num);
  switch (rounding) {
    case MediaTime::Rounding::TowardZero: return q;
    case MediaTime::Rounding::AwayFromZero: return q + s;
    case MediaTime::Rounding::TowardPositiveInfinity: return s > 0 ? q + 1 : q;
    case MediaTime::Rounding::TowardNegativeInfinity: return s < 0 ? q - 1 : q;
    case MediaTime::Rounding::HalfAwayFromZero: break;
  }
  const i128 absR = r < 0 ? -r : r;
  // An exact half rounds away from zero: 2*|r| equals den in that case.
  return 2 * absR >= den ? q + s : q;
}

bool fitsInt64(i128 v) { return v >= kInt64Min && v <= kInt64Max; }

// A numeric result, or the infinity on its side when the value left the 64-bit range.
MediaTime numericOrInfinity(i128 value, int32_t timescale, bool rounded, int64_t epoch) {
  // An overflowed result loses its epoch and is marked rounded.
  if (!fitsInt64(value)) {
    MediaTime t = value > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
    t.flags |= MediaTime::kHasBeenRounded;
    return t;
  }
  MediaTime t = MediaTime::make(static_cast<int64_t>(value), timescale);
  if (rounded) t.flags |= MediaTime::kHasBeenRounded;
  t.epoch = epoch;
  return t;
}

// Ordering rank of the kinds: invalid < -inf < numeric < +inf < indefinite.
int rank(const MediaTime& t) {
  // Invalid-like is checked first, so a time flagged valid by hand with a bad timescale ranks
  // lowest.
  if (isInvalidLike(t)) return 0;
  if (t.isIndefinite()) return 4;
  if (t.isNegativeInfinity()) return 1;
  if (t.isPositiveInfinity()) return 3;
  return 2;
}

// a + sign * b; sign is +1 or -1.
MediaTime addSigned(const MediaTime& a, const MediaTime& b, int bSign) {
  // Invalid wins over every other kind, indefinite over the infinities; +inf plus -inf gives
  // indefinite.
  if (isInvalidLike(a) || isInvalidLike(b)) return MediaTime::invalid();
  if (a.isIndefinite() || b.isIndefinite()) return MediaTime::indefinite();
  // Infinite operands: +1 for +inf, -1 for -inf (after applying bSign to b), 0 for numeric.
  const int ia = a.isPositiveInfinity() ? 1 : (a.isNegativeInfinity() ? -1 : 0);
  const int ib = (b.isPositiveInfinity() ? 1 : (b.isNegativeInfinity() ? -1 : 0)) * bSign;
  if (ia != 0 || ib != 0) {
    if (ia != 0 && ib != 0 && ia != ib) return MediaTime::indefinite();
    return (ia != 0 ? ia : ib) > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
  }
  // The epochs are compared only for two numeric times; the infinities ignore them.
  if (a.epoch != b.epoch) return MediaTime::invalid();

  const bool wasRounded = ((a.flags | b.flags) & MediaTime::kHasBeenRounded) != 0;
  // For 1/30 + 1/1000 the lcm is 3000, and the sum is 1*100 + 1*3 = 103, which gives 103/3000.
  const int64_t lcm = std::lcm(static_cast<int64_t>(a.timescale), static_cast<int64_t>(b.timescale));
  // Exact sum at the least common timescale; fits easily in 128 bits.
  const i128 sum = static_cast<i128>(a.value) * (lcm / a.timescale) +
                   static_cast<i128>(b.value) * (lcm / b.timescale) * bSign;
  if (lcm <= kInt32Max) return numericOrInfinity(sum, static_cast<int32_t>(lcm), wasRounded, a.epoch);

  // Each term of `sum` is below 2^94 in magnitude and `scale` is below 2^31, so the product stays
  // inside 128 bits.
  const int32_t scale = a.timescale > b.timescale ? a.timescale : b.timescale;
  bool inexact = false;
  const i128 value = divideRounded(sum * scale, lcm, MediaTime::Rounding::HalfAwayFromZero, inexact);
  return numericOrInfinity(value, scale, wasRounded || inexact, a.epoch);
}

// Infinity times a factor: the sign follows the factor; zero gives indefinite.
MediaTime scaleNonNumeric(const MediaTime& t, int factorSign) {
  // Indefinite stays indefinite; an infinity times zero becomes indefinite.
  if (isInvalidLike(t)) return MediaTime::invalid();
  if (t.isIndefinite()) return t;
  if (factorSign == 0) return MediaTime::indefinite();
  const bool positive = t.isPositiveInfinity() == (factorSign > 0);
  return positive ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
}

}  // namespace

MediaTime MediaTime::make(int64_t value, int32_t timescale) {
  MediaTime t;
  // A zero or negative timescale returns a default-constructed MediaTime.
  if (timescale <= 0) return t;
  t.value = value;
  t.timescale = timescale;
  t.flags = kValid;
  return t;
}

MediaTime MediaTime::indefinite() { return makeFlagged(kIndefinite); }
MediaTime MediaTime::positiveInfinity() { return makeFlagged(kPositiveInfinity); }
MediaTime MediaTime::negativeInfinity() { return makeFlagged(kNegativeInfinity); }

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) {
  if (std::isnan(seconds) || timescale <= 0) return invalid();
  if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
  const double scaled = seconds * timescale;
  // For 1/3 s at timescale 1000, 333.33 becomes 333 and is marked rounded; 0.5 s at 600 is exactly
  // 300.
  const double rounded = std::round(scaled);  // half away from zero
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) {
    MediaTime t = rounded > 0 ? positiveInfinity() : negativeInfinity();
    t.flags |= kHasBeenRounded;
    return t;
  }
  MediaTime t = make(static_cast<int64_t>(rounded), timescale);
  if (rounded != scaled) t.flags |= kHasBeenRounded;
  return t;
}

bool MediaTime::isNumeric() const {
  return !isInvalidLike(*this) && (flags & kKindFlags) == 0;
}

double MediaTime::seconds() const {
  if (isInvalidLike(*this) || isIndefinite()) return std::numeric_limits<double>::quiet_NaN();
  if (isPositiveInfinity()) return std::numeric_limits<double>::infinity();
  if (isNegativeInfinity()) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(value) / timescale;
}

// Non-numeric times come back unchanged, and the epoch is kept. For example, 1001/30000 at 600
// with HalfAwayFromZero is 20.02, which becomes 20 and is marked rounded.
MediaTime MediaTime::convertScale(int32_t newTimescale, Rounding rounding) const {
  if (!isNumeric()) return *this;
  if (newTimescale <= 0) return invalid();
  if (newTimescale == timescale) return *this;
  bool inexact = false;
  const i128 v = divideRounded(static_cast<i128>(value) * newTimescale, timescale, rounding, inexact);
  return numericOrInfinity(v, newTimescale, inexact || (flags & kHasBeenRounded) != 0, epoch);
}

int MediaTime::compare(const MediaTime& a, const MediaTime& b) {
  const int ra = rank(a);
  const int rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  // Two times of the same non-numeric kind compare equal.
  if (ra != 2) return 0;
  if (a.epoch != b.epoch) return a.epoch < b.epoch ? -1 : 1;
  // Cross-multiplication in 128 bits compares without rounding, so 1/2 and 3/6 compare equal (6
  // against 6).
  const i128 lhs = static_cast<i128>(a.value) * b.timescale;
  const i128 rhs = static_cast<i128>(b.value) * a.timescale;
  return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) { return addSigned(a, b, 1); }
MediaTime operator-(const MediaTime& a, const MediaTime& b) { return addSigned(a, b, -1); }

MediaTime MediaTime::multiply(int64_t factor) const {
  // A non-numeric time follows the sign of the factor.
  if (!isNumeric()) return scaleNonNumeric(*this, sign(factor));
  const i128 v = static_cast<i128>(value) * factor;
  return numericOrInfinity(v, timescale, (flags & kHasBeenRounded) != 0, epoch);
}

MediaTime MediaTime::multiplyByRatio(int64_t num, int64_t den) const {
  // A zero denominator gives invalid before anything else, even for infinities.
  if (den == 0) return invalid();
  if (!isNumeric()) return scaleNonNumeric(*this, sign(num) * sign(den));
  i128 n = static_cast<i128>(value) * num;
  i128 d = den;
  // The ratio is negated if needed so that the denominator is positive, as divideRounded requires.
  if (d < 0) {
    n = -n;
    d = -d;
  }
  bool inexact = false;
  const i128 v = divideRounded(n, d, Rounding::HalfAwayFromZero, inexact);
  return numericOrInfinity(v, timescale, inexact || (flags & kHasBeenRounded) != 0, epoch);
}

std::string MediaTime::description() const {
  if (isInvalidLike(*this)) return "INVALID";
  if (isIndefinite()) return "INDEFINITE";
  if (isPositiveInfinity()) return "+INFINITY";
  if (isNegativeInfinity()) return "-INFINITY";
  // Numeric times print as {value/timescale = seconds} with three decimals; the doubled braces
  // print as literal braces.
  return fmt::format("{{{}/{} = {:.3f}}}", value, timescale, seconds());
}
