/*
 * Drives the audio mixer both through its own thread and through runCycle called by hand. The
 * tests check that a program block reaches the recorder hand-off, that shutdown ends the thread,
 * that an exception from the hand-off is logged and sent to the streaming channel, and that the
 * running-hot report comes after 101 busy passes. The first test builds its environment with
 * testEnvironment, which does not set startThread, and waits for the thread. The others set
 * startThread false or use MixerHarness, which does, and step each cycle themselves.
 */
#include <gtest/gtest.h>

#include <future>

#include "AudioTestSupport.h"
#include "audio/HXAudioObject.h"
#include "foundation/StreamEventChannel.h"
#include "support/LogCapture.h"

using namespace audiotest;

namespace {

// Keeps every stream event in arrival order so a test can check its title, description and level.
class RecordingChannel : public StreamEventChannel {
 public:
  std::vector<std::tuple<std::string, std::string, uint32_t>> events;
  void streamEventOccurred(const std::string& title, const std::string& description, uint32_t level) override {
    events.emplace_back(title, description, level);
  }
};

// A minimal environment on the harness clock and center: the recorder always reports Running and
// shutdownWait is zero, so shutdown does not pause.
HXAudioMixer::Environment testEnvironment(MixerHarness& h) {
  HXAudioMixer::Environment env;
  env.masterClock = h.clock;
  env.notificationCenter = &h.center;
  env.recorderState = [] { return RecorderState::Running; };
  env.setFoundAudio = [](bool) {};
  env.shutdownWait = std::chrono::milliseconds(0);
  return env;
}

TEST(AudioMixerThreadTest, TheThreadMixesWhatTheSlotsDeliverAndEndsAtShutDown) {
  MixerHarness h;  // clock and notification center only
  // The hand-off may run on every cycle of the thread, but a promise takes only one value, so
  // call_once keeps the first block. Both sit in shared_ptrs so the copies the lambda captures
  // stay valid as long as the mixer holds it.
  auto got = std::make_shared<std::promise<std::shared_ptr<SampleData>>>();
  auto once = std::make_shared<std::once_flag>();
  auto env = testEnvironment(h);
  env.processAudioSampleData = [got, once](const std::shared_ptr<SampleData>& b) {
    std::call_once(*once, [&] { got->set_value(b); });
  };
  auto mixer = HXAudioMixer::create(env);
  ASSERT_TRUE(mixer);
  HXMixerProtocol& protocol = *mixer;
  auto slot = mixer->avObjectsArray()[0];
  slot->setIsActiveSource(true);
  slot->audioConfiguration()->setAudioEnabled(true);
  // Applies the slot's new active and enabled state to the mixer before an input is chosen.
  mixer->audioControlUpdate();
  protocol.setActiveInput(12);
  // Three back-to-back 1024-sample blocks at 0.25, starting at 100 s on the harness clock (48000 *
  // 100 samples).
  for (int k = 0; k < 3; ++k) slot->captureAudioData(constantBlock(48000 * 100 + 1024 * k, 0.25f));
  auto future = got->get_future();
  // Waits at most 10 s, so a stalled thread fails the test instead of hanging it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FLOAT_EQ(sampleAt(*future.get(), 0, 0), 0.25f);
  EXPECT_TRUE(protocol.hasActiveSource());
  // With no active input the window need not wait; the block still runs to its end.
  protocol.setActiveInput(0);
  // Started before shutdown so the thread's closing log line is captured.
  LogCapture log;
  EXPECT_TRUE(protocol.tryShutdown());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!mixer->shutdownComplete() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(mixer->shutdownComplete());
  EXPECT_TRUE(log.contains("Audio Mixer thread has ended"));
}

TEST(AudioMixerThreadTest, AFailingPassIsReportedAndTheNextCycleGoesOn) {
  MixerHarness h;
  auto channel = std::make_shared<RecordingChannel>();
  auto env = testEnvironment(h);
  // Every hand-off throws, so each pass takes the mixer's exception path.
  env.processAudioSampleData = [](const std::shared_ptr<SampleData>&) { throw std::runtime_error("encoder gone"); };
  env.streamingService = [channel] { return channel; };
  // No thread: the test calls runCycle itself and sees each result.
  env.startThread = false;
  auto m = HXAudioMixer::create(env);
  auto slot = m->avObjectsArray()[0];
  slot->setIsActiveSource(true);
  m->setActiveInput(13);
  LogCapture log;
  slot->captureAudioData(constantBlock(48000 * 100, 0.25f));
  // A throwing hand-off still counts as a pass. The error is logged and reported as an encoder
  // failure at level 0.
  EXPECT_EQ(m->runCycle(), HXAudioMixer::Cycle::Pass);
  EXPECT_TRUE(log.contains("Caught exception processing audio: encoder gone"));
  ASSERT_EQ(channel->events.size(), 1u);
  EXPECT_EQ(std::get<0>(channel->events[0]), "Audio Encoder Failure");
  EXPECT_EQ(std::get<1>(channel->events[0]), "encoder gone");
  EXPECT_EQ(std::get<2>(channel->events[0]), 0u);
  // The lock was given back: the next pass runs.
  slot->captureAudioData(constantBlock(48000 * 100 + 1024, 0.25f));
  // Any result other than LockTimeout shows that the mixer's lock was released after the
  // exception.
  EXPECT_NE(m->runCycle(), HXAudioMixer::Cycle::LockTimeout);
}

TEST(AudioMixerThreadTest, HundredAndOnePassesWithoutIdlingFlushEveryQueue) {
  MixerHarness h;
  auto& mixer = *h.mixer;
  auto slot = mixer.avObjectsArray()[0];
  slot->setIsActiveSource(true);
  LogCapture log;
  int64_t stamp = 48000 * 100;
  // Two blocks in, one out per pass: the queue never runs dry.
  for (int k = 0; k < 2; ++k, stamp += 1024) slot->captureAudioData(constantBlock(stamp, 0.1f));
  // Each pass adds one block and mixes one, so two are queued before every pass and none of the
  // 100 passes idles.
  for (int pass = 1; pass <= 100; ++pass) {
    slot->captureAudioData(constantBlock(stamp, 0.1f));
    stamp += 1024;
    ASSERT_EQ(mixer.runCycle(), HXAudioMixer::Cycle::Pass) << pass;
  }
  EXPECT_FALSE(log.contains("Audio Mixer Thread is running HOT! processing: [2000] active sources: [2000] count: [101]"));
  slot->captureAudioData(constantBlock(stamp, 0.1f));
  mixer.runCycle();
  // The 101st pass without idling logs the report, giving the slot's bit in the processing and
  // active-source masks and the count 101.
  EXPECT_TRUE(log.contains("Audio Mixer Thread is running HOT! processing: [2000] active sources: [2000] count: [101]"));
  // Right after the report every queue is emptied and no slot is left marked processing.
  EXPECT_EQ(slot->audioFramesQueued(), 0);
  EXPECT_EQ(mixer.processingFlag(), 0u);
}

}  // namespace
