// Shared set-up of the video mixer and mixer slot tests: private settings and
// notification centre, a main queue and delayed work the test runs by hand, an inline
// background queue, a stepped clock, recorded alerts and audio-input choices, and
// fake devices that succeed or fail to start.
#pragma once

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/HXBaseDevice.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSize.h"
#include "foundation/HXSystemProfileUtils.h"
#include "mixer/HXVideoMixer.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "SlotTestSupport.h"
#include "support/IsolatedSettings.h"
#include "support/ManualClock.h"

// Runs every task at once, on the caller's thread.
class InlineQueue : public DispatchQueue {
 public:
  InlineQueue() : DispatchQueue("test.inline", true) {}
  // The task runs before async returns, so background work is finished by the time the caller goes
  // on.
  void async(Work work) override { runTask(work); }
};

class RecordingAlerts : public HXAlertPresenter {
 public:
  // The lock lets alerts be recorded from whichever thread shows them.
  void showAlert(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex);
    shown.emplace_back(title, body);
  }
  // Answers at once with no directory.
  void chooseDirectory(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> shown;
};

// A video source or sink whose start answers as told; counts its starts and stops.
class FakeDevice : public HXBaseDevice {
 public:
  FakeDevice(std::string name, HXBaseDevice::Environment env, bool startSucceeds, int32_t input, int32_t output)
      : HXBaseDevice(std::move(env)), startSucceeds_(startSucceeds) {
    setName(std::move(name));
    setInputAvCapabilities(input);
    setOutputAvCapabilities(output);
    // A failing device carries its error text from construction on, so tests can read it before
    // any start.
    if (!startSucceeds) setLastErrorText("The camera is in use by another program.");
  }
  using HXBaseDevice::setSupportsReplay;
  bool startVideoCapture() override {
    ++videoStarts;
    return startSucceeds_;
  }
  void stopVideoCapture() override { ++videoStops; }
  bool startOutput(bool) override {
    ++outputStarts;
    return startSucceeds_;
  }
  void stopOutput() override { ++outputStops; }
  // Counters are atomic because starts and stops may come from other threads than the test's.
  std::atomic<int> videoStarts{0}, videoStops{0}, outputStarts{0}, outputStops{0};

 private:
  bool startSucceeds_;
};

struct MixerTestEnv {
  using Duration = std::chrono::steady_clock::duration;

  MixerTestEnv() {
    std::string pattern = (std::filesystem::temp_directory_path() / "strevio-mixer-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside pattern's own buffer; on failure folder stays empty, the
    // destructor removes nothing, and UserDefaults.json resolves against the current directory.
    folder = mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    defaults = std::make_unique<UserDefaults>(folder / "UserDefaults.json");
    settings = HXSettings::create(isolatedSettingsEnvironment(folder, *defaults, center));
    // Every test starts with a 1920 x 1080, 30 fps limit.
    settings->setConfiguredMaxVideoSize(HXSize(1920, 1080));
    settings->setConfiguredMaxFrameRate(30.0);
  }
  ~MixerTestEnv() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }

  HXBaseDevice::Environment deviceEnvironment() {
    HXBaseDevice::Environment e;
    e.settings = settings;
    // Devices run on the slot clock, not on the stepped steady clock below.
    e.clock = slotClock.clock;
    e.notificationCenter = &center;
    e.settingsCacheQueue = inlineQueue;
    return e;
  }
  // By default a device starts successfully, captures video and has no output.
  std::shared_ptr<FakeDevice> makeDevice(std::string name, bool startSucceeds = true,
                                         int32_t input = HXBaseDevice::kCapabilityVideo, int32_t output = 0) {
    auto d = std::make_shared<FakeDevice>(std::move(name), deviceEnvironment(), startSucceeds, input, output);
    // Registered under the lock because deviceList copies the vector from whatever thread asks.
    std::lock_guard lock(mutex);
    devices.push_back(d);
    return d;
  }

  HXAVObject::Environment slotEnvironment() {
    HXAVObject::Environment e;
    e.base.masterClock = slotClock.clock;
    e.base.notificationCenter = &center;
    e.base.settings = settings.get();
    // Hands out a copy taken under the lock, so callers never see the vector change under them.
    e.deviceList = [this] {
      std::lock_guard lock(mutex);
      return devices;
    };
    // Main-thread work is only queued here; nothing runs until the test calls runMain.
    e.onMain = [this](std::function<void()> work) { post(Duration::zero(), std::move(work)); };
    e.afterOnMain = [this](Duration delay, std::function<void()> work) { post(delay, std::move(work)); };
    e.backgroundQueue = inlineQueue;
    e.steadyClock = clock;
    e.cacheStore = defaults.get();
    e.alerts = [this] { return alerts; };
    e.streamStateActive = [this] { return streamActive.load(); };
    return e;
  }

  HXVideoMixer::Environment mixerEnvironment() {
    HXVideoMixer::Environment e;
    e.settings = settings.get();
    e.notificationCenter = &center;
    e.setAudioActiveInput = [this](int32_t id) {
      std::lock_guard lock(mutex);
      audioInputs.push_back(id);
    };
    e.initializationComplete = [this] { return enumerationComplete.load(); };
    e.enumeratorObservers = &enumeratorObservers;
    e.slotEnvironment = slotEnvironment();
    // The mixer gets no renderer in these tests.
    e.makeRenderer = [] { return nullptr; };
    // Only records that attachment happened.
    e.attachPipManager = [this](const std::shared_ptr<HXVideoMixer>&) { pipAttached = true; };
    e.updatePipSources = [this] { ++pipUpdates; };
    e.onMain = [this](std::function<void()> work) { post(Duration::zero(), std::move(work)); };
    e.shutdownQueue = inlineQueue;
    e.steadyClock = clock;
    return e;
  }

  // --- Main queue by hand: tasks run in due order when the test says so.
  void post(Duration delay, std::function<void()> work) {
    // The due time is read from the clock at posting, so a delay counts from the moment of
    // posting, not from the next runMain.
    const auto due = clock->now() + delay;
    std::lock_guard lock(mutex);
    tasks.push_back({due, std::move(work)});
  }
  // Runs every task due within `advance` from now (stepping the clock to each).
  void runMain(Duration advance = Duration::zero()) {
    // Example: tasks due at now and now + 5 s with runMain(3 s) run the first only, leave the
    // clock at now + 3 s and keep the second pending.
    const auto until = now() + advance;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex);
        auto best = tasks.end();
        for (auto it = tasks.begin(); it != tasks.end(); ++it) {
          // Picks the earliest due task; the strict comparison keeps tasks with equal due times in
          // posting order.
          if (it->due <= until && (best == tasks.end() || it->due < best->due)) best = it;
        }
        if (best == tasks.end()) break;
        // The clock only ever moves forward, to the task's due time.
        if (const auto current = clock->now(); best->due > current) clock->advance(best->due - current);
        work = std::move(best->work);
        tasks.erase(best);
      }
      // Runs outside the lock so the task may post more work; anything it posts that falls due
      // before until runs in this same call.
      work();
    }
    // The clock ends at until even when no task ran.
    if (const auto current = clock->now(); until > current) clock->advance(until - current);
  }
  std::size_t pendingTasks() {
    std::lock_guard lock(mutex);
    return tasks.size();
  }
  std::chrono::steady_clock::time_point now() { return clock->now(); }
  // Returns the recorded audio-input choices and clears them, so each call sees only choices made
  // since the last one.
  std::vector<int32_t> takeAudioInputs() {
    std::lock_guard lock(mutex);
    auto out = audioInputs;
    audioInputs.clear();
    return out;
  }

  struct Task {
    std::chrono::steady_clock::time_point due;
    std::function<void()> work;
  };

  // The slots' and the mixer's steady time: waits move it on at once and are recorded;
  // the main queue by hand steps it to each task.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(ManualClock::Waits::Advance);
  std::filesystem::path folder;
  NotificationCenter center;
  std::unique_ptr<UserDefaults> defaults;
  std::shared_ptr<HXSettings> settings;
  // Clock for the devices and the slots' master clock, kept apart from the stepped steady clock
  // above.
  SlotClock slotClock;
  std::shared_ptr<InlineQueue> inlineQueue = std::make_shared<InlineQueue>();
  std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
  HXPropertyObservers enumeratorObservers;
  std::atomic<bool> enumerationComplete{false};
  std::atomic<bool> streamActive{false};
  std::atomic<bool> pipAttached{false};
  std::atomic<int> pipUpdates{0};

  // Guards devices, audioInputs and tasks; RecordingAlerts has its own mutex.
  std::mutex mutex;
  std::vector<std::shared_ptr<HXBaseDevice>> devices;
  std::vector<int32_t> audioInputs;
  std::deque<Task> tasks;
};
