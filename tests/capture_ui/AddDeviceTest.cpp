// The add-device popover over a real registry: a network source typed by hand whose
// address is a local ffmpeg feed shows in the Devices pane and delivers frames; refused
// addresses and names leave the popover open with the right alert; editing moves the
// address, name and password (encrypted, never in clear); image sources are made from
// their kind.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "capture/DeviceTestSupport.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXCaptureDeviceProvider.h"
#include "capture/HXImageDevice.h"
#include "capture/HXJVCDevice.h"
#include "capture/HXRemoteDevice.h"
#include "capture/NetworkTestSupport.h"
#include "capture/ui/HXAddDeviceViewController.h"
#include "capture/ui/HXDeviceListViewController.h"
#include "support/UiEventually.h"

namespace {

// A machine without cameras or microphones.
class NoCaptureDevices : public HXCaptureDeviceProvider {
 public:
  // An empty list for every media type keeps hardware devices out of the registry's passes, and
  // the no-op monitoring hooks mean no hot-plug change ever arrives.
  DeviceList devicesWithMediaType(HXAVCaptureDevice::MediaType) override { return {}; }
  void startMonitoring(Handler, Handler) override {}
  void stopMonitoring() override {}
};

// Counts the frames it is handed and lets them go at once, as a slot that keeps up.
class CountingSlot : public HXCaptureDeviceDelegateProtocol {
 public:
  // The counters are atomic because the test thread polls them while frames arrive. A null frame
  // is neither counted nor measured.
  void captureVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) override {
    if (frame) {
      width = frame->width();
      ++frames;
    }
  }
  void captureAudioData(const std::shared_ptr<SampleData>&) override {}
  void deviceStopping(const std::shared_ptr<HXBaseDevice>&) override {}
  void deviceError(const std::shared_ptr<HXBaseDevice>&) override {}
  void deviceUpdate(const std::shared_ptr<HXBaseDevice>&) override {}
  void lockDevice(bool) override {}
  // frames counts non-null frames. width keeps the width of the latest one.
  std::atomic<int> frames{0};
  std::atomic<int> width{0};
};

// Defaulted equality lets a whole vector of recorded alerts be compared against the expected one
// in a single check.
struct Alert {
  std::string title, body;
  bool operator==(const Alert&) const = default;
};

class AddDeviceTest : public ::testing::Test {
 protected:
  // Builds a registry over the empty provider and runs the UI loop until its first pass completes.
  // It then wires the popover to the same registry, settings and notification center, so the
  // popover's name checks see what the tests store or add.
  AddDeviceTest() {
    HXAVDeviceEnumerator::Environment e;
    e.provider = std::make_shared<NoCaptureDevices>();
    e.deviceOptions.base = env.deviceEnvironment();
    e.settings = env.settings;
    e.notificationCenter = &env.center;
    e.mainQueue = DispatchQueue::main();
    // The delay argument is ignored and the work is queued at once, so anything the registry
    // defers runs within the tests' polling waits.
    e.after = [](DispatchQueue& queue, HXAVDeviceEnumerator::Seconds, std::function<void()> work) {
      queue.async(std::move(work));
    };
    e.activeStreamingService = [] { return nullptr; };
    registry = HXAVDeviceEnumerator::create(std::move(e));
    EXPECT_TRUE(uiUntil([&] { return registry->initializationComplete(); }));

    popoverEnv.registry = registry;
    popoverEnv.settings = env.settings.get();
    popoverEnv.notificationCenter = &env.center;
    popoverEnv.networkDevice = networkEnvironment();
    popoverEnv.imageDevice.base = env.deviceEnvironment();
    popoverEnv.colorBarImagePath = colorBarPath;
    // Each alert is recorded rather than shown, so a test can compare its title and body and no
    // dialog blocks the run.
    popoverEnv.alert = [this](QWidget*, const std::string& title, const std::string& body) {
      alerts.push_back({title, body});
    };
  }

  // Settings still being stored finish before the store goes.
  // and the registry lets go of the notification center before it goes.
  void TearDown() override {
    // The event loop keeps turning until the weak reference expires, so a destruction that depends
    // on queued main-thread work completes before the fixture's environment is destroyed.
    settleRegistry();
    env.cacheQueue->sync([] {});
    std::weak_ptr<HXAVDeviceEnumerator> weak = registry;
    registry.reset();
    EXPECT_TRUE(uiUntil([&] { return weak.expired(); }));
  }

  // Network devices share the test clock and keep credentials in the test defaults store. The
  // fixed key function lets a password be encrypted into that store, which a later test searches
  // as plain text.
  HXRemoteDevice::Environment networkEnvironment() {
    HXRemoteDevice::Environment n;
    n.base = env.deviceEnvironment();
    n.controller.clock = env.clock;
    n.credentialStore = env.defaults.get();
    n.credentialKey = [] { return std::string("test-credential-key-0123456789abcdef"); };
    return n;
  }

  // A linear search by name over a snapshot of the registry, returning null when the name is
  // absent. Callers poll it inside uiUntil until a queued addition lands.
  std::shared_ptr<HXBaseDevice> device(const std::string& name) const {
    for (const auto& d : registry->devices())
      if (d->name() == name) return d;
    return nullptr;
  }

  // Waits for the registry's queued changes.
  void settleRegistry() { registry->enumerationQueue()->sync([] {}); }

  // Reads the whole settings file as raw text, so a test can show that a string appears nowhere in
  // it, under any key.
  std::string storeText() const {
    std::ifstream in(env.folder.path() / "UserDefaults.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Types a manual network entry and presses Add.
  bool addManual(HXAddDeviceViewController& popover, const std::string& name, const std::string& url,
                 const std::string& protocol, const std::string& port = "") {
    // Every field is written on each call, so an empty port clears a port that an earlier call
    // typed into the same popover. The return value is addDevice's verdict on the entry.
    popover.setSelectedDeviceClassString(HXAddDeviceViewController::kManualEntry);
    popover.nameField()->setText(QString::fromStdString(name));
    popover.urlField()->setText(QString::fromStdString(url));
    popover.protocolMenu()->setCurrentText(QString::fromStdString(protocol));
    popover.portField()->setText(QString::fromStdString(port));
    return popover.addDevice();
  }

  // A bundled image in the source tree. It serves both as the popover's colour-bar image and as
  // the file the stubbed chooser returns.
  const std::string colorBarPath = std::string(STREVIO_SOURCE_DIR) + "/resources/colorBar.png";
  DeviceTestEnv env;
  std::shared_ptr<HXAVDeviceEnumerator> registry;
  HXAddDeviceViewController::Environment popoverEnv;
  std::vector<Alert> alerts;
};

TEST_F(AddDeviceTest, NetworkSourceAddedFromThePaneShowsAndDeliversFrames) {
  // The feed must be listening before the device connects, so its first connect does not race the
  // server start.
  const int port = freeLoopbackPort();
  nettest::HttpFeed feed(port, 120);
  ASSERT_TRUE(feed.waitListening());

  std::shared_ptr<HXAddDeviceViewController> popover;
  HXDeviceListViewController::Environment paneEnv;
  paneEnv.registry = registry;
  paneEnv.settings = env.settings.get();
  paneEnv.notificationCenter = &env.center;
  // The pane asks this hook for the popover its Add and Edit buttons open. Keeping the returned
  // pointer lets the test drive that popover.
  paneEnv.addDevicePopover = [&](QWidget* anchor, std::shared_ptr<HXBaseDevice> edited) {
    popover = HXAddDeviceViewController::showAsPopoverRelativeToView(anchor, edited, popoverEnv);
    return popover;
  };
  HXDeviceListViewController pane(paneEnv);
  pane.show();
  ASSERT_TRUE(pane.addButton()->isEnabled());
  pane.addButton()->click();
  ASSERT_TRUE(popover && popover->isVisible());
  // It opens on a manual entry of a generic device, the protocol taken from the address.
  EXPECT_EQ(popover->selectedDeviceClassString(), "Network (Manual Entry)");
  EXPECT_EQ(popover->selectedDeviceTypeString(), "Generic IP Device");
  EXPECT_EQ(popover->protocolMenu()->currentText(), "<From URI>");
  EXPECT_EQ(popover->confirmButton()->text(), "Add");

  popover->nameField()->setText("Gym Feed");
  popover->urlField()->setText(QString("http://127.0.0.1:%1/live.flv").arg(port));
  popover->confirmButton()->click();
  // An accepted entry raises no alert and closes the popover.
  EXPECT_TRUE(alerts.empty());
  EXPECT_FALSE(popover->isVisible());

  auto* table = pane.deviceListTableView();
  // The registry applies additions on its own queue, so the row appears only after the UI loop is
  // polled.
  ASSERT_TRUE(uiUntil([&] { return table->rowCount() == 1; }));
  EXPECT_EQ(table->item(0, 0)->text(), "Gym Feed");
  // The second column shows the device kind and the address without its scheme.
  EXPECT_EQ(table->item(0, 1)->text().toStdString(), "Network Device: 127.0.0.1:" + std::to_string(port) + "/live.flv");
  // Settings are written asynchronously. The stored protocol comes from the address's http scheme
  // because the menu was left at its from-URI choice.
  ASSERT_TRUE(uiUntil([&] { return !env.settings->retrieveSettingsForDevice("Gym Feed").empty(); }));
  EXPECT_EQ(env.settings->retrieveSettingsForDevice("Gym Feed")["protocolString"], "http");

  auto source = std::dynamic_pointer_cast<HXRemoteDevice>(device("Gym Feed"));
  ASSERT_TRUE(source);
  auto slot = std::make_shared<CountingSlot>();
  source->addVideoDelegate(slot);
  // On failure, the device's last error text becomes the assertion message.
  ASSERT_TRUE(source->connectStream(false, true)) << source->lastErrorText();
  ASSERT_TRUE(source->controller()->startVideoCapture());
  // The test steps the master clock that paces the device's output.
  ASSERT_TRUE(eventually(
      [&] {
        // Each poll moves the master clock 20 ms forward. Frames come only as the test advances
        // it, with 60 seconds of real time allowed for ten of them.
        env.clockSource->advanceSeconds(0.02);
        return slot->frames.load() >= 10;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(slot->width.load(), 320);

  // Edited to another feed while the first one ends, it goes on with the new one: it
  // delivers far more frames after the edit than its buffers could hold.
  feed.stop();
  // The second feed must be listening before the edit points the device at it.
  const int port2 = freeLoopbackPort();
  nettest::HttpFeed feed2(port2, 120);
  ASSERT_TRUE(feed2.waitListening());
  table->selectRow(0);
  pane.editButton()->click();
  // With row 0 selected, Edit opens the popover on that row's device, which puts it in edit mode.
  ASSERT_TRUE(popover && popover->enableEditMode());
  popover->urlField()->setText(QString("http://127.0.0.1:%1/live.flv").arg(port2));
  // With the port field cleared, the port is taken from the new address, as the portString check
  // shows.
  popover->portField()->clear();
  popover->confirmButton()->click();
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(source->portString(), std::to_string(port2));
  const int atEdit = slot->frames.load();
  ASSERT_TRUE(eventually(
      [&] {
        env.clockSource->advanceSeconds(0.02);
        // The threshold counts from the frame count at the moment of the edit, so frames delivered
        // before the edit do not help reach it.
        return slot->frames.load() >= atEdit + 2 * HXRemoteDevice::kFrameBufferCount;
      },
      std::chrono::seconds(90)));
  // The device stays in the registry after this body ends, so its stream is stopped and the slot
  // detached while the feeds are still alive.
  source->disconnect();
  source->removeVideoDelegate(slot);
}

TEST_F(AddDeviceTest, RefusedEntriesKeepThePopoverOpen) {
  // This name exists only as a stored entry, with no device in the registry, yet it still counts
  // as taken.
  env.settings->saveSettingsForDevice("Door Cam", {{"type", "HXRemoteDevice"}});
  const std::string uriBody =
      "The format of the URI is invalid. Please ensure the format includes a protocol such as rtmp or rtsp. E.g. "
      "\"{protocol}://{host/port}\"";
  const std::string protocolBody = "The custom protocol is not supported, please use a supported protocol in the dropdown";
  // Each case pairs an entry with the single alert it must raise. In cases D and E the address's
  // own scheme, even an empty one, is checked in place of the chosen menu protocol.
  const struct {
    std::string name, url, protocol;
    Alert expected;
  } cases[] = {
      {"A", "", "<From URI>", {"URI cannot be empty", "Please enter a URI"}},
      {"B", "10.0.0.9/stream", "<From URI>", {"Error: Invalid URI \"10.0.0.9/stream\"", uriBody}},
      {"C", "srt://10.0.0.8:9000", "<From URI>", {"Error: Invalid Protocol \"srt\"", protocolBody}},
      {"D", "udp://239.0.0.1:5000", "rtsp", {"Error: Invalid Protocol \"udp\"", protocolBody}},
      {"E", "://10.0.0.8", "rtsp", {"Error: Invalid Protocol \"\"", protocolBody}},
      {"Door Cam", "rtsp://10.0.0.7/a", "<From URI>", {"Device \"Door Cam\" is already in list", "Please enter a unique device name."}},
  };
  // No edited device and no anchor. The popover is shown directly so its visibility can be checked
  // after each refusal.
  HXAddDeviceViewController popover(popoverEnv, nullptr);
  popover.show();
  // Draining the registry queue before counting leaves no earlier change pending.
  settleRegistry();
  const auto before = registry->devices().size();
  for (const auto& c : cases) {
    alerts.clear();
    EXPECT_FALSE(addManual(popover, c.name, c.url, c.protocol)) << c.url;
    EXPECT_EQ(alerts, std::vector<Alert>{c.expected}) << c.url;
    EXPECT_TRUE(popover.isVisible()) << c.url;
    // The typed values stay.
    EXPECT_EQ(popover.urlField()->text().toStdString(), c.url);
  }
  // Refused entries must not have queued an addition either, so the queue is drained again before
  // the counts are compared.
  settleRegistry();
  EXPECT_EQ(registry->devices().size(), before);

  // A bare address takes the chosen protocol; an empty name becomes address:port.
  alerts.clear();
  EXPECT_TRUE(addManual(popover, "Stage", "10.0.0.9/stream", "rtsp"));
  EXPECT_TRUE(addManual(popover, "", "10.0.0.8", "rtsp", "554"));
  EXPECT_TRUE(alerts.empty());
  ASSERT_TRUE(uiUntil([&] { return device("Stage") && device("10.0.0.8:554"); }));
  EXPECT_EQ(std::dynamic_pointer_cast<HXRemoteDevice>(device("Stage"))->connectionUrlString(),
            "rtsp://10.0.0.9/stream");
  EXPECT_EQ(std::dynamic_pointer_cast<HXRemoteDevice>(device("10.0.0.8:554"))->connectionUrlString(),
            "rtsp://10.0.0.8:554");
  // Once stored, the same empty name again names a device that already exists.
  ASSERT_TRUE(uiUntil([&] { return !env.settings->retrieveSettingsForDevice("10.0.0.8:554").empty(); }));
  // The accepted adds closed the popover, so it is shown again before the repeat.
  popover.show();
  EXPECT_FALSE(addManual(popover, "", "10.0.0.8", "rtsp", "554"));
  EXPECT_EQ(alerts, (std::vector<Alert>{{"Device \"10.0.0.8:554\" is already in list", "Please enter a unique device name."}}));
}

TEST_F(AddDeviceTest, EditingMovesAddressNameAndPassword) {
  const std::string oldSecret = "Tr0ub4dor&3horse-old";
  const std::string newSecret = "correct-horse-battery-new";
  // The device is built with a user and password, marked to keep its config, registered, and
  // stored under its name, so the edit has both a live device and a stored entry to move.
  auto cam = HXRemoteDevice::create("Door Cam", "rtsp://10.0.0.8:554/stream", "", "", "", "admin", oldSecret,
                                    networkEnvironment());
  cam->setSaveDeviceConfig(true);
  registry->addDevice(cam);
  env.settings->saveSettingsForDevice("Door Cam", cam->generateSettingsDictionary());
  // Stored but not registered, which is still enough to make Studio a taken name.
  env.settings->saveSettingsForDevice("Studio", {{"type", "HXRemoteDevice"}});

  HXAddDeviceViewController popover(popoverEnv, cam);
  popover.show();
  EXPECT_TRUE(popover.enableEditMode());
  EXPECT_EQ(popover.confirmButton()->text(), "Save");
  EXPECT_FALSE(popover.deviceClassMenu()->isVisible());
  EXPECT_TRUE(popover.enableNetworkConfiguration());
  // The address field shows the URL without its scheme, while the scheme fills the protocol menu
  // and the port is split into its own field.
  EXPECT_EQ(popover.urlField()->text(), "10.0.0.8:554/stream");
  EXPECT_EQ(popover.protocolMenu()->currentText(), "rtsp");
  EXPECT_EQ(popover.portField()->text(), "554");
  EXPECT_EQ(popover.userField()->text(), "admin");
  EXPECT_EQ(popover.passwordTextField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(popover.passwordTextField()->text().toStdString(), oldSecret);

  // Another device's name is refused; nothing changes.
  popover.nameField()->setText("Studio");
  EXPECT_FALSE(popover.addDevice());
  EXPECT_EQ(alerts, (std::vector<Alert>{{"Device \"Studio\" is already in list", "Please enter a unique device name."}}));
  // The refused save leaves the device's name unchanged.
  EXPECT_EQ(cam->name(), "Door Cam");

  popover.nameField()->setText("Gate Cam");
  popover.urlField()->setText("rtsp://10.0.0.9/live");
  popover.portField()->clear();
  popover.passwordTextField()->setText(QString::fromStdString(newSecret));
  EXPECT_TRUE(popover.addDevice());
  EXPECT_FALSE(popover.isVisible());
  // The rename changes name but keeps title at the original value.
  EXPECT_EQ(cam->name(), "Gate Cam");
  EXPECT_EQ(cam->title(), "Door Cam");
  EXPECT_EQ(cam->hostString(), "10.0.0.9");
  EXPECT_EQ(cam->pathString(), "/live");
  EXPECT_EQ(cam->password(), newSecret);
  // The stored entry moves: the old name's settings are gone, and the new name's entry holds the
  // new host.
  EXPECT_TRUE(env.settings->retrieveSettingsForDevice("Door Cam").empty());
  const auto stored = env.settings->retrieveSettingsForDevice("Gate Cam");
  EXPECT_EQ(stored["hostString"], "10.0.0.9");
  // The password is kept out of the settings dictionary. It is stored under a separate credential
  // key that carries the device's name.
  EXPECT_FALSE(stored.contains("password"));
  // Only the new password is kept, and encrypted.
  const std::string store = storeText();
  EXPECT_EQ(store.find(newSecret), std::string::npos);
  EXPECT_EQ(store.find(oldSecret), std::string::npos);
  // The credential key follows the device name, so the rename drops the old key and writes the new
  // one.
  EXPECT_EQ(store.find("hxNetworkDeviceCredential.Door Cam"), std::string::npos);
  EXPECT_NE(store.find("hxNetworkDeviceCredential.Gate Cam"), std::string::npos);

  // Saving under its own name is allowed.
  HXAddDeviceViewController again(popoverEnv, cam);
  // This popover is never shown. It is loaded from cam, and cam's own name is not counted as a
  // clash with itself.
  EXPECT_TRUE(again.addDevice());

  // A JVC camera's fixed address opens read-only; an image device changes nothing.
  auto jvc = HXJVCDevice::create("Sideline", "10.0.0.5", "", "", "", "", "", networkEnvironment());
  EXPECT_FALSE(HXAddDeviceViewController(popoverEnv, jvc).enableNetworkConfiguration());
  HXImageDevice::Options o;
  o.base = env.deviceEnvironment();
  auto slate = HXImageDevice::initWithNameAndBackgroundColor("Slate", HXColor{1, 0, 0, 1}, o);
  HXAddDeviceViewController image(popoverEnv, slate);
  EXPECT_FALSE(image.showNetworkConfigView());
  alerts.clear();
  EXPECT_TRUE(image.addDevice());
  EXPECT_EQ(slate->name(), "Slate");
}

TEST_F(AddDeviceTest, ImageSourcesAreMadeFromTheirKind) {
  // The chooser hook returns the bundled image at once instead of opening a dialog.
  popoverEnv.chooseImageFile = [this](QWidget*) { return colorBarPath; };
  // Custom with no file chosen is accepted but adds nothing. Custom with a file takes the file's
  // name. The two built-in kinds have fixed names.
  const struct {
    std::string kind;
    bool chooseFile;
    std::string expectedName;  // empty: nothing is made
  } cases[] = {
      {"Custom", false, ""},
      {"Custom", true, "colorBar.png"},
      {"Color Bar", false, "Color Bar Image"},
      {"Black Image", false, "Black Image"},
  };
  for (const auto& c : cases) {
    HXAddDeviceViewController popover(popoverEnv, nullptr);
    // Choosing the image class swaps the network view for the file selector and loads the three
    // image kinds.
    popover.deviceClassMenu()->setCurrentText("Image (From File)");
    EXPECT_TRUE(popover.showFileSelectorView());
    EXPECT_FALSE(popover.showNetworkConfigView());
    EXPECT_EQ(popover.loadedDeviceTypes(), (std::vector<std::string>{"Custom", "Color Bar", "Black Image"}));
    popover.deviceTypeMenu()->setCurrentText(QString::fromStdString(c.kind));
    // Only the Custom kind offers the file dialog.
    EXPECT_EQ(popover.enableFileDialog(), c.kind == "Custom");
    // The typed name is ignored. Each expected name comes from the kind or the file.
    popover.nameField()->setText("ignored");
    if (c.chooseFile) popover.fileImageOpenPressed();
    const auto before = registry->devices().size();
    // addDevice returns true even when nothing is made, so the registry count is the real check in
    // that case.
    EXPECT_TRUE(popover.addDevice()) << c.kind;
    if (c.expectedName.empty()) {
      settleRegistry();
      EXPECT_EQ(registry->devices().size(), before);
      continue;
    }
    ASSERT_TRUE(uiUntil([&] { return device(c.expectedName) != nullptr; })) << c.expectedName;
    // Devices made here are marked to keep their settings, and their stored entries appear once
    // the write completes.
    EXPECT_TRUE(device(c.expectedName)->saveDeviceConfig());
    ASSERT_TRUE(uiUntil([&] { return !env.settings->retrieveSettingsForDevice(c.expectedName).empty(); }));
  }
  EXPECT_TRUE(alerts.empty());
  auto bars = std::dynamic_pointer_cast<HXImageDevice>(device("Color Bar Image"));
  ASSERT_TRUE(bars);
  // The Color Bar kind uses the image path from the popover environment.
  EXPECT_EQ(bars->imagePath(), colorBarPath);
}

// A discovered JVC camera is offered by its title with read-only address fields and is
// added as a camera of its family; a discovered source of no known family is refused.
TEST_F(AddDeviceTest, DiscoveredCameraIsAddedAsItsFamily) {
  // Registered only as discoverable. The popover lists these by title under the discovery class.
  registry->addDiscoverableDevice(HXJVCDevice::create("Sideline Cam", "10.0.0.5", "", "", "", "", "", networkEnvironment()));
  registry->addDiscoverableDevice(HXRemoteDevice::create("Mystery", "rtsp://10.0.0.6/x", "", "", "", "", "", networkEnvironment()));
  settleRegistry();
  HXAddDeviceViewController popover(popoverEnv, nullptr);
  popover.show();
  popover.deviceClassMenu()->setCurrentText("Network (Auto Discovery/Bonjour)");
  // The types appear in the order the devices were registered, and the first one is selected.
  EXPECT_EQ(popover.loadedDeviceTypes(), (std::vector<std::string>{"Sideline Cam", "Mystery"}));
  EXPECT_EQ(popover.selectedDeviceTypeString(), "Sideline Cam");
  EXPECT_FALSE(popover.enableNetworkConfiguration());
  EXPECT_FALSE(popover.urlField()->isEnabled());
  // Only the host was given at creation, yet the address shows port 554 and path /stream, which
  // the camera's own class fills in.
  EXPECT_EQ(popover.urlField()->text(), "10.0.0.5:554/stream");
  EXPECT_EQ(popover.nameField()->text(), "Sideline Cam");

  popover.deviceTypeMenu()->setCurrentText("Mystery");
  // Mystery is a plain remote device of no known family, so it is refused with one alert and the
  // popover stays open.
  EXPECT_FALSE(popover.addDevice());
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_TRUE(popover.isVisible());

  popover.deviceTypeMenu()->setCurrentText("Sideline Cam");
  // The name field stays editable for a discovered camera. The added device takes the typed name,
  // not the title.
  popover.nameField()->setText("Sideline");
  EXPECT_TRUE(popover.addDevice());
  ASSERT_TRUE(uiUntil([&] { return device("Sideline") != nullptr; }));
  // The cast confirms that the added device has the camera's own class rather than the generic
  // remote one.
  auto added = std::dynamic_pointer_cast<HXJVCDevice>(device("Sideline"));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->connectionUrlString(), "rtsp://10.0.0.5:554/stream");
}

// Opens beside the pane's Add button on a manual entry; with STREVIO_SCREENSHOT_PATH set
// the screen around both is kept there (run under xvfb-run with QT_QPA_PLATFORM=xcb).
TEST_F(AddDeviceTest, OpensBesideTheAddButton) {
  std::shared_ptr<HXAddDeviceViewController> popover;
  HXDeviceListViewController::Environment paneEnv;
  paneEnv.registry = registry;
  paneEnv.settings = env.settings.get();
  paneEnv.notificationCenter = &env.center;
  paneEnv.addDevicePopover = [&](QWidget* anchor, std::shared_ptr<HXBaseDevice> edited) {
    popover = HXAddDeviceViewController::showAsPopoverRelativeToView(anchor, edited, popoverEnv);
    return popover;
  };
  HXDeviceListViewController pane(paneEnv);
  pane.move(40, 40);
  pane.show();
  pane.addButton()->click();
  ASSERT_TRUE(popover);
  popover->nameField()->setText("Press Box Camera");
  popover->urlField()->setText("rtsp://192.168.1.20/stream");
  popover->userField()->setText("operator");
  popover->passwordTextField()->setText("secret");
  // Positions are compared only after both windows are shown, since mapToGlobal needs their real
  // placement.
  ASSERT_TRUE(uiUntil([&] { return popover->isVisible() && pane.isVisible(); }));
  // Global x of the Add button's right edge. The popover's left edge must not fall left of it.
  const QPoint addRight = pane.addButton()->mapToGlobal(QPoint(pane.addButton()->width(), 0));
  EXPECT_GE(popover->mapToGlobal(QPoint(0, 0)).x(), addRight.x());
  EXPECT_EQ(popover->confirmButton()->text(), "Add");

  if (const char* requested = std::getenv("STREVIO_SCREENSHOT_PATH")) {
    // A predicate that never holds turns the event loop for 500 ms, giving the windows time to
    // paint before the grab.
    uiUntil([] { return false; }, std::chrono::milliseconds(500));
    // The grabbed area covers both windows' frames plus a 10-pixel margin on every side.
    const QRect area = pane.frameGeometry().united(popover->frameGeometry()).adjusted(-10, -10, 10, 10);
    // Window id 0 grabs that rectangle of the whole screen rather than a single window.
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                             .toImage();
    EXPECT_TRUE(image.save(QString::fromStdString(requested), "PNG"));
  }
}

}  // namespace
