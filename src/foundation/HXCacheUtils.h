// Values that outlive the application, one user-defaults entry per cache key: plain
// caches hold any JSON value; encrypted caches hold a text, or a dictionary as JSON
// text, encrypted with a password (HXAESTextCrypt). Class operations only; any thread.
// Each operation has a form on a given store (tests, tools) and one on the standard
// user defaults.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

class UserDefaults;

class HXCacheUtils {
 public:
  HXCacheUtils() = delete;

  // A failure reported to the caller: name ("cacheAccessToken failed", "getCache
  // failed") and reason.
  struct Error {
    std::string name;
    std::string reason;
  };

  // Stores `object` under `key`; a null object changes nothing.
  static void save(UserDefaults& store, const nlohmann::json& object, std::string_view key);
  static void save(const nlohmann::json& object, std::string_view key);
  // The stored value, or null when the key is absent.
  static nlohmann::json loadFromCache(UserDefaults& store, std::string_view key);
  static nlohmann::json loadFromCache(std::string_view key);
  static void clearCache(UserDefaults& store, std::string_view key);
  static void clearCache(std::string_view key);

  // Encrypts and stores the text; nothing is stored when encryption gives no result
  // (an empty password among others).
  static void saveString(UserDefaults& store, std::string_view text, std::string_view key,
                         std::string_view password);
  static void saveString(std::string_view text, std::string_view key, std::string_view password);
  // The decrypted text; nothing when absent, not a text, or not readable with `password`.
  static std::optional<std::string> loadStringFromEncryptedCache(UserDefaults& store,
                                                                 std::string_view key,
                                                                 std::string_view password);
  static std::optional<std::string> loadStringFromEncryptedCache(std::string_view key,
                                                                 std::string_view password);

  // Stores the dictionary as encrypted compact JSON text. False (with `error` filled
  // as "cacheAccessToken failed") and nothing stored when there is no password, the
  // JSON cannot be made or encryption fails.
  static bool saveDictionary(UserDefaults& store, const nlohmann::json& dictionary,
                             std::string_view key, std::string_view password, Error* error = nullptr);
  static bool saveDictionary(const nlohmann::json& dictionary, std::string_view key,
                             std::string_view password, Error* error = nullptr);
  // The decrypted JSON value; an empty dictionary when there is no password, nothing
  // stored, or the text cannot be decrypted. Nothing (with `error` "getCache failed" /
  // "Failed to read data") when the decrypted text is not JSON.
  static std::optional<nlohmann::json> loadDictionaryFromEncryptedCache(UserDefaults& store,
                                                                        std::string_view key,
                                                                        std::string_view password,
                                                                        Error* error = nullptr);
  static std::optional<nlohmann::json> loadDictionaryFromEncryptedCache(std::string_view key,
                                                                        std::string_view password,
                                                                        Error* error = nullptr);
};
