/*
 * Plays the audio preview through the real sound-server sink. A server run by the test, with one
 * null sink, is started once for the suite. Blocks are produced one per played buffer, and the
 * server's list of sink inputs must show the stream. A second test points the client at a socket
 * path that does not exist and expects the output to stay disabled. CountingSink wraps the real
 * sink so the test can wait for buffer-done callbacks.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "AudioTestSupport.h"
#include "audio/HXAudioQueueOutput.h"
#include "audio/HXPulseAudioSink.h"
#include "platform/Process.h"
#include "support/PulseAudioServer.h"

using namespace audiotest;

namespace {

// Counts the buffers the real sink reports as played.
class CountingSink : public HXAudioOutputSink {
 public:
  explicit CountingSink(std::unique_ptr<HXAudioOutputSink> inner) : inner_(std::move(inner)) {}
  int32_t open(BufferDone done) override {
    // Forwards to the output's callback first, then counts and wakes waiters. The callback
    // captures this, and the wrapper owns the inner sink, so the two go away together.
    return inner_->open([this, done = std::move(done)](int32_t index) {
      done(index);
      std::lock_guard lock(mutex);
      ++played;
      cv.notify_all();
    });
  }
  int32_t enqueue(int32_t index, const void* data, uint32_t bytes) override { return inner_->enqueue(index, data, bytes); }
  int32_t start() override { return inner_->start(); }
  int32_t stop() override { return inner_->stop(); }
  int32_t dispose() override { return inner_->dispose(); }
  bool waitForPlayed(int n) {
    std::unique_lock lock(mutex);
    // Returns false after 20 s without reaching n, which the test reports as a missing callback.
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return played >= n; });
  }

  std::mutex mutex;
  std::condition_variable cv;
  int played = 0;

 private:
  std::unique_ptr<HXAudioOutputSink> inner_;
};

// A private sound server run by the test itself, with one null sink as its only output.
class PulsePreviewTest : public ::testing::Test {
 protected:
  // One server for the whole suite, shared by every test; SetUp fails each test if it did not
  // start.
  static void SetUpTestSuite() { server = new PulseAudioServer("strevio_preview"); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server && server->started()) << "the test sound server did not start"; }

  static inline PulseAudioServer* server = nullptr;
};

TEST_F(PulsePreviewTest, PreviewPlaysIntoTheNullSinkAtThePlaybackPace) {
  auto counting = std::make_unique<CountingSink>(std::make_unique<HXPulseAudioSink>());
  auto* sink = counting.get();
  HXAudioQueueOutput output(std::move(counting));
  output.start();
  ASSERT_TRUE(output.audioQueueEnabled());
  ASSERT_EQ(output.bufferByteSize(), HXAudioQueueOutput::kBufferByteSize);
  auto tone = [](int64_t offset) {
    return [offset](int i) { return 0.5 * std::sin(2 * kPi * 440.0 * static_cast<double>(offset + i) / 48000.0); };
  };
  // Produce one block for every played buffer, as the mixer thread does at its pace.
  int produced = 0;
  // Three primed blocks start playback. tone gives each block the next 1024 samples of a
  // continuous 440 Hz sine at half scale.
  for (; produced < 3; ++produced) output.enqueueAudioBuffer(makeBlock(0, tone(1024 * produced), tone(1024 * produced)));
  ASSERT_FALSE(output.preRoll());
  while (produced < 40) {
    // Waits until all but two produced blocks have played, so about three stay queued, matching
    // the mixer thread's pace.
    ASSERT_TRUE(sink->waitForPlayed(produced - 2)) << "no buffer-done callback from the sound server";
    output.enqueueAudioBuffer(makeBlock(0, tone(1024 * produced), tone(1024 * produced)));
    ++produced;
  }
  ASSERT_TRUE(sink->waitForPlayed(38));
  EXPECT_FALSE(output.playbackPaused());
  // Producing at the playback pace keeps the queue below the growth warning.
  EXPECT_LT(output.validBufferCount(), HXAudioQueueOutput::kGrowingCount);
  // The server knows our stream while it plays.
  auto inputs = Process::run({"pactl", {"list", "sink-inputs"}, "", false, std::chrono::milliseconds(10000)});
  ASSERT_TRUE(inputs.succeeded()) << inputs.standardError;
  EXPECT_NE(inputs.standardOutput.find("Audio Preview"), std::string::npos) << inputs.standardOutput;
  EXPECT_NE(inputs.standardOutput.find("application.name = \"Strevio\""), std::string::npos);
  output.stop();
  EXPECT_FALSE(output.audioQueueEnabled());
  // Stopping disables the output but keeps its buffer size, unlike the failed stop in the
  // recording-sink tests.
  EXPECT_EQ(output.bufferByteSize(), HXAudioQueueOutput::kBufferByteSize);
}

TEST_F(PulsePreviewTest, NoServerLeavesTheOutputDisabled) {
  const std::string saved = std::getenv("PULSE_SERVER");
  TempDir empty;
  // A unix socket path inside an empty folder, so the connection cannot succeed; the variable is
  // restored right after start.
  setenv("PULSE_SERVER", ("unix:" + (empty.path() / "absent").string()).c_str(), 1);
  HXAudioQueueOutput output(std::make_unique<HXPulseAudioSink>());
  output.start();
  setenv("PULSE_SERVER", saved.c_str(), 1);
  EXPECT_FALSE(output.audioQueueEnabled());
  EXPECT_EQ(output.bufferByteSize(), 0u);
  output.enqueueAudioBuffer(constantBlock(0, 0.1f));
}

}  // namespace
