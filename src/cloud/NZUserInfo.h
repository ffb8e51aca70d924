// The signed-in user of a login answer: id and the chat credentials. Built once, then
// read from any thread.
#pragma once

#include "cloud/NZBaseDictionary.h"

class NZUserInfo : public NZBaseDictionary {
 public:
  static std::shared_ptr<NZUserInfo> create(const nlohmann::json& dictionary) {
    return createRecord<NZUserInfo>(dictionary);
  }
  const std::vector<std::string>& allPropertyNames() const override {
    static const std::vector<std::string> names{"identifier", "jid", "chat_server", "chat_token"};
    return names;
  }
  NZ_FIELD(identifier)
  NZ_FIELD(jid)
  NZ_FIELD(chat_server)
  NZ_FIELD(chat_token)  // a secret: never logged
};
