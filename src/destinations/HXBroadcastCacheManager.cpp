/*
 * Keeps named JSON dictionaries in UserDefaults through HXCacheUtils, each read whole and written
 * back whole. Broadcast entries map an identifier key to {"Uuid": uuid of the broadcast's
 * highest-bitrate encoder profile, or null}. updateCache overwrites a single entry, while
 * crossUpdate reconciles a whole broadcast list with the stored dictionary: it selects cached
 * presets, records new broadcasts and removes entries of absent ones.
 */
#include "destinations/HXBroadcastCacheManager.h"

#include <nlohmann/json.hpp>

#include <set>

#include "encoding/HXServiceEncoderSettings.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXEncoderConfig.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "transport/HXBaseBroadcast.h"

namespace {

// A broadcast's identifier as the cache keys it.
std::string identifierKey(const HXBaseBroadcast& broadcast) {
  const nlohmann::json identifier = broadcast.identifier();
  // String identifiers are used as they are, and any other JSON value by its dumped text, so the
  // number 42 keys as "42".
  return identifier.is_string() ? identifier.get<std::string>() : identifier.dump();
}

nlohmann::json entryFor(const HXBaseBroadcast& broadcast) {
  const auto profile = broadcast.maxBitrateEncoderProfile();
  // A broadcast without a profile is stored with a null Uuid.
  return {{"Uuid", profile ? profile->uuid() : nlohmann::json()}};
}

}  // namespace

nlohmann::json HXBroadcastCacheManager::loadCache(UserDefaults& store, const std::string& key) {
  nlohmann::json cache = HXCacheUtils::loadFromCache(store, key);
  // A missing or non-object value is replaced by an empty object, which is stored at once.
  if (!cache.is_object()) {
    HXLogInfo("Initializing cache [{}]", key);
    cache = nlohmann::json::object();
    HXCacheUtils::save(store, cache, key);
    return cache;
  }
  HXLogInfo("Loading cache [{}]", key);
  return cache;
}

nlohmann::json HXBroadcastCacheManager::loadCache(const std::string& key) {
  return loadCache(UserDefaults::standardUserDefaults(), key);
}

void HXBroadcastCacheManager::saveCache(UserDefaults& store, const std::string& key, const nlohmann::json& cache) {
  HXCacheUtils::save(store, cache, key);
  HXLogInfo("Saving cache [{}]", key);
}

void HXBroadcastCacheManager::saveCache(const std::string& key, const nlohmann::json& cache) {
  saveCache(UserDefaults::standardUserDefaults(), key, cache);
}

void HXBroadcastCacheManager::updateCache(UserDefaults& store, const std::string& key,
                                          const HXBaseBroadcast& broadcast) {
  nlohmann::json cache = loadCache(store, key);
  cache[identifierKey(broadcast)] = entryFor(broadcast);
  saveCache(store, key, cache);
}

void HXBroadcastCacheManager::crossUpdate(UserDefaults& store, const std::string& key,
                                          const std::vector<std::shared_ptr<HXBaseBroadcast>>& broadcasts) {
  nlohmann::json cache = loadCache(store, key);
  bool changed = false;
  std::set<std::string> live;
  for (const auto& broadcast : broadcasts) {
    // Null pointers are skipped and do not count as live.
    if (!broadcast) continue;
    const std::string id = identifierKey(*broadcast);
    live.insert(id);
    // The title is used only in the log lines.
    const std::string title = broadcast->title().value_or("(null)");
    auto entry = cache.find(id);
    // A broadcast seen for the first time gets an entry, and its current selection is left alone.
    if (entry == cache.end()) {
      cache[id] = entryFor(*broadcast);
      changed = true;
      continue;
    }
    const auto settings = broadcast->encoderSettings();
    // A non-object entry or one without a string Uuid takes the invalid-cache path below.
    const nlohmann::json uuid = entry->is_object() ? entry->value("Uuid", nlohmann::json()) : nlohmann::json();
    const auto config = settings && uuid.is_string() ? settings->getEncoderConfigByUuid(uuid.get<std::string>()) : nullptr;
    if (config) {
      HXLogInfo("Setting config for [{}] as [{}]", title, HXEncoderConfig::textForm(config->descript()));
      broadcast->setSelectedEncoderConfig(config);
    } else {
      HXLogInfo("Invalid cached config. Setting config for [{}] as [{}]", title, "");
      // The broadcast falls back to its settings' last selected preset, and its entry is rewritten
      // from its highest-bitrate profile.
      broadcast->setSelectedEncoderConfig(settings ? settings->lastSelectedConfig() : nullptr);
      cache[id] = entryFor(*broadcast);
      changed = true;
    }
  }
  // Every live identifier has an entry by now, so a larger cache means dead entries; for example,
  // cache {a,b,c} with broadcasts a and d grows to 4 entries against 2 live ones, and b and c are
  // erased.
  if (cache.size() > live.size()) {
    HXLogInfo("Deleting [{}] dead cached broadcasts", cache.size() - live.size());
    for (auto it = cache.begin(); it != cache.end();) {
      if (live.count(it.key()) == 0) {
        it = cache.erase(it);
      } else {
        ++it;
      }
    }
    changed = true;
  }
  // An unchanged dictionary is not written back.
  if (changed) saveCache(store, key, cache);
}
