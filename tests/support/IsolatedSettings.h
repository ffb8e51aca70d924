// Settings for a test on its own: the given store and notification centre, a system
// profile in `folder` (or the one given, as after a restart), no internet, a fixed
// station name and no speed-test key pair.
#pragma once

#include <filesystem>
#include <memory>

#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"

inline HXSettings::Environment isolatedSettingsEnvironment(
    const std::filesystem::path& folder, UserDefaults& defaults, NotificationCenter& center,
    std::shared_ptr<HXSystemProfileUtils> profile = nullptr) {
  HXSettings::Environment env;
  env.defaults = &defaults;
  env.notificationCenter = &center;
  if (!profile) {
    HXSystemProfileUtils::Options options;
    options.profileFolder = folder / "profile";
    std::filesystem::create_directories(*options.profileFolder);
    profile = HXSystemProfileUtils::create(options);
  }
  env.systemProfile = std::move(profile);
  env.internetReachable = [] { return false; };
  env.localizedName = "Test Station";
  env.resourcesDir = folder / "resources";
  env.speedTestAccessKeyId = "";
  env.speedTestSecretKey = "";
  return env;
}
