// The tips window and the developer settings window as the menu opens them. With
// STREVIO_SHOT_DIR set (the xvfb run), both windows are saved there as pictures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include "AppLaunch.h"
#include "app/ui/HXApplicationMenu.h"
#include "app/ui/HXTipsWindowController.h"
#include "foundation/HXDevSettings.h"
#include "foundation/HXSettings.h"
#include "foundation/ui/HXDevSettingsWindowController.h"
#include "platform/NotificationCenter.h"
#include "support/IsolatedSettings.h"
#include "support/TempDir.h"

using app_launch::home;
using app_launch::Launch;

namespace {
// Saves only when STREVIO_SHOT_DIR is set. Pending events are processed first so the grab shows
// the window as last laid out. A failed save fails the test but does not stop it.
void shoot(QWidget* window, const char* name) {
  if (const char* dir = getenv("STREVIO_SHOT_DIR")) {
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(QString::fromUtf8(dir) + "/" + name));
  }
}
}  // namespace

TEST(TipsWindow, PagesThroughFourTipsAndKeepsTheChoice) {
  Launch app(home().path() / "tips.json");
  HXApplicationMenu& menu = *app.delegate->applicationMenu();
  menu.action("showTipsWindow")->trigger();
  HXTipsWindowController* tips = menu.tipsWindow();
  ASSERT_NE(tips, nullptr);
  EXPECT_TRUE(tips->isVisible());
  // Exactly four tips; the fourth is matched in full, while the one first shown is matched only by
  // its start.
  ASSERT_EQ(tips->tipsArray().size(), 4u);
  EXPECT_EQ(tips->tipsArray()[3], "To contact support, click Help -> Strevio Support");
  EXPECT_TRUE(tips->tipField()->text().startsWith("Test Mode is now enabled"));
  // One click: the button to press, then the tip index and the enabled states of next and previous
  // expected right after it.
  struct Step {
    QPushButton* button;
    int index;
    bool next;
    bool previous;
  };
  // From index 0, three nexts reach 3, the last of four, where next turns off; previous then goes
  // back to 2 and next comes back on. Previous stays on throughout, because the index never falls
  // to 0.
  for (const Step& s : std::vector<Step>{{tips->nextButton(), 1, true, true},
                                         {tips->nextButton(), 2, true, true},
                                         {tips->nextButton(), 3, false, true},
                                         {tips->previousButton(), 2, true, true}}) {
    s.button->click();
    EXPECT_EQ(tips->tipIndex(), s.index);
    EXPECT_EQ(tips->nextButton()->isEnabled(), s.next);
    EXPECT_EQ(tips->previousButton()->isEnabled(), s.previous);
  }
  shoot(tips, "tips-window.png");
  tips->close();
  tips->showWindow();  // each showing starts again at the first tip
  EXPECT_EQ(tips->tipIndex(), 0);
  EXPECT_FALSE(tips->previousButton()->isEnabled());

  // Each click flips the shared dontShowTips setting and logs it as 1 or 0; the second click
  // leaves it false again.
  tips->dontShowAgainBox()->click();
  EXPECT_TRUE(HXSettings::sharedManager().dontShowTips());
  EXPECT_TRUE(app.log.contains("Show Tips: 1"));
  tips->dontShowAgainBox()->click();
  EXPECT_FALSE(HXSettings::sharedManager().dontShowTips());
  EXPECT_TRUE(app.log.contains("Show Tips: 0"));
}

TEST(DeveloperSettingsWindow, CheckBoxesSetTheSwitches) {
  TempDir dir;
  UserDefaults defaults(dir.path() / "defaults.json");
  NotificationCenter center;
  // These settings are built over a temporary directory with its own defaults file and
  // notification center, not over the shared manager.
  auto settings = HXSettings::create(isolatedSettingsEnvironment(dir.path(), defaults, center));
  settings->setDebugAllowed(true);
  HXDevSettings dev(*settings, &defaults);
  HXDevSettingsWindowController window(&dev);
  window.showWindow();
  // Checking two boxes turns on their switches and leaves the untouched audio switch off. The
  // change is also written into the defaults object under kDefaultsKey.
  window.debugWatermarkBox()->click();
  window.autoselectVideoBox()->click();
  EXPECT_TRUE(dev.autoselectDebugWatermark());
  EXPECT_TRUE(dev.autoselectVideo());
  EXPECT_FALSE(dev.autoselectAudio());
  EXPECT_EQ(defaults.objectForKey(HXDevSettings::kDefaultsKey).at("autoselectDebugWatermark"), true);
  shoot(&window, "developer-settings-window.png");
}
