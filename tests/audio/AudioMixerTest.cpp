/*
 * Tests HXAudioMixer through the MixerHarness: slot lookup, the enabled, muted and preview bit
 * masks, setActiveInput, the fader law and mixing arithmetic, metering, and how runCycle answers
 * (Pass, Idle, ForcedPass, DeadSourcePass, Cancelled), plus the filler statistics and shutdown.
 * Slots 13 to 16 sit at array positions 0 to 3. A typical test marks slots as delivering and sets
 * their configuration flags, then settles the harness and calls audioControlUpdate, and only then
 * captures blocks and runs cycles. Results are read back from the harness's recorded and replayed
 * blocks, its output sink and the captured log.
 */
#include <gtest/gtest.h>

#include <thread>

#include "AudioTestSupport.h"
#include "audio/HXAudioObject.h"
#include "audio/HXAudioQueueOutput.h"
#include "capture/HXCameraConstants.h"
#include "support/LogCapture.h"

using namespace audiotest;

namespace {

// Sets bit id for each id; for example {13, 14} gives 8192 + 16384 = 24576, which is 0x6000.
uint32_t bits(std::initializer_list<int> ids) {
  uint32_t b = 0;
  for (int id : ids) b |= 1u << id;
  return b;
}

// The harness is declared before the mixer reference, so it is built first and the reference binds
// to its mixer.
struct AudioMixerTest : ::testing::Test {
  MixerHarness h;
  HXAudioMixer& mixer = *h.mixer;
  LogCapture log;

  // Valid only for IDs 13 to 16; any other ID indexes outside the four slots.
  std::shared_ptr<HXAudioObject> slot(int id) { return mixer.avObjectsArray()[static_cast<size_t>(id - 13)]; }
  std::shared_ptr<HXAudioSourceConfiguration> config(int id) { return slot(id)->audioConfiguration(); }
  // Marks the slot as delivering, sets its flags and recomputes the control sets.
  void setUpInput(int id, bool enabled, bool solo = false, bool afv = false, bool override = false) {
    slot(id)->setIsActiveSource(true);
    auto c = config(id);
    c->setAudioEnabled(enabled);
    c->setAudioSolo(solo);
    c->setAudioFollowVideo(afv);
    // The override is only ever turned on here; passing false leaves whatever the slot already
    // had.
    if (override) c->setAudioOverride(true);
  }
  void update() {
    h.settle();
    mixer.audioControlUpdate();
  }
  // Runs cycles until one that is not idle; answers it and the idle cycles before it.
  std::pair<HXAudioMixer::Cycle, int> runUntilPass() {
    int idles = 0;
    // Any result other than Idle ends the loop, whether Pass, ForcedPass, DeadSourcePass or
    // Cancelled, so callers check which one came back.
    for (;;) {
      auto c = mixer.runCycle();
      if (c != HXAudioMixer::Cycle::Idle) return {c, idles};
      ++idles;
    }
  }
};

TEST_F(AudioMixerTest, SetUpMakesFourSlotsAndTheMainConfiguration) {
  ASSERT_EQ(mixer.avObjectsArray().size(), 4u);
  for (int id = 13; id <= 16; ++id) {
    EXPECT_EQ(slot(id)->sourceID(), id);
    EXPECT_EQ(mixer.getObjectForEnum(id), slot(id));
  }
  EXPECT_EQ(slot(13)->name(), "Audio 1");
  EXPECT_EQ(mixer.audioConfiguration()->sourceID(), 12);
  EXPECT_EQ(mixer.audioConfiguration()->sourceTitle(), "Main Audio");
  EXPECT_TRUE(mixer.audioConfiguration()->audioEnabled());
  EXPECT_EQ(mixer.activeInput(), 0);
  // No default object has been registered, so the lookup answers null.
  EXPECT_EQ(mixer.getDefaultObject(), nullptr);
  EXPECT_EQ(mixer.getObjectForInputName("Audio 3"), slot(15));
  // The first registration under an ID stays.
  mixer.registerAVObject(std::make_shared<HXBaseAVObject>("Other", 13));
  EXPECT_EQ(mixer.getObjectForEnum(13), slot(13));
}

TEST_F(AudioMixerTest, ControlSetsFollowEnableSoloOverrideAndAudioFollowVideo) {
  struct Input {
    int id;
    bool enabled, solo, afv, override;
  };
  struct Case {
    const char* name;
    std::vector<Input> inputs;
    int videoLive;
    uint32_t enabled, muted;
  };
  // Video input N for N from 1 to 4 lights audio slot N + 12. In "override wins over solo", camera
  // 2 lights 14, so 14's override mutes 13 and 15 even though 13 has solo on. With camera 3 live,
  // 14's override is ignored and 13's solo mutes 14. A lone slot that is delivering but not
  // enabled is still counted as enabled, and also as muted.
  const Case cases[] = {
      {"fallback when nothing is enabled", {{15, false, false, false, false}}, 0, bits({15}), bits({15})},
      {"solo mutes the other enabled", {{13, true, false, false, false}, {14, true, true, false, false}}, 0,
       bits({13, 14}), bits({13})},
      {"afv off while its camera is not live", {{13, true, false, true, false}, {14, true, false, false, false}}, 2,
       bits({14}), 0},
      {"afv on while camera 1 is live", {{13, true, false, true, false}, {14, true, false, false, false}}, 1,
       bits({13, 14}), 0},
      {"override wins over solo", {{13, true, true, false, false}, {14, true, false, false, true}, {15, true, false, false, false}},
       2, bits({13, 14, 15}), bits({13, 15})},
      {"override ignored while its camera is not live", {{13, true, true, false, false}, {14, true, false, false, true}},
       3, bits({13, 14}), bits({14})},
      {"nothing delivering", {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Each case gets its own harness, so flags set by one row cannot leak into the next.
    MixerHarness fresh;
    AudioMixerTest::h.settle();
    auto& m = *fresh.mixer;
    for (const auto& in : c.inputs) {
      auto s = m.avObjectsArray()[static_cast<size_t>(in.id - 13)];
      s->setIsActiveSource(true);
      auto cf = s->audioConfiguration();
      cf->setAudioEnabled(in.enabled);
      cf->setAudioSolo(in.solo);
      cf->setAudioFollowVideo(in.afv);
      if (in.override) cf->setAudioOverride(true);
    }
    fresh.videoInput = c.videoLive;
    fresh.settle();
    m.audioControlUpdate();
    EXPECT_EQ(m.audioEnabledFlag(), c.enabled) << c.name;
    EXPECT_EQ(m.audioMutedFlag(), c.muted) << c.name;
    // Cameras 1 to 4 map to audio IDs 13 to 16 (camera 2 gives 14); any other value is passed
    // through as it is.
    EXPECT_EQ(m.audioDeviceMappedToActiveVideo(), c.videoLive >= 1 && c.videoLive <= 4 ? c.videoLive + 12 : c.videoLive)
        << c.name;
  }
}

TEST_F(AudioMixerTest, SetActiveInputTable) {
  struct Case {
    int input;
    int expected;
    const char* error;
  };
  // The rows run in order on one mixer, so each starts from the previous row's input. Camera 5
  // resets the input to 0. The unsupported 21 leaves 14 in place. 17, 12 and 0 are all accepted.
  const Case cases[] = {
      {13, 13, nullptr},
      {5, 0, "I don't think we support camera sources as audio input"},
      {14, 14, nullptr},
      {21, 14, "Not implemented: Unsupported value set to audio setActiveInput:"},
      {17, 17, nullptr},
      {12, 12, nullptr},
      {0, 0, nullptr},
  };
  // Preview on the main configuration is switched on first, so the final check shows that the
  // sequence turned it off.
  mixer.audioConfiguration()->setAudioPreviewEnabled(true);
  for (const auto& c : cases) {
    log.clear();
    mixer.setActiveInput(c.input);
    EXPECT_EQ(mixer.activeInput(), c.expected) << c.input;
    if (c.error) {
      EXPECT_TRUE(log.contains(c.error)) << c.input;
    }
    // The main title follows the input the mixer ended up with, including after a rejected value.
    EXPECT_EQ(mixer.audioConfiguration()->sourceTitle(), HXCameraConstants::SourceString(c.expected));
  }
  EXPECT_TRUE(log.contains("Set Audio to '<NONE>' active audio input: <NONE>"));
  EXPECT_FALSE(mixer.audioConfiguration()->audioPreviewEnabled());
}

TEST_F(AudioMixerTest, FaderLawGainsAndSilence) {
  struct Case {
    float fader;
    float gain;
  };
  // 1.143 gives about 3.1623, which is +10 dB. 1.0 is unity. 0.5 gives 0.0178, about −35 dB. The
  // tolerance is 0.2 % of the gain.
  const Case cases[] = {{1.143f, 3.1623f}, {1.0f, 1.0f}, {0.5f, 0.0178f}};
  for (const auto& c : cases) EXPECT_NEAR(AVUtils::convertFaderTodBFloat(c.fader), c.gain, c.gain * 2e-3) << c.fader;
  // One block at fader 1.143 is scaled by about 3.17; at 0 it is silence at -70 dB.
  auto loud = mixer.mixAudioArray({constantBlock(0, 0.1f)}, 1.143f, true);
  // 0.1 × 3.1623 = 0.31623.
  EXPECT_NEAR(sampleAt(*loud, 0, 10), 0.31623f, 5e-4);
  auto silent = mixer.mixAudioArray({constantBlock(0, 0.1f)}, 0.0f, true);
  EXPECT_EQ(sampleAt(*silent, 0, 10), 0.0f);
  EXPECT_EQ(silent->leftDecibelLevel(), -70.0f);
  EXPECT_EQ(silent->rightDecibelLevel(), -70.0f);
  // At unity an unmuted single block comes back as it is.
  auto same = constantBlock(0, 0.25f);
  // EXPECT_EQ compares the shared pointers, so the very same block comes back, not a copy.
  EXPECT_EQ(mixer.mixAudioArray({same}, 1.0f, true), same);
}

TEST_F(AudioMixerTest, MetersStoreLevelsOnTheStripsButSkipFileVideo) {
  struct Case {
    int source;
    float value;
    bool metered;
  };
  // The block's left level is preset to 1.0 so that an unmetered source shows up as unchanged. 0.5
  // meters to about −6.02 dB and 0.25 to about −12.04 dB.
  const Case cases[] = {{13, 0.5f, true}, {12, 0.25f, true}, {17, 1.0f, false}};
  for (const auto& c : cases) {
    auto block = constantBlock(0, c.value);
    block->setLeftDecibelLevel(1.0f);
    mixer.updateMeterDecibelLevels(*block, c.source);
    const float expected = c.metered ? 20.0f * std::log10(c.value) : 1.0f;
    EXPECT_NEAR(block->leftDecibelLevel(), expected, 1e-3) << c.source;
  }
  EXPECT_NEAR(config(13)->leftLevel(), 20.0f * std::log10(0.5f), 1e-3);
  // Source 12 meters onto the main configuration rather than onto a slot.
  EXPECT_NEAR(mixer.audioConfiguration()->rightLevel(), 20.0f * std::log10(0.25f), 1e-3);
  // The running maximum is the loudest metered block, not the file-video one.
  EXPECT_NEAR(mixer.maxRunningLeftVolumeInDecibels(), 20.0f * std::log10(0.5f), 1e-3);
}

TEST_F(AudioMixerTest, MixOrderMutesAndTheShorterBlock) {
  // (A + B) first, then C; the master gain once.
  auto mixed = mixer.mixAudioArray({constantBlock(0, 0.1f), constantBlock(0, 0.2f), constantBlock(0, 0.3f)}, 1.0f, true);
  // 0.1 + 0.2 + 0.3 = 0.6, on both channels, at the first and the last sample.
  EXPECT_NEAR(sampleAt(*mixed, 0, 0), 0.6f, 1e-6);
  EXPECT_NEAR(sampleAt(*mixed, 1, 1023), 0.6f, 1e-6);
  // A muted block adds nothing when mutes apply.
  auto muted = constantBlock(0, 0.4f);
  muted->setIsMuted(true);
  auto withMute = mixer.mixAudioArray({muted, constantBlock(0, 0.2f)}, 1.143f, true);
  // The muted 0.4 block is skipped, so only 0.2 is left: 0.2 × 3.1623 ≈ 0.632.
  EXPECT_NEAR(sampleAt(*withMute, 0, 5), 0.2f * 3.1623f, 1e-3);
  // b shorter than a: summed over b's samples only, a's tail kept.
  auto shortMix = mixer.mixAudioArray({constantBlock(0, 0.1f), constantBlock(0, 0.2f, 512)}, 1.0f, true);
  // The length of the result comes from the first block.
  EXPECT_EQ(shortMix->numSamples(), 1024);
  EXPECT_NEAR(sampleAt(*shortMix, 0, 511), 0.3f, 1e-6);
  EXPECT_NEAR(sampleAt(*shortMix, 0, 512), 0.1f, 1e-6);
}

TEST_F(AudioMixerTest, SineThroughTwoInputsMixesSampleBySample) {
  setUpInput(13, true);
  setUpInput(14, true);
  update();
  mixer.setActiveInput(12);
  const int64_t t0 = 48000 * 100;
  auto sine = [](double amplitude, double hz, int64_t offset) {
    return [=](int i) { return amplitude * std::sin(2 * kPi * hz * static_cast<double>(offset + i) / 48000.0); };
  };
  for (int k = 0; k < 3; ++k) {
    const int64_t at = t0 + 1024 * k;
    slot(13)->captureAudioData(makeBlock(at, sine(0.5, 440, 1024 * k), sine(0.5, 440, 1024 * k)));
    slot(14)->captureAudioData(makeBlock(at, sine(0.25, 1000, 1024 * k), sine(0.25, 1000, 1024 * k)));
  }
  // Capturing is what sets the active-source bits: bits({13, 14}) is 0x6000.
  EXPECT_EQ(mixer.activeSourceFlag(), bits({13, 14}));
  auto [cycle, idles] = runUntilPass();
  // Three blocks were queued on each slot, so the first pass needs no idle cycles; only two passes
  // are run, and two outputs are expected.
  EXPECT_EQ(cycle, HXAudioMixer::Cycle::Pass);
  EXPECT_EQ(idles, 0);
  auto [cycle2, idles2] = runUntilPass();
  EXPECT_EQ(cycle2, HXAudioMixer::Cycle::Pass);
  auto out = h.takeRecorded();
  ASSERT_EQ(out.size(), 2u);
  for (size_t k = 0; k < out.size(); ++k) {
    // Output timestamps follow the input blocks: t0, then t0 + 1024.
    EXPECT_EQ(out[k]->frameTimeStamp().value, t0 + 1024 * static_cast<int64_t>(k));
    double peak = 0;
    for (int i = 0; i < 1024; ++i) {
      const double expected = sine(0.5, 440, 1024 * k)(i) + sine(0.25, 1000, 1024 * k)(i);
      ASSERT_NEAR(sampleAt(*out[k], 0, i), expected, 1e-5) << i;
      ASSERT_NEAR(sampleAt(*out[k], 1, i), expected, 1e-5) << i;
      peak = std::max(peak, std::abs(expected));
    }
    // The sum can reach 0.75; a peak above 0.5 shows that both sines were added, not just the
    // louder one.
    EXPECT_GT(peak, 0.5);
  }
  // The time code source switches from none (0) to the first delivering slot.
  EXPECT_EQ(mixer.lastAudioTimeCodeSource(), 13);
  EXPECT_TRUE(log.contains("Switch time sync source: 0 != 13"));
  EXPECT_TRUE(config(13)->isActive());
  EXPECT_GT(mixer.audioConfiguration()->leftLevel(), -10.0f);
  // Every mixed block is also handed to replay.
  EXPECT_EQ(h.replayed.size(), 2u);
}

TEST_F(AudioMixerTest, FillerBlockPerIdlePassWhenTheMixLagsTheClock) {
  struct Case {
    int64_t lag;
    bool filler;
  };
  // A lag of ten blocks (10240 samples) gets no filler. Eleven blocks, or a whole second, gets one
  // filler block for each forced pass.
  const Case cases[] = {{10240, false}, {10240 + 1024, true}, {48000, true}};
  for (const auto& c : cases) {
    MixerHarness fresh;
    auto& m = *fresh.mixer;
    const int64_t t0 = 48000 * 100;
    // The harness clock is set in samples at 48 kHz.
    fresh.source->setValue(t0);
    // No input block seen yet: no filler at all.
    for (int i = 0; i < 7; ++i) m.runCycle();
    EXPECT_TRUE(fresh.takeRecorded().empty());

    auto s = m.avObjectsArray()[0];
    s->setIsActiveSource(true);
    s->captureAudioData(constantBlock(t0, 0.1f));
    EXPECT_EQ(m.runCycle(), HXAudioMixer::Cycle::Pass);
    EXPECT_EQ(m.lastAudioTimeCode().value, t0);
    fresh.takeRecorded();  // active input 0: nothing was mixed anyway
    // Case 2 worked through: 4,800,000 + 11,264 + 100 = 4,811,364, and 4,811,364 / 1024 × 1024 =
    // 4,810,752.
    fresh.source->setValue(t0 + c.lag + 100);  // rounded down to a multiple of 1024
    for (int round = 0; round < 3; ++round) {
      // Six idle cycles, then a forced pass.
      for (int i = 0; i < 6; ++i) ASSERT_EQ(m.runCycle(), HXAudioMixer::Cycle::Idle);
      ASSERT_EQ(m.runCycle(), HXAudioMixer::Cycle::ForcedPass);
      auto out = fresh.takeRecorded();
      // With no filler expected, the round loop still checks the six-idle-then-forced pattern.
      if (!c.filler) {
        EXPECT_TRUE(out.empty()) << c.lag;
        continue;
      }
      ASSERT_EQ(out.size(), 1u) << c.lag;
      const auto& f = *out[0];
      EXPECT_EQ(f.numSamples(), 1024);
      EXPECT_EQ(f.frameTimeStamp().value, (t0 + c.lag + 100) / 1024 * 1024);
      EXPECT_EQ(f.audioDescription()->formatFlags(), 41);
      // 1024 samples of four bytes each in the first buffer.
      EXPECT_EQ(f.bufferList->buffers[0].dataByteSize, 4096u);
      for (int i = 0; i < 1024; ++i) ASSERT_EQ(sampleAt(f, 0, i) + sampleAt(f, 1, i), 0.0f);
    }
    // Filler does not count as signal, so the main meter reads the no-signal level.
    EXPECT_EQ(m.audioConfiguration()->leftLevel(), HXAudioMixer::kNoSignalLevel);
  }
}

TEST_F(AudioMixerTest, DeadSourceIsDroppedAfterSixIdleCycles) {
  setUpInput(13, true);
  setUpInput(14, true);
  update();
  mixer.setActiveInput(12);
  const int64_t t0 = 48000 * 100;
  slot(13)->captureAudioData(constantBlock(t0, 0.1f));
  slot(14)->captureAudioData(constantBlock(t0, 0.1f));
  // Both slots delivered once, so the first pass comes without idles.
  EXPECT_EQ(runUntilPass().first, HXAudioMixer::Cycle::Pass);
  // Only 13 goes on delivering.
  slot(13)->captureAudioData(constantBlock(t0 + 1024, 0.1f));
  auto [cycle, idles] = runUntilPass();
  // Slot 14 is waited on for six idle cycles, then dropped in a dead-source pass.
  EXPECT_EQ(idles, 6);
  EXPECT_EQ(cycle, HXAudioMixer::Cycle::DeadSourcePass);
  EXPECT_TRUE(log.contains("processing: [2000] active sources: [6000] dead source: [2000]"));
  // After the drop the active mask falls from bits({13, 14}) to bits({13}) alone.
  EXPECT_EQ(mixer.activeSourceFlag(), bits({13}));
  slot(13)->captureAudioData(constantBlock(t0 + 2048, 0.1f));
  // With only 13 expected, its next block passes at once.
  EXPECT_EQ(runUntilPass(), std::make_pair(HXAudioMixer::Cycle::Pass, 0));
}

TEST_F(AudioMixerTest, PreviewHearsAnUnmixedInputAndTheProgramStaysApart) {
  setUpInput(13, true);
  setUpInput(14, true);
  config(14)->setAudioPreviewEnabled(true);
  update();
  // Preview is a separate mask: only bit 14 is set, 0x4000.
  EXPECT_EQ(mixer.audioPreviewFlag(), bits({14}));
  // The program carries 13 (0.1) while the preview sink hears 14 (0.3).
  mixer.setActiveInput(13);
  const int64_t t0 = 48000 * 100;
  for (int k = 0; k < 4; ++k) {
    slot(13)->captureAudioData(constantBlock(t0 + 1024 * k, 0.1f));
    slot(14)->captureAudioData(constantBlock(t0 + 1024 * k, 0.3f));
  }
  for (int k = 0; k < 3; ++k) ASSERT_EQ(runUntilPass().first, HXAudioMixer::Cycle::Pass);
  auto output = mixer.audioOutput();
  ASSERT_TRUE(output);
  ASSERT_TRUE(h.lastSink);
  ASSERT_EQ(h.lastSink->enqueued.size(), 3u);  // primed and started
  // However many blocks are enqueued, the sink was started only once.
  EXPECT_EQ(h.lastSink->starts, 1);
  EXPECT_FLOAT_EQ(h.lastSink->enqueued[0].samples[0], 0.3f);
  auto program = h.takeRecorded();
  ASSERT_EQ(program.size(), 3u);
  EXPECT_FLOAT_EQ(sampleAt(*program[0], 0, 0), 0.1f);
  // Preview off: the output goes at the next pass (here a forced one: the slots keep a
  // block in reserve).
  config(14)->setAudioPreviewEnabled(false);
  update();
  runUntilPass();
  EXPECT_EQ(mixer.audioOutput(), nullptr);
}

TEST_F(AudioMixerTest, AdBreakAndMainDisableSilenceTheProgramButItIsStillSent) {
  setUpInput(13, true);
  update();
  mixer.setActiveInput(12);
  // Preview on the main configuration sends the program to the sink.
  mixer.audioConfiguration()->setAudioPreviewEnabled(true);
  update();
  const int64_t t0 = 48000 * 100;
  // The ad-break state is read by checkAdBreakState; the flag alone does nothing until it is
  // called.
  h.adBreak = true;
  mixer.checkAdBreakState();
  EXPECT_TRUE(log.contains("AudioMixer: MUTE audio for adbreak state change"));
  slot(13)->captureAudioData(constantBlock(t0, 0.2f));
  ASSERT_EQ(runUntilPass().first, HXAudioMixer::Cycle::Pass);
  auto out = h.takeRecorded();
  ASSERT_EQ(out.size(), 1u);
  // The program block is still recorded, with its timestamp, but its samples are zero.
  EXPECT_EQ(sampleAt(*out[0], 0, 0), 0.0f);
  EXPECT_EQ(out[0]->frameTimeStamp().value, t0);

  h.adBreak = false;
  mixer.checkAdBreakState();
  // Disabling main silences the next block and also marks it muted.
  mixer.audioConfiguration()->setAudioEnabled(false);
  slot(13)->captureAudioData(constantBlock(t0 + 1024, 0.2f));
  ASSERT_EQ(runUntilPass().first, HXAudioMixer::Cycle::Pass);
  out = h.takeRecorded();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0]->isMuted());
  EXPECT_EQ(sampleAt(*out[0], 0, 0), 0.0f);
  // The preview got the program before it was silenced.
  ASSERT_TRUE(h.lastSink);
  ASSERT_EQ(h.lastSink->enqueued.size(), 2u);
  EXPECT_FLOAT_EQ(h.lastSink->enqueued[1].samples[0], 0.2f);
}

TEST_F(AudioMixerTest, RecorderStoppedStillFeedsOutputsAndReplay) {
  setUpInput(13, true);
  update();
  mixer.setActiveInput(13);
  // With the recorder stopped, nothing is recorded, yet replay still gets the block.
  h.recorderState = RecorderState::Stopped;
  slot(13)->captureAudioData(constantBlock(48000 * 100, 0.2f));
  ASSERT_EQ(runUntilPass().first, HXAudioMixer::Cycle::Pass);
  EXPECT_TRUE(h.takeRecorded().empty());
  EXPECT_EQ(h.replayed.size(), 1u);
  // A null sample is only logged, not forwarded.
  mixer.sendToRecorder(nullptr);
  EXPECT_TRUE(log.contains("nil audio sample sent to recorder"));
}

TEST_F(AudioMixerTest, FillerStatisticsWarnAndForceTheMainMix) {
  mixer.setActiveInput(13);
  // Slot 13 is marked as a source but never captures, so each generated block is filler.
  mixer.markActiveSource(13);
  std::vector<std::string> warnings;
  ScopedObserver observer(h.center, h.center.addObserver(kAudioQualityNotification, nullptr, [&](const Notification& n) {
    warnings.push_back(n.object() ? *std::static_pointer_cast<std::string>(n.object()) : std::string("(none)"));
  }));
  mixer.generateAudioSampleForTimeCode(MediaTime::make(0, 48000));  // starts the period
  h.advanceSeconds(25.0);
  int blocks = 1;
  // The 2000 cap ends the loop if the mixer never forces the input back to main.
  while (mixer.activeInput() == 13 && blocks < 2000) {
    mixer.generateAudioSampleForTimeCode(MediaTime::make(0, 48000));
    ++blocks;
  }
  // More than half of 25 s of samples were filler: 600000 / 1024 blocks.
  EXPECT_EQ(blocks, 586);
  EXPECT_EQ(mixer.activeInput(), 12);
  EXPECT_TRUE(log.contains("Force audio input to main"));
  EXPECT_TRUE(log.contains(
      "[Audio 1] : Recorder is dropping a significant amount of audio due to slow audio capture rate.  [25.000000] : "
      "[0.500053]"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], HXAudioMixer::kAudioQualityWarning);
  // The next filler block starts a new period without withdrawing the warning.
  mixer.generateAudioSampleForTimeCode(MediaTime::make(0, 48000));
  // The dropped count restarts with the new period: one block, 1024 samples.
  EXPECT_EQ(mixer.droppedAudioSamples(), 1024);
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(AudioMixerTest, NoSourceWhileRecordingIsReported) {
  mixer.generateAudioSampleForTimeCode(MediaTime::make(0, 48000));
  // With no source marked, 31 seconds of generation produce the report.
  h.advanceSeconds(31.0);
  mixer.generateAudioSampleForTimeCode(MediaTime::make(0, 48000));
  EXPECT_TRUE(log.contains("Audio Source not configured correctly."));
  h.advanceSeconds(1.0);
  mixer.generateAudioSampleForTimeCode(MediaTime::make(0, 48000));
  // One more second later the report is not repeated.
  EXPECT_EQ(log.count("Audio Source not configured correctly."), 1);
}

TEST_F(AudioMixerTest, ParallelControlUpdatesEndWithTheLatestState) {
  for (int id = 13; id <= 16; ++id) slot(id)->setIsActiveSource(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own slot's configuration (13 + t), while audioControlUpdate runs
    // concurrently from all four.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        config(13 + t)->setAudioSolo(i % 2 == 0);
        config(13 + t)->setAudioEnabled(true);
        mixer.audioControlUpdate();
      }
    });
  }
  for (auto& th : threads) th.join();
  // The harness is settled before the flags are read, so every queued update has been applied.
  h.settle();
  // Every input ends enabled without solo (the last write was i = 199).
  EXPECT_EQ(mixer.audioEnabledFlag(), bits({13, 14, 15, 16}));
  EXPECT_EQ(mixer.audioMutedFlag(), 0u);
}

TEST_F(AudioMixerTest, TryShutdownStartsOneBlockAndAnswersYesWhenDone) {
  mixer.setActiveInput(13);
  int polls = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls until shutdown answers yes, or until ten seconds have passed.
  while (!mixer.tryShutdown() && std::chrono::steady_clock::now() < deadline) {
    ++polls;
    std::this_thread::yield();
  }
  EXPECT_TRUE(mixer.shutdownComplete());
  EXPECT_TRUE(mixer.tryShutdown());
  EXPECT_GE(polls, 1);
  // However many polls there were, only one shutdown block was started.
  EXPECT_EQ(mixer.shutdownBlocksStarted(), 1);
  // Once shut down, a cycle answers Cancelled.
  EXPECT_EQ(mixer.runCycle(), HXAudioMixer::Cycle::Cancelled);
}

}  // namespace
