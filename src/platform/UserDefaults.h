// Persistent key/value settings in one JSON file, written atomically (temporary file
// plus rename) on every change. Any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class UserDefaults {
 public:
  // The application's store: "$XDG_CONFIG_HOME/Strevio/UserDefaults.json"
  // (~/.config when unset), read when first used.
  static UserDefaults& standardUserDefaults();
  static std::filesystem::path standardPath();

  // Loads `file` when it exists; a missing file is an empty store. An unreadable or
  // corrupt file is logged, kept aside as "<file>.corrupt" and the store starts empty.
  explicit UserDefaults(std::filesystem::path file);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The stored value, else the registered default, else null.
  nlohmann::json objectForKey(std::string_view key) const;
  bool hasKey(std::string_view key) const;  // stored, not only registered
  std::string stringForKey(std::string_view key) const;  // "" unless a string
  bool boolForKey(std::string_view key) const;           // false unless bool or number
  int64_t integerForKey(std::string_view key) const;     // 0 unless a number
  double doubleForKey(std::string_view key) const;       // 0 unless a number

  // Writes the file; false (and logged) when it could not be written. The value stays
  // set in memory either way.
  bool setObject(std::string_view key, nlohmann::json value);
  bool removeObjectForKey(std::string_view key);
  // The stored keys (not the registered ones), in order.
  std::vector<std::string> storedKeys() const;
  // Removes every stored value at once (the application's reset).
  bool removeAllObjects();
  // Values answered for keys that were never stored; not written to the file.
  void registerDefaults(const nlohmann::json& defaults);

  const std::filesystem::path& filePath() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
