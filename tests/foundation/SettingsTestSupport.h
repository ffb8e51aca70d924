// Shared set-up of the settings tests: a private folder, store, notification centre
// and a system profile read from a recorded machine.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/TempDir.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"


inline std::filesystem::path systemProfileFixture(const std::string& machine) {
  return std::filesystem::path(STREVIO_FIXTURES_DIR) / "systemprofile" / machine;
}

inline void writeTextFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The profile of `machine` as on every launch after the first: the profiler has run
// once and its cache is read.
inline std::shared_ptr<HXSystemProfileUtils> makeProfile(const std::filesystem::path& folder,
                                                         const std::string& machine) {
  std::filesystem::create_directories(folder);
  HXSystemProfileUtils::Options options;
  options.rootDir = systemProfileFixture(machine);
  options.profileFolder = folder;
  auto first = HXSystemProfileUtils::create(options);
  first->waitForProfiler();
  return HXSystemProfileUtils::create(options);
}

// Settings over a store file in `folder`, as one launch of the application.
struct SettingsLaunch {
  SettingsLaunch(const std::filesystem::path& folder, const std::string& machine = "quad-ssd")
      : defaults(std::make_unique<UserDefaults>(folder / "UserDefaults.json")) {
    HXSettings::Environment env;
    env.defaults = defaults.get();
    env.notificationCenter = &center;
    env.systemProfile = makeProfile(folder / ("logs-" + machine), machine);
    env.internetReachable = [] { return true; };
    env.localizedName = "Studio Mac";
    env.resourcesDir = folder / "resources";
    env.speedTestAccessKeyId = "";
    env.speedTestSecretKey = "";
    environment = env;
  }
  std::shared_ptr<HXSettings> start() { return HXSettings::create(environment); }

  NotificationCenter center;
  std::unique_ptr<UserDefaults> defaults;
  HXSettings::Environment environment;
};
