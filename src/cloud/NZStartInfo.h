// The answer to a broadcast start: renditions, HLS master indexes, thumbnail sets,
// resume and go-live times, forced ad breaks and the stream endpoint. Built once, then
// read from any thread. toString() is for the log and holds no secret.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NZMasterIndexInfo;
class NZPreviewSets;
class NZProfiles;
class NZStreamInfo;

class NZStartInfo {
 public:
  // Null unless an object.
  static std::shared_ptr<NZStartInfo> create(const nlohmann::json& startObject);

  const nlohmann::json& baseDict() const { return baseDict_; }
  const std::vector<std::shared_ptr<NZMasterIndexInfo>>& masterIndexes() const { return masterIndexes_; }
  const std::vector<std::shared_ptr<NZPreviewSets>>& previewSets() const { return previewSets_; }
  const std::vector<std::shared_ptr<NZProfiles>>& profiles() const { return profiles_; }
  bool streamHasTestMode() const { return streamHasTestMode_; }
  const std::shared_ptr<NZStreamInfo>& streamInfo() const { return streamInfo_; }
  const nlohmann::json& resumeTime() const { return resumeTime_; }
  const nlohmann::json& goLiveTime() const { return goLiveTime_; }
  const nlohmann::json& forcedAdDetails() const { return forcedAdDetails_; }

  // The first profile named like the highest-bitrate one with that bitrate, or null.
  std::shared_ptr<NZProfiles> highestProfile() const;
  std::string toString() const;
  std::string profileString() const;
  std::string profileJSON() const;

 private:
  nlohmann::json baseDict_;
  std::vector<std::shared_ptr<NZMasterIndexInfo>> masterIndexes_;
  std::vector<std::shared_ptr<NZPreviewSets>> previewSets_;
  std::vector<std::shared_ptr<NZProfiles>> profiles_;
  bool streamHasTestMode_ = false;
  std::shared_ptr<NZStreamInfo> streamInfo_;
  nlohmann::json resumeTime_, goLiveTime_, forcedAdDetails_;
  int32_t maxBR_ = 0;
  std::string maxShortName_;
};
