// The Audio/Video pane in the production window's preferences, on the real engine: the
// fixed table of slots, the options reaching the selected slot, delays kept as whole
// frames, a typed delay applied only when its edit ends (a bad one keeps the pane), and
// the NDI HX driver check against folders made by the test.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "AppLaunch.h"
#include "app/ui/HXAVSettingsViewController.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "app/ui/HXPreferencesWindowController.h"
#include "app/HXEngine.h"
#include "audio/HXAudioMixer.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXSettings.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXVideoMixer.h"
#include "platform/NotificationCenter.h"
#include "support/UiEventually.h"

using app_launch::home;
using app_launch::Launch;

namespace {

void makeFiles(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  std::filesystem::create_directories(folder);
  for (const auto& n : names) std::ofstream(folder / n) << "x";
}

}  // namespace

TEST(AVSettingsPane, EditsTheSelectedSlotAndChecksTheNDIDriver) {
  Launch app(home().path() / "avsettings.json");
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXSettings::sharedManager().setCurrentSessionIsOffline(true);
  app.delegate->initializeServices(true);
  app.delegate->loginSuccessful();
  auto* window = dynamic_cast<HXGoLiveWindowController*>(app.delegate->mainWindowController());
  ASSERT_NE(window, nullptr);
  auto engine = window->engine();
  auto* prefs = window->preferencesWindow();
  ASSERT_NE(prefs, nullptr);

  NotificationCenter::defaultCenter().post("ShowAVSettings");
  ASSERT_TRUE(uiUntil([&] { return prefs->isVisible() && prefs->selectedViewController() &&
                                   prefs->selectedViewController()->identifier() == "AVSettings"; }));
  auto* pane = dynamic_cast<HXAVSettingsViewController*>(prefs->selectedViewController());
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(prefs->selectedToolbarItem(), "AVSettings");
  ASSERT_NE(prefs->viewControllerForIdentifier("DeviceListPreferences"), nullptr);

  // Every row names its slot, from the mixer the table gives; rows past it have none.
  auto* table = pane->sourceTableView();
  ASSERT_EQ(table->rowCount(), HXAVSettingsViewController::kSourceRowCount);
  for (int row = 0; row < HXAVSettingsViewController::kSourceRowCount; ++row) {
    const auto& source = HXAVSettingsViewController::sourceRows()[row];
    auto slot = pane->getSelectedObjectForRow(row);
    auto expected = source.audioMixer ? engine->audioMixer()->getObjectForEnum(source.sourceID)
                                      : engine->videoMixer()->getObjectForEnum(source.sourceID);
    EXPECT_EQ(slot, expected) << source.label;
    if (slot) EXPECT_EQ(table->item(row, 0)->text().toStdString(), slot->name());
  }
  EXPECT_EQ(pane->getSelectedObjectForRow(11), nullptr);
  EXPECT_EQ(pane->getSelectedObjectForRow(-1), nullptr);
  // Loading selected Camera 1.
  auto camera1 = engine->videoMixer()->getObjectForEnum(1);
  ASSERT_TRUE(camera1);
  ASSERT_TRUE(uiUntil([&] { return pane->selectedHXAVObject() == camera1; }));

  // Audio 1 is the audio mixer's slot for source 13, with its own values.
  table->selectRow(4);
  ASSERT_TRUE(uiUntil([&] { return pane->selectedHXAVObject() == engine->audioMixer()->getObjectForEnum(13); }));
  EXPECT_TRUE(pane->audioOptions()->isVisibleTo(pane));
  EXPECT_FALSE(pane->videoOptions()->isVisibleTo(pane));

  // Camera 2: scale to fill reaches the slot, which keeps it.
  auto camera2 = std::dynamic_pointer_cast<HXAVObject>(engine->videoMixer()->getObjectForEnum(2));
  ASSERT_TRUE(camera2);
  const bool wasFit = camera2->fitVideoWidth();
  table->selectRow(1);
  ASSERT_TRUE(uiUntil([&] { return pane->selectedHXAVObject() == camera2; }));
  pane->scaleToFillCheckbox()->click();
  EXPECT_EQ(camera2->fitVideoWidth(), !wasFit);
  EXPECT_EQ(HXCacheUtils::loadFromCache(app.defaults, HXAVObject::optionKey(camera2->name(), "fitVideoWidth")),
            nlohmann::json(!wasFit));
  pane->scaleToFillCheckbox()->click();
  EXPECT_EQ(camera2->fitVideoWidth(), wasFit);

  // Delays: the pane keeps whole frames at 60 per second, the slot gets the value asked.
  const struct {
    double seconds;
    int frames;
  } delays[] = {{0.505, 30}, {0.51, 31}, {10, 600}, {0, 0}};
  for (const auto& d : delays) {
    app.log.clear();
    pane->setVideoDelay(d.seconds);
    EXPECT_DOUBLE_EQ(pane->videoDelay(), d.frames / 60.0) << d.seconds;
    EXPECT_TRUE(app.log.contains(fmt::format("video delays = {}", d.seconds))) << d.seconds;
    EXPECT_FLOAT_EQ(camera2->videoDelaySeconds(), static_cast<float>(d.seconds)) << d.seconds;
  }
  app.log.clear();
  pane->setVideoDelay(1e-8);  // within the epsilon of the stored 0
  EXPECT_FALSE(app.log.contains("video delays = 1e-08"));

  // A typed delay waits for its edit to end; leaving the pane ends it.
  pane->videoDelayField()->setText("2.5");
  EXPECT_FLOAT_EQ(camera2->videoDelaySeconds(), 0);
  auto* network = prefs->viewControllerForIdentifier("NetworkPreferences");
  prefs->setSelectedViewController(network);
  EXPECT_EQ(prefs->selectedViewController(), network);
  EXPECT_FLOAT_EQ(camera2->videoDelaySeconds(), 2.5f);
  prefs->setSelectedViewController(pane);
  // A delay that is no number from 0 to 10 keeps the pane, and the window open.
  for (const char* bad : {"abc", "11", "-1"}) {
    pane->videoDelayField()->setText(bad);
    prefs->setSelectedViewController(network);
    EXPECT_EQ(prefs->selectedViewController(), pane) << bad;
    EXPECT_TRUE(pane->findChild<QLabel*>("videoDelayError")->isVisibleTo(pane)) << bad;
    EXPECT_FLOAT_EQ(camera2->videoDelaySeconds(), 2.5f) << bad;
  }
  EXPECT_FALSE(prefs->close());
  pane->videoDelayField()->setText("0");
  EXPECT_TRUE(pane->commitEditing());
  EXPECT_FLOAT_EQ(camera2->videoDelaySeconds(), 0);

  // The refresh button asks the registry for a fresh pass.
  int refreshes = 0;
  ScopedObserver refresh(NotificationCenter::defaultCenter(),
                         NotificationCenter::defaultCenter().addObserver(
                             "AVEnumeratorRefreshDevices", nullptr, [&](const Notification&) { ++refreshes; }));
  pane->refreshDevicesButton()->click();
  EXPECT_EQ(refreshes, 1);

  // NDI search with the HX driver folder: missing, incomplete, complete.
  auto& settings = engine->settings();
  const auto driver = home().path() / "ndi-driver";
  std::vector<std::string> files = {"Application.NDIPluginRegister.plist"};
  for (const auto& name : HXAVSettingsViewController::ndiHXDriverFiles())
    if (name != "Application.NDIPluginRegister" && name != "libswscale-ndi") files.push_back(name + ".4.dylib");
  makeFiles(driver / "incomplete", files);
  files.push_back("libswscale-ndi.4.dylib");
  makeFiles(driver / "complete", files);
  auto warningShown = [&] { return pane->ndiDriverWarningLabel()->isVisibleTo(pane); };
  pane->setSearchForNDIDevice(false);
  ASSERT_TRUE(uiUntil([&] { return !warningShown(); }));
  EXPECT_FALSE(settings.searchForNDIDevices());
  const struct {
    std::string folder;
    bool warning;
    std::string lastLine;
  } checks[] = {
      {(driver / "missing").string(), true, "WARNING: HX Driver Folder not found.  NDI Devices may not be discovered."},
      {(driver / "incomplete").string(), true, "WARNING: No version of file libswscale-ndi found in HX Driver Folder"},
      {(driver / "complete").string(), false, "Located libswscale-ndi file as version libswscale-ndi.4.dylib."},
  };
  for (const auto& c : checks) {
    pane->setSearchForNDIDevice(false);
    pane->setNDIHXDriverFolder(c.folder);
    app.log.clear();
    pane->setSearchForNDIDevice(true);
    EXPECT_TRUE(settings.searchForNDIDevices());
    EXPECT_EQ(settings.ndiHXDriverFolder(), c.folder);
    EXPECT_FALSE(pane->ndiSearchLink()->isEnabled());  // until the search settles
    ASSERT_TRUE(uiUntil([&] { return warningShown() == c.warning && pane->ndiSearchLink()->isEnabled(); }))
        << c.folder;
    EXPECT_TRUE(app.log.contains(c.lastLine)) << c.folder;
    EXPECT_EQ(pane->foundNDIHXDriver(), !c.warning);
  }
  EXPECT_TRUE(app.log.contains("Located Application.NDIPluginRegister file as version "
                               "Application.NDIPluginRegister.plist."));
  // Found once: later checks are skipped.
  app.log.clear();
  pane->NDIHXcheck();
  EXPECT_FALSE(app.log.contains("Located libswscale-ndi file as version libswscale-ndi.4.dylib."));
  prefs->close();
}
