/*
 * Formats an optional double as text with fmt; an absent value stays absent.
 */
#include "foundation/HXValueTransformers.h"

#include <fmt/format.h>

std::optional<std::string> HXValueTransformers::numberToString(std::optional<double> number) {
  if (!number) return std::nullopt;
  return fmt::format("{}", *number);
}
