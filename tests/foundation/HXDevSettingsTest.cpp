// The developer switches over settings of their own: nothing is read or written before
// debugging is allowed, a partial stored dictionary comes back complete, and turning
// debugging off keeps the switches.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/HXDevSettings.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/IsolatedSettings.h"
#include "support/TempDir.h"

TEST(HXDevSettings, SwitchesFollowDebugAllowed) {
  TempDir dir;
  UserDefaults defaults(dir.path() / "defaults.json");
  NotificationCenter center;
  auto settings = HXSettings::create(isolatedSettingsEnvironment(dir.path(), defaults, center));
  defaults.setObject(HXDevSettings::kDefaultsKey, {{"autoselectVideo", 1}});
  HXDevSettings dev(*settings, &defaults);

  // Before debugging is allowed: off, and a change writes nothing.
  EXPECT_FALSE(dev.autoselectVideo());
  dev.setAutoselectAudio(true);
  EXPECT_EQ(defaults.objectForKey(HXDevSettings::kDefaultsKey), (nlohmann::json{{"autoselectVideo", 1}}));

  settings->setDebugAllowed(true);
  EXPECT_TRUE(dev.autoselectVideo());
  EXPECT_FALSE(dev.autoselectAudio());
  EXPECT_FALSE(dev.autoselectDebugWatermark());
  EXPECT_EQ(defaults.objectForKey(HXDevSettings::kDefaultsKey),
            (nlohmann::json{{"autoselectAudio", false}, {"autoselectVideo", true}, {"autoselectDebugWatermark", false}}));
  dev.setAutoselectDebugWatermark(true);
  EXPECT_EQ(defaults.objectForKey(HXDevSettings::kDefaultsKey).at("autoselectDebugWatermark"), true);

  settings->setDebugAllowed(false);
  EXPECT_TRUE(dev.autoselectDebugWatermark());
  EXPECT_TRUE(dev.autoselectVideo());
}
