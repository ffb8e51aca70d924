// Settings for a test on its own: the given store and notification centre, a system
// profile in `folder`, no internet, a fixed station name and no speed-test key pair.
#pragma once

#include <filesystem>

#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"

inline HXSettings::Environment isolatedSettingsEnvironment(const std::filesystem::path& folder, UserDefaults& defaults,
                                                           NotificationCenter& center) {
  HXSettings::Environment env;
  env.defaults = &defaults;
  env.notificationCenter = &center;
  HXSystemProfileUtils::Options options;
  options.profileFolder = folder / "profile";
  std::filesystem::create_directories(*options.profileFolder);
  env.systemProfile = HXSystemProfileUtils::create(options);
  env.internetReachable = [] { return false; };
  env.localizedName = "Test Station";
  env.resourcesDir = folder / "resources";
  env.speedTestAccessKeyId = "";
  env.speedTestSecretKey = "";
  return env;
}
