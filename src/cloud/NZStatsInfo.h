// The "stats" object of a login answer; kept whole in myDictionary(). Built once, then
// read from any thread.
#pragma once

#include "cloud/NZBaseDictionary.h"

class NZStatsInfo : public NZBaseDictionary {
 public:
  static std::shared_ptr<NZStatsInfo> create(const nlohmann::json& dictionary) {
    return createRecord<NZStatsInfo>(dictionary);
  }
  const std::vector<std::string>& allPropertyNames() const override {
    static const std::vector<std::string> names{"kinesis"};
    return names;
  }
  NZ_FIELD(kinesis)  // an object, so never filled
};
