// Named dictionaries kept in the user defaults (read as a copy, written back whole), and
// on top of them a per-destination memory of the encoder preset chosen for each
// broadcast. Class operations only; any thread (each call reads or writes the store once).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

class HXBaseBroadcast;
class UserDefaults;

class HXBroadcastCacheManager {
 public:
  HXBroadcastCacheManager() = delete;

  // The stored dictionary under `key`; an empty one is stored first when there is none.
  static nlohmann::json loadCache(UserDefaults& store, const std::string& key);
  static nlohmann::json loadCache(const std::string& key);
  static void saveCache(UserDefaults& store, const std::string& key, const nlohmann::json& cache);
  static void saveCache(const std::string& key, const nlohmann::json& cache);

  // Sets the broadcast's entry to the uuid of its highest-bitrate preset and saves.
  static void updateCache(UserDefaults& store, const std::string& key, const HXBaseBroadcast& broadcast);
  // Gives each broadcast the preset cached for it (when its collection still offers it),
  // records the preset of broadcasts without an entry and drops entries of broadcasts
  // that are gone; saves only when something changed.
  static void crossUpdate(UserDefaults& store, const std::string& key,
                          const std::vector<std::shared_ptr<HXBaseBroadcast>>& broadcasts);
};
