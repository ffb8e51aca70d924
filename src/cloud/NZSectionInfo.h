// The section (category) of a site under which a broadcast is filed. Built with its
// broadcast's details, read from any thread.
#pragma once

#include "cloud/NZBaseDictionary.h"

class NZSectionInfo : public NZBaseDictionary {
 public:
  static std::shared_ptr<NZSectionInfo> create(const nlohmann::json& dictionary) {
    return createRecord<NZSectionInfo>(dictionary);
  }
  const std::vector<std::string>& allPropertyNames() const override {
    static const std::vector<std::string> names{"identifier", "title"};
    return names;
  }
  NZ_FIELD(identifier)
  NZ_FIELD(title)
};
