// The Devices pane over a real registry: the machine's provider pointed at a private
// sound server (its microphones), a generated test-pattern camera, the colour source and
// two cached image devices. Only the devices that keep their settings are rows; the
// buttons act on the selected row only; the rows follow the registry and the slots'
// "DeviceMenusRefreshed". And the device settings window takes the size of its view.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "capture/DeviceTestSupport.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXImageDevice.h"
#include "capture/HXLinuxCaptureDeviceProvider.h"
#include "capture/HXTestPatternDevice.h"
#include "capture/ui/HXDeviceConfigWindow.h"
#include "capture/ui/HXDeviceListViewController.h"
#include "support/PulseAudioServer.h"
#include "support/UiEventually.h"

namespace {

std::vector<std::string> rows(QTableWidget* table) {
  std::vector<std::string> out;
  for (int r = 0; r < table->rowCount(); ++r)
    out.push_back(table->item(r, 0)->text().toStdString() + " | " + table->item(r, 1)->text().toStdString());
  return out;
}

bool hasDevice(const HXAVDeviceEnumerator::DeviceList& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const auto& d) { return d->name() == name; });
}

}  // namespace

TEST(DeviceListPane, ListsTheKeptDevicesAndActsOnTheSelectedOne) {
  PulseAudioServer sound("strevio_devices_pane");
  ASSERT_TRUE(sound.started()) << "the test sound server did not start";
  DeviceTestEnv env;
  // Two cached image devices, as an earlier run stored them.
  for (auto [name, color] : {std::pair{"Scoreboard Backdrop", HXColor{0, 0, 1, 1}}, {"Slate", HXColor{1, 0, 0, 1}}}) {
    HXImageDevice::Options o;
    o.base = env.deviceEnvironment();
    auto device = HXImageDevice::initWithNameAndBackgroundColor(name, color, o);
    ASSERT_TRUE(device);
    env.settings->saveSettingsForDevice(name, device->generateSettingsDictionary());
  }
  HXAVDeviceEnumerator::Environment e;
  e.provider = std::make_shared<HXLinuxCaptureDeviceProvider>();
  e.deviceOptions.base = env.deviceEnvironment();
  e.settings = env.settings;
  e.notificationCenter = &env.center;
  e.mainQueue = DispatchQueue::main();
  e.after = [](DispatchQueue& queue, HXAVDeviceEnumerator::Seconds, std::function<void()> work) {
    queue.async(std::move(work));
  };
  e.activeStreamingService = [] { return nullptr; };
  auto registry = HXAVDeviceEnumerator::create(std::move(e));
  HXTestPatternDevice::Options pattern;
  pattern.base = env.deviceEnvironment();
  registry->addDevice(HXTestPatternDevice::initWithName("Test Pattern", pattern));
  // The sound server's monitor source arrives with the first pass.
  ASSERT_TRUE(uiUntil([&] {
    const auto list = registry->devices();
    return hasDevice(list, "Test Pattern") && hasDevice(list, "Slate") &&
           std::any_of(list.begin(), list.end(), [](const auto& d) { return d->isApple(); });
  }));

  std::vector<std::shared_ptr<HXBaseDevice>> popovers;
  HXDeviceListViewController::Environment paneEnv;
  paneEnv.registry = registry;
  paneEnv.settings = env.settings.get();
  paneEnv.notificationCenter = &env.center;
  paneEnv.addDevicePopover = [&](QWidget*, std::shared_ptr<HXBaseDevice> device) {
    popovers.push_back(device);
    return std::shared_ptr<void>();
  };
  HXDeviceListViewController pane(paneEnv);
  auto* table = pane.deviceListTableView();
  // Cameras, microphones, the colour source and the test pattern keep no settings.
  const std::vector<std::string> kept = {"Scoreboard Backdrop | Image Color Device: " +
                                             HXImageDevice::colorDescription(HXColor{0, 0, 1, 1}),
                                         "Slate | Image Color Device: " +
                                             HXImageDevice::colorDescription(HXColor{1, 0, 0, 1})};
  EXPECT_EQ(rows(table), kept);
  EXPECT_EQ(pane.identifier(), "DeviceListPreferences");

  // Nothing selected: remove, edit and the device settings do nothing; add opens the popover.
  EXPECT_FALSE(pane.removeButton()->isEnabled());
  pane.removeDevice();
  pane.editDevice(pane.editButton());
  pane.openAdvancedMenu();
  pane.addDevice(pane.addButton());
  EXPECT_EQ(popovers, (std::vector<std::shared_ptr<HXBaseDevice>>{nullptr}));
  EXPECT_TRUE(hasDevice(registry->devices(), "Scoreboard Backdrop"));

  // Emptying the cache leaves the registry and the rows.
  pane.resetCache();
  EXPECT_TRUE(env.settings->retrieveDeviceList().empty());
  EXPECT_EQ(rows(table), kept);

  // Edit and remove act on the selected row; the rows follow the slots' notification.
  table->selectRow(1);
  pane.editDevice(pane.editButton());
  ASSERT_EQ(popovers.size(), 2u);
  EXPECT_EQ(popovers[1]->name(), "Slate");
  pane.removeButton()->click();
  // The rows follow the registry's change (it is queued on the registry's own queue).
  ASSERT_TRUE(uiUntil([&] { return table->rowCount() == 1; }));
  EXPECT_FALSE(hasDevice(registry->devices(), "Slate"));
  EXPECT_EQ(rows(table), std::vector<std::string>{kept[0]});

  // A device that keeps its settings, added later, appears.
  HXImageDevice::Options o;
  o.base = env.deviceEnvironment();
  auto added = HXImageDevice::initWithNameAndBackgroundColor("Sponsor Card", HXColor{0, 1, 0, 1}, o);
  added->setSaveDeviceConfig(true);
  registry->addDevice(added);
  ASSERT_TRUE(uiUntil([&] { return table->rowCount() == 2; }));
  EXPECT_EQ(pane.deviceArray()[1], added);
  // One that starts keeping them without a change of the list shows after the slots'
  // "DeviceMenusRefreshed".
  const auto list = registry->devices();
  for (const auto& d : list)
    if (d->name() == "Test Pattern") d->setSaveDeviceConfig(true);
  env.center.post("DeviceMenusRefreshed");
  ASSERT_TRUE(uiUntil([&] { return table->rowCount() == 3; }));
}

TEST(DeviceConfigWindow, TakesTheSizeAndTitleOfItsView) {
  const struct {
    QString title;
    QString expected;
  } cases[] = {{"Camera 7 Settings", "Camera 7 Settings"}, {"", "Device Settings"}};
  for (const auto& c : cases) {
    auto* view = new QWidget();
    view->resize(640, 480);
    view->setWindowTitle(c.title);
    HXDeviceConfigWindow window(view);
    EXPECT_EQ(window.myViewController(), view);
    EXPECT_EQ(window.windowTitle(), c.expected);
    EXPECT_EQ(window.minimumSize(), QSize(640, 480));
    EXPECT_EQ(window.maximumSize(), QSize(640, 480));
  }
}
