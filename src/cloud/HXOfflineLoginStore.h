// The offline login store: after each accepted online login it records the user, a
// bcrypt hash of the typed password and the cloud host in "auth.sqlite" (application
// support folder), keeps the remembered legacy password in the keychain and derives
// the cache pass phrase. Offline, a legacy login is admitted when the typed
// credentials match a stored row. Any thread: the table is reached under one lock.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Mutex.h"

class DBManager;
class Keychain;
class UserDefaults;

class HXOfflineLoginStore {
 public:
  static constexpr const char* kKeychainService = "com.corvanetech.Strevio";
  // Random salt of the cache pass phrase derivation (not secret), made on first use.
  static constexpr const char* kUnlockSaltKey = "com.corvanetech.Strevio.UnlockSalt";
  static constexpr uint32_t kUnlockIterations = 100000;
  static constexpr const char* kNoMatchReason =
      "Login Failed: Please verify that domain, username, and password are correct.\n\n"
      "For further assistance please contact Technical Support.";

  struct Environment {
    Keychain* keychain = nullptr;     // Keychain::standardKeychain()
    UserDefaults* defaults = nullptr;  // UserDefaults::standardUserDefaults()
  };

  HXOfflineLoginStore();
  explicit HXOfflineLoginStore(Environment environment);
  ~HXOfflineLoginStore();
  HXOfflineLoginStore(const HXOfflineLoginStore&) = delete;
  HXOfflineLoginStore& operator=(const HXOfflineLoginStore&) = delete;

  // True when a stored row matches all three exactly (host compared as typed).
  // Otherwise logs "Credentials couldn't be validated because of <reason>".
  bool validateCredentials(const std::string& username, const std::string& password,
                           const std::string& domain);
  // Empty text when the row matches, else kNoMatchReason.
  static std::string matchAllCredentials(const nlohmann::json& row, const std::string& username,
                                         const std::string& password, const std::string& domain);
  static bool comparePassword(const std::string& password, const std::string& encryptedPassword,
                              const std::string& salt);

  // Records an accepted login: the rows of that user and host are replaced by one new
  // row (so an old password is no longer admitted); with `rememberMe` the password
  // goes to the keychain and the cache pass phrase derived from it is answered in
  // `unlockCode`, without it the keychain item is deleted. False when the row could
  // not be written.
  bool addAuthCred(const std::string& username, const std::string& domain,
                   const std::string& password, bool rememberMe, std::string* unlockCode = nullptr);
  bool dbDeleteRow(const std::string& username, const std::string& domain);
  bool dbCheckFor(const std::string& username, const std::string& domain);
  bool clearAuthTable();
  std::vector<nlohmann::json> allRows();
  // Host and user name of the last stored row.
  struct LastUser {
    std::string domain;
    std::string name;
  };
  std::optional<LastUser> lastGoodUser();

  // Keychain item "<domain>.<username>": saved with a password, deleted with none.
  bool storePasswordToKeyChain(const std::string& domain, const std::string& username,
                               const std::optional<std::string>& password);
  // The saved password, empty text when there is none.
  std::string retrievePassword(const std::string& domain, const std::string& username) const;
  static std::string keychainAccount(const std::string& domain, const std::string& username);

  // The cache pass phrase of a password: PBKDF2-HMAC-SHA256 under this installation's
  // random salt, Base64. The same password gives the same pass phrase here; empty for
  // an empty password.
  std::string unlockCodeForPassword(const std::string& password);

 private:
  std::vector<nlohmann::json> allRowsLocked() REQUIRES(mutex_);
  bool deleteRowLocked(const std::string& username, const std::string& domain) REQUIRES(mutex_);

  Keychain* keychain_;
  UserDefaults* defaults_;
  Mutex mutex_;
  std::unique_ptr<DBManager> db_ GUARDED_BY(mutex_);  // created on first use
  nlohmann::json schema_;
};
