// Slot base: queue bounds, the video and audio delays and the late/early rules,
// driven by a stepped master clock.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mixer/HXAudioSourceConfiguration.h"
#include "mixer/HXBaseAVObject.h"
#include "platform/DispatchQueue.h"
#include "support/LogCapture.h"
#include "SlotTestSupport.h"

namespace {

class SlotTest : public ::testing::Test {
 protected:
  // Every slot built here shares the fixture's stepped clock, notification center and log capture;
  // the name given becomes the bracketed prefix, such as "[Camera 1]", that the log tests match.
  std::unique_ptr<HXBaseAVObject> makeSlot(int32_t sourceID = 1, std::string name = "Camera 1") {
    return std::make_unique<HXBaseAVObject>(std::move(name), sourceID,
                                            HXBaseAVObject::Environment{clock.clock, &center, nullptr});
  }
  SlotClock clock;
  NotificationCenter center;
  LogCapture log;
};

// Video times use a timescale of 60000 units per second, so one sixtieth of a second is 1000 units
// and half a second is 30000.
constexpr int64_t kSecond = 60000;

// Lines that went through a slot's rate-limited log carry its prefix; match the text.
int countContaining(const LogCapture& log, const std::string& text) {
  int n = 0;
  // The bool from the comparison adds 0 or 1, so each message counts once however often the text
  // appears in it.
  for (const auto& m : log.messages()) n += m.find(text) != std::string::npos;
  return n;
}

}  // namespace

// The frames are 1000 units apart. The queue keeps 10, and the eleventh push logs the bound as
// [11] with the newest frame's time code.
TEST_F(SlotTest, EleventhFrameDropsTheOldestWithOneLogLine) {
  auto slot = makeSlot();
  std::vector<std::shared_ptr<HXVideoFrame>> frames;
  for (int i = 0; i < 11; ++i) {
    frames.push_back(makeFrame(clock.now() + i * 1000));
    slot->enqueueVideoFrame(frames.back());
  }
  EXPECT_EQ(slot->videoFramesQueued(), 10);
  EXPECT_EQ(countContaining(log, "[Camera 1] video queue full [11].  Dropping frame: [" +
                                     std::to_string(frames.back()->timeCode().value) + "]"),
            1);
  EXPECT_EQ(slot->droppedVideoFrames(), 1u);
  // With frames[0] gone, the head is frames[1], one sixtieth of a second early and so taken at
  // once. That shows the oldest frame was the one dropped, and the slot stamped its own source ID
  // on it.
  EXPECT_EQ(slot->requestVideoFrame(MediaTime::make(clock.now(), kSecond)), frames[1]);
  EXPECT_EQ(frames[1]->sourceID(), 1);
}

// A slot with source ID 11 named Background still caps its queue at 10 but writes no queue-full
// lines.
TEST_F(SlotTest, BackgroundSourceLogsNoQueueEvents) {
  auto slot = makeSlot(11, "Background");
  for (int i = 0; i < 12; ++i) slot->enqueueVideoFrame(makeFrame(clock.now()));
  EXPECT_EQ(slot->videoFramesQueued(), 10);
  for (const auto& m : log.messages()) EXPECT_EQ(m.find("video queue full"), std::string::npos) << m;
}

TEST_F(SlotTest, InvalidFramesAndPowerSaverAreIgnored) {
  auto slot = makeSlot();
  // A null frame and a zero-length frame are both refused, so nothing is queued.
  slot->enqueueVideoFrame(nullptr);
  auto invalid = makeFrame(clock.now());
  invalid->setLength(0);
  slot->enqueueVideoFrame(invalid);
  EXPECT_EQ(slot->videoFramesQueued(), 0);

  slot->enqueueVideoFrame(makeFrame(clock.now()));
  center.post("EnteringPowerSaver");
  // The power-saver flag is checked only after the main queue is drained, the queue through which
  // the posted notification reaches the slot.
  DispatchQueue::drainMain();
  EXPECT_TRUE(slot->powerSaverEnabled());
  slot->enqueueVideoFrame(makeFrame(clock.now()));
  slot->enqueueAudioFrame(makeBlock(0));
  EXPECT_EQ(slot->videoFramesQueued(), 1);
  EXPECT_EQ(slot->audioFramesQueued(), 0);
  // In power saver, new video and audio are refused, but a frame queued before still comes out.
  EXPECT_TRUE(slot->requestVideoFrame(MediaTime::make(clock.now(), kSecond)));  // still drains
  center.post("ExitingPowerSaver");
  DispatchQueue::drainMain();
  EXPECT_FALSE(slot->powerSaverEnabled());
}

// Seconds are rounded to the nearest sixtieth, then held as 1000 units per sixtieth. 0.26 s is
// 15.6 sixtieths, giving 16000; 0.025 s is 1.5, giving 2000; 1/120 s is 0.5, giving 1000; 0.008 s
// is 0.48, giving 0.
TEST_F(SlotTest, VideoDelayIsHeldInSixtiethsOfASecond) {
  const struct {
    float seconds;
    int64_t value;
  } cases[] = {{0.26f, 16000}, {0.5f, 30000}, {0.025f, 2000}, {0.0f, 0}, {1.0f / 120, 1000}, {0.008f, 0}};
  for (const auto& c : cases) {
    auto slot = makeSlot();
    slot->setVideoDelaySeconds(c.seconds);
    EXPECT_EQ(slot->videoDelayTime(), MediaTime::make(c.value, kSecond)) << c.seconds;
    EXPECT_EQ(slot->videoDelayTime().value, c.value) << c.seconds;
  }
}

// A delayed frame becomes requestable only once the clock has reached its time plus the delay, and
// that is checked when the next frame is enqueued. It then carries the shifted time stamp and its
// delay.
TEST_F(SlotTest, DelayedFrameIsReleasedWhenTheClockHasPassedItAndRestamped) {
  auto slot = makeSlot();
  slot->setVideoDelaySeconds(0.5f);
  EXPECT_TRUE(log.contains("setVideoDelaySeconds: delay: [0.500000] frames: [30000]"));
  const int64_t t0 = clock.now();
  auto first = makeFrame(t0);
  slot->enqueueVideoFrame(first);
  EXPECT_EQ(slot->videoFramesQueued(), 0);
  // The clock stops at t0 + 29999, one unit before the first frame's release time of t0 + 30000.
  clock.source->advance(kSecond / 2 - 1);
  slot->enqueueVideoFrame(makeFrame(clock.now()));
  EXPECT_EQ(slot->videoFramesQueued(), 0);  // one unit short
  clock.source->advance(1);
  slot->enqueueVideoFrame(makeFrame(clock.now()));
  ASSERT_EQ(slot->videoFramesQueued(), 1);
  // A zero reference time means the master clock.
  auto taken = slot->requestVideoFrame(MediaTime::zero());
  EXPECT_EQ(taken, first);
  EXPECT_EQ(taken->frameTimeStamp().value, t0 + 30000);
  EXPECT_EQ(taken->frameDelay(), MediaTime::make(30000, kSecond));
}

// The drop counts fit a check of each frame's due time under the delay being replaced, against the
// current time.
TEST_F(SlotTest, LoweringTheDelayDropsDueFramesRaisingDropsNothing) {
  auto slot = makeSlot();
  slot->setVideoDelaySeconds(1.0f);
  const int64_t t0 = clock.now();
  slot->enqueueVideoFrame(makeFrame(t0));                 // due under 1 s at t0 + 1 s
  slot->enqueueVideoFrame(makeFrame(t0 + kSecond / 2));   // due at t0 + 1.5 s
  // The clock moves to t0 + 60001, one unit past the second frame's due time under 0.5 s (t0 +
  // 30000 + 30000).
  clock.source->setValue(t0 + kSecond + 1);
  slot->setVideoDelaySeconds(2.0f);  // raising: nothing dropped, nothing moved
  EXPECT_EQ(slot->droppedVideoFrames(), 0u);
  slot->setVideoDelaySeconds(0.5f);  // the first was due under 2 s? no: t0 + 2 s > now
  EXPECT_EQ(slot->droppedVideoFrames(), 0u);
  slot->setVideoDelaySeconds(0.25f);  // under 0.5 s both were due before now
  EXPECT_EQ(slot->droppedVideoFrames(), 2u);
  EXPECT_EQ(slot->videoFramesQueued(), 0);
}

// The offsets become 60000-unit times, so 0.3 s is 18000. A 0.3 s lead waits while 0.2 s is taken,
// late frames ahead of a timely one are discarded, and a lone late frame is still returned.
TEST_F(SlotTest, RequestRulesForEarlyAndLateFrames) {
  struct Case {
    const char* what;
    std::vector<double> offsets;  // frame time minus reference time, seconds, oldest first
    std::optional<int> returned;  // index of the frame returned
    int left;                     // frames still queued
  };
  const Case cases[] = {
      {"0.3 s early stays", {0.3}, std::nullopt, 1},
      {"0.2 s early is taken", {0.2}, 0, 0},
      {"three late, one timely", {-0.3, -0.2, -0.1, 0.0}, 3, 0},
      {"a single late frame is taken", {-0.5}, 0, 0},
      {"late then early: nothing", {-0.1, 0.4}, std::nullopt, 1},
      {"timely then more", {0.0, 0.1}, 0, 1},
  };
  for (const Case& c : cases) {
    auto slot = makeSlot();
    // The clock never advances in this test, so every case uses the same t. The time-stamp-ahead
    // line at the end therefore comes from the first case: now + 18000 against now.
    const int64_t t = clock.now();
    std::vector<std::shared_ptr<HXVideoFrame>> frames;
    for (double o : c.offsets) {
      frames.push_back(makeFrame(t + static_cast<int64_t>(o * kSecond)));
      slot->enqueueVideoFrame(frames.back());
    }
    auto got = slot->requestVideoFrame(MediaTime::make(t, kSecond));
    if (c.returned)
      EXPECT_EQ(got, frames[*c.returned]) << c.what;
    else
      EXPECT_EQ(got, nullptr) << c.what;
    EXPECT_EQ(slot->videoFramesQueued(), c.left) << c.what;
  }
  EXPECT_TRUE(countContaining(log, "[Camera 1]: [1] Video time stamp ahead: [" + std::to_string(clock.now() + 18000) +
                           "] > [" + std::to_string(clock.now()) + "] diff: [0.300000]"));
}

TEST_F(SlotTest, ZeroReferenceTimeMeansTheMasterClock) {
  auto slot = makeSlot();
  // The frame sits 30000 units ahead of the master clock, too early until the clock advances by
  // that much.
  slot->enqueueVideoFrame(makeFrame(clock.now() + kSecond / 2));
  EXPECT_EQ(slot->requestVideoFrame(MediaTime::zero()), nullptr);
  clock.source->advance(kSecond / 2);
  EXPECT_NE(slot->requestVideoFrame(MediaTime::zero()), nullptr);
}

TEST_F(SlotTest, AudioDelayHoldsBackWholeBlocks) {
  auto slot = makeSlot(13, "Audio 1");
  // With 1024-sample blocks at 48 kHz, 100 ms is 4800 samples, or 4.6875 blocks. That rounds down
  // to 4 held back, so six pushes leave two queued.
  slot->updateAudioSourceDelay(100.0f);  // 4.6875 blocks
  EXPECT_EQ(slot->audioFrameDelay(), 4);
  for (int i = 0; i < 6; ++i) slot->enqueueAudioFrame(makeBlock(i * 1024));
  EXPECT_EQ(slot->audioFramesQueued(), 2);
  slot->flushAudioQueue();
  for (int i = 0; i < 3; ++i) slot->enqueueAudioFrame(makeBlock(i * 1024));
  slot->updateAudioSourceDelay(0.0f);  // would remove 4; one block always stays
  EXPECT_EQ(slot->audioFrameDelay(), 0);
  EXPECT_EQ(slot->audioFramesQueued(), 1);
}

TEST_F(SlotTest, AudioDelayFollowsTheConfigurationOnTheNextBlock) {
  auto slot = makeSlot(13, "Audio 1");
  auto configuration = HXAudioSourceConfiguration::create();
  slot->setAudioConfiguration(configuration);
  // Setting the delay on the configuration alone does not change the slot. The next enqueue, even
  // a null one, rereads it: 250 ms is 12000 samples, or 11.72 blocks, floored to 11.
  configuration->setAudioDelay(250.0f);  // no device name: not stored anywhere
  EXPECT_EQ(slot->audioFrameDelay(), 0);
  slot->enqueueAudioFrame(nullptr);
  EXPECT_EQ(slot->audioFrameDelay(), 11);
  EXPECT_FLOAT_EQ(slot->cachedAudioDelay(), 250.0f);
}

TEST_F(SlotTest, AudioBacklogRefusesTheNewestBlock) {
  auto slot = makeSlot(13, "Audio 1");
  std::shared_ptr<SampleData> last;
  // Audio keeps at most 101 blocks. Unlike video, the 102nd, newest block is refused and counted
  // as dropped, and the log gives both queue sizes as 101.
  for (int i = 0; i < 102; ++i) {
    last = makeBlock(i * 1024);
    slot->enqueueAudioFrame(last);
  }
  EXPECT_EQ(slot->audioFramesQueued(), 101);
  EXPECT_EQ(slot->droppedAudioFrames(), 1u);
  EXPECT_TRUE(countContaining(log, "[Audio 1] audio queue backlog dropping sample. input queue: [101] output queue: [101]"));
}

TEST_F(SlotTest, AudioRequestRules) {
  struct Case {
    const char* what;
    std::vector<double> early;  // block time minus request time, seconds
    bool returnsHead;
    int left;
  };
  const Case cases[] = {
      {"0.05 s early is taken", {0.05}, true, 0},
      {"0.2 s early waits", {0.2}, false, 1},
      {"1.5 s early with a near second: head flushed", {1.5, 0.5}, false, 1},
      {"1.5 s early with a far second: kept", {1.5, 1.2}, false, 2},
      {"late blocks: the last late one is returned", {-0.5, -0.4}, false, 0},
  };
  for (const Case& c : cases) {
    auto slot = makeSlot(13, "Audio 1");
    // t is 10 s in a 48000 timescale. Half-second offsets in either direction therefore stay
    // positive, and 0.05 s is 2400 samples.
    const int64_t t = 480000;
    std::vector<std::shared_ptr<SampleData>> blocks;
    for (double e : c.early) {
      blocks.push_back(makeBlock(t + static_cast<int64_t>(e * 48000)));
      slot->enqueueAudioFrame(blocks.back());
    }
    auto got = slot->requestAudioFrame(MediaTime::make(t, 48000));
    std::shared_ptr<SampleData> expected;
    // The expected result is the head for a taken early block, or the last block when the last
    // offset is late. Otherwise it is null.
    if (c.returnsHead) expected = blocks.front();
    if (c.early.back() < 0) expected = blocks.back();
    EXPECT_EQ(got, expected) << c.what;
    EXPECT_EQ(slot->audioFramesQueued(), c.left) << c.what;
  }
}

TEST_F(SlotTest, BaseLeavesFrameRateToSubclasses) {
  auto slot = makeSlot();
  // The base slot does not set a frame rate; it only logs that subclasses must.
  slot->setSourceFrameRate(30.0f);
  EXPECT_TRUE(log.contains("Must be overridden"));
  EXPECT_EQ(HXBaseAVObject::systemPreferencesAnchor(1), "Privacy_Camera");
  EXPECT_EQ(HXBaseAVObject::systemPreferencesAnchor(4), "");
  std::string opened;
  auto open = [&](const std::string& url) { opened = url; };
  // Only an https address is passed to the opener callback and gives true. An http address or text
  // without a scheme gives false.
  EXPECT_TRUE(HXBaseAVObject::alertShowHelp("https://help.example/camera", open));
  EXPECT_EQ(opened, "https://help.example/camera");
  EXPECT_FALSE(HXBaseAVObject::alertShowHelp("http://help.example/camera", open));
  EXPECT_FALSE(HXBaseAVObject::alertShowHelp("camera-help", open));
}
