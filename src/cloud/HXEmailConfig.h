// Deployment settings of the support e-mail: SMTP server and login, sender and
// support mailboxes. Held in memory; the login is read from the encrypted cache and
// never logged or written back in clear. A plain value; not shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class UserDefaults;

class HXEmailConfig {
 public:
  static constexpr const char* kCacheKey = "hxEmailConfiguration";

  std::string server;
  int port = 587;
  std::string username;
  std::string password;
  std::string senderAddress;     // shown as "Halvex User"
  std::string supportAddress;    // "Corvane Support", when the caller gives none
  std::string developerAddress;  // "Corvane Developer", internal builds
  std::string caFile;            // extra trusted certificates; empty: system store
  std::string brandName = "Strevio";

  // The configuration stored as an encrypted dictionary ("server", "port",
  // "username", "password", "sender", "support", "developer", "caFile") under
  // kCacheKey in the user defaults; nothing when absent or unreadable.
  static std::optional<HXEmailConfig> loadFromEncryptedCache(std::string_view unlockCode);
  static std::optional<HXEmailConfig> loadFromEncryptedCache(UserDefaults& store, std::string_view unlockCode);
};
