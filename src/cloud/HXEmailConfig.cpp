/*
 * Rebuilds the email settings from an encrypted cache entry opened with the unlock code; the
 * one-argument form uses the standard user defaults.
 */
#include "cloud/HXEmailConfig.h"

#include <nlohmann/json.hpp>

#include "foundation/HXCacheUtils.h"
#include "platform/UserDefaults.h"

std::optional<HXEmailConfig> HXEmailConfig::loadFromEncryptedCache(std::string_view unlockCode) {
  return loadFromEncryptedCache(UserDefaults::standardUserDefaults(), unlockCode);
}

std::optional<HXEmailConfig> HXEmailConfig::loadFromEncryptedCache(UserDefaults& store, std::string_view unlockCode) {
  // An empty code never reaches the cache.
  if (unlockCode.empty()) return std::nullopt;
  const auto stored = HXCacheUtils::loadDictionaryFromEncryptedCache(store, kCacheKey, unlockCode);
  if (!stored || !stored->is_object() || stored->empty()) return std::nullopt;
  HXEmailConfig config;
  const auto text = [&](const char* key) {
    const auto it = stored->find(key);
    // Absent or non-string values become empty text; a non-integer port leaves the default.
    return it != stored->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  config.server = text("server");
  if (const auto it = stored->find("port"); it != stored->end() && it->is_number_integer()) {
    config.port = it->get<int>();
  }
  config.username = text("username");
  config.password = text("password");
  config.senderAddress = text("sender");
  config.supportAddress = text("support");
  config.developerAddress = text("developer");
  config.caFile = text("caFile");
  // Server and sender address are the only required fields; without either, the cached entry
  // counts as unusable.
  if (config.server.empty() || config.senderAddress.empty()) return std::nullopt;
  return config;
}
