// Secure store of generic passwords keyed by (service, account): each secret is encrypted
// at rest with AES-256-GCM under a random master key kept in a file of its own. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class Keychain {
 public:
  static constexpr const char* kStoreFileName = "Keychain.json";
  static constexpr const char* kKeyFileName = "Keychain.key";
  static constexpr size_t kMaxSecretBytes = 1 << 20;

  // The application's keychain in the folder of the user defaults
  // ("$XDG_CONFIG_HOME/Strevio", ~/.config when unset), created once on first use.
  static Keychain& standardKeychain();
  static std::filesystem::path standardFolder();

  // Reads the store and key in `folder` when they exist; files and folder are created by
  // the first setPassword(). A corrupt store is logged, kept aside as "<file>.corrupt" and
  // the keychain starts empty; a store whose key file is gone is kept aside as
  // "<file>.orphaned" (its items cannot be read) and a new key is made when needed.
  explicit Keychain(std::filesystem::path folder);
  ~Keychain();
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // Adds or replaces the item and writes the store; false (logged) when the secret could
  // not be encrypted or saved, the previous item then stays as it was.
  bool setPassword(std::string_view service, std::string_view account, std::string_view secret);
  // The secret, or nullopt when there is no such item or it fails authentication (logged).
  std::optional<std::string> password(std::string_view service, std::string_view account) const;
  // True when no such item is left (removed, or there was none); false (logged) when the
  // store could not be written, the item then stays.
  bool removePassword(std::string_view service, std::string_view account);

  const std::filesystem::path& folder() const;
  std::filesystem::path storeFile() const;
  std::filesystem::path keyFile() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
