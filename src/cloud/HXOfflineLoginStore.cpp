/*
 * Records accepted logins and checks offline ones. addAuthCred salts and bcrypt-hashes the
 * password, replaces the user's row for that host, and stores the password in the keychain or
 * deletes it there. validateCredentials compares typed credentials with each row through HXBcrypt.
 * Every table access runs under mutex_, and whichever locked method runs first creates the
 * DBManager. unlockCodeForPassword derives the cache pass phrase with PBKDF2 under a salt kept in
 * user defaults.
 */
#include "cloud/HXOfflineLoginStore.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "cloud/HXAuthTable.h"
#include "cloud/HXAuthTableUtil.h"
#include "cloud/HXBcrypt.h"
#include "foundation/DBManager.h"
#include "platform/Base64.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

// A missing column and a non-string value both read as empty text, so a malformed row fails to
// match instead of throwing.
std::string column(const nlohmann::json& row, const char* name) {
  const auto it = row.find(name);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Null members of the environment fall back to the standard keychain and user defaults; the schema
// is read once here and reused for every table call.
HXOfflineLoginStore::HXOfflineLoginStore(Environment environment)
    : keychain_(environment.keychain ? environment.keychain : &Keychain::standardKeychain()),
      defaults_(environment.defaults ? environment.defaults : &UserDefaults::standardUserDefaults()),
      schema_(HXAuthTableUtil::dbSchemaDictionary()) {}

HXOfflineLoginStore::HXOfflineLoginStore() : HXOfflineLoginStore(Environment{}) {}

HXOfflineLoginStore::~HXOfflineLoginStore() = default;

std::vector<nlohmann::json> HXOfflineLoginStore::allRowsLocked() {
  if (!db_) db_ = std::make_unique<DBManager>(schema_);
  return db_->getAllRows(schema_);
}

std::vector<nlohmann::json> HXOfflineLoginStore::allRows() {
  MutexLock lock(mutex_);
  return allRowsLocked();
}

bool HXOfflineLoginStore::comparePassword(const std::string& password, const std::string& encryptedPassword,
                                          const std::string& salt) {
  return HXBcrypt::verify(password, encryptedPassword, salt);
}

std::string HXOfflineLoginStore::matchAllCredentials(const nlohmann::json& row, const std::string& username,
                                                     const std::string& password, const std::string& domain) {
  // All three checks return the same reason, so the caller cannot tell which field differed; the
  // name is compared before the bcrypt verification runs.
  if (username != column(row, "name")) return kNoMatchReason;
  if (!comparePassword(password, column(row, "password"), column(row, "salt"))) return kNoMatchReason;
  if (domain != column(row, "domain")) return kNoMatchReason;
  return {};
}

bool HXOfflineLoginStore::validateCredentials(const std::string& username, const std::string& password,
                                              const std::string& domain) {
  const auto rows = allRows();
  // With no rows the logged reason is the empty-table text; otherwise it is the last row's reason,
  // which is kNoMatchReason whenever nothing matched.
  std::string reason = rows.empty() ? "Nothing found in the database" : "";
  for (const auto& row : rows) {
    reason = matchAllCredentials(row, username, password, domain);
    if (reason.empty()) return true;
  }
  HXLogInfo("Credentials couldn't be validated because of {}", reason);
  return false;
}

bool HXOfflineLoginStore::deleteRowLocked(const std::string& username, const std::string& domain) {
  if (!db_) db_ = std::make_unique<DBManager>(schema_);
  return db_->deleteRowByMultipleKeysValues(schema_, {"name", "domain"}, {username, domain});
}

bool HXOfflineLoginStore::dbDeleteRow(const std::string& username, const std::string& domain) {
  MutexLock lock(mutex_);
  return deleteRowLocked(username, domain);
}

bool HXOfflineLoginStore::dbCheckFor(const std::string& username, const std::string& domain) {
  MutexLock lock(mutex_);
  if (!db_) db_ = std::make_unique<DBManager>(schema_);
  const bool found =
      !db_->getSingleRowByMultipleKeysValues(schema_, {"name", "domain"}, {username, domain}).empty();
  if (found)
    HXLogInfo("found the username/domain combination in the database");
  else
    HXLogInfo("did not find the username/domain combination");
  return found;
}

bool HXOfflineLoginStore::clearAuthTable() {
  MutexLock lock(mutex_);
  if (!db_) db_ = std::make_unique<DBManager>(schema_);
  return db_->emptyTable(schema_);
}

bool HXOfflineLoginStore::addAuthCred(const std::string& username, const std::string& domain,
                                      const std::string& password, bool rememberMe, std::string* unlockCode) {
  HXAuthTable row;
  // The salt is made before the lock is taken; a failed salt or hash leaves both the table and the
  // keychain untouched.
  row.salt = HXBcrypt::generateSalt(HXBcrypt::kDefaultCost);
  if (row.salt.empty()) {
    HXLogError("Could not make a password salt; the login is not recorded for offline use");
    return false;
  }
  row.name = username;
  row.domain = domain;
  // An empty password is not hashed, and below its keychain item is deleted whatever rememberMe
  // says.
  if (!password.empty()) {
    row.password = HXBcrypt::hash(password, row.salt);
    if (row.password.empty()) {
      HXLogError("Could not hash the password; the login is not recorded for offline use");
      return false;
    }
  }
  bool added;
  {
    MutexLock lock(mutex_);
    // One row per user and host: a changed password must not leave the old one usable.
    deleteRowLocked(username, domain);
    // deleteRowLocked creates the DBManager when needed, so db_ is set before addRow runs.
    added = db_->addRow(HXAuthTableUtil::populateDBInsertionRowTemplateWithActualData(row), schema_);
  }
  if (!added) HXLogError("Could not record the login of {} for offline use", username);

  // unlockCode is filled only when the password is remembered; otherwise the caller's string is
  // left as it was.
  if (rememberMe && !password.empty()) {
    storePasswordToKeyChain(domain, username, password);
    if (unlockCode) *unlockCode = unlockCodeForPassword(password);
  } else {
    storePasswordToKeyChain(domain, username, std::nullopt);
  }
  return added;
}

std::optional<HXOfflineLoginStore::LastUser> HXOfflineLoginStore::lastGoodUser() {
  const auto rows = allRows();
  if (rows.empty()) return std::nullopt;
  // The last row in the order getAllRows returns them; a row without a domain or name gives empty
  // strings.
  return LastUser{column(rows.back(), "domain"), column(rows.back(), "name")};
}

std::string HXOfflineLoginStore::keychainAccount(const std::string& domain, const std::string& username) {
  // Example: host h1 and user u1 give the account h1.u1.
  return domain + "." + username;
}

bool HXOfflineLoginStore::storePasswordToKeyChain(const std::string& domain, const std::string& username,
                                                  const std::optional<std::string>& password) {
  const std::string account = keychainAccount(domain, username);
  // Without a password the item is removed, and the removal's result is returned without logging.
  if (!password) return keychain_->removePassword(kKeychainService, account);
  if (!keychain_->setPassword(kKeychainService, account, *password)) {
    HXLogError("failed to save password to keychain: {}", account);
    return false;
  }
  return true;
}

std::string HXOfflineLoginStore::retrievePassword(const std::string& domain, const std::string& username) const {
  // A missing keychain item reads as empty text, the same as an empty saved password.
  return keychain_->password(kKeychainService, keychainAccount(domain, username)).value_or("");
}

std::string HXOfflineLoginStore::unlockCodeForPassword(const std::string& password) {
  if (password.empty()) return {};
  std::vector<uint8_t> salt;
  // The stored salt is reused only when it decodes to exactly 16 bytes; anything else makes a new
  // random salt and overwrites it, which changes every pass phrase derived afterwards.
  if (const auto stored = Base64::decode(defaults_->stringForKey(kUnlockSaltKey)); stored && stored->size() == 16) {
    salt = *stored;
  } else {
    salt.resize(16);
    // When the random generator fails nothing is stored and the answer is empty.
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
    defaults_->setObject(kUnlockSaltKey, Base64::encode(salt));
  }
  // 32 bytes of PBKDF2-HMAC-SHA256 output over kUnlockIterations rounds; an OpenSSL error gives an
  // empty answer.
  std::vector<uint8_t> key(32);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(kUnlockIterations), EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1)
    return {};
  return Base64::encode(key);
}
