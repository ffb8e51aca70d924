/*
 * Each refill empties the broadcast list first. A missing or non-list "broadcasts" leaves it
 * empty, and entries that are not objects are skipped.
 */
#include "cloud/NZBroadcastIndex.h"

#include "cloud/NZBroadcast.h"

bool NZBroadcastIndex::updateWithDictionary(const nlohmann::json& dictionary) {
  if (!NZBaseDictionary::updateWithDictionary(dictionary)) return false;
  broadcasts_.clear();
  const auto list = dictionary.value("broadcasts", nlohmann::json());
  if (!list.is_array()) return true;
  for (const auto& entry : list)
    if (entry.is_object()) broadcasts_.push_back(NZBroadcast::createWithDetails(entry));
  return true;
}
