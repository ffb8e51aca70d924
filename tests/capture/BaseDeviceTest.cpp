/*
 * Tests HXBaseDevice alone and through a small subclass that stores a file name: defaults, type
 * tests, taking and returning capabilities, frame size and rate drawn from shared settings,
 * controller reports to delegates, refusals by base operations, the video delay notification, and
 * settings persistence through the device cache. Every device is built from the fixture's
 * DeviceTestEnv and keeps following its settings and notification center after construction. Tests
 * drive a device by changing env.settings or posting to env.center, then check its properties, its
 * delegates' recorded events and the captured log.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DeviceTestSupport.h"
#include "capture/HXBaseDeviceFormat.h"
#include "foundation/FrameBuffer.h"
#include "foundation/HXTimeStamper.h"
#include "support/LogCapture.h"

namespace {

// A device kind that stores a file name in its settings, as the image devices do.
class StoredDevice : public HXBaseDevice {
 public:
  using HXBaseDevice::HXBaseDevice;
  std::string className() const override { return "StoredDevice"; }
  // Writes the class name as the type, so loadSettingsDictionary can refuse a dictionary written
  // by another class.
  nlohmann::json generateSettingsDictionary() override {
    return {{"name", name()}, {"type", className()}, {"fileName", fileName()}};
  }
  bool loadSettingsDictionary(const nlohmann::json& settings) override {
    // Refuses anything but an object with a matching type; a missing name or fileName loads as an
    // empty string.
    if (!settings.is_object() || settings.value("type", "") != className()) return false;
    setName(settings.value("name", ""));
    setFileName(settings.value("fileName", ""));
    return true;
  }
};

class BaseDeviceTest : public ::testing::Test {
 protected:
  // Builds a plain base device named Cam with the given capability bits; as the card test shows,
  // bit 2 is video and bit 1 audio.
  std::shared_ptr<HXBaseDevice> makeDevice(int32_t input, int32_t output) {
    auto device = std::make_shared<HXBaseDevice>(env.deviceEnvironment());
    device->setName("Cam");
    device->setInputAvCapabilities(input);
    device->setOutputAvCapabilities(output);
    return device;
  }
  // Provides the settings, notification center and cache queue for every device here, and outlives
  // the devices made in each test body.
  DeviceTestEnv env;
};

}  // namespace

TEST_F(BaseDeviceTest, DefaultsAtCreation) {
  auto device = makeDevice(0, 0);
  EXPECT_EQ(device->className(), "HXBaseDevice");
  // A crop point of -1, -1 means not yet set; the pip and ocr output rects share the same default.
  EXPECT_EQ(device->pipCropPoint0(), (Point2D{-1, -1}));
  EXPECT_EQ(device->ocrCropPoint3(), (Point2D{-1, -1}));
  EXPECT_EQ(device->pipOutputRect(), Rect2D::make(720, 405, 480, 270));
  EXPECT_EQ(device->ocrOutputRect(), Rect2D::make(720, 405, 480, 270));
  EXPECT_FALSE(device->ocrDevice().clockActive());
  EXPECT_EQ(device->selectedRow(), std::nullopt);
  EXPECT_EQ(device->selectedVideoFormat(), nullptr);
  EXPECT_FALSE(device->autoFormatEnabled());
  EXPECT_FALSE(device->supportsReplay());
  EXPECT_FALSE(device->breakThings());
  EXPECT_EQ(device->processQueue()->label(), "com.corvanetech.strevio.baseaudio");
  // Size and rate came from the settings before the constructor returned.
  EXPECT_EQ(device->videoFrameHeight(), 1080.0f);
  EXPECT_EQ(device->videoFrameWidth(), 1920.0f);
  // Four bytes a pixel: 1920 x 1080 x 4 = 8294400 bytes.
  EXPECT_EQ(device->videoFrameSize(), 1920 * 1080 * 4);
  EXPECT_EQ(device->deviceFrameRate(), 30.0f);
  // 30 fps on a 60000 timescale: 60000 / 30 = 2000 ticks a frame.
  EXPECT_EQ(device->frameDuration(), MediaTime::make(2000, 60000));
}

TEST_F(BaseDeviceTest, KindTests) {
  auto device = makeDevice(0, 0);
  const std::vector<std::pair<int32_t, bool (HXBaseDevice::*)() const>> kinds = {
      {1, &HXBaseDevice::isApple}, {2, &HXBaseDevice::isBlackMagic},     {3, &HXBaseDevice::isRTMP},
      {4, &HXBaseDevice::isImage}, {5, &HXBaseDevice::isRemoteCamera}, {8, &HXBaseDevice::isNDI}};
  for (const auto& [type, test] : kinds) {
    device->setType(type);
    // Setting each listed type code makes its own test true and every other listed test false.
    for (const auto& [other, otherTest] : kinds) EXPECT_EQ((*device.*otherTest)(), other == type) << type;
  }
}

TEST_F(BaseDeviceTest, TakingAndReturningCapabilities) {
  struct Case {
    int32_t input, output;  // capabilities
    int32_t bits, direction;
    int32_t inputConfig, outputConfig;
  };
  // A take is recorded only when every bit taken is a capability in that direction (1 input, 2
  // output): {2,0} taking 3 as input leaves 0, while taking 2 sets 2. Direction 3 changes neither
  // config, and bit 4, which no device here has, is never taken.
  for (const Case& c : {Case{3, 0, 3, 1, 3, 0}, Case{2, 0, 3, 1, 0, 0}, Case{2, 0, 2, 1, 2, 0},
                        Case{1, 0, 2, 1, 0, 0}, Case{0, 3, 3, 2, 0, 3}, Case{0, 2, 3, 2, 0, 0},
                        Case{0, 3, 1, 2, 0, 1}, Case{3, 3, 3, 3, 0, 0}, Case{3, 3, 4, 1, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.input << "/" << c.output << " take " << c.bits << " dir " << c.direction);
    auto device = makeDevice(c.input, c.output);
    device->takeCapability(c.bits, c.direction);
    device->takeCapability(c.bits, c.direction);  // twice leaves it set
    EXPECT_EQ(device->inputAvConfig(), c.inputConfig);
    EXPECT_EQ(device->outputAvConfig(), c.outputConfig);
  }

  // A capture card whose video output is taken: active, and no longer an input.
  auto card = makeDevice(3, 3);
  EXPECT_TRUE(card->videoInputAvailable());
  EXPECT_FALSE(card->deviceIsActive());
  // queryDeviceConnection is 2 while idle, 1 once a capability is taken, and -1 after an error, as
  // ControllerReports shows.
  EXPECT_EQ(card->queryDeviceConnection(), 2);
  // Taking video output (bits 2, direction 2) also makes both inputs unavailable; only audio
  // output stays available.
  card->takeCapability(2, 2);
  EXPECT_FALSE(card->videoInputAvailable());
  EXPECT_FALSE(card->audioInputAvailable());
  EXPECT_FALSE(card->videoOutputAvailable());
  EXPECT_TRUE(card->audioOutputAvailable());
  EXPECT_TRUE(card->deviceIsActive());
  EXPECT_EQ(card->queryDeviceConnection(), 1);
  card->returnCapability(2, 3);  // no such direction
  EXPECT_EQ(card->outputAvConfig(), 2);
  // Returning the bits in their direction clears the output config, and the device is idle again.
  card->returnCapability(2, 2);
  EXPECT_EQ(card->outputAvConfig(), 0);
  EXPECT_FALSE(card->deviceIsActive());

  EXPECT_EQ(HXBaseDevice::capabilityName(0), "No Capabilities");
  EXPECT_EQ(HXBaseDevice::capabilityName(3), "Audio/Video Capable");
}

TEST_F(BaseDeviceTest, FrameSizeAndRateFollowTheSettings) {
  LogCapture log;
  auto device = makeDevice(2, 0);
  env.settings->setRenderedVideoSize(HXSize(1280, 720));
  // 1280 x 720 x 4 = 3686400 bytes: a new rendered size reaches the device at once, and the old
  // and new heights are logged.
  EXPECT_EQ(device->videoFrameSize(), 3686400);
  EXPECT_EQ(device->videoFrameHeight(), 720.0f);
  EXPECT_TRUE(log.contains(
      "Resetting frame size for av object: [Cam] current height: [1080.000000] new height: [720.000000] "));

  struct Case {
    double rate;
    float deviceRate;
    int64_t ticks;
  };
  // 0 counts as 30; 59.94 gives 60000 / 59; below one frame a second still divides.
  for (const Case& c : {Case{59.94, 59.94f, 1016}, Case{0.0, 30.0f, 2000}, Case{25.0, 25.0f, 2400},
                        Case{0.5, 0.5f, 60000}, Case{-3.0, 30.0f, 2000}}) {
    SCOPED_TRACE(c.rate);
    // The tick count is 60000 over the whole frames a second: 25 gives 2400, and 0.5 gives 60000
    // while deviceFrameRate keeps 0.5; a negative rate falls back to 30 as 0 does.
    env.settings->setTargetFrameRate(c.rate);
    EXPECT_FLOAT_EQ(device->deviceFrameRate(), c.deviceRate);
    EXPECT_EQ(device->frameDuration(), MediaTime::make(c.ticks, 60000));
  }

  // An active device logs the change, and a running video stamper follows it.
  device->takeCapability(2, 1);
  device->startVideoCapture();
  // The device takes video as an input and starts; more than kVideoSyncFrames frames must arrive
  // before the video time stamper exists.
  for (int i = 0; i < HXBaseDevice::kVideoSyncFrames + 1; ++i) device->receiveVideoFrame(makeFrame());
  ASSERT_TRUE(device->videoTimeStamper());
  env.settings->setTargetFrameRate(59.94);
  EXPECT_TRUE(log.contains("[Cam] : Device frame rate changed to [59.94] fps"));
  // The running stamper takes the new 1016-tick duration without a restart.
  EXPECT_EQ(device->videoTimeStamper()->targetDuration(), MediaTime::make(1016, 60000));
}

TEST_F(BaseDeviceTest, QueueLengthGoesToThePool) {
  auto device = makeDevice(2, 0);
  auto pool = FrameBuffer::create("test pool", 4096, 2);
  ASSERT_TRUE(pool);
  device->setVideoFrameBuffer(pool);
  // Setting a new length pushes it into the pool; setting the same length again sends nothing, so
  // the pool's own later change to 3 stays.
  device->setVideoFrameQueueLength(7);
  EXPECT_EQ(device->videoFrameQueueLength(), 7);
  EXPECT_EQ(pool->maxQueueDepth(), 7);
  pool->setMaxQueueLength(3);
  device->setVideoFrameQueueLength(7);  // unchanged: the pool is left alone
  EXPECT_EQ(pool->maxQueueDepth(), 3);
}

TEST_F(BaseDeviceTest, ControllerReports) {
  LogCapture log;
  auto device = makeDevice(3, 0);
  auto events = std::make_shared<std::vector<std::string>>();
  auto video = std::make_shared<RecordingDelegate>("video", events);
  auto audio = std::make_shared<RecordingDelegate>("audio", events);
  device->addVideoDelegate(video);
  device->addAudioDelegate(audio);

  // Code 1 logs a stop and tells both delegates, audio first, that the device is stopping; code 3
  // only logs the text after the device name; code 2 changes nothing that is checked here.
  device->notifyControllerUpdate(1, "unplugged");
  EXPECT_TRUE(log.contains("notifyControllerUpdate: Device Stopping: unplugged"));
  device->notifyControllerUpdate(3, "a line");
  EXPECT_TRUE(log.contains("Cam: a line"));
  device->notifyControllerUpdate(2, "ignored");
  EXPECT_EQ(*events, (std::vector<std::string>{"audio stopping", "video stopping"}));
  // The delegate receives the device object itself, not a copy or a different handle.
  EXPECT_EQ(video->reportedDevices().at(0), device);

  device->notifyControllerUpdate(4, "Connected");
  // Code 4 sets the status text through the main queue, so the test runs that queue until the text
  // appears or ten seconds pass.
  ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return device->statusString() == "Connected"; },
                                          std::chrono::seconds(10)));

  EXPECT_FALSE(device->deviceErrorOccurred());
  // Code -1 records and logs the error, tells audio then video, and makes queryDeviceConnection
  // return -1.
  device->notifyControllerUpdate(-1, "boom");
  EXPECT_TRUE(device->deviceErrorOccurred());
  EXPECT_EQ(device->lastErrorText(), "boom");
  EXPECT_TRUE(log.contains("Error received for device: [Cam] Details:boom"));
  EXPECT_EQ(*events, (std::vector<std::string>{"audio stopping", "video stopping", "audio error", "video error"}));
  EXPECT_EQ(device->queryDeviceConnection(), -1);

  // Without delegates the error is still kept.
  auto lone = makeDevice(2, 0);
  // With no delegates set, the error is still recorded on the device.
  lone->notifyControllerUpdate(-1, "no delegates");
  EXPECT_TRUE(lone->deviceErrorOccurred());
  EXPECT_EQ(lone->lastErrorText(), "no delegates");
}

TEST_F(BaseDeviceTest, RemovingADelegateClearsItWhateverTheArgument) {
  auto device = makeDevice(3, 0);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto other = std::make_shared<RecordingDelegate>();
  device->addVideoDelegate(delegate);
  device->addAudioDelegate(delegate);
  // other was never added, yet both slots clear: removal does not compare its argument with the
  // stored delegate.
  device->removeVideoDelegate(other);
  device->removeAudioDelegate(other);
  EXPECT_EQ(device->videoDelegate(), nullptr);
  EXPECT_EQ(device->audioDelegate(), nullptr);
}

TEST_F(BaseDeviceTest, BaseOperationsLogAndRefuse) {
  LogCapture log;
  auto device = makeDevice(0, 3);
  // initFromSettings is static and returns null for the base class, logging the refusal.
  EXPECT_EQ(HXBaseDevice::initFromSettings(nlohmann::json::object()), nullptr);
  EXPECT_TRUE(log.contains("initFromSettings: Not supported by base class"));
  EXPECT_TRUE(device->generateSettingsDictionary().is_null());
  EXPECT_TRUE(log.contains("generateSettingsDictionary: Not supported by base class"));
  EXPECT_FALSE(device->loadSettingsDictionary(nlohmann::json::object()));
  EXPECT_TRUE(log.contains("loadSettingsDictionary: Not supported by base class"));

  // Every output operation on the base class returns false or does nothing, and logs the base
  // class name.
  EXPECT_FALSE(device->startOutput(true));
  device->stopOutput();
  device->postOutputVideoFrame(makeFrame());
  device->postOutputAudioFrame(std::make_shared<SampleData>());
  device->postOutputOverlayImage(makeFrame());
  for (const char* op : {"startOutput", "stopOutput", "postOutputVideoFrame", "postOutputAudioFrame",
                         "postOutputOverlayImage"}) {
    EXPECT_TRUE(log.contains(std::string(op) + " not implemented for base class HXBaseDevice")) << op;
  }
}

TEST_F(BaseDeviceTest, VideoDelayTestNotificationSwitchesTheTest) {
  LogCapture log;
  auto device = makeDevice(2, 0);
  // The status field of the payload switches breakThings on and off; the object argument is null,
  // and the device still reacts.
  env.center.post(HXBaseDevice::kVideoDelayTestNotification, nullptr, nlohmann::json{{"status", true}});
  EXPECT_TRUE(device->breakThings());
  EXPECT_TRUE(log.contains("Enable video delay test for source: Cam"));
  env.center.post(HXBaseDevice::kVideoDelayTestNotification, nullptr, nlohmann::json{{"status", false}});
  EXPECT_FALSE(device->breakThings());
  EXPECT_TRUE(log.contains("Disable video delay test for source: Cam"));
}

// The settings dictionary round trip through the per-device cache of the settings,
// across a restart of the settings over the same store.
TEST_F(BaseDeviceTest, SettingsRoundTripThroughTheDeviceCache) {
  // Uses StoredDevice because the base class refuses to build or load a settings dictionary.
  auto device = std::make_shared<StoredDevice>(env.deviceEnvironment());
  device->setName("Still 1");
  device->setFileName("/tmp/slate.png");

  device->updateSettingsCache();  // saveDeviceConfig is off: nothing stored
  // The cache write runs on cacheQueue, so each check first waits for that queue.
  env.cacheQueue->sync([] {});
  EXPECT_TRUE(env.settings->retrieveSettingsForDevice("Still 1").is_null());

  device->setSaveDeviceConfig(true);
  device->updateSettingsCache();
  env.cacheQueue->sync([] {});
  const nlohmann::json expected = {{"name", "Still 1"}, {"type", "StoredDevice"}, {"fileName", "/tmp/slate.png"}};
  EXPECT_EQ(env.settings->retrieveSettingsForDevice("Still 1"), expected);

  // A new settings object over the same store reads back the entry, so it was persisted and not
  // only held in memory.
  auto restarted = env.makeSettings();
  const nlohmann::json stored = restarted->retrieveSettingsForDevice("Still 1");
  EXPECT_EQ(stored, expected);
  auto environment = env.deviceEnvironment();
  environment.settings = restarted;
  // The restored device is built on the restarted settings and then loads the stored dictionary.
  auto restored = std::make_shared<StoredDevice>(environment);
  ASSERT_TRUE(restored->loadSettingsDictionary(stored));
  EXPECT_EQ(restored->name(), "Still 1");
  EXPECT_EQ(restored->fileName(), "/tmp/slate.png");
}

TEST_F(BaseDeviceTest, SelectedFormatsAreObservable) {
  auto device = makeDevice(2, 0);
  int changes = 0;
  // Observers are keyed by property name; a single set call fires the observer exactly once.
  device->propertyObservers().add("selectedVideoFormat", [&] { ++changes; });
  auto format = std::make_shared<HXBaseDeviceFormat>();
  format->setName("1080i50");
  device->setSelectedVideoFormat(format);
  EXPECT_EQ(device->selectedVideoFormat(), format);
  EXPECT_EQ(changes, 1);
}

TEST_F(BaseDeviceTest, AGoneDeviceNoLongerFollowsTheSettings) {
  auto device = makeDevice(2, 0);
  std::weak_ptr<HXBaseDevice> weak = device;
  device.reset();
  // Expiry shows that no settings or notification subscription holds the device alive.
  EXPECT_TRUE(weak.expired());
  env.settings->setTargetFrameRate(50.0);
  env.settings->setRenderedVideoSize(HXSize(640, 360));
  // Nothing is checked after these calls: with the device gone, the settings changes and the post
  // must run with no device left to reach.
  env.center.post(HXBaseDevice::kVideoDelayTestNotification, nullptr, nlohmann::json{{"status", true}});
}
