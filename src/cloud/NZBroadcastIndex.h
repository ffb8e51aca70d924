// The broadcast list of a site: one NZBroadcast per object entry of "broadcasts".
// Built once on the main thread, then read from any thread.
#pragma once

#include "cloud/NZBaseDictionary.h"

class NZBroadcast;

class NZBroadcastIndex : public NZBaseDictionary {
 public:
  // Null unless `answer` is an object.
  static std::shared_ptr<NZBroadcastIndex> create(const nlohmann::json& answer) {
    return createRecord<NZBroadcastIndex>(answer);
  }
  const std::vector<std::string>& allPropertyNames() const override {
    static const std::vector<std::string> names{"broadcasts"};
    return names;
  }
  bool updateWithDictionary(const nlohmann::json& dictionary) override;
  const std::vector<std::shared_ptr<NZBroadcast>>& broadcasts() const { return broadcasts_; }

 private:
  std::vector<std::shared_ptr<NZBroadcast>> broadcasts_;
};
