/*
 * Loads the support e-mail settings. It finds the unlock code in the keychain or the environment,
 * opens the encrypted settings from the user defaults with it, and overlays the brand name.
 */
#include "app/HXSupportEmailSettings.h"

#include <cstdlib>

#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

std::optional<std::string> HXSupportEmailSettings::unlockCode(const Keychain& keychain) {
  // An empty keychain entry counts as none, so the environment variable is still consulted.
  if (auto code = keychain.password(kKeychainService, kKeychainAccount); code && !code->empty()) return code;
  if (const char* value = std::getenv(kUnlockCodeVariable); value && *value) return std::string(value);
  return std::nullopt;
}

std::optional<HXEmailConfig> HXSupportEmailSettings::load(UserDefaults& defaults, const Keychain& keychain) {
  const auto code = unlockCode(keychain);
  if (!code) {
    // The log names what is missing but never the code.
    HXLogError("{}: no application identifier in the keychain", kUnavailableLog);
    return std::nullopt;
  }
  auto config = HXEmailConfig::loadFromEncryptedCache(defaults, *code);
  if (!config) {
    HXLogError("{}: the stored settings are missing or do not open with the application identifier",
               kUnavailableLog);
    return std::nullopt;
  }
  // An empty BrandName keeps the stored brand.
  if (const std::string brand = defaults.stringForKey("BrandName"); !brand.empty()) config->brandName = brand;
  return config;
}
