// FTP or SFTP credentials of a chunk or index uploader. Built once, then read from any
// thread. The password and private key are secrets: description() masks them.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

class NZFTPProperties {
 public:
  // Null unless an object; a "sftp+ftp" protocol is stored as "sftp".
  static std::shared_ptr<NZFTPProperties> create(const nlohmann::json& dictionary);

  const nlohmann::json& host() const { return host_; }
  const nlohmann::json& path() const { return path_; }
  const nlohmann::json& user() const { return user_; }
  const nlohmann::json& password() const { return password_; }
  const nlohmann::json& privateKey() const { return privateKey_; }
  const nlohmann::json& protocol() const { return protocol_; }
  // The fields as text, secrets masked.
  std::string description() const;

 private:
  nlohmann::json host_, path_, user_, password_, privateKey_, protocol_;
};
