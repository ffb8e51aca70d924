/*
 * Checks the audio preview output against a recording sink that plays a buffer only when the test
 * calls its done callback. The tests cover priming three blocks before starting and the ring of 32
 * buffers. They also cover dropping and pausing when blocks arrive faster than they are played,
 * and replaying the last buffer at falling gain when they arrive slower. Failures of open,
 * enqueue, start and stop are chosen by setting sink status fields before the output starts.
 */
#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "audio/HXAudioQueueOutput.h"
#include "support/LogCapture.h"

using namespace audiotest;

namespace {

struct QueueOutputTest : ::testing::Test {
  // Raw view of the sink that output owns, valid while output lives; SetUp replaces both together.
  RecordingSink* sink = nullptr;
  std::unique_ptr<HXAudioQueueOutput> output;
  LogCapture log;

  void SetUp() override {
    auto s = std::make_unique<RecordingSink>();
    sink = s.get();
    output = std::make_unique<HXAudioQueueOutput>(std::move(s));
  }
  void feed(int n, float value = 0.5f) {
    for (int i = 0; i < n; ++i) output->enqueueAudioBuffer(constantBlock(0, value));
  }
};

TEST_F(QueueOutputTest, PrimesThreeBuffersThenStartsWithInterleavedSamples) {
  output->start();
  ASSERT_TRUE(output->audioQueueEnabled());
  EXPECT_TRUE(log.contains("Allocated 32 audio output buffers of size = 8192"));
  auto block = makeBlock(0, [](int i) { return i * 1e-4; }, [](int i) { return -i * 1e-4; });
  output->enqueueAudioBuffer(block);
  output->enqueueAudioBuffer(block);
  EXPECT_EQ(sink->starts, 0);
  // Two blocks are not enough: the sink has not started and the output still pre-rolls.
  EXPECT_TRUE(output->preRoll());
  output->enqueueAudioBuffer(block);
  EXPECT_EQ(sink->starts, 1);
  EXPECT_FALSE(output->preRoll());
  EXPECT_EQ(output->playbackIndex(), 3);
  EXPECT_EQ(output->validBufferCount(), 3);
  ASSERT_EQ(sink->enqueued.size(), 3u);
  const auto& played = sink->enqueued[0].samples;
  // 1024 frames of two channels come out interleaved, with left at even indexes and right at odd
  // ones.
  ASSERT_EQ(played.size(), 2048u);
  EXPECT_FLOAT_EQ(played[2 * 100], 100 * 1e-4f);
  EXPECT_FLOAT_EQ(played[2 * 100 + 1], -100 * 1e-4f);
  // Each of the three primed buffers logs its capacity and filled size.
  EXPECT_EQ(log.count("capacity = 8192 size = 8192"), 3);

  // Playing: blocks are only filled; the callback enqueues them in order.
  feed(2);
  EXPECT_EQ(sink->enqueued.size(), 3u);
  EXPECT_EQ(output->validBufferCount(), 5);
  // Playing one buffer hands the sink the next filled one, index 3, and leaves 4 waiting.
  sink->done(0);
  ASSERT_EQ(sink->enqueued.size(), 4u);
  EXPECT_EQ(sink->enqueued[3].index, 3);
  EXPECT_EQ(output->playbackIndex(), 4);
  EXPECT_EQ(output->validBufferCount(), 4);
}

TEST_F(QueueOutputTest, ConsumerTooSlowDropsEveryOtherBlockFromSixteenAndPausesAtThirtyOne) {
  output->start();
  // Sixteen blocks with nothing played yet reach the count at which growth is reported.
  feed(16);
  ASSERT_EQ(output->validBufferCount(), 16);
  // From 16 on every second arrival is dropped, each one logged.
  struct Step {
    int countBefore;
    bool kept;
  };
  const Step steps[] = {{16, false}, {16, true}, {17, false}, {17, true}, {18, false}};
  for (const auto& step : steps) {
    log.clear();
    feed(1);
    EXPECT_TRUE(log.contains("Audio Output Queue Growing: " + std::to_string(step.countBefore)));
    EXPECT_EQ(output->validBufferCount(), step.countBefore + (step.kept ? 1 : 0));
  }
  while (output->validBufferCount() < 31) feed(1);
  EXPECT_FALSE(output->playbackPaused());
  log.clear();
  feed(1);
  EXPECT_TRUE(log.contains("Audio Output Queue is full.  Skip sample."));
  EXPECT_TRUE(output->playbackPaused());
  EXPECT_EQ(output->validBufferCount(), 31);
}

TEST_F(QueueOutputTest, ProducerTooSlowReplaysTheBufferAtTheLowMarkAtAFifthEachTime) {
  output->start();
  feed(3, 0.5f);
  // One lap round the ring at the playback pace: every buffer holds a block.
  for (int k = 0; k < 32; ++k) {
    feed(1, 0.01f * static_cast<float>(k + 1));
    sink->done(0);
  }
  ASSERT_EQ(output->validBufferCount(), 3);
  // Two more plays with no new block bring the count down to 1, the low mark.
  sink->done(0);
  sink->done(0);
  ASSERT_EQ(output->validBufferCount(), 1);
  const int32_t replayed = output->playbackIndex();
  const float level = output->buffer(replayed)[0];
  ASSERT_GT(level, 0.0f);
  const size_t before = sink->enqueued.size();
  // With no new block the last buffer is enqueued again each time, at 1, 0.2 and 0.04 of its
  // level, and the count stays 1.
  for (int i = 0; i < 3; ++i) sink->done(0);
  ASSERT_EQ(sink->enqueued.size(), before + 3);
  const float gains[] = {1.0f, 0.2f, 0.04f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sink->enqueued[before + i].index, replayed);
    EXPECT_NEAR(sink->enqueued[before + i].samples[0], level * gains[i], 1e-6f);
  }
  EXPECT_EQ(output->validBufferCount(), 1);
  ASSERT_FALSE(output->logQueue().logQueue().empty());
  // The replay also queues a low-buffer log line.
  EXPECT_NE(output->logQueue().logQueue().back().find("audio preview buffer getting low"), std::string::npos);
  // A new block ends the replay.
  feed(1, 0.9f);
  sink->done(0);
  // Once a new block arrives, playback moves on to the next index, wrapping at 32.
  EXPECT_EQ(output->playbackIndex(), (replayed + 1) % 32);
}

TEST_F(QueueOutputTest, StopFailureLeavesTheQueueUndisposed) {
  output->start();
  // With a nonzero stop status the output logs the error and drops its buffer size to 0, but never
  // disposes of the queue.
  sink->stopStatus = -50;
  output->stop();
  EXPECT_TRUE(log.contains("stoppin my audio queue"));
  EXPECT_TRUE(log.contains("Error stopping AudioQueue: -50"));
  EXPECT_EQ(output->bufferByteSize(), 0u);
  EXPECT_EQ(sink->disposes, 0);
  // Feeding a stopped output only logs that the queue has stopped.
  feed(1);
  EXPECT_TRUE(log.contains("Queue has stopped"));
}

TEST_F(QueueOutputTest, FailuresOfOpenEnqueueAndStartStopTheOutput) {
  struct Case {
    int32_t open, enqueue, start;
    const char* line;
  };
  const Case cases[] = {
      {HXAudioOutputSink::kStatusUnsupportedFormat, 0, 0, "Error initializing AudioQueueNewOuput: Unsupported format"},
      {0, -66686, 0, "Error enqueueing AudioQueue buffer during preroll: -66686"},
      {0, 0, -66681, "Error starting AudioQueue: -66681"},
  };
  for (const auto& c : cases) {
    // Each case rebuilds the sink and output, so an earlier case's failure does not carry over.
    SetUp();
    log.clear();
    sink->openStatus = c.open;
    sink->enqueueStatus = c.enqueue;
    sink->startStatus = c.start;
    output->start();
    // Three blocks reach the enqueue and start steps of the pre-roll; every failure leaves the
    // buffer size at 0.
    feed(3);
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    EXPECT_EQ(output->bufferByteSize(), 0u) << c.line;
  }
}

}  // namespace
