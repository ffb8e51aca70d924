// Where the support e-mail's settings come from: the code that opens them is read from the
// keychain, else from the environment, never from the user defaults; the stored settings
// open only with that code.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "app/HXSupportEmailSettings.h"
#include "foundation/HXCacheUtils.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace {

// Sets the named environment variable, or removes it when no value is given, for the object's
// lifetime. The destructor removes it in either case instead of restoring an earlier value.
struct ScopedVariable {
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() { unsetenv(name_); }
  // Only the pointer is kept, so the name must outlive the object; the callers pass a constant.
  const char* name_;
};

}  // namespace

TEST(SupportEmailSettings, CodeComesFromTheKeychainElseTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> keychain;
    std::optional<std::string> variable;
    std::optional<std::string> code;
  };
  // The case "an empty variable is none" shows that a variable set to an empty string gives no
  // code, the same as one that is unset.
  const Case cases[] = {
      {"keychain only", "from-keychain", std::nullopt, "from-keychain"},
      {"environment only", std::nullopt, "from-environment", "from-environment"},
      {"the keychain first", "from-keychain", "from-environment", "from-keychain"},
      {"an empty variable is none", std::nullopt, "", std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder and keychain per case keep a password stored by one case from reaching the
    // next.
    TempDir dir;
    Keychain keychain(dir.path());
    if (c.keychain)
      ASSERT_TRUE(keychain.setPassword(HXSupportEmailSettings::kKeychainService,
                                       HXSupportEmailSettings::kKeychainAccount, *c.keychain));
    // The variable is set or cleared after the keychain, and it stays in force while unlockCode
    // runs.
    ScopedVariable variable(HXSupportEmailSettings::kUnlockCodeVariable, c.variable);
    EXPECT_EQ(HXSupportEmailSettings::unlockCode(keychain), c.code);
  }
}

TEST(SupportEmailSettings, StoredSettingsOpenOnlyWithTheirCode) {
  TempDir dir;
  UserDefaults defaults(dir.path() / "defaults.json");
  Keychain keychain(dir.path() / "keys");
  const nlohmann::json stored = {{"server", "smtp.example.test"}, {"port", 2587}, {"username", "mailer"},
                                 {"password", "mail-secret"},     {"sender", "station@sender.test"},
                                 {"support", "help@support.test"}};
  // The settings are saved under the cache key with the code that alone opens them; the defaults
  // never receive the code itself.
  ASSERT_TRUE(HXCacheUtils::saveDictionary(defaults, stored, HXEmailConfig::kCacheKey, "the-right-code"));
  defaults.setObject("BrandName", "Club TV");
  // With the variable cleared, the keychain is the only source of a code for the rest of the test.
  ScopedVariable none(HXSupportEmailSettings::kUnlockCodeVariable, std::nullopt);

  EXPECT_FALSE(HXSupportEmailSettings::load(defaults, keychain));  // no code at all
  ASSERT_TRUE(keychain.setPassword(HXSupportEmailSettings::kKeychainService,
                                   HXSupportEmailSettings::kKeychainAccount, "a-wrong-code"));
  // A wrong code fails the same way as no code: load gives nothing.
  EXPECT_FALSE(HXSupportEmailSettings::load(defaults, keychain));
  ASSERT_TRUE(keychain.setPassword(HXSupportEmailSettings::kKeychainService,
                                   HXSupportEmailSettings::kKeychainAccount, "the-right-code"));
  const auto config = HXSupportEmailSettings::load(defaults, keychain);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->server, "smtp.example.test");
  EXPECT_EQ(config->port, 2587);
  EXPECT_EQ(config->password, "mail-secret");
  EXPECT_EQ(config->supportAddress, "help@support.test");
  // The brand name comes from the separate BrandName default, not from the stored dictionary.
  EXPECT_EQ(config->brandName, "Club TV");
  // The code is nowhere in the user defaults.
  EXPECT_EQ(defaults.stringForKey(HXEmailConfig::kCacheKey).find("the-right-code"), std::string::npos);
}
