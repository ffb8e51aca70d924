// One HLS master index of a stream start: its file name and the short names of its
// renditions. Built once, then read from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

class NZMasterIndexInfo {
 public:
  static std::shared_ptr<NZMasterIndexInfo> create(const nlohmann::json& dictionary);
  static std::vector<std::shared_ptr<NZMasterIndexInfo>> listFrom(const nlohmann::json& list);

  const nlohmann::json& name() const { return name_; }
  const nlohmann::json& profileStrings() const { return profileStrings_; }  // as it came
  std::string debugString() const;  // the source object as text (secrets masked)
  std::string description() const { return debugString(); }

 private:
  nlohmann::json source_, name_, profileStrings_;
};
