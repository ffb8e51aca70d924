// An error record of the cloud platform ("code", "message"). Built once, then read
// from any thread.
#pragma once

#include "cloud/NZBaseDictionary.h"

class NZErrorInfo : public NZBaseDictionary {
 public:
  static std::shared_ptr<NZErrorInfo> create(const nlohmann::json& dictionary) {
    return createRecord<NZErrorInfo>(dictionary);
  }
  const std::vector<std::string>& allPropertyNames() const override;

  NZ_FIELD(code)
  NZ_FIELD(message)
  // "Error <code>: <message>".
  std::string formattedError() const;
};
