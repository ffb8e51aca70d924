// One row of the offline login store "auth.sqlite" (table "Auth"): user name, bcrypt
// hash of the typed password, its salt and the cloud host. A plain value (not shared).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

class HXAuthTable {
 public:
  static constexpr const char* kFileName = "auth.sqlite";
  static constexpr const char* kTableName = "Auth";

  HXAuthTable();

  std::string name;
  std::string password;  // bcrypt hash, or empty text when no password was typed
  std::string salt;
  std::string domain;    // bare host, without scheme or directory

  // {"FILENAME": "auth.sqlite", "TABLENAME": "Auth", "name": "TEXT", ...}
  const nlohmann::json& schema() const { return schema_; }
  // Empties name, password and salt; the host stays.
  void clear();

 private:
  nlohmann::json schema_;
};
