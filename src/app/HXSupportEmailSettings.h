// Where the support e-mail's settings come from: the encrypted dictionary of the user
// defaults (HXEmailConfig), unlocked by the crash reporter's application identifier. That
// identifier is a deployment setting kept in the keychain, never in the user defaults and
// never logged; the environment variable STREVIO_CRASH_REPORT_APP_ID stands in when the
// keychain has none. Class operations only; any thread.
#pragma once

#include <optional>
#include <string>

#include "cloud/HXEmailConfig.h"

class Keychain;
class UserDefaults;

class HXSupportEmailSettings {
 public:
  static constexpr const char* kKeychainService = "Strevio crash reports";
  static constexpr const char* kKeychainAccount = "application identifier";
  static constexpr const char* kUnlockCodeVariable = "STREVIO_CRASH_REPORT_APP_ID";
  static constexpr const char* kUnavailableLog = "Support e-mail settings are not available";

  HXSupportEmailSettings() = delete;

  // The code that unlocks the settings; nothing when neither the keychain nor the
  // environment holds one.
  static std::optional<std::string> unlockCode(const Keychain& keychain);
  // The settings, with the brand name of the defaults' "BrandName" when set; nothing
  // (logged, without the code) when there is no code or the stored settings do not open
  // with it.
  static std::optional<HXEmailConfig> load(UserDefaults& defaults, const Keychain& keychain);
};
