/*
 * Keeps cached values in a UserDefaults store, one entry per key. Plain caches store any JSON
 * value as it is, and encrypted caches store the ciphertext text that HXAESTextCrypt returns. In
 * each pair of overloads the form that takes a store does the work, and the other passes the
 * standard user defaults to it. Dictionaries go in as compact JSON text before encryption, and
 * they come back through JsonParse after decryption.
 */
#include "foundation/HXCacheUtils.h"

#include <nlohmann/json.hpp>

#include "foundation/HXAESTextCrypt.h"
#include "platform/JsonParse.h"
#include "platform/UserDefaults.h"

namespace {

// Fills `error` only when the caller passed one. Callers still return their own failure value
// whether or not it is filled.
void fail(HXCacheUtils::Error* error, const char* name, std::string reason) {
  if (error) *error = HXCacheUtils::Error{name, std::move(reason)};
}

}  // namespace

void HXCacheUtils::save(UserDefaults& store, const nlohmann::json& object, std::string_view key) {
  // A null value counts as nothing to store, so any entry already under the key stays as it was.
  if (object.is_null()) return;
  store.setObject(key, object);
}

void HXCacheUtils::save(const nlohmann::json& object, std::string_view key) {
  save(UserDefaults::standardUserDefaults(), object, key);
}

nlohmann::json HXCacheUtils::loadFromCache(UserDefaults& store, std::string_view key) {
  // An absent key answers JSON null without reading the entry.
  if (!store.hasKey(key)) return nullptr;
  return store.objectForKey(key);
}

nlohmann::json HXCacheUtils::loadFromCache(std::string_view key) {
  return loadFromCache(UserDefaults::standardUserDefaults(), key);
}

void HXCacheUtils::clearCache(UserDefaults& store, std::string_view key) {
  store.removeObjectForKey(key);
}

void HXCacheUtils::clearCache(std::string_view key) {
  clearCache(UserDefaults::standardUserDefaults(), key);
}

void HXCacheUtils::saveString(UserDefaults& store, std::string_view text, std::string_view key,
                              std::string_view password) {
  auto encrypted = HXAESTextCrypt::encrypt(text, password);
  // A failed encryption stores nothing, and any earlier entry under the key is kept.
  if (!encrypted) return;
  // The ciphertext is wrapped as a JSON string so it passes save's null check and matches the
  // is_string test in loadStringFromEncryptedCache.
  save(store, nlohmann::json(*encrypted), key);
}

void HXCacheUtils::saveString(std::string_view text, std::string_view key,
                              std::string_view password) {
  saveString(UserDefaults::standardUserDefaults(), text, key, password);
}

std::optional<std::string> HXCacheUtils::loadStringFromEncryptedCache(UserDefaults& store,
                                                                      std::string_view key,
                                                                      std::string_view password) {
  nlohmann::json stored = loadFromCache(store, key);
  // Both an absent key (null) and a plain cache of another type under the same key answer nothing,
  // without trying to decrypt.
  if (!stored.is_string()) return std::nullopt;
  return HXAESTextCrypt::decrypt(stored.get_ref<const std::string&>(), password);
}

std::optional<std::string> HXCacheUtils::loadStringFromEncryptedCache(std::string_view key,
                                                                      std::string_view password) {
  return loadStringFromEncryptedCache(UserDefaults::standardUserDefaults(), key, password);
}

bool HXCacheUtils::saveDictionary(UserDefaults& store, const nlohmann::json& dictionary,
                                  std::string_view key, std::string_view password, Error* error) {
  // An empty password is refused before any serialisation, so nothing is written.
  if (password.empty()) {
    fail(error, "cacheAccessToken failed", "Failed to encrypt data: no password");
    return false;
  }
  std::string text;
  try {
    // dump throws for content it cannot serialise, such as a string that is not valid UTF-8.
    text = dictionary.dump();
  } catch (const nlohmann::json::exception& e) {
    fail(error, "cacheAccessToken failed", std::string("Failed to encrypt data: ") + e.what());
    return false;
  }
  auto encrypted = HXAESTextCrypt::encrypt(text, password);
  if (!encrypted) {
    fail(error, "cacheAccessToken failed", "Failed to encrypt data");
    return false;
  }
  // Stored directly as a string, and loadDictionaryFromEncryptedCache only reads string entries.
  store.setObject(key, *encrypted);
  return true;
}

bool HXCacheUtils::saveDictionary(const nlohmann::json& dictionary, std::string_view key,
                                  std::string_view password, Error* error) {
  return saveDictionary(UserDefaults::standardUserDefaults(), dictionary, key, password, error);
}

std::optional<nlohmann::json> HXCacheUtils::loadDictionaryFromEncryptedCache(
    UserDefaults& store, std::string_view key, std::string_view password, Error* error) {
  // This is the fallback text. With no password, a non-string entry or a failed decryption (a
  // wrong password, say), the text stays "{}" and the call returns an empty object rather than an
  // error.
  std::string text = "{}";
  if (!password.empty()) {
    nlohmann::json stored = store.objectForKey(key);
    if (stored.is_string()) {
      if (auto plain = HXAESTextCrypt::decrypt(stored.get_ref<const std::string&>(), password))
        text = std::move(*plain);
    }
  }
  nlohmann::json value = JsonParse::parse(text);
  // Only a decrypted text that does not parse as JSON can reach this failure.
  if (value.is_discarded()) {
    fail(error, "getCache failed", "Failed to read data");
    return std::nullopt;
  }
  return value;
}

std::optional<nlohmann::json> HXCacheUtils::loadDictionaryFromEncryptedCache(
    std::string_view key, std::string_view password, Error* error) {
  return loadDictionaryFromEncryptedCache(UserDefaults::standardUserDefaults(), key, password, error);
}
