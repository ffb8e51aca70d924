/*
 * Builds FTP or SFTP credentials from six keys, where absent keys stay null, and renders them for
 * logs through HXUtils::filterDictionary. The protocol is normalised once, at creation.
 */
#include "cloud/NZFTPProperties.h"

#include "foundation/HXUtils.h"

std::shared_ptr<NZFTPProperties> NZFTPProperties::create(const nlohmann::json& dictionary) {
  if (!dictionary.is_object()) return nullptr;
  auto record = std::make_shared<NZFTPProperties>();
  const auto take = [&](const char* key) { return dictionary.value(key, nlohmann::json()); };
  record->host_ = take("host");
  record->path_ = take("path");
  record->user_ = take("user");
  record->password_ = take("password");
  record->privateKey_ = take("private_key");
  record->protocol_ = take("protocol");
  // Only the exact string "sftp+ftp" is rewritten; any other value is kept as it arrives.
  if (record->protocol_ == "sftp+ftp") record->protocol_ = "sftp";
  return record;
}

std::string NZFTPProperties::description() const {
  // A fresh object is built from the stored fields, so keys that were absent show as null in the
  // text.
  return HXUtils::filterDictionary(nlohmann::json{{"host", host_},
                                                  {"path", path_},
                                                  {"user", user_},
                                                  {"password", password_},
                                                  {"private_key", privateKey_},
                                                  {"protocol", protocol_}})
      .dump();
}
