// bcrypt password hashes in the standard "$2b$" text form, through libxcrypt's
// crypt_r. Class operations only; any thread (every call has its own crypt data).
#pragma once

#include <string>
#include <string_view>

class HXBcrypt {
 public:
  HXBcrypt() = delete;

  static constexpr int kDefaultCost = 10;

  // A fresh random salt ("$2b$10$" and 22 characters); empty when none could be made.
  static std::string generateSalt(int cost = kDefaultCost);
  // The hash text of `password` under `salt`; empty for a salt crypt refuses or a
  // password holding a NUL byte (bcrypt would silently cut it there).
  static std::string hash(std::string_view password, const std::string& salt);
  // True when `password` hashes under `salt` to exactly `expectedHash`; an empty
  // password or hash never matches. The comparison takes the same time for any text.
  static bool verify(std::string_view password, const std::string& expectedHash, const std::string& salt);
};
