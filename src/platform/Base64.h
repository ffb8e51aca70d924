// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) for the stores and
// ciphers. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Base64 {
 public:
  Base64() = delete;

  static std::string encode(const std::vector<uint8_t>& bytes);
  // Strict: anything but the standard alphabet with correct padding is refused; an empty
  // text is no bytes.
  static std::optional<std::vector<uint8_t>> decode(std::string_view text);
};
