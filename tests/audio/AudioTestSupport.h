// Shared helpers of the audio tests: stereo blocks, a recording output sink, a stepped
// steady clock and a mixer wired to test collaborators.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

#include "support/ManualClock.h"
#include "support/TempDir.h"
#include "audio/HXAudioMixer.h"
#include "audio/HXAudioOutputSink.h"
#include "foundation/AVUtils.h"
#include "foundation/AudioBufferList.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/HXManualClockSource.h"
#include "foundation/SampleData.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace audiotest {

constexpr double kPi = 3.14159265358979323846;

// A valid 1024-sample block of two non-interleaved float channels filled by `left`
// and `right` (sample index in, value out), stamped at `stamp` (48000).
template <class L, class R>
std::shared_ptr<SampleData> makeBlock(int64_t stamp, L left, R right, int32_t samples = 1024) {
  auto description = HXAudioDescription::makeFloatStereo48k();
  auto block = std::make_shared<SampleData>();
  block->bufferList = AVUtils::AEAllocateAndInitAudioBufferList(*description, samples);
  block->setAudioDescription(description);
  block->setNumSamples(samples);
  block->setIsValid(true);
  block->setFrameTimeStamp(MediaTime::make(stamp, 48000));
  block->setFrameDuration(MediaTime::make(samples, 48000));
  auto* l = static_cast<float*>(block->bufferList->buffers[0].data);
  auto* r = static_cast<float*>(block->bufferList->buffers[1].data);
  for (int32_t i = 0; i < samples; ++i) {
    l[i] = static_cast<float>(left(i));
    r[i] = static_cast<float>(right(i));
  }
  return block;
}

inline std::shared_ptr<SampleData> constantBlock(int64_t stamp, float value, int32_t samples = 1024) {
  return makeBlock(stamp, [value](int) { return value; }, [value](int) { return value; }, samples);
}

inline float sampleAt(const SampleData& block, int channel, int index) {
  return static_cast<const float*>(block.bufferList->buffers[channel].data)[index];
}

// Records what the audio preview hands it; the test plays the buffers by calling done().
class RecordingSink : public HXAudioOutputSink {
 public:
  struct Enqueued {
    int32_t index;
    std::vector<float> samples;
  };
  int32_t openStatus = 0;
  int32_t enqueueStatus = 0;
  int32_t startStatus = 0;
  int32_t stopStatus = 0;
  int starts = 0;
  int stops = 0;
  int disposes = 0;
  std::vector<Enqueued> enqueued;
  BufferDone done;

  int32_t open(BufferDone callback) override {
    done = std::move(callback);
    return openStatus;
  }
  int32_t enqueue(int32_t index, const void* data, uint32_t bytes) override {
    if (enqueueStatus != 0) return enqueueStatus;
    const auto* f = static_cast<const float*>(data);
    enqueued.push_back({index, std::vector<float>(f, f + bytes / sizeof(float))});
    return 0;
  }
  int32_t start() override {
    ++starts;
    return startStatus;
  }
  int32_t stop() override {
    ++stops;
    return stopStatus;
  }
  int32_t dispose() override {
    ++disposes;
    return 0;
  }
};


// A mixer on a stepped master clock and steady clock, without its thread: tests call
// runCycle. Configurations post their updates on a serial queue that settle() drains;
// program blocks go to `recorded` while the recorder runs.
struct MixerHarness {
  TempDir folder;
  UserDefaults defaults{folder.path() / "defaults.json"};
  NotificationCenter center;
  std::shared_ptr<DispatchQueue> postQueue = DispatchQueue::serial("audio.test.post");
  std::shared_ptr<HXManualClockSource> source = std::make_shared<HXManualClockSource>(48000, 48000 * 100);
  std::shared_ptr<HXAVClockReference> clock = HXAVClockReference::initOnce(source);
  std::shared_ptr<ManualClock> steadyClock = std::make_shared<ManualClock>();
  std::atomic<RecorderState> recorderState{RecorderState::Running};
  std::atomic<int32_t> videoInput{0};
  std::atomic<bool> adBreak{false};
  std::mutex mutex;
  std::vector<std::shared_ptr<SampleData>> recorded;
  std::vector<std::shared_ptr<SampleData>> replayed;
  std::shared_ptr<HXAudioMixer> mixer;
  RecordingSink* lastSink = nullptr;
  std::shared_ptr<DispatchQueue> slotQueue;

  explicit MixerHarness(HXAudioMixer::Environment extra = {}) {
    HXAudioMixer::Environment env = std::move(extra);
    slotQueue = env.slotTiming.mainQueue;
    env.masterClock = clock;
    env.notificationCenter = &center;
    env.steadyClock = steadyClock;
    env.videoActiveInput = [this] { return videoInput.load(); };
    env.recorderState = [this] { return recorderState.load(); };
    // A test's own recorder hand-off stays.
    if (!env.processAudioSampleData) {
      env.processAudioSampleData = [this](const std::shared_ptr<SampleData>& b) {
        std::lock_guard lock(mutex);
        recorded.push_back(b);
      };
    }
    env.postReplayAudioFrame = [this](const std::shared_ptr<SampleData>& b) {
      std::lock_guard lock(mutex);
      replayed.push_back(b);
    };
    env.shouldMuteForAdBreak = [this] { return adBreak.load(); };
    env.setFoundAudio = [](bool) {};
    if (!env.previewSinkFactory) {
      env.previewSinkFactory = [this] {
        auto sink = std::make_unique<RecordingSink>();
        lastSink = sink.get();
        return sink;
      };
    }
    env.configurationFactory = [this] {
      HXAudioSourceConfiguration::Environment c;
      c.defaults = &defaults;
      c.notificationCenter = &center;
      c.postQueue = postQueue;
      return HXAudioSourceConfiguration::create(c);
    };
    env.shutdownWait = std::chrono::milliseconds(0);
    env.startThread = false;
    mixer = HXAudioMixer::create(std::move(env));
  }
  ~MixerHarness() {
    settle();
    // A slot's delayed task may hold the last reference to it; the slots (and their
    // devices, which leave `center` when they go) must be gone before `center` is.
    std::vector<std::weak_ptr<HXAudioObject>> slots;
    for (const auto& slot : mixer->avObjectsArray()) slots.push_back(slot);
    mixer.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto alive = [&] {
      for (const auto& slot : slots)
        if (!slot.expired()) return true;
      return false;
    };
    while (alive() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // A slot counts as expired while its destructor still runs on the slots' queue.
    if (slotQueue) slotQueue->sync([] {});
  }
  // Runs the configuration posts made so far (and the control updates they cause).
  void settle() { postQueue->sync([] {}); }
  void advanceSeconds(double s) {
    steadyClock->advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(s)));
  }
  std::vector<std::shared_ptr<SampleData>> takeRecorded() {
    std::lock_guard lock(mutex);
    return std::exchange(recorded, {});
  }
};

}  // namespace audiotest
