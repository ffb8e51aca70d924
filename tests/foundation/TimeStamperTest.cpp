#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/HXLogQueue.h"
#include "foundation/HXManualClockSource.h"
#include "foundation/HXTimeStamper.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SampleData.h"
#include "support/LogCapture.h"

namespace {

constexpr uint32_t kBGRA = 0x42475241;  // 'BGRA'

// A frame with borrowed pixels, so that only the stamper decides its validity.
std::shared_ptr<HXVideoFrame> makeFrame(MediaTime stamp, MediaTime duration) {
  static uint8_t pixels[16];
  auto frame = std::make_shared<HXVideoFrame>();
  frame->data = pixels;
  frame->setWidth(2);
  frame->setHeight(2);
  frame->setBytesPerRow(8);
  frame->setLength(16);
  frame->setCvPixelFormat(kBGRA);
  frame->setFrameTimeStamp(stamp);
  frame->setFrameDuration(duration);
  return frame;
}

std::shared_ptr<HXVideoFrame> makeFrame(int64_t stamp, int64_t duration) {
  return makeFrame(MediaTime::make(stamp, 60000), MediaTime::make(duration, 60000));
}

std::shared_ptr<SampleData> makeBlock(int32_t samples, MediaTime duration) {
  auto block = std::make_shared<SampleData>();
  block->setNumSamples(samples);
  block->setFrameTimeStamp(MediaTime::make(0, 48000));
  block->setFrameDuration(duration);
  return block;
}

std::shared_ptr<SampleData> makeBlock(int32_t samples = 1024) {
  return makeBlock(samples, MediaTime::make(samples, 48000));
}

struct Rig {
  Rig(int32_t timescale, int64_t clockValue)
      : source(std::make_shared<HXManualClockSource>(timescale, clockValue)),
        clock(HXAVClockReference::initOnce(source)) {}

  HXTimeStamper video(int64_t target, bool strict = true) {
    return HXTimeStamper("Cam", true, MediaTime::make(target, 60000), strict, clock);
  }
  HXTimeStamper audio() {
    return HXTimeStamper("Mic", false, MediaTime::make(1024, 48000), true, clock);
  }

  std::shared_ptr<HXManualClockSource> source;
  std::shared_ptr<HXAVClockReference> clock;
};

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

TEST(TimeStamper, StrictVideoStartsOnAWholeTargetDurationOfTheMasterClock) {
  Rig rig(60000, 123456);
  auto stamper = rig.video(2000);
  LogCapture log;
  auto frame = makeFrame(777, 2000);
  stamper.synchronizeTimeStamp(*frame);
  EXPECT_TRUE(frame->isValid());
  EXPECT_EQ(frame->frameTimeStamp(), MediaTime::make(122000, 60000));
  EXPECT_EQ(stamper.firstFrameMasterTime(), MediaTime::make(122000, 60000));
  EXPECT_TRUE(log.contains("[Cam]: synchronize to master clock time: [122000] : [60000]"));
  EXPECT_FLOAT_EQ(stamper.targetRate(), 30.0f);
  EXPECT_EQ(stamper.timeScale(), 60000);
}

// Device cadence against target: which frames are kept ('K') or dropped ('D'), and the
// step between kept stamps.
TEST(TimeStamper, StrictVideoFollowsTheTargetRate) {
  struct Case {
    const char* name;
    int64_t target;
    MediaTime deviceDuration;
    int64_t clockStep;  // master-clock units between frames
    std::string pattern;
    int64_t stampStep;
    int64_t firstStamp;  // master time rounded down to the target, minus target, plus step
  };
  const std::vector<Case> cases = {
      {"60 fps into 30", 2000, MediaTime::make(1000, 60000), 1000, "KDKDKDKD", 2000, 600000},
      {"same rate", 1000, MediaTime::make(1000, 60000), 1000, "KKKKKKKK", 1000, 600000},
      {"slower device", 1000, MediaTime::make(1500, 60000), 1500, "KKKKKKKK", 1500, 600500},
      {"120 fps into 59.94", 1001, MediaTime::make(500, 60000), 500, "KDKDKDKD", 1001, 599599},
      {"no duration", 1000, MediaTime{}, 1000, "KKKKKKKK", 1000, 600000},
      {"duration over a second", 1000, MediaTime::make(70000, 60000), 1000, "KKKKKKKK", 1000,
       600000},
      {"other timescale", 2000, MediaTime::make(500, 30000), 1000, "KDKDKDKD", 2000, 600000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(60000, 600000);
    auto stamper = rig.video(c.target);
    std::string pattern;
    std::vector<int64_t> stamps;
    for (size_t i = 0; i < c.pattern.size(); ++i) {
      auto frame = makeFrame(MediaTime::make(0, 60000), c.deviceDuration);
      stamper.synchronizeTimeStamp(*frame);
      pattern += frame->isValid() ? 'K' : 'D';
      if (frame->isValid()) {
        stamps.push_back(frame->frameTimeStamp().value);
        EXPECT_EQ(frame->frameTimeStamp().timescale, 60000);
        EXPECT_EQ(frame->frameDuration(), MediaTime::make(c.stampStep, 60000));
      }
      rig.source->advance(c.clockStep);
    }
    EXPECT_EQ(pattern, c.pattern);
    ASSERT_FALSE(stamps.empty());
    EXPECT_EQ(stamps[0], c.firstStamp);
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_EQ(stamps[i] - stamps[i - 1], c.stampStep);
  }
}

// One frame after the first, `seconds` of master time later, whose duration puts its
// stamp `duration` after the first: the drift decides the correction.
TEST(TimeStamper, StrictVideoCorrectsDrift) {
  struct Case {
    double seconds;
    int64_t duration;
    int64_t expectedOffset;  // of the second stamp from the first
    bool kept;
    std::string firstLog;  // first line of the stamper's log queue, "" for none
  };
  const std::vector<Case> cases = {
      // drift 0.3, threshold 0.25 one second after the start: one more duration
      {1.0, 42000, 84000, true,
       "[Cam] Video frame behind: [0.300000] > [0.250000] Offsetting time: [0.700000]"},
      // the same drift half a second after the start is within the threshold 0.5
      {0.5, 12000, 12000, true, ""},
      {0.9, 27000, 27000, true, ""},
      // drift 0.7 in the first second: whole durations, 3 x 12000
      {0.9, 12000, 48000, true, "[Cam] Video Frame discontinuity.  Offsetting time by: [0.600000]"},
      // drift 0.6 at one second: 1 x 24000
      {1.0, 24000, 48000, true, "[Cam] Video Frame discontinuity.  Offsetting time by: [0.400000]"},
      // 0.1 s early: deleted
      {0.2, 18000, 0, false,
       "[Cam] Video frame ahead: [-0.100000] < [-0.016667] Deleting frame: [10.300000]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstLog.empty() ? std::to_string(c.duration) : c.firstLog);
    Rig rig(60000, 600000);
    auto stamper = rig.video(1000);
    auto first = makeFrame(0, 1000);
    stamper.synchronizeTimeStamp(*first);
    rig.source->advanceSeconds(c.seconds);
    auto second = makeFrame(0, c.duration);
    stamper.synchronizeTimeStamp(*second);
    EXPECT_EQ(second->isValid(), c.kept);
    if (c.kept) {
      EXPECT_EQ(second->frameTimeStamp().value - 600000, c.expectedOffset);
    }
    const auto& lines = stamper.logQueue().logQueue();
    if (c.firstLog.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], c.firstLog);
    }
  }
}

TEST(TimeStamper, StrictDiscontinuityShiftsByWholeDurations) {
  // Drift 0.7 s with frames of 1001: 41 durations.
  Rig rig(60000, 1001 * 100);
  auto stamper = rig.video(1001);
  auto first = makeFrame(0, 1001);
  stamper.synchronizeTimeStamp(*first);
  EXPECT_EQ(first->frameTimeStamp().value, 100100);
  rig.source->advance(42000 + 1001);
  LogCapture log;
  auto second = makeFrame(0, 1001);
  stamper.synchronizeTimeStamp(*second);
  ASSERT_TRUE(second->isValid());
  EXPECT_EQ(second->frameTimeStamp().value, 100100 + 1001 + 41041);
  EXPECT_TRUE(log.contains(
      "Start Log: [Cam]: [Cam] Video Frame discontinuity.  Offsetting time by: [0.684017]"));
  const auto& lines = stamper.logQueue().logQueue();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "master: [0.716683] elapsed: [0.016683] count: 1");
  // One frame in 0.72 s is far below 59.94 per second.
  EXPECT_TRUE(startsWith(lines[2], "[Cam] Slow video capture rate: [1.39"));
  EXPECT_EQ(stamper.logQueue().maxAge(), HXLogQueue::Seconds(30.0));
}

TEST(TimeStamper, TargetChangeResetsTheSkipCountOnlyWhenItDiffers) {
  Rig rig(60000, 600000);
  auto stamper = rig.video(2000);
  auto frame = makeFrame(0, 1000);
  stamper.synchronizeTimeStamp(*frame);
  EXPECT_EQ(stamper.skipFrameCount(), 1);
  stamper.setTargetDuration(MediaTime::make(2000, 60000));
  EXPECT_EQ(stamper.skipFrameCount(), 1);
  stamper.setTargetDuration(MediaTime::make(1000, 60000));
  EXPECT_EQ(stamper.skipFrameCount(), 0);
  EXPECT_EQ(stamper.targetDuration(), MediaTime::make(1000, 60000));
  EXPECT_EQ(stamper.timeScale(), 60000);
  EXPECT_FLOAT_EQ(stamper.targetRate(), 30.0f);
}

TEST(TimeStamper, AudioStartsOnAWhole1024BlockOfTheMasterClock) {
  Rig rig(48000, 100000);
  auto stamper = rig.audio();
  auto block = makeBlock();
  stamper.synchronizeTimeStamp(*block);
  EXPECT_TRUE(block->isValid());
  EXPECT_EQ(stamper.firstFrameMasterTime(), MediaTime::make(99328, 48000));
  EXPECT_EQ(block->frameTimeStamp(), MediaTime::make(99328, 48000));
  EXPECT_EQ(block->frameDuration(), MediaTime::make(1024, 48000));
  EXPECT_EQ(stamper.lastFrameTimeStamp(), MediaTime::make(99328, 48000));
  EXPECT_EQ(stamper.sampleCount(), 1024);
  EXPECT_FLOAT_EQ(stamper.targetRate(), 48000.0f);
  EXPECT_TRUE(stamper.strictTiming());
}

TEST(TimeStamper, AudioDurationIsTheBlocksSampleCount) {
  struct Case {
    MediaTime duration;
    int32_t samples;
    int64_t expected;
  };
  const std::vector<Case> cases = {
      {MediaTime::make(1000, 48000), 1024, 1024},
      {MediaTime::make(2048, 48000), 1024, 1024},
      {MediaTime{}, 1024, 1024},
      {MediaTime::make(1280, 60000), 1024, 1024},  // converted first
      {MediaTime::make(480, 48000), 480, 480},
  };
  for (const auto& c : cases) {
    Rig rig(48000, 1024 * 470);
    auto stamper = rig.audio();
    auto first = makeBlock();
    stamper.synchronizeTimeStamp(*first);
    rig.source->advance(1024);
    auto block = makeBlock(c.samples, c.duration);
    stamper.synchronizeTimeStamp(*block);
    ASSERT_TRUE(block->isValid()) << c.duration.description();
    EXPECT_EQ(block->frameDuration(), MediaTime::make(c.expected, 48000))
        << c.duration.description();
    EXPECT_EQ(block->frameTimeStamp().value, 1024 * 470 + c.expected);
  }
}

TEST(TimeStamper, EarlyAudioBlockIsDroppedAndTheQueueIsPrinted) {
  Rig rig(48000, 100000);
  auto stamper = rig.audio();
  // 20 s of blocks on time: no correction.
  for (int i = 0; i < 940; ++i) {
    auto block = makeBlock();
    stamper.synchronizeTimeStamp(*block);
    ASSERT_TRUE(block->isValid()) << i;
    rig.source->advance(1024);
  }
  EXPECT_TRUE(stamper.logQueue().logQueue().empty());
  const int64_t before = stamper.lastFrameTimeStamp().value;

  // 0.2 s too many samples: the block runs ahead (threshold 2K, about 0.043 s).
  LogCapture log;
  auto early = makeBlock(1024 + 9600);
  stamper.synchronizeTimeStamp(*early);
  EXPECT_FALSE(early->isValid());
  EXPECT_EQ(stamper.lastFrameTimeStamp().value, before);
  EXPECT_TRUE(log.contains("[100] of [2] messages\n\n"));
  const auto messages = log.messages();
  bool sawAhead = false;
  for (const auto& m : messages) sawAhead |= startsWith(m, "[Mic] Audio frame ahead: [-0.18");
  EXPECT_TRUE(sawAhead);
  EXPECT_NEAR(stamper.detectedRate(), 48000.0f, 100.0f);
  EXPECT_EQ(stamper.logQueue().maxAge(), HXLogQueue::Seconds(600.0));
}

TEST(TimeStamper, AudioFarBehindShiftsByWholeBlocks) {
  Rig rig(48000, 1024 * 94);
  auto stamper = rig.audio();
  auto first = makeBlock();
  stamper.synchronizeTimeStamp(*first);
  // 1.2 s of master time, only 1024 samples: drift 1.178667 s, a discontinuity.
  rig.source->advanceSeconds(1.2);
  auto late = makeBlock();
  stamper.synchronizeTimeStamp(*late);
  ASSERT_TRUE(late->isValid());
  // Whole blocks: trunc(1.178667 * 48000) / 1024 = 55 blocks.
  EXPECT_EQ(late->frameTimeStamp().value, 1024 * 94 + 1024 + 55 * 1024);
  ASSERT_FALSE(stamper.logQueue().logQueue().empty());
  EXPECT_TRUE(startsWith(stamper.logQueue().logQueue()[0],
                         "[Mic] Audio Frame discontinuity.  Offsetting time by: [1.173333]"));
}

TEST(TimeStamper, NoCorrectionInTheFirstSecondForAudioAndLooseVideo) {
  Rig rig(60000, 600000);
  auto loose = rig.video(1000, false);
  HXTimeStamper audio("Mic", false, MediaTime::make(1024, 48000), true, rig.clock);
  auto firstFrame = makeFrame(0, 1000);
  auto firstBlock = makeBlock();
  loose.synchronizeTimeStamp(*firstFrame);
  audio.synchronizeTimeStamp(*firstBlock);
  rig.source->advanceSeconds(0.9);
  auto frame = makeFrame(1000, 1000);
  auto block = makeBlock();
  loose.synchronizeTimeStamp(*frame);
  audio.synchronizeTimeStamp(*block);
  EXPECT_TRUE(frame->isValid());
  EXPECT_TRUE(block->isValid());
  EXPECT_EQ(frame->frameTimeStamp().value, 600000 + 1000);
  EXPECT_EQ(block->frameTimeStamp().value, firstBlock->frameTimeStamp().value + 1024);
  EXPECT_TRUE(loose.logQueue().logQueue().empty());
  EXPECT_TRUE(audio.logQueue().logQueue().empty());
}

TEST(TimeStamper, LooseVideoFollowsDeviceStampsAcrossDiscontinuities) {
  Rig rig(60000, 600000);
  auto stamper = rig.video(1000, false);
  std::vector<int64_t> stamps;
  for (int64_t ts : {5000, 6000, 7000, 2000, 3000}) {  // jumps back after 7000
    auto frame = makeFrame(ts, 1000);
    stamper.synchronizeTimeStamp(*frame);
    ASSERT_TRUE(frame->isValid());
    stamps.push_back(frame->frameTimeStamp().value);
    rig.source->advance(1000);
  }
  EXPECT_EQ(stamps, (std::vector<int64_t>{600000, 601000, 602000, 603000, 604000}));
  const auto& lines = stamper.logQueue().logQueue();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[Cam] timestamp discontinuity.  [2000] < [7000]");
  EXPECT_EQ(lines[1], "diff: [-5000] offset: [6000] duration: [1000] / [60000]");
  EXPECT_EQ(lines[2], "new frame time: [8000] offset: [6000]");
}

TEST(TimeStamper, LooseVideoCorrectsSlowAndFastDevicesAfterOneSecond) {
  {
    // Master 1.5 s, device 1 s: too slow, one duration added.
    Rig rig(60000, 600000);
    auto stamper = rig.video(1000, false);
    auto first = makeFrame(0, 1000);
    stamper.synchronizeTimeStamp(*first);
    rig.source->advanceSeconds(1.5);
    auto frame = makeFrame(60000, 1000);
    stamper.synchronizeTimeStamp(*frame);
    EXPECT_TRUE(frame->isValid());
    EXPECT_EQ(frame->frameTimeStamp().value, 600000 + 61000);
    EXPECT_EQ(stamper.frameOffset().value, 1000);
    EXPECT_EQ(stamper.logQueue().logQueue()[0],
              "[Cam] Video Frame arrived too slow.  Offsetting time by: [0.016667]");
  }
  {
    // Master 1.1 s, device 1.5 s: too fast, deleted.
    Rig rig(60000, 600000);
    auto stamper = rig.video(1000, false);
    auto first = makeFrame(0, 1000);
    stamper.synchronizeTimeStamp(*first);
    rig.source->advanceSeconds(0.6);
    auto middle = makeFrame(30000, 1000);
    stamper.synchronizeTimeStamp(*middle);
    EXPECT_TRUE(middle->isValid());
    rig.source->advanceSeconds(0.5);
    auto frame = makeFrame(90000, 1000);
    stamper.synchronizeTimeStamp(*frame);
    EXPECT_FALSE(frame->isValid());
    EXPECT_EQ(stamper.frameOffset().value, -1000);
    EXPECT_EQ(stamper.frameCount(), 2);
    EXPECT_EQ(stamper.logQueue().logQueue()[0],
              "[Cam] Video Frame arrived too fast.  Deleting frame for time: [11.500000]");
  }
}

TEST(TimeStamper, LooseVideoReplacesABadDuration) {
  Rig rig(60000, 600000);
  auto stamper = rig.video(1000, false);
  auto frame = makeFrame(0, -5);
  stamper.synchronizeTimeStamp(*frame);
  EXPECT_EQ(frame->frameDuration(), MediaTime::make(1000, 60000));
  EXPECT_EQ(stamper.logQueue().logQueue().front(),
            "HXTimeStamper::synchronizeTimeStampForVideo: bad duration: [-5]");
}

TEST(TimeStamper, WithoutAMasterClockStampsStillAdvance) {
  // The clock reads zero: stamps advance by durations until the drift logic finds the
  // time line ahead of the stopped clock and drops frames.
  HXTimeStamper stamper("Cam", true, MediaTime::make(1000, 60000), true, nullptr);
  std::string pattern;
  std::vector<int64_t> stamps;
  for (int i = 0; i < 4; ++i) {
    auto frame = makeFrame(0, 1000);
    stamper.synchronizeTimeStamp(*frame);
    pattern += frame->isValid() ? 'K' : 'D';
    if (frame->isValid()) stamps.push_back(frame->frameTimeStamp().value);
  }
  EXPECT_EQ(stamps, (std::vector<int64_t>{0, 1000}));
  EXPECT_EQ(pattern, "KKDD");
}

TEST(TimeStamper, WrongMediaKindIsRefused) {
  Rig rig(60000, 600000);
  auto video = rig.video(1000);
  auto audio = rig.audio();
  LogCapture log;
  auto frame = makeFrame(0, 1000);
  auto block = makeBlock();
  audio.synchronizeTimeStamp(*frame);
  video.synchronizeTimeStamp(*block);
  EXPECT_FALSE(frame->isValid());
  EXPECT_FALSE(block->isValid());
  EXPECT_TRUE(log.contains("[Mic] audio time stamper given a video frame"));
  EXPECT_TRUE(log.contains("[Cam] video time stamper given an audio block"));
}

TEST(TimeStamper, NonPositiveTargetIsReportedAndNeverDividesByZero) {
  Rig rig(60000, 600001);
  LogCapture log;
  HXTimeStamper stamper("Cam", true, MediaTime::make(0, 60000), true, rig.clock);
  EXPECT_TRUE(log.contains("[Cam] time stamper needs a positive target duration, got " +
                           MediaTime::make(0, 60000).description()));
  for (int i = 0; i < 3; ++i) {
    auto frame = makeFrame(0, 1000);
    stamper.synchronizeTimeStamp(*frame);
    rig.source->advance(1000);
  }
  EXPECT_FLOAT_EQ(stamper.targetRate(), 0.0f);
}
