/*
 * Exercises the device enumerator against a fake provider that supplies per-media device lists and
 * hot-plug callbacks, a streaming service that records alerts, and a fixture that holds delayed
 * work instead of running it. make() wires the enumerator's environment, and its `after` hook
 * stores each delay and task in `pending`. runScheduled later drains those tasks in order on their
 * queues, and settle waits for the main and enumeration queues by syncing empty blocks. Each test
 * calls make, then runScheduled, then settle before checking devices(), captured logs, stored
 * settings, the refresh notification count and service events. The manual clock is stepped to move
 * across the refresh and alert windows.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "CaptureTestSupport.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXCaptureDeviceProvider.h"
#include "capture/HXImageDevice.h"
#include "capture/HXNetworkHostProtocol.h"
#include "capture/HXVirtualDevice.h"
#include "foundation/StreamingServiceProtocol.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace {

using Media = HXAVCaptureDevice::MediaType;

// Recorded device lists and hot-plug events in place of the machine's.
class FakeProvider : public HXCaptureDeviceProvider {
 public:
  // Returns a copy of the list for the type; operator[] inserts an empty list for a type never
  // set, so an unset media type enumerates as no devices.
  DeviceList devicesWithMediaType(Media type) override {
    std::lock_guard lock(mutex);
    return lists[type];
  }
  // Keeps both handlers so a test can call provider->connected or provider->disconnected itself to
  // simulate a hot-plug on the test thread.
  void startMonitoring(Handler c, Handler d) override {
    std::lock_guard lock(mutex);
    connected = std::move(c);
    disconnected = std::move(d);
  }
  void stopMonitoring() override {}
  // Tests replace a list before firing a handler, so the refresh pass that the event triggers sees
  // the new state.
  void set(Media type, DeviceList list) {
    std::lock_guard lock(mutex);
    lists[type] = std::move(list);
  }

  // Guards lists and handlers, since the enumeration queue reads while the test thread writes.
  std::mutex mutex;
  std::map<Media, DeviceList> lists;
  Handler connected;
  Handler disconnected;
};

class RecordingService : public StreamingServiceProtocol {
 public:
  int32_t type() const override { return kTypeGenericRTMP; }
  std::string name() const override { return "RTMP"; }
  std::shared_ptr<HXBaseBroadcast> selectedBroadcast() const override { return nullptr; }
  // Stores each alert as "title|description|level", for example "Device Disconnected|USB Cam|1".
  void streamEventOccurred(const std::string& title, const std::string& description, uint32_t level) override {
    std::lock_guard lock(mutex);
    events.push_back(title + "|" + description + "|" + std::to_string(level));
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

// Has only a name, a type and a host string, enough for the duplicate rule to find it and rewrite
// its host.
class NetworkDevice : public HXBaseDevice, public HXNetworkHostProtocol {
 public:
  NetworkDevice(Environment env, std::string name, std::string host) : HXBaseDevice(std::move(env)), host_(host) {
    setName(std::move(name));
    setType(kKindRTMP);
  }
  std::string hostString() const override { return host_; }
  void setHostString(std::string host) override { host_ = std::move(host); }

 private:
  std::string host_;
};

class EnumeratorTest : public ::testing::Test {
 protected:
  // Each call replaces refreshObserver, so refreshes counts only notifications from the enumerator
  // made last.
  std::shared_ptr<HXAVDeviceEnumerator> make() {
    HXAVDeviceEnumerator::Environment e;
    e.provider = provider;
    e.deviceOptions.base = env.deviceEnvironment();
    e.deviceOptions.notificationQueue = main;
    e.settings = env.settings;
    e.notificationCenter = &env.center;
    e.mainQueue = main;
    e.clock = clock;
    // Never runs the work: it records the delay in seconds and keeps a raw queue pointer, so the
    // queue must outlive the pending entry.
    e.after = [this](DispatchQueue& queue, HXAVDeviceEnumerator::Seconds delay, std::function<void()> work) {
      std::lock_guard lock(scheduleMutex);
      delays.push_back(delay.count());
      pending.emplace_back(&queue, std::move(work));
    };
    // Alerts can reach the service only while the test sets streaming; otherwise the enumerator
    // sees no active service.
    e.activeStreamingService = [this]() -> std::shared_ptr<StreamingServiceProtocol> {
      return streaming ? service : nullptr;
    };
    e.makeScreenCaptureDevice = [this] { return HXVirtualDevice::initWithName("Screen Capture - Beta", env.deviceEnvironment()); };
    e.makeNdiOutputDevice = [this] { return HXVirtualDevice::initWithName("NDI Output", env.deviceEnvironment()); };
    refreshObserver = ScopedObserver(env.center, env.center.addObserver(HXAVDeviceEnumerator::kRefreshNotification, nullptr,
                                                                        [this](const Notification&) { ++refreshes; }));
    return HXAVDeviceEnumerator::create(std::move(e));
  }

  // Runs every delayed task, and the ones they schedule, on their queue.
  void runScheduled() {
    // The lock is released before the task runs, so a task that schedules more work through
    // after() can append to pending without deadlock; the loop stops only once nothing is pending.
    for (;;) {
      std::pair<DispatchQueue*, std::function<void()>> next;
      {
        std::lock_guard lock(scheduleMutex);
        if (pending.empty()) break;
        next = std::move(pending.front());
        pending.erase(pending.begin());
      }
      next.first->sync(next.second);
    }
  }

  // Labels each device as "name:capabilities"; in these tests a camera shows as ":2" and a
  // microphone as ":1", for example "USB Cam:2" then "USB Cam:1".
  static std::vector<std::string> names(const HXAVDeviceEnumerator::DeviceList& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d->name() + ":" + std::to_string(d->inputAvCapabilities()));
    return out;
  }

  // An empty sync on a serial queue returns only after everything queued before it, first on the
  // main queue and then on the enumeration queue; work enqueued after each sync is not waited for.
  void settle(const std::shared_ptr<HXAVDeviceEnumerator>& e) {
    main->sync([] {});
    e->enumerationQueue()->sync([] {});
  }

  DeviceTestEnv env;
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  std::shared_ptr<DispatchQueue> main = DispatchQueue::serial("test.main");
  std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
  // Off by default, so disconnect alerts go to the service only in tests that turn it on.
  bool streaming = false;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::mutex scheduleMutex;
  // Delays in seconds, in the order the enumerator asked for them.
  std::vector<double> delays;
  std::vector<std::pair<DispatchQueue*, std::function<void()>>> pending;
  std::atomic<int> refreshes{0};
  ScopedObserver refreshObserver;
};

}  // namespace

TEST_F(EnumeratorTest, StartSequenceOrderReportsCompleteBeforeTheFirstPassAddsCameras) {
  // An image entry whose file does not exist, an entry with no type, and an entry of a type that
  // is not loaded.
  env.settings->saveSettingsForDevice("Logo", {{"type", "HXImageDevice"}, {"imagePath", "/nowhere/logo.png"}});
  env.settings->saveSettingsForDevice("Typeless", {{"name", "Typeless"}});
  env.settings->saveSettingsForDevice("Zekt 1", {{"type", "HXZektDevice"}});
  provider->set(Media::Video, {captureDevice("/dev/video0", "USB Cam", Media::Video)});
  provider->set(Media::Audio, {captureDevice("usb.mic", "USB Cam", Media::Audio)});

  auto enumerator = make();
  std::vector<std::string> atComplete;
  enumerator->propertyObservers().add("initializationComplete",
                                      [&] { atComplete = names(enumerator->devices()); });
  // Nothing has run yet because the start work sits in pending until runScheduled.
  EXPECT_FALSE(enumerator->initializationComplete());
  runScheduled();
  settle(enumerator);

  EXPECT_TRUE(enumerator->initializationComplete());
  // When completion is signalled, only the built-in colour device, the restored Logo and the two
  // factory devices are listed; the provider's devices arrive in a later pass.
  EXPECT_EQ(atComplete, (std::vector<std::string>{"Custom Color:2", "Logo:2", "Screen Capture - Beta:0", "NDI Output:0"}));
  EXPECT_EQ(names(enumerator->devices()),
            (std::vector<std::string>{"Custom Color:2", "Logo:2", "Screen Capture - Beta:0", "NDI Output:0",
                                      "USB Cam:2", "USB Cam:1"}));
  // The start asks for a one-second delay first and then a zero delay for the first enumeration
  // pass.
  EXPECT_EQ(delays, (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(refreshes.load(), 1);
  // Index 1 is Logo, which is restored as a device that keeps saving its settings.
  EXPECT_TRUE(enumerator->devices()[1]->saveDeviceConfig());
  // An entry with no type is deleted from the store, while the typed entry that was not loaded
  // stays.
  EXPECT_TRUE(env.settings->retrieveSettingsForDevice("Typeless").is_null());
  EXPECT_FALSE(env.settings->retrieveSettingsForDevice("Zekt 1").is_null());
  EXPECT_EQ(enumerator->screenCaptureDevice()->name(), "Screen Capture - Beta");
}

TEST_F(EnumeratorTest, CaptureCardsSeenAsCamerasAreSkipped) {
  const std::pair<const char*, bool> cases[] = {{"Blackmagic DeckLink Mini", true},
                                                {"BLACKMAGIC intensity Pro", true},
                                                {"Cam with blackmagic UltraStudio inside", true},
                                                {"Blackmagic Web Presenter", false},
                                                {"blackmagicdecklink", false}};
  for (const auto& [name, skipped] : cases) {
    SCOPED_TRACE(name);
    provider->set(Media::Video, {captureDevice("/dev/video0", name, Media::Video)});
    // Each case gets a fresh enumerator that lists only the one video device.
    auto enumerator = make();
    // Created before runScheduled so it catches the skip message written during the first pass.
    LogCapture log;
    runScheduled();
    settle(enumerator);
    const auto listed = names(enumerator->devices());
    EXPECT_EQ(std::count(listed.begin(), listed.end(), std::string(name) + ":2"), skipped ? 0 : 1);
    EXPECT_EQ(enumerator->blackmagicDeviceDetected(), skipped);
    std::string lowered = name;
    // The skip message shows the device name in lower case.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
    EXPECT_EQ(log.contains("Skip loading BlackMagic AVCapture video device: [" + lowered + "]"), skipped);
  }
}

TEST_F(EnumeratorTest, DuplicateRule) {
  auto enumerator = make();
  runScheduled();
  auto first = HXVirtualDevice::initWithName("Box", env.deviceEnvironment());
  enumerator->addDevice(first);
  settle(enumerator);
  // The baseline after the start pass; the provider lists no devices here.
  const size_t count = enumerator->devices().size();

  LogCapture log;
  // Same name and same type as a listed device: rejected and logged.
  enumerator->addDevice(HXVirtualDevice::initWithName("Box", env.deviceEnvironment()));
  settle(enumerator);
  EXPECT_EQ(enumerator->devices().size(), count);
  EXPECT_TRUE(log.contains("Duplicate Device.  Do not add: Box"));

  // Same name, other type: both kept.
  enumerator->addDevice(HXImageDevice::initWithNameAndBackgroundColor("Box", HXColor::black(), {env.deviceEnvironment(), {}}));
  settle(enumerator);
  EXPECT_EQ(enumerator->devices().size(), count + 1);

  // A network device added again gives the listed one the new address.
  auto listed = std::make_shared<NetworkDevice>(env.deviceEnvironment(), "Court", "rtsp://10.0.0.1/a");
  enumerator->addDevice(listed);
  // A second device with a listed name and type adds nothing more; the listed instance takes the
  // new host string.
  enumerator->addDevice(
      std::make_shared<NetworkDevice>(env.deviceEnvironment(), "Court", "rtsp:/admin:s3cret@10.0.0.2/a"));
  settle(enumerator);
  EXPECT_EQ(enumerator->devices().size(), count + 2);
  EXPECT_EQ(listed->hostString(), "rtsp:/admin:s3cret@10.0.0.2/a");
  // The address may carry credentials: the log shows it masked.
  EXPECT_TRUE(log.contains("Duplicate Device.  Updating host name: Court : rtsp://****@10.0.0.2/a"));
  // matchDevice returns the listed instance itself.
  EXPECT_EQ(enumerator->matchDevice(first), first);

  // Two equal newcomers of one batch are compared with the list before the batch.
  enumerator->addDevices({HXVirtualDevice::initWithName("Twin", env.deviceEnvironment()),
                          HXVirtualDevice::initWithName("Twin", env.deviceEnvironment())});
  settle(enumerator);
  EXPECT_EQ(enumerator->devices().size(), count + 4);

  // A null device is logged as invalid.
  enumerator->addDevice(nullptr);
  settle(enumerator);
  EXPECT_TRUE(log.contains("addDevice_block_invoke: Invalid device"));
}

TEST_F(EnumeratorTest, UnpluggingACameraRemovesItAndLeavesItsMicrophoneUntilThatGoesToo) {
  auto camera = captureDevice("/dev/video0", "USB Cam", Media::Video);
  auto mic = captureDevice("alsa_input.usb-cam", "USB Cam", Media::Audio);
  provider->set(Media::Video, {camera});
  provider->set(Media::Audio, {mic});
  env.settings->saveSettingsForDevice("USB Cam", {{"name", "USB Cam"}, {"type", "HXAppleDevice"}});
  auto enumerator = make();
  runScheduled();
  settle(enumerator);
  // Video devices are listed before audio ones, so the microphone comes last.
  ASSERT_EQ(names(enumerator->devices()).back(), "USB Cam:1");

  streaming = true;
  // The lists are emptied before the event so the pass it starts no longer finds either device.
  provider->set(Media::Video, {});
  provider->set(Media::Audio, {});
  LogCapture log;
  // Only the camera goes; its microphone stays, and the stored settings for the name are deleted.
  provider->disconnected(camera);
  settle(enumerator);
  auto listed = names(enumerator->devices());
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "USB Cam:2"), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "USB Cam:1"), 1);
  EXPECT_TRUE(env.settings->retrieveSettingsForDevice("USB Cam").is_null());

  // The microphone's own event a second later: no second alert, but it goes as well.
  clock->advance(std::chrono::seconds(1));
  provider->disconnected(mic);
  settle(enumerator);
  listed = names(enumerator->devices());
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "USB Cam:1"), 0);
  EXPECT_TRUE(log.contains("Skipping disconnect alert"));
  EXPECT_EQ(service->events, (std::vector<std::string>{"Device Disconnected|USB Cam|1"}));

  // An unknown device still counts: refresh posted, list unchanged, alert with no name.
  clock->advance(std::chrono::seconds(3));
  const int before = refreshes.load();
  provider->disconnected(nullptr);
  settle(enumerator);
  EXPECT_EQ(refreshes.load(), before + 1);
  EXPECT_EQ(service->events.back(), "Device Disconnected||1");
}

TEST_F(EnumeratorTest, RefreshPassesAreSkippedInsideTheWindowExceptOnRequest) {
  auto enumerator = make();
  runScheduled();
  settle(enumerator);
  // Moves time well past the start pass so that the first hot-plug refresh is not counted as
  // excessive.
  clock->advance(std::chrono::seconds(10));
  LogCapture log;
  // Three connect events each schedule a refresh pass five seconds later, as the tail of delays
  // shows.
  for (int i = 0; i < 3; ++i) provider->connected(captureDevice("/dev/video2", "New Cam", Media::Video));
  settle(enumerator);
  // The list changes after the events but before their passes run, so the pass that runs finds the
  // new camera.
  provider->set(Media::Video, {captureDevice("/dev/video2", "New Cam", Media::Video)});
  clock->advance(std::chrono::seconds(5));
  EXPECT_EQ(std::vector<double>(delays.end() - 3, delays.end()), (std::vector<double>{5.0, 5.0, 5.0}));
  runScheduled();
  const auto messages = log.messages();
  // All three passes log their start; the two after the first fall inside its window and are
  // skipped.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Refresh Devices"), 3);
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            return m.rfind("Skip refresh of devices due to excessive calls.  last refresh: ", 0) == 0;
                          }),
            2);
  EXPECT_EQ(names(enumerator->devices()).back(), "New Cam:2");

  // The operator's request is never skipped.
  env.center.post(HXAVDeviceEnumerator::kRefreshDevicesRequest);
  settle(enumerator);
  runScheduled();
  const auto after = log.messages();
  EXPECT_EQ(std::count(after.begin(), after.end(), "Refresh Devices"), 4);
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const std::string& m) { return m.rfind("Skip refresh", 0) == 0; }),
            2);
}

TEST_F(EnumeratorTest, StoredColourDevicesComeBackInTheirColour) {
  const HXColor red{1, 0, 0, 1};
  auto stored = HXImageDevice::initWithNameAndBackgroundColor("Red Screen", red, {env.deviceEnvironment(), {}});
  const nlohmann::json dictionary = stored->generateSettingsDictionary();
  // A colour-only device stores an empty image path, which is what the restore must treat as a
  // colour device.
  ASSERT_EQ(dictionary.at("imagePath"), "");
  env.settings->saveSettingsForDevice("Red Screen", dictionary);
  auto enumerator = make();
  runScheduled();
  settle(enumerator);
  std::shared_ptr<HXImageDevice> restored;
  for (const auto& d : enumerator->devices())
    if (d->name() == "Red Screen") restored = std::dynamic_pointer_cast<HXImageDevice>(d);
  ASSERT_TRUE(restored);
  // The colour is restored both on the device and on its controller.
  EXPECT_EQ(restored->backgroundColor(), red);
  EXPECT_EQ(restored->controller()->backgroundColor(), red);
}

TEST_F(EnumeratorTest, RemovalKeepsActiveDevicesAndDeletesOnlySavedSettings) {
  auto enumerator = make();
  runScheduled();
  auto active = HXVirtualDevice::initWithName("Busy", env.deviceEnvironment());
  // Taking the video input capability makes the device active, and an active device is kept by
  // removeDevices.
  active->setInputAvCapabilities(HXBaseDevice::kCapabilityVideo);
  active->takeCapability(HXBaseDevice::kCapabilityVideo, HXBaseDevice::kDirectionInput);
  auto saved = HXVirtualDevice::initWithName("Saved", env.deviceEnvironment());
  saved->setSaveDeviceConfig(true);
  env.settings->saveSettingsForDevice("Saved", {{"type", "HXVirtualDevice"}});
  enumerator->addDevices({active, saved});
  settle(enumerator);
  const int before = refreshes.load();
  LogCapture log;
  // The second argument lets the saved device's stored settings be deleted as it is removed.
  enumerator->removeDevices({active, saved}, true);
  settle(enumerator);
  EXPECT_TRUE(log.contains("Cannot remove active device: Busy"));
  const auto listed = names(enumerator->devices());
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "Busy:2"), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "Saved:0"), 0);
  EXPECT_TRUE(env.settings->retrieveSettingsForDevice("Saved").is_null());
  // Removing a batch posts exactly one refresh notification.
  EXPECT_EQ(refreshes.load(), before + 1);
}
