/*
 * Parses and prints the text forms of numbers and switches with hand-written scanners. Only plain
 * digits, a sign, one point and an exponent are accepted, and blanks are exactly the six ASCII
 * whitespace characters. Nothing is kept between calls.
 */
#include "overlays/OverlayNumberText.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string_view OverlayNumberText::trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

double OverlayNumberText::leadingDouble(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  // The sign stays inside the prefix handed to strtod.
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Integer and fraction digits share one count, so ".5" reads as 0.5 and a lone "." or "-" reads
  // as 0.
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  // An exponent counts only when digits follow it ("2e" reads as 2).
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) ++j;
      i = j;
    }
  }
  // Only the checked decimal prefix reaches strtod: no "inf", "nan" or hex forms.
  const std::string prefix(text.substr(start, i - start));
  const double v = std::strtod(prefix.c_str(), nullptr);
  // strtod gives infinity for "1e400", which becomes 0 here.
  return std::isfinite(v) ? v : 0.0;
}

bool OverlayNumberText::boolValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool OverlayNumberText::boolOf(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // The value is compared as a double: 0 and -0 are false, 0.1 is true.
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return boolValue(std::string_view(value.get_ref<const std::string&>()));
  return false;
}

std::string OverlayNumberText::textOf(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  // JSON integers pass through double as well, so 3 becomes "3".
  if (value.is_number()) return numberText(value.get<double>());
  return {};
}

std::string OverlayNumberText::numberText(double value) {
  if (!std::isfinite(value)) return "0";
  // Negative zero compares equal to zero, so it is caught here before fmt could print it with a
  // sign.
  if (value == 0) return "0";  // no "-0"
  return fmt::format("{}", value);
}
