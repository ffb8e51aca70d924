// The preferences window with panes of known sizes: loading on the first pane, stepping
// past placeholders, the Show notifications, per-pane sizes and the window's position
// kept in the user defaults, and a pane that refuses to give up its edits.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QToolBar>

#include <nlohmann/json.hpp>

#include "app/ui/HXNetworkPreferencesViewController.h"
#include "app/ui/HXPreferencesWindowController.h"
#include "foundation/ui/HXPreferencesPane.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

namespace {

struct Pane : QWidget, HXPreferencesPane {
  Pane(std::string id, std::string label, QSize size, bool resizable) : id(std::move(id)), label(std::move(label)) {
    resize(size);
    setSizePolicy(resizable ? QSizePolicy::Preferred : QSizePolicy::Fixed,
                  resizable ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  }
  std::string identifier() const override { return id; }
  std::string toolbarItemImage() const override { return "image"; }
  std::string toolbarItemLabel() const override { return label; }
  void viewWillAppear() override { events.push_back("appear " + id); }
  void viewDidDisappear() override { events.push_back("disappear " + id); }
  bool commitEditing() override { return commits; }
  QWidget* view() override { return this; }

  std::string id, label;
  bool commits = true;
  static inline std::vector<std::string> events;
};

// The panes settle within half the widget tests' usual time.
bool settled(const std::function<bool()>& done) { return uiUntil(done, std::chrono::seconds(30)); }

struct Window {
  explicit Window(UserDefaults& defaults, NotificationCenter& center, std::string title = "Preferences") {
    service = new Pane("StreamingService", "Service", {500, 300}, false);
    devices = new Pane("DeviceListPreferences", "Devices", {600, 420}, true);
    av = new Pane("AVSettings", "Audio/Video", {400, 200}, true);
    controller = std::make_unique<HXPreferencesWindowController>(
        std::vector<HXPreferencesPane*>{service, devices, nullptr, av}, std::move(title), &defaults, &center);
  }
  QSize paneSize(Pane* p) const { return p->size(); }
  Pane *service, *devices, *av;
  std::unique_ptr<HXPreferencesWindowController> controller;
};

}  // namespace

TEST(PreferencesWindow, OpensPanesFromNotificationsAndStepsPastPlaceholders) {
  TempDir dir;
  UserDefaults defaults(dir.path() / "defaults.json");
  NotificationCenter center;
  Pane::events.clear();
  Window w(defaults, center);
  auto& prefs = *w.controller;
  EXPECT_FALSE(prefs.windowLoaded());

  // Never shown: the notification loads the window on the first pane, then switches.
  center.post("ShowDeviceSettings", nullptr, {});
  ASSERT_TRUE(settled([&] { return prefs.isVisible(); }));
  EXPECT_EQ(prefs.selectedViewController(), w.devices);
  EXPECT_EQ(Pane::events, (std::vector<std::string>{"appear StreamingService", "disappear StreamingService",
                                                    "appear DeviceListPreferences"}));
  EXPECT_EQ(prefs.selectedToolbarItem(), "DeviceListPreferences");
  EXPECT_EQ(prefs.windowTitle(), "Preferences");

  // The selected pane again: nothing happens.
  Pane::events.clear();
  prefs.setSelectedViewController(w.devices);
  EXPECT_TRUE(Pane::events.empty());

  // Stepping wraps around and never lands on the placeholder (index 2).
  const struct {
    bool next;
    HXPreferencesPane* lands;
  } steps[] = {{true, w.av}, {true, w.service}, {false, w.av}, {false, w.devices}, {false, w.service}};
  for (const auto& s : steps) {
    s.next ? prefs.goNextTab() : prefs.goPreviousTab();
    EXPECT_EQ(prefs.selectedViewController(), s.lands) << s.lands->identifier();
  }
  prefs.selectControllerAtIndex(2);
  prefs.selectControllerAtIndex(9);
  EXPECT_EQ(prefs.selectedViewController(), w.service);

  // A toolbar click selects; the notification for a pane the window lacks changes nothing.
  for (QAction* a : prefs.toolbar()->actions())
    if (a->objectName() == "AVSettings") a->trigger();
  EXPECT_EQ(prefs.selectedViewController(), w.av);
  center.post("ShowReplaySettings", nullptr, {});
  center.post("ShowStreamServiceSettings", nullptr, {});
  ASSERT_TRUE(settled([&] { return prefs.selectedViewController() == w.service; }));

  // A pane that keeps its edits keeps the window on it, and the window open.
  w.service->commits = false;
  prefs.setSelectedViewController(w.devices);
  EXPECT_EQ(prefs.selectedViewController(), w.service);
  EXPECT_EQ(prefs.selectedToolbarItem(), "StreamingService");
  EXPECT_FALSE(prefs.close());
  EXPECT_TRUE(prefs.isVisible());
  w.service->commits = true;
  EXPECT_TRUE(prefs.close());
}

TEST(PreferencesWindow, PaneSizesAndPositionComeBackFromTheDefaults) {
  TempDir dir;
  UserDefaults defaults(dir.path() / "defaults.json");
  NotificationCenter center;
  std::string placed;
  {
    Window w(defaults, center, "");
    auto& prefs = *w.controller;
    prefs.showWindow();
    EXPECT_EQ(prefs.windowTitle(), "Service");  // an empty title follows the pane
    prefs.move(130, 170);
    ASSERT_TRUE(settled([&] { return defaults.stringForKey(HXPreferencesWindowController::kTopLeftKey) != ""; }));
    placed = defaults.stringForKey(HXPreferencesWindowController::kTopLeftKey);
    prefs.setSelectedViewController(w.devices);
    EXPECT_EQ(prefs.windowTitle(), "Devices");
    prefs.resize(prefs.width() + 100, prefs.height() + 50);
    ASSERT_TRUE(settled([&] { return w.devices->size() == QSize(700, 470); }));
    EXPECT_EQ(defaults.stringForKey(HXPreferencesWindowController::frameKey("DeviceListPreferences")),
              "{{0, 0}, {700, 470}}");
    prefs.close();
  }
  // Sizes as stored, or below the first-seen size, or for a pane that does not resize.
  defaults.setObject(HXPreferencesWindowController::frameKey("StreamingService"), "{{0, 0}, {900, 900}}");
  defaults.setObject(HXPreferencesWindowController::frameKey("AVSettings"), "{{0, 0}, {300, 260}}");
  Window w(defaults, center);
  auto& prefs = *w.controller;
  prefs.showWindow();
  ASSERT_TRUE(settled([&] { return prefs.isVisible(); }));
  // Placed where the last window was: its own moves write back the same point.
  QCoreApplication::processEvents();
  EXPECT_EQ(defaults.stringForKey(HXPreferencesWindowController::kTopLeftKey), placed);
  const QPoint topLeft = prefs.pos();
  const struct {
    Pane* pane;
    QSize size;
  } cases[] = {{w.service, {500, 300}}, {w.devices, {700, 470}}, {w.av, {400, 260}}, {w.service, {500, 300}}};
  for (const auto& c : cases) {
    prefs.setSelectedViewController(c.pane);
    ASSERT_TRUE(settled([&] { return c.pane->size() == c.size; }))
        << c.pane->id << " " << c.pane->width() << "x" << c.pane->height();
    EXPECT_EQ(prefs.pos(), topLeft) << c.pane->id;
  }
  prefs.close();
}

TEST(NetworkPreferences, SpeedTextCountsUnitsOf1048576BitsPerSecond) {
  const struct {
    int64_t bitsPerSecond;
    const char* text;
  } cases[] = {{0, "0.00"}, {1048576, "1.00"}, {5000000, "4.77"}, {1023, "0.00"}, {1024, "0.00"}, {10486, "0.01"},
               {-1048576, "-1.00"}, {int64_t{1} << 40, "1048576.00"}};
  for (const auto& c : cases)
    EXPECT_EQ(HXNetworkPreferencesViewController::speedText(c.bitsPerSecond), c.text) << c.bitsPerSecond;
}
