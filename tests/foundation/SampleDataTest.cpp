/*
 * Tests for SampleData, an audio block that holds an AudioBufferList, timing and level fields,
 * plus HXAudioFrame logging, HXAudioDescription and the AudioBufferList helpers. makeBlock fills
 * two malloc'd float channels and gives every field a distinct non-default value, so the clone
 * tests can tell which fields are copied and which stay behind. clone shares the source's samples
 * behind a header of its own, while cloneAndCopy copies the samples so the block owns them. The
 * remaining tests cover time-code splitting, the log line and the list size and copy helpers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "foundation/HXAudioFrame.h"
#include "foundation/SampleData.h"
#include "support/LogCapture.h"

namespace {

// Two non-interleaved channels of `frames` floats, left = i, right = -i.
AudioBufferList* makeStereoFloatList(uint32_t frames) {
  AudioBufferList* list = allocateAudioBufferListHeader(2);
  for (uint32_t ch = 0; ch < 2; ++ch) {
    // Each channel is a separate malloc'd block of frames floats; dataByteSize is the byte count,
    // frames * 4.
    auto* samples = static_cast<float*>(std::malloc(frames * sizeof(float)));
    for (uint32_t i = 0; i < frames; ++i) samples[i] = ch == 0 ? float(i) : -float(i);
    list->buffers[ch] = {1, uint32_t(frames * sizeof(float)), samples};
  }
  return list;
}

// Reads one float sample straight from the block's list, so sharing and copying can be observed.
float sampleAt(const SampleData& block, uint32_t buffer, uint32_t index) {
  return static_cast<const float*>(block.bufferList->buffers[buffer].data)[index];
}

// The default of 1024 frames at 48000 matches the frame duration set below.
std::unique_ptr<SampleData> makeBlock(uint32_t frames = 1024) {
  auto block = std::make_unique<SampleData>();
  block->bufferList = makeStereoFloatList(frames);
  block->setNumSamples(int32_t(frames));
  block->setFormat(7);
  block->setSourceID(13);
  block->setFrameTimeStamp(MediaTime::make(96512, 48000));
  block->setFrameDuration(MediaTime::make(1024, 48000));
  block->setVolumeScaler(0.5f);
  block->setIsMuted(true);
  block->setLeftDecibelLevel(-12.0f);
  block->setRightDecibelLevel(-14.0f);
  block->setIsValid(true);
  block->setDroppedSamples(3);
  block->audioDescription()->setSampleRate(48000);
  return block;
}

}  // namespace

TEST(SampleData, NewBlockIsUnstampedAndNotAudioUntilItHasARate) {
  SampleData block;
  EXPECT_FALSE(block.isAudio());
  EXPECT_FALSE(block.isValid());
  EXPECT_FALSE(block.isVideo());
  EXPECT_FALSE(block.isMuted());
  EXPECT_TRUE(block.audioDisposable());
  EXPECT_EQ(block.volumeScaler(), 1.0f);
  EXPECT_EQ(block.bufferList, nullptr);
  EXPECT_EQ(block.memController(), nullptr);
  ASSERT_TRUE(block.audioDescription());
  // Setting a sample rate is enough to make the block count as audio.
  block.audioDescription()->setSampleRate(48000);
  EXPECT_TRUE(block.isAudio());
}

TEST(SampleData, TimeCodeSplitsTheStampIntoSecondsAndRemainder) {
  struct Case {
    MediaTime stamp;
    int64_t frame;
    int64_t seconds;
  };
  // Traced: 96512 / 48000 gives 2 whole seconds with 96512 - 96000 = 512 left over; 125 / 60 gives
  // 2 seconds and 5.
  const std::vector<Case> cases = {
      {MediaTime::make(96512, 48000), 512, 2},
      {MediaTime::make(48000, 48000), 0, 1},
      {MediaTime::make(125, 60), 5, 2},
      {MediaTime{}, 0, 0},  // unstamped: no division by a zero timescale
  };
  for (const auto& c : cases) {
    SampleData block;
    block.setFrameTimeStamp(c.stamp);
    EXPECT_EQ(block.timeCodeFrame(), c.frame) << c.stamp.description();
    EXPECT_EQ(block.timeCodeSeconds(), c.seconds) << c.stamp.description();
  }
}

TEST(SampleData, CloneSharesSamplesAndFreesOnlyItsHeader) {
  auto source = makeBlock();
  auto clone = std::make_unique<SampleData>();
  clone->clone(source.get());

  ASSERT_NE(clone->bufferList, nullptr);
  // The clone gets its own header but points at the source's sample memory, and is marked as not
  // owning that memory.
  EXPECT_NE(clone->bufferList, source->bufferList);
  EXPECT_FALSE(clone->audioDisposable());
  EXPECT_EQ(clone->bufferList->buffers[1].data, source->bufferList->buffers[1].data);
  // A write into the source after cloning shows up in the clone, which proves the samples are
  // shared, not copied.
  static_cast<float*>(source->bufferList->buffers[0].data)[5] = 42.0f;
  EXPECT_EQ(sampleAt(*clone, 0, 5), 42.0f);

  // Copied fields, the same description object; validity, drops and owner stay behind.
  EXPECT_EQ(clone->format(), 7);
  EXPECT_EQ(clone->numSamples(), 1024);
  EXPECT_EQ(clone->sourceID(), 13);
  EXPECT_EQ(clone->frameTimeStamp(), source->frameTimeStamp());
  EXPECT_EQ(clone->frameDuration(), source->frameDuration());
  EXPECT_EQ(clone->audioDescription(), source->audioDescription());
  EXPECT_EQ(clone->volumeScaler(), 0.5f);
  EXPECT_TRUE(clone->isMuted());
  EXPECT_EQ(clone->leftDecibelLevel(), -12.0f);
  EXPECT_EQ(clone->rightDecibelLevel(), -14.0f);
  // Validity, dropped samples and the owner are not copied, so the clone reads the defaults
  // despite the source's true and 3.
  EXPECT_FALSE(clone->isValid());
  EXPECT_EQ(clone->droppedSamples(), 0);

  // Destroying the clone must free only its header; the source's samples stay readable afterwards.
  clone.reset();
  EXPECT_EQ(sampleAt(*source, 0, 5), 42.0f);
  EXPECT_EQ(sampleAt(*source, 1, 1023), -1023.0f);
}

TEST(SampleData, CloneAndCopyOutlivesItsSource) {
  auto source = makeBlock();
  SampleData copy;
  copy.cloneAndCopy(source.get());
  ASSERT_NE(copy.bufferList, nullptr);
  EXPECT_TRUE(copy.audioDisposable());
  // cloneAndCopy gives the block its own sample memory, so it stays readable after the source is
  // destroyed.
  EXPECT_NE(copy.bufferList->buffers[0].data, source->bufferList->buffers[0].data);
  source.reset();
  EXPECT_EQ(sampleAt(copy, 0, 1023), 1023.0f);
  EXPECT_EQ(sampleAt(copy, 1, 7), -7.0f);
  EXPECT_EQ(copy.bufferList->buffers[1].dataByteSize, 1024 * sizeof(float));
}

TEST(SampleData, CloningAgainLetsGoOfTheListHeldBefore) {
  // Leaks here show up under the leak checker.
  auto a = makeBlock();
  auto b = makeBlock(16);
  SampleData block;
  block.cloneAndCopy(a.get());
  // Cloning over a block that owns copied samples must release them first, and the 16-frame
  // source's count and pointers replace the old ones.
  block.clone(b.get());
  EXPECT_EQ(block.numSamples(), 16);
  EXPECT_EQ(block.bufferList->buffers[0].data, b->bufferList->buffers[0].data);
  block.cloneAndCopy(b.get());
  // Cloning from itself leaves the block as it was.
  block.clone(&block);  // self: no change
  EXPECT_EQ(sampleAt(block, 1, 15), -15.0f);
}

TEST(SampleData, CloneWithoutSamplesHasNoList) {
  SampleData empty;
  empty.setNumSamples(5);
  SampleData clone;
  clone.clone(&empty);
  // With no list there is nothing to share, but the numeric fields are still copied.
  EXPECT_EQ(clone.bufferList, nullptr);
  EXPECT_EQ(clone.numSamples(), 5);

  // A buffer without data cannot be shared.
  SampleData holey;
  holey.bufferList = allocateAudioBufferListHeader(2);
  SampleData clone2;
  clone2.clone(&holey);
  // A header whose buffers have no data gives no list either.
  EXPECT_EQ(clone2.bufferList, nullptr);

  SampleData fromNone;
  fromNone.setFrameTimeStamp(MediaTime::make(5, 48000));
  // Cloning from null resets the stamp to an empty value with timescale and value both 0.
  fromNone.clone(nullptr);
  EXPECT_EQ(fromNone.frameTimeStamp().timescale, 0);
  EXPECT_EQ(fromNone.frameTimeStamp().value, 0);
}

TEST(SampleData, PrintInfoLine) {
  auto block = makeBlock();
  LogCapture log;
  block->printInfo();
  // The line shows the stamp's value, the duration's value and the shared timescale.
  EXPECT_TRUE(log.contains("pts = 96512 duration = 1024 timescale = 48000"));
  HXAudioFrame frame;
  frame.setSampleTime(10);
  frame.setSampleDuration(20);
  frame.setSampleTimeScale(30);
  frame.printInfo();
  EXPECT_TRUE(log.contains("pts = 10 duration = 20 timescale = 30"));
}

TEST(AudioDescription, RecordRoundTripsFieldByField) {
  const AudioStreamBasicDescription given{
      44100.0, HXAudioDescription::kAudioFormatLinearPCM, 0x1 | 0x20, 4, 1, 4, 2, 32, 9};
  HXAudioDescription description;
  EXPECT_EQ(*description.getASBD(), AudioStreamBasicDescription{});
  description.fillFromASBD(&given);
  EXPECT_EQ(*description.getASBD(), given);
  EXPECT_TRUE(description.isFloat());
  EXPECT_TRUE(description.isNonInterleaved());
  EXPECT_FALSE(description.isSignedInteger());
  // A null record leaves the description as it was, so the channel count is still 2.
  description.fillFromASBD(nullptr);
  EXPECT_EQ(description.channelsPerFrame(), 2);
}

TEST(AudioBufferList, HeaderSizeAndCopies) {
  // 24 for one buffer and 40 for two: an 8-byte header plus 16 bytes per buffer.
  EXPECT_EQ(audioBufferListSize(1), 24u);
  EXPECT_EQ(audioBufferListSize(2), 40u);
  EXPECT_EQ(copyAudioBufferList(nullptr), nullptr);
  EXPECT_EQ(addRefAudioBufferList(nullptr), nullptr);
  // A null list is a no-op for copy, add-ref and free.
  freeAudioBufferList(nullptr, true);

  AudioBufferList* list = makeStereoFloatList(4);
  AudioBufferList* copy = copyAudioBufferList(list);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->numberBuffers, 2u);
  EXPECT_EQ(copy->buffers[0].numberChannels, 1u);
  EXPECT_EQ(static_cast<float*>(copy->buffers[1].data)[3], -3.0f);
  freeAudioBufferList(list, true);
  freeAudioBufferList(copy, true);
}
