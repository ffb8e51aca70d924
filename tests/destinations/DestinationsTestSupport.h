// A registry of streaming destinations on its own: temporary user defaults and keychain,
// a settings instance, a notification center, a recorder and a production window that
// records what it was asked. Main-queue work runs when the test drains the main loop.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "destinations/HXMainWindowProtocol.h"
#include "destinations/HXStreamingServiceManager.h"
#include "encoding/HXEncoderConfigManager.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/Eventually.h"
#include "support/IsolatedSettings.h"
#include "support/TempDir.h"
#include "transport/Recorder.h"

namespace destinations_test {

// Records every call as a line ("banner Streaming stopped 3 0", "upload", ...).
class RecordingMainWindow : public HXMainWindowProtocol {
 public:
  void updateStreamAndPreTestButtons() override { add("buttons"); }
  void startStreamingTimer() override { add("startTimer"); }
  void killStreamingTimer() override { add("killTimer"); }
  void showUploadWindow() override { add("upload"); }
  void updateMessageBanner(const std::string& text, int32_t level, bool progress) override {
    add("banner " + text + " " + std::to_string(level) + " " + std::to_string(progress ? 1 : 0));
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int count(const std::string& call) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

struct DestinationRig {
  // `recorderEnvironment`: for a recorder that really streams; the default one only
  // changes state. `presetsText`: the preset store's file (none: the shared store).
  // `amend`: changes to the registry's environment (a cloud client, a clock).
  explicit DestinationRig(Recorder::Environment recorderEnvironment = {}, const std::string& presetsText = {},
                          const std::function<void(HXStreamingServiceManager::Environment&)>& amend = {}) {
    defaults = std::make_unique<UserDefaults>(dir.path() / "defaults.json");
    keychain = std::make_unique<Keychain>(dir.path() / "keychain");
    settings = HXSettings::create(isolatedSettingsEnvironment(dir.path(), *defaults, center));
    settings->setUsername("operator");
    if (!recorderEnvironment.streamingService)
      recorderEnvironment.streamingService = [this]() -> std::shared_ptr<StreamingServiceProtocol> {
        return manager ? manager->streamingService() : nullptr;
      };
    if (!recorderEnvironment.settings) recorderEnvironment.settings = settings.get();
    recorder = std::make_unique<Recorder>(std::move(recorderEnvironment));
    if (!presetsText.empty()) {
      HXEncoderConfigManager::Environment p;
      p.settings = settings.get();
      p.notificationCenter = &center;
      p.presetsPath = dir.path() / "encoder_presets.json";
      p.customPath = dir.path() / "custom_presets.json";
      std::ofstream(*p.presetsPath) << presetsText;
      presets = std::make_unique<HXEncoderConfigManager>(p);
    }
    HXStreamingServiceManager::Environment e;
    e.recorder = recorder.get();
    e.settings = settings.get();
    e.defaults = defaults.get();
    e.notificationCenter = &center;
    e.keychain = keychain.get();
    e.encoderConfigManager = presets.get();
    if (amend) amend(e);
    manager = HXStreamingServiceManager::create(e);
    manager->setMainWindow(window);
  }
  ~DestinationRig() {
    drain();
    manager.reset();
    drain();
  }

  static void drain() {
    while (DispatchQueue::drainMain() > 0) {
    }
  }
  // Applies a status as the main queue would.
  void setStatus(int32_t status) {
    manager->updateStreamingStatus(status);
    drain();
  }

  TempDir dir;
  std::unique_ptr<UserDefaults> defaults;
  std::unique_ptr<Keychain> keychain;
  NotificationCenter center;
  std::shared_ptr<HXSettings> settings;
  std::unique_ptr<HXEncoderConfigManager> presets;  // null: the shared store
  std::unique_ptr<Recorder> recorder;
  std::shared_ptr<RecordingMainWindow> window = std::make_shared<RecordingMainWindow>();
  std::shared_ptr<HXStreamingServiceManager> manager;
};

}  // namespace destinations_test
