// The main menu through the real application delegate under Qt's offscreen platform:
// its states before and after login, the developer switches, the reset of the settings
// (keys logged, never values), the web commands that open only http(s) addresses and
// the update check against a local feed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "AppLaunch.h"
#include "app/HXHotKeyManager.h"
#include "app/HXSoftwareUpdater.h"
#include "app/HXTutorialManager.h"
#include "app/ui/HXApplicationMenu.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "app/ui/HXPreferencesWindowController.h"
#include "foundation/HXSettings.h"
#include "foundation/HXStillPicture.h"
#include "foundation/HXUtils.h"
#include "overlays/HXWatermarkManager.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/NZOverlayFormTabContainer.h"
#include "platform/NotificationCenter.h"
#include "replay/HXVideoExporter.h"
#include "replay/ui/HXExportWindowController.h"
#include "replay/ui/HXPlaylistBuilderWindowController.h"
#include "replay/ui/HXVideoExporterWindowController.h"
#include "support/StaticWebServer.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

using app_launch::home;
using app_launch::Launch;

// The same table is checked twice, before and after the offline hand-over, against the enabled
// state of each action.
TEST(ApplicationMenu, StatesBeforeAndAfterLogin) {
  Launch app(home().path() / "menu-states.json");
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXApplicationMenu& menu = *app.delegate->applicationMenu();
  struct Case {
    const char* command;
    bool beforeLogin;
    bool afterLogin;
  };
  // showChatWindow and menuPipPressed stay disabled in both states; they wait for subsystems, and
  // the pip action names its subsystem in the "waitsFor" property.
  const std::vector<Case> cases{{"menuShowPreferencesWindow", false, true}, {"showHelpMenuItemPressed", false, true},
                                {"menuCreateOfflineEvent", false, true},    {"diskCleanupPressed", false, true},
                                {"downloadTeamViewer", true, true},         {"menuApplicationResetPressed", true, true},
                                {"showChatWindow", false, false},           {"menuPipPressed", false, false},
                                {"openOverlayPressed", true, true}};
  // Actions are looked up by their command name.
  for (const Case& c : cases) EXPECT_EQ(menu.action(c.command)->isEnabled(), c.beforeLogin) << c.command;
  EXPECT_TRUE(menu.menu("Extras")->menuAction()->isVisible());
  EXPECT_FALSE(menu.menu("Debug")->menuAction()->isVisible());
  // A command of a subsystem still to come says which one it waits for.
  EXPECT_EQ(menu.action("menuPipPressed")->property("waitsFor").toString(), "the picture-in-picture window");
  menu.menuShowPreferencesWindow();  // no main window yet: nothing happens

  HXSettings::sharedManager().setCurrentSessionIsOffline(true);
  // initializeServices(true) followed by loginSuccessful is the offline hand-over the login window
  // would make; the main window exists only after it.
  app.delegate->initializeServices(true);
  app.delegate->loginSuccessful();
  auto* window = app.delegate->mainWindowController();
  ASSERT_NE(window, nullptr);
  for (const Case& c : cases) EXPECT_EQ(menu.action(c.command)->isEnabled(), c.afterLogin) << c.command;
  EXPECT_FALSE(menu.action("menuRemoteJoinPressed")->isVisible());
  // Open Overlay… reaches the form tab strip of the production window's overlay area.
  ASSERT_NE(window->overlayViewController(), nullptr);
  EXPECT_NE(qobject_cast<NZOverlayFormTabContainer*>(window->overlayViewController()->formTabContainer()), nullptr);
  // Once logged in, the Debug menu's visibility follows the debugAllowed setting.
  EXPECT_EQ(menu.menu("Debug")->menuAction()->isVisible(), HXSettings::sharedManager().debugAllowed());
  // The main window shows the menus; Preferences opens the preferences window.
  auto* bar = window->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->actions().front()->text(), "Strevio");
  // Screenshots are taken only when STREVIO_SHOT_DIR is set; otherwise this block is skipped.
  if (const char* dir = getenv("STREVIO_SHOT_DIR")) {
    window->resize(1280, 760);
    window->show();
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(QString::fromUtf8(dir) + "/main-window-with-menu.png"));
    // The popup opens just under the bar, where a click on the first menu would place it.
    bar->actions().front()->menu()->popup(bar->mapToGlobal(QPoint(0, bar->height())));
    QApplication::processEvents();
    EXPECT_TRUE(bar->actions().front()->menu()->grab().save(QString::fromUtf8(dir) + "/application-menu.png"));
    // The popup is hidden again so it cannot sit over the preferences window that is opened next.
    bar->actions().front()->menu()->hide();
  }
  // Triggering the action goes through its connected slot; the earlier direct call tested the
  // method alone.
  menu.action("menuShowPreferencesWindow")->trigger();
  EXPECT_TRUE(window->preferencesWindow()->isVisible());
  window->preferencesWindow()->close();

  std::vector<std::string> posted;
  auto& center = NotificationCenter::defaultCenter();
  ScopedObserver help(center, center.addObserver("DisplayEmailSupport", nullptr, [&](const Notification& n) {
    posted.push_back(n.userInfo().dump());
  }));
  menu.action("showHelpMenuItemPressed")->trigger();
  // The help command posts DisplayEmailSupport with isSales false as its only user info.
  EXPECT_EQ(posted, std::vector<std::string>{R"({"isSales":false})"});
}

// No launch is run here: the menu and its switches exist as soon as the delegate is made.
TEST(ApplicationMenu, DeveloperSwitchesPostTheirState) {
  Launch app(home().path() / "menu-switches.json");
  HXApplicationMenu& menu = *app.delegate->applicationMenu();
  std::vector<std::string> posted;
  auto& center = NotificationCenter::defaultCenter();
  std::vector<ScopedObserver> observers;
  for (const char* name : {HXHotKeyManager::kRandomizerTestNotification, HXApplicationMenu::kVideoDelayTestNotification})
    observers.emplace_back(center, center.addObserver(name, nullptr, [&](const Notification& n) {
      posted.push_back(n.name() + " " + n.userInfo().dump());
    }));
  menu.action("menuRandomizerTest")->trigger();
  EXPECT_EQ(menu.action("menuRandomizerTest")->text(), "Disable Randomizer Test");
  EXPECT_TRUE(HXHotKeyManager::sharedManager().randomizerTestRunning());
  menu.action("menuRandomizerTest")->trigger();
  menu.action("menuDelayVideoTest")->trigger();
  EXPECT_EQ(menu.action("menuRandomizerTest")->text(), "Enable Randomizer Test");
  EXPECT_EQ(menu.action("menuDelayVideoTest")->text(), "Disable Video Delay Test");
  EXPECT_FALSE(HXHotKeyManager::sharedManager().randomizerTestRunning());
  // Order of events: the randomizer is switched on and off, then the video delay test on once, and
  // each toggle posts its new status.
  EXPECT_EQ(posted, (std::vector<std::string>{R"(Randomizer Test Notification {"status":true})",
                                              R"(Randomizer Test Notification {"status":false})",
                                              R"(Video Delay Test Notification {"status":true})"}));

  // The debug watermark on program frames, checked while on.
  for (bool on : {true, false}) {
    // Each trigger flips the watermark: the first pass turns it on, the second off, and the
    // checkmark follows.
    menu.action("menuDebugWatermark")->trigger();
    EXPECT_EQ(menu.action("menuDebugWatermark")->isChecked(), on);
    EXPECT_EQ(HXWatermarkManager::sharedManager()->debugWatermarkActive(), on);
  }
}

TEST(ApplicationMenu, ResetLogsKeysOnlyThenClearsAndQuits) {
  Launch app(home().path() / "menu-reset.json");
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  // A known secret value lets the test show later that reset logs the key but never the value.
  app.defaults.setObject("hxSettingsKeySecretToken", "tok-123");
  HXApplicationMenu& menu = *app.delegate->applicationMenu();

  // confirmMenu is false, so the confirm stub calls its "no" branch: the reset is cancelled and
  // the defaults stay.
  menu.action("menuApplicationResetPressed")->trigger();
  EXPECT_TRUE(app.log.contains("Cancelled resetting application"));
  EXPECT_EQ(app.defaults.stringForKey("hxSettingsKeySecretToken"), "tok-123");
  EXPECT_EQ(app.terminated, 0);

  app.confirmMenu = true;
  // Now the stub calls "yes": the reset logs each key, clears all stored keys and asks to
  // terminate once.
  menu.action("menuApplicationResetPressed")->trigger();
  EXPECT_TRUE(app.log.contains("DomainDefaults: hxSettingsKeySecretToken"));
  EXPECT_FALSE(app.log.contains("tok-123"));
  EXPECT_TRUE(app.defaults.storedKeys().empty());
  EXPECT_FALSE(app.delegate->loginWindowController()->isVisible());
  EXPECT_EQ(app.terminated, 1);
  // The confirm stub records only the title, once for each of the two triggers.
  EXPECT_EQ(app.alerts, (std::vector<std::string>{"Reset Application Settings", "Reset Application Settings"}));
}

TEST(ApplicationMenu, WebCommandsOpenOnlyWebAddresses) {
  Launch app(home().path() / "menu-web.json");
  HXApplicationMenu& menu = *app.delegate->applicationMenu();
  struct Case {
    const char* address;  // null: not set
    bool opens;
  };
  for (const Case& c : std::vector<Case>{{nullptr, false},
                                         {"https://support.example.test/help", true},
                                         {"http://example.test", true},
                                         {"file:///etc/passwd", false},
                                         {"javascript:alert(1)", false},
                                         {"https://", false},
                                         {"smb://host/share", false}}) {
    SCOPED_TRACE(c.address ? c.address : "(none)");
    app.opened.clear();
    // The setting key is the prefix plus the command name. The null case runs first, before any
    // address has been stored.
    if (c.address) app.defaults.setObject(std::string(HXApplicationMenu::kAddressKeyPrefix) + "gotoWebsite", c.address);
    EXPECT_EQ(menu.openAddress("gotoWebsite"), c.opens);
    // The openUrl stub records each address it is given, so exactly one entry means exactly one
    // open.
    EXPECT_EQ(app.opened.size(), c.opens ? 1u : 0u);
  }
  // The first alert comes from the null case and names the setting it looked for.
  EXPECT_EQ(app.alerts.front(), "No Address / No web address is set for this item (setting \"HXMenuAddress.gotoWebsite\").");
}

TEST(ApplicationMenu, CheckForUpdatesTellsTheOperator) {
  TempDir site;
  {
    std::ofstream feed(site.path() / "appcast.xml");
    // This enclosure has a plain version attribute with no namespace, and the alert below still
    // names 99.0.
    feed << R"(<rss><channel><item><title>Next</title>
      <enclosure url="https://example.test/Strevio-99.0.tar.gz" version="99.0"/></item></channel></rss>)";
  }
  StaticWebServer server(site.path());
  ASSERT_TRUE(server.ready());
  Launch app(home().path() / "menu-updates.json");
  HXApplicationMenu& menu = *app.delegate->applicationMenu();
  struct Case {
    std::string feed;
    std::string alert;
  };
  // A file address gives the failure alert. The served feed's 99.0 is newer than the running
  // version, so the alert names both versions and the download address.
  for (const Case& c : std::vector<Case>{
           {"file:///etc/passwd", "Update Check Failed / The update feed address is not an http or https address."},
           {server.url("/appcast.xml"),
            "A new version of Strevio is available / Strevio 99.0 is available; this is " STREVIO_TEST_VERSION
            ".\n\nDownload it from:\nhttps://example.test/Strevio-99.0.tar.gz"}}) {
    app.alerts.clear();
    app.defaults.setObject(HXSoftwareUpdater::kFeedURLKey, c.feed);
    menu.action("menuCheckForUpdates")->trigger();
    // The check answers asynchronously, so the loop waits until an alert has been recorded.
    ASSERT_TRUE(uiUntil([&] { return !app.alerts.empty(); })) << c.feed;
    EXPECT_EQ(app.alerts.front(), c.alert);
  }
  // Checking for updates leaves the tips setting as it was.
  EXPECT_FALSE(HXSettings::sharedManager().dontShowTips());
}

TEST(ApplicationMenu, TutorialsSubmenuOpensTheVideos) {
  Launch app(home().path() / "menu-tutorials.json");
  HXApplicationMenu& menu = *app.delegate->applicationMenu();
  // Tutorials stays disabled until fillTutorials gives it entries.
  EXPECT_FALSE(menu.menu("Tutorials")->menuAction()->isEnabled());
  TempDir dir;
  std::ofstream(dir.path() / "tutorials.json") << R"([{"Getting started": "abc123"}, {"Replays": "r_9-x"}])";
  menu.fillTutorials(HXTutorialManager(dir.path() / "tutorials.json"));
  ASSERT_EQ(menu.menu("Tutorials")->actions().size(), 2);
  EXPECT_TRUE(menu.menu("Tutorials")->menuAction()->isEnabled());
  // The second entry opens its video; the stub records "<title> <address>", with the code appended
  // to the short video address.
  menu.menu("Tutorials")->actions().at(1)->trigger();
  EXPECT_EQ(app.opened, std::vector<std::string>{"Replays https://youtu.be/r_9-x"});
}

TEST(ApplicationMenu, PlaylistBuilderOpensOnceAndStays) {
  Launch app(home().path() / "menu-playlists.json");
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXApplicationMenu& menu = *app.delegate->applicationMenu();
  QAction* entry = menu.action("menuPlaylistBuilderPressed");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->isEnabled());
  entry->trigger();
  auto* builder = menu.playlistBuilder();
  ASSERT_NE(builder, nullptr);
  EXPECT_TRUE(builder->isVisible());
  EXPECT_EQ(builder->windowNibName(), "HXPlaylistBuilderWindow");
  // Closing only hides the builder; the next trigger shows the same object again instead of making
  // a new one.
  builder->close();
  entry->trigger();
  EXPECT_EQ(menu.playlistBuilder(), builder);
  EXPECT_TRUE(builder->isVisible());
}

TEST(ApplicationMenu, ExportCommandsOpenTheirWindows) {
  Launch app(home().path() / "menu-export.json");
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXApplicationMenu& menu = *app.delegate->applicationMenu();
  ASSERT_TRUE(menu.action("menuExportToMP4")->isEnabled());
  EXPECT_TRUE(menu.action("menuExportClip")->isEnabled());
  menu.action("menuExportToMP4")->trigger();
  ASSERT_NE(menu.exportWindow(), nullptr);
  EXPECT_TRUE(menu.exportWindow()->isVisible());
  EXPECT_EQ(menu.exportWindow()->windowTitle(), "Export to MP4");
  // Made once and kept.
  auto* first = menu.exportWindow();
  // Calling the handler directly gives back the window made by the first trigger.
  menu.menuExportToMP4();
  EXPECT_EQ(menu.exportWindow(), first);
  // The exporter opens its window through the menu's handler, a new one each time.
  HXVideoExporter::sharedManager().openWindow();
  ASSERT_NE(menu.videoExporterWindow(), nullptr);
  EXPECT_TRUE(menu.videoExporterWindow()->isVisible());
  HXVideoExporter::sharedManager().closeWindow();
  EXPECT_FALSE(menu.videoExporterWindow()->isVisible());
  // The program's readiness notice (set-up runs in the background) ends any wait.
  EXPECT_TRUE(uiUntil([&] { return !menu.exportWindow()->exporting(); }));
}

// The overlay image export after login: the next program frame's overlays land in the
// documents folder as a PNG of the rendered size, and the sheet names it; a folder that
// cannot be written gives the failure sheet instead.
TEST(ApplicationMenu, OverlayExportSaysWhetherTheImageWasWritten) {
  Launch app(home().path() / "menu-overlay-export.json");
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXApplicationMenu& menu = *app.delegate->applicationMenu();
  QAction* command = menu.action("menuExportOverlayPressed");
  ASSERT_TRUE(command->isEnabled());
  // No "waitsFor" property: this command does not wait for any subsystem.
  EXPECT_FALSE(command->property("waitsFor").isValid());
  menu.menuExportOverlayPressed();  // no main window yet: nothing happens
  HXSettings::sharedManager().setCurrentSessionIsOffline(true);
  app.delegate->initializeServices(true);
  app.delegate->loginSuccessful();
  ASSERT_NE(app.delegate->mainWindowController(), nullptr);
  app.alerts.clear();

  // The export picks the first unused index, so the test finds the same free name before
  // triggering.
  const std::filesystem::path folder = HXUtils::userDocumentsPath();
  int free = 0;
  while (std::filesystem::exists(folder / ("overlayExport_" + std::to_string(free) + ".png"))) ++free;
  const auto expected = folder / ("overlayExport_" + std::to_string(free) + ".png");
  command->trigger();
  ASSERT_TRUE(uiUntil([&] { return !app.alerts.empty(); }));
  EXPECT_EQ(app.alerts, std::vector<std::string>{"Overlay export completed. / " + expected.string()});
  std::ifstream in(expected, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The written PNG decodes to the rendered video size, for example 1280 by 720 if that is the
  // rendered size.
  const auto picture = HXStillPicture::decode(bytes, true, HXStillPicture::Layout::RGBA);
  const auto size = HXSettings::sharedManager().renderedVideoSize();
  EXPECT_EQ(picture.width, size.width()) << picture.error;
  EXPECT_EQ(picture.height, size.height());

  // The documents folder under a plain file: nothing written, and the sheet says so.
  TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "not a folder";
  const std::string documents = getenv("XDG_DOCUMENTS_DIR");
  // A documents folder under a plain file cannot be created, so the write fails.
  setenv("XDG_DOCUMENTS_DIR", (dir.path() / "plain-file" / "Documents").c_str(), 1);
  app.alerts.clear();
  command->trigger();
  const bool answered = uiUntil([&] { return !app.alerts.empty(); });
  // The variable is restored before the assertions, so a failed ASSERT does not leave later tests
  // writing under the plain file.
  setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
  ASSERT_TRUE(answered);
  ASSERT_EQ(app.alerts.size(), 1u);
  // Only the start of the failure alert is fixed; the rest is checked only through the error text
  // the message prints.
  EXPECT_EQ(app.alerts[0].rfind("Overlay export failed. / ", 0), 0u) << app.alerts[0];
}
