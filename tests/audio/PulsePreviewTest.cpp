#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "AudioTestSupport.h"
#include "audio/HXAudioQueueOutput.h"
#include "audio/HXPulseAudioSink.h"
#include "platform/Process.h"

using namespace audiotest;

namespace {

// Counts the buffers the real sink reports as played.
class CountingSink : public HXAudioOutputSink {
 public:
  explicit CountingSink(std::unique_ptr<HXAudioOutputSink> inner) : inner_(std::move(inner)) {}
  int32_t open(BufferDone done) override {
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
  static void SetUpTestSuite() {
    folder = new TempFolder();
    const std::string dir = folder->path().string();
    const std::string socket = dir + "/native";
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    std::mutex mutex;
    std::condition_variable cv;
    bool ready = false;
    Process::Options o;
    o.executable = "env";
    o.arguments = {"HOME=" + dir, "PULSE_RUNTIME_PATH=" + dir, "XDG_RUNTIME_DIR=" + dir, "pulseaudio", "-n",
                   "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--log-target=stderr", "-v",
                   "-L", "module-null-sink sink_name=strevio_preview",
                   "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
    o.mergeStderr = true;
    server = Process::launch(o, [](const Process::Result&) {}, [&](const std::string& chunk) {
      if (chunk.find("Daemon startup complete") == std::string::npos) return;
      std::lock_guard lock(mutex);
      ready = true;
      cv.notify_all();
    });
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return ready; });
    started = ready;
  }
  static void TearDownTestSuite() {
    if (server) {
      server->terminate();
      server->waitUntilExit();
      server.reset();
    }
    unsetenv("PULSE_SERVER");
    delete folder;
  }
  void SetUp() override { ASSERT_TRUE(started) << "the test sound server did not start"; }

  static inline TempFolder* folder = nullptr;
  static inline std::shared_ptr<Process> server;
  static inline bool started = false;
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
  for (; produced < 3; ++produced) output.enqueueAudioBuffer(makeBlock(0, tone(1024 * produced), tone(1024 * produced)));
  ASSERT_FALSE(output.preRoll());
  while (produced < 40) {
    ASSERT_TRUE(sink->waitForPlayed(produced - 2)) << "no buffer-done callback from the sound server";
    output.enqueueAudioBuffer(makeBlock(0, tone(1024 * produced), tone(1024 * produced)));
    ++produced;
  }
  ASSERT_TRUE(sink->waitForPlayed(38));
  EXPECT_FALSE(output.playbackPaused());
  EXPECT_LT(output.validBufferCount(), HXAudioQueueOutput::kGrowingCount);
  // The server knows our stream while it plays.
  auto inputs = Process::run({"pactl", {"list", "sink-inputs"}, "", false, std::chrono::milliseconds(10000)});
  ASSERT_TRUE(inputs.succeeded()) << inputs.standardError;
  EXPECT_NE(inputs.standardOutput.find("Audio Preview"), std::string::npos) << inputs.standardOutput;
  EXPECT_NE(inputs.standardOutput.find("application.name = \"Strevio\""), std::string::npos);
  output.stop();
  EXPECT_FALSE(output.audioQueueEnabled());
  EXPECT_EQ(output.bufferByteSize(), HXAudioQueueOutput::kBufferByteSize);
}

TEST_F(PulsePreviewTest, NoServerLeavesTheOutputDisabled) {
  const std::string saved = std::getenv("PULSE_SERVER");
  setenv("PULSE_SERVER", ("unix:" + (folder->path() / "absent").string()).c_str(), 1);
  HXAudioQueueOutput output(std::make_unique<HXPulseAudioSink>());
  output.start();
  setenv("PULSE_SERVER", saved.c_str(), 1);
  EXPECT_FALSE(output.audioQueueEnabled());
  EXPECT_EQ(output.bufferByteSize(), 0u);
  output.enqueueAudioBuffer(constantBlock(0, 0.1f));
}

}  // namespace
