/*
 * Tests microphone capture through a private PulseAudio server. The suite setup starts the server
 * and an ffmpeg tone player once for all tests, and SetUp fails each test when that server is
 * missing or did not start. The first test opens the sink's monitor as an audio device and waits
 * for a loud stereo block, then checks block size, timescale and level. The second loads and
 * unloads a null sink with pactl and waits for the matching added and removed callbacks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "CaptureTestSupport.h"
#include "capture/HXAppleDevice.h"
#include "capture/HXAppleDeviceFormat.h"
#include "capture/HXPulseSourceList.h"
#include "foundation/AudioBufferList.h"
#include "platform/Process.h"
#include "support/PulseAudioServer.h"

namespace {

// A private sound server with one null sink; its monitor is the microphone under test,
// fed with a tone by the ffmpeg program.
class PulseMicrophoneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new PulseAudioServer("strevio_test");
    // When the server did not start, no player is launched; SetUp then reports the failure in each
    // test.
    if (!server->started()) return;
    Process::Options tone;
    tone.executable = "ffmpeg";
    tone.arguments = {"-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                      "-t", "120", "-f", "pulse", "-device", "strevio_test", "tone"};
    // The tone plays in real time (-re) for up to 120 seconds into the device named by -device,
    // and the result callback ignores how the player ends.
    player = Process::launch(tone, [](const Process::Result&) {});
  }
  static void TearDownTestSuite() {
    if (player) {
      // The player is stopped and reaped before the server it plays into is deleted.
      player->terminate();
      player->waitUntilExit();
      player.reset();
    }
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server && server->started()) << "the test sound server did not start"; }

  static inline PulseAudioServer* server = nullptr;
  static inline std::shared_ptr<Process> player;
  DeviceTestEnv env;
};

// Linear search by unique ID that returns null when nothing matches, so the caller's ASSERT
// reports a missing source.
std::shared_ptr<HXAVCaptureDevice> find(const std::vector<std::shared_ptr<HXAVCaptureDevice>>& list,
                                        const std::string& id) {
  for (const auto& d : list)
    if (d->uniqueID() == id) return d;
  return nullptr;
}

}  // namespace

TEST_F(PulseMicrophoneTest, SinkMonitorCapturesTheToneAs48kHzBlocks) {
  auto pulse = HXPulseSourceList::connect();
  ASSERT_TRUE(pulse);
  // The sink created by the server is listed as a source under its own name plus ".monitor".
  auto monitor = find(pulse->devices(), "strevio_test.monitor");
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->inputFormatName(), "pulse");
  ASSERT_FALSE(monitor->formats().empty());

  HXAppleDevice::Options options;
  options.base = env.deviceEnvironment();
  options.notificationQueue = DispatchQueue::serial("test.notices");
  auto device = HXAppleDevice::initWithAVCaptureDevice(monitor, HXBaseDevice::kCapabilityAudio, options);
  ASSERT_TRUE(device);
  // The cast yields null if the selected format is not an Apple format, which the next assert
  // catches.
  auto* chosen = dynamic_cast<const HXAppleDeviceFormat*>(device->autoSelectAudioFormat().get());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->sampleRate(), 48000.0f);
  auto delegate = std::make_shared<WaitingDelegate>();
  device->addAudioDelegate(delegate);
  ASSERT_TRUE(device->startAudioCapture());
  // The RMS of one block's left channel; the sine source plays at 1/8 of full scale
  // (about 0.088). The player may start after the capture: wait for the tone.
  auto rms = [](const SampleData& b) {
    // Reads buffer 0 as floats, so the wait only passes blocks with two buffers to this lambda.
    const auto* left = static_cast<const float*>(b.bufferList->buffers[0].data);
    double energy = 0;
    for (int s = 0; s < b.numSamples(); ++s) energy += double(left[s]) * left[s];
    return std::sqrt(energy / b.numSamples());
  };
  std::shared_ptr<SampleData> loud;
  ASSERT_TRUE(delegate->waitUntil([&] {
    // Each check advances the environment's test clock by 2000 so capture keeps moving while the
    // test waits for the tone.
    env.clockSource->advance(2000);
    const auto blocks = delegate->audioBlocks();
    for (const auto& b : blocks)
      if (b->bufferList && b->bufferList->numberBuffers == 2 && rms(*b) > 0.03) loud = b;
    return loud != nullptr;
  }, std::chrono::seconds(60)));
  device->stopAudioCapture();
  // An empty sync on the device queue waits for work already queued there, so the running flag is
  // read after the stop has gone through.
  device->appleQueue()->sync([] {});
  EXPECT_FALSE(device->audioCaptureRunning());
  // Every recorded block is checked, including the quiet ones from before the tone started.
  for (const auto& b : delegate->audioBlocks()) {
    EXPECT_EQ(b->numSamples(), 1024);
    EXPECT_EQ(b->frameTimeStamp().timescale, 48000);
  }
  // Together with the 0.03 floor, this brackets the expected level of about 0.088.
  EXPECT_LT(rms(*loud), 0.2);
}

TEST_F(PulseMicrophoneTest, SourcesComingAndGoingAreReported) {
  auto pulse = HXPulseSourceList::connect();
  ASSERT_TRUE(pulse);
  pulse->devices();
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> events;
  auto record = [&](const char* what) {
    // Only the label is copied; the mutex, condition variable and list are captured by reference
    // and outlive the subscription, which ends at the end of the test.
    return [&, what](std::shared_ptr<HXAVCaptureDevice> device) {
      std::lock_guard lock(mutex);
      // Each event becomes "added <id>" or "removed <id>", so the waits below can match exact
      // strings.
      events.push_back(std::string(what) + " " + (device ? device->uniqueID() : "(none)"));
      cv.notify_all();
    };
  };
  pulse->subscribe(record("added"), record("removed"));
  auto loaded = Process::run({"pactl", {"load-module", "module-null-sink", "sink_name=plugged"}, "", false, std::nullopt});
  ASSERT_TRUE(loaded.succeeded()) << loaded.standardError;
  // The first output line of load-module is the module index that unload-module needs later.
  const std::string module = loaded.standardOutput.substr(0, loaded.standardOutput.find('\n'));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::find(events.begin(), events.end(), "added plugged.monitor") != events.end();
    }));
  }
  ASSERT_TRUE(Process::run({"pactl", {"unload-module", module}, "", false, std::nullopt}).succeeded());
  std::unique_lock lock(mutex);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] {
    return std::find(events.begin(), events.end(), "removed plugged.monitor") != events.end();
  }));
  // Released before unsubscribing, so unsubscribe is not called while holding the mutex the
  // callbacks take.
  lock.unlock();
  pulse->unsubscribe();
}
