/*
 * Keeps a master index entry's whole source object so debugString can render it through
 * HXUtils::filterDictionary. The name and profile list are taken raw, with null for a missing key.
 * listFrom gives an empty list for a non-list and skips entries that are not objects.
 */
#include "cloud/NZMasterIndexInfo.h"

#include "foundation/HXUtils.h"

std::shared_ptr<NZMasterIndexInfo> NZMasterIndexInfo::create(const nlohmann::json& dictionary) {
  if (!dictionary.is_object()) return nullptr;
  auto record = std::make_shared<NZMasterIndexInfo>();
  record->source_ = dictionary;
  record->name_ = dictionary.value("name", nlohmann::json());
  record->profileStrings_ = dictionary.value("profiles", nlohmann::json());
  return record;
}

std::vector<std::shared_ptr<NZMasterIndexInfo>> NZMasterIndexInfo::listFrom(const nlohmann::json& list) {
  std::vector<std::shared_ptr<NZMasterIndexInfo>> out;
  if (!list.is_array()) return out;
  for (const auto& entry : list)
    if (auto r = create(entry)) out.push_back(std::move(r));
  return out;
}

std::string NZMasterIndexInfo::debugString() const { return HXUtils::filterDictionary(source_).dump(); }
