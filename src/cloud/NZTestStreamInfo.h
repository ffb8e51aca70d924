// One test stream of a site or broadcast: its primary endpoint (the object itself) and
// optional secondary endpoints. Built once, then read from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

class NZStreamProtocol;

class NZTestStreamInfo {
 public:
  // Null unless `dictionary` is an object.
  static std::shared_ptr<NZTestStreamInfo> create(const nlohmann::json& dictionary);
  // One record per object entry of `list` (others skipped; a non-list gives none).
  static std::vector<std::shared_ptr<NZTestStreamInfo>> listFrom(const nlohmann::json& list);

  const std::shared_ptr<NZStreamProtocol>& primaryProtocol() const { return primaryProtocol_; }
  const std::vector<std::shared_ptr<NZStreamProtocol>>& subStreams() const { return subStreams_; }
  std::string DebugString() const;

 private:
  std::shared_ptr<NZStreamProtocol> primaryProtocol_;
  std::vector<std::shared_ptr<NZStreamProtocol>> subStreams_;
};
