// Shared set-up of the device tests: private settings over a temporary store, a master
// clock the test steps, a settings-cache queue the test can wait on, and a delegate
// that records what the device delivers.
#pragma once

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/IsolatedSettings.h"
#include "support/TempDir.h"
#include "capture/HXBaseDevice.h"
#include "capture/HXCaptureDeviceDelegateProtocol.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXManualClockSource.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SampleData.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"


// Everything a device needs, private to one test.
struct DeviceTestEnv {
  // folder is declared first, so it already exists when defaults is placed inside it; defaults
  // must be set before makeSettings uses it.
  DeviceTestEnv() {
    defaults = std::make_unique<UserDefaults>(folder.path() / "UserDefaults.json");
    clockSource = std::make_shared<HXManualClockSource>(60000, 60000);
    clock = HXAVClockReference::initOnce(clockSource);
    settings = makeSettings();
    // Devices read the render size and target rate from these settings: 1920 by 1080 at 30 frames
    // a second.
    settings->setRenderedVideoSize(HXSize(1920, 1080));
    settings->setTargetFrameRate(30.0);
    cacheQueue = DispatchQueue::serial("test.settings.cache");
  }

  // Settings over the same store, as after a restart.
  std::shared_ptr<HXSettings> makeSettings() {
    // Each call builds a new settings object over the same folder, defaults and notification
    // center; profile is replaced by the one the environment returns.
    auto env = isolatedSettingsEnvironment(folder.path(), *defaults, center, profile);
    profile = env.systemProfile;
    return HXSettings::create(env);
  }

  // Every device built from this shares one settings object, clock, cache queue and the address of
  // center, so a device must not outlive this environment.
  HXBaseDevice::Environment deviceEnvironment() {
    HXBaseDevice::Environment env;
    env.settings = settings;
    env.clock = clock;
    env.notificationCenter = &center;
    env.settingsCacheQueue = cacheQueue;
    return env;
  }

  TempDir folder;
  NotificationCenter center;
  std::unique_ptr<UserDefaults> defaults;
  std::shared_ptr<HXSystemProfileUtils> profile;
  std::shared_ptr<HXManualClockSource> clockSource;
  std::shared_ptr<HXAVClockReference> clock;
  std::shared_ptr<HXSettings> settings;
  std::shared_ptr<DispatchQueue> cacheQueue;
};

// Records every call, in order; callable from any thread.
class RecordingDelegate : public HXCaptureDeviceDelegateProtocol {
 public:
  // Several delegates can share one events list, giving one ordered record of their calls with
  // each entry prefixed by its label.
  explicit RecordingDelegate(std::string label = "delegate", std::shared_ptr<std::vector<std::string>> events = nullptr)
      : label_(std::move(label)), events_(events ? std::move(events) : std::make_shared<std::vector<std::string>>()) {}

  void captureVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) override {
    std::lock_guard lock(mutex_);
    frames.push_back(frame);
  }
  void captureAudioData(const std::shared_ptr<SampleData>& block) override {
    std::lock_guard lock(mutex_);
    blocks.push_back(block);
  }
  void deviceStopping(const std::shared_ptr<HXBaseDevice>& device) override { record("stopping", device); }
  void deviceError(const std::shared_ptr<HXBaseDevice>& device) override { record("error", device); }
  void deviceUpdate(const std::shared_ptr<HXBaseDevice>& device) override { record("update", device); }
  // Adds "label lock" or "label unlock" to events but adds no device, so events and
  // reportedDevices do not line up by index.
  void lockDevice(bool locked) override {
    std::lock_guard lock(mutex_);
    events_->push_back(label_ + (locked ? " lock" : " unlock"));
  }

  // The accessors return copies taken under the lock, so a test can read while a device keeps
  // delivering.
  std::vector<std::shared_ptr<HXVideoFrame>> videoFrames() const {
    std::lock_guard lock(mutex_);
    return frames;
  }
  std::vector<std::shared_ptr<SampleData>> audioBlocks() const {
    std::lock_guard lock(mutex_);
    return blocks;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return *events_;
  }
  std::vector<std::shared_ptr<HXBaseDevice>> reportedDevices() const {
    std::lock_guard lock(mutex_);
    return devices;
  }

 private:
  // Appends "label what" to events and the device to devices in one locked step.
  void record(const char* what, const std::shared_ptr<HXBaseDevice>& device) {
    std::lock_guard lock(mutex_);
    events_->push_back(label_ + " " + what);
    devices.push_back(device);
  }

  mutable std::mutex mutex_;
  std::string label_;
  std::shared_ptr<std::vector<std::string>> events_;
  std::vector<std::shared_ptr<HXVideoFrame>> frames;
  std::vector<std::shared_ptr<SampleData>> blocks;
  std::vector<std::shared_ptr<HXBaseDevice>> devices;
};

// A valid 16 x 16 BGRA frame with its own copy of the pixels.
inline std::shared_ptr<HXVideoFrame> makeFrame(int32_t bytesPerRow = 64) {
  // 16 x 16 pixels at 4 bytes each make 1024 bytes, shared by every frame this makes.
  static const std::vector<uint8_t> pixels(16 * 16 * 4, 0x80);
  auto frame = std::make_shared<HXVideoFrame>();
  frame->setWidth(16);
  frame->setHeight(16);
  // The default of 64 equals 16 pixels times 4 bytes; another stride changes bytesPerRow only,
  // while length stays 1024.
  frame->setBytesPerRow(bytesPerRow);
  frame->setBytesPerPixel(4);
  frame->setCvPixelFormat(0x42475241);  // 'BGRA'
  frame->setLength(int32_t(pixels.size()));
  frame->copyDataBuffer(pixels.data());
  frame->setFrameTimeStamp(MediaTime::make(123, 30));
  // 2000 / 60000 is 1/30 of a second, one frame at the target rate of 30.
  frame->setFrameDuration(MediaTime::make(2000, 60000));
  return frame;
}
