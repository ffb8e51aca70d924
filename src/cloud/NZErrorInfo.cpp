/*
 * Formats the platform's error record as one line, with both the code and the message rendered
 * through describe, so missing values print in its form.
 */
#include "cloud/NZErrorInfo.h"

#include <fmt/format.h>

const std::vector<std::string>& NZErrorInfo::allPropertyNames() const {
  static const std::vector<std::string> names{"code", "message"};
  return names;
}

std::string NZErrorInfo::formattedError() const {
  return fmt::format("Error {}: {}", describe(code()), describe(message()));
}
