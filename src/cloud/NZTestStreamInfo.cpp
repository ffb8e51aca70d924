/*
 * Builds test-stream records from parsed JSON. create() reads one object, taking its primary
 * protocol from the object itself and its secondary ones from its "sub_streams" array; listFrom()
 * applies create() to each entry of an array.
 */
#include "cloud/NZTestStreamInfo.h"

#include <nlohmann/json.hpp>

#include "cloud/NZStreamProtocol.h"

std::shared_ptr<NZTestStreamInfo> NZTestStreamInfo::create(const nlohmann::json& dictionary) {
  if (!dictionary.is_object()) return nullptr;
  auto record = std::make_shared<NZTestStreamInfo>();
  record->primaryProtocol_ = NZStreamProtocol::create(dictionary);
  // A missing or non-array "sub_streams" leaves the list empty; entries for which
  // NZStreamProtocol::create gives null are dropped.
  if (const auto it = dictionary.find("sub_streams"); it != dictionary.end() && it->is_array()) {
    for (const auto& entry : *it)
      if (auto sub = NZStreamProtocol::create(entry)) record->subStreams_.push_back(std::move(sub));
  }
  return record;
}

std::vector<std::shared_ptr<NZTestStreamInfo>> NZTestStreamInfo::listFrom(const nlohmann::json& list) {
  std::vector<std::shared_ptr<NZTestStreamInfo>> out;
  if (!list.is_array()) return out;
  for (const auto& entry : list)
    if (auto record = create(entry)) out.push_back(std::move(record));
  return out;
}

std::string NZTestStreamInfo::DebugString() const {
  std::string out = "Primary Test Stream Protocol:\n\t" + primaryProtocol_->DebugString() + "\n";
  if (!subStreams_.empty()) {
    out += "Secondary Test Stream Protocols:\n\t";
    for (const auto& sub : subStreams_) out += sub->DebugString() + "\n";
  }
  return out;
}
