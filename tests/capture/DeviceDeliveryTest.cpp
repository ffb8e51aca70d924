#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <numbers>

#include "DeviceTestSupport.h"
#include "capture/HXBaseDeviceFormat.h"
#include "foundation/AudioBufferList.h"
#include "foundation/HXAudioResample.h"
#include "foundation/HXTimeStamper.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace {

class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = std::make_shared<HXBaseDevice>(env.deviceEnvironment());
    device->setName("Cam");
    device->setInputAvCapabilities(HXBaseDevice::kCapabilityAudioVideo);
    device->addVideoDelegate(delegate);
    device->addAudioDelegate(delegate);
  }

  // Past the frames dropped after a start.
  void startVideo() {
    device->startVideoCapture();
    for (int i = 0; i < HXBaseDevice::kVideoSyncFrames; ++i) device->receiveVideoFrame(makeFrame());
  }

  // One frame a frame-duration after the last on the master clock, as a camera at the
  // device's rate gives them.
  void feed(const std::shared_ptr<HXVideoFrame>& frame) {
    env.clockSource->advance(2000);
    device->receiveVideoFrame(frame);
  }

  std::shared_ptr<HXVideoFrame> deliverOne() {
    const size_t before = delegate->videoFrames().size();
    feed(makeFrame());
    auto frames = delegate->videoFrames();
    return frames.size() > before ? frames.back() : nullptr;
  }

  // Waits for everything queued on the device's audio queue so far.
  void drainAudio() { device->processQueue()->sync([] {}); }

  DeviceTestEnv env;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<HXBaseDevice> device;
};

}  // namespace

// --- Video ---------------------------------------------------------------------------

TEST_F(DeliveryTest, FirstFifteenFramesAfterAStartAreDroppedAndTheSixteenthIsRestamped) {
  device->startVideoCapture();
  EXPECT_EQ(device->waitForVideoSyncCount(), 15);
  for (int i = 1; i <= 15; ++i) {
    device->receiveVideoFrame(makeFrame());
    EXPECT_TRUE(delegate->videoFrames().empty()) << "frame " << i;
  }
  EXPECT_EQ(device->videoTimeStamper(), nullptr);  // not made for dropped frames

  env.clockSource->setValue(61234 - 2000);  // master clock at 60000: just past 1 s
  auto sixteenth = deliverOne();
  ASSERT_TRUE(sixteenth);
  // The stamper starts its time line on a whole frame of the master clock.
  EXPECT_EQ(sixteenth->frameTimeStamp(), MediaTime::make(60000, 60000));
  EXPECT_EQ(sixteenth->frameDuration(), MediaTime::make(2000, 60000));
  ASSERT_TRUE(device->videoTimeStamper());

  auto seventeenth = deliverOne();
  ASSERT_TRUE(seventeenth);
  EXPECT_EQ(seventeenth->frameTimeStamp(), MediaTime::make(62000, 60000));

  // A new start drops again and starts a new time line.
  device->startVideoCapture();
  EXPECT_EQ(device->videoTimeStamper(), nullptr);
  for (int i = 0; i < 15; ++i) device->receiveVideoFrame(makeFrame());
  EXPECT_EQ(delegate->videoFrames().size(), 2u);
  device->stopVideoCapture();
  EXPECT_EQ(device->videoTimeStamper(), nullptr);
}

TEST_F(DeliveryTest, GatesDropSilently) {
  startVideo();
  feed(makeFrame(0));  // no row stride
  auto noPixels = makeFrame();
  noPixels->dispose();  // the stamper decides validity, but a frame without pixels never is
  feed(noPixels);
  feed(nullptr);
  EXPECT_TRUE(delegate->videoFrames().empty());

  device->removeVideoDelegate();
  feed(makeFrame());
  EXPECT_TRUE(delegate->videoFrames().empty());
  device->addVideoDelegate(delegate);
  EXPECT_TRUE(deliverOne());
}

TEST_F(DeliveryTest, PictureInPictureSettingsAreCopiedOntoEachFrame) {
  startVideo();
  // Neither PiP nor the crop view: the frame keeps its own values.
  auto plain = deliverOne();
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->pipActive());
  EXPECT_EQ(plain->pipCropPoint0(), (Point2D{0, 0}));

  device->setPipActive(true);
  device->setPipCropType(1);
  device->setPipCropPoint0({10, 20});
  device->setPipCropPoint1({300, 20});
  device->setPipCropPoint2({300, 200});
  device->setPipCropPoint3({10, 200});
  device->setPipOutputRect(Rect2D::make(40, 30, 320, 180));
  auto frame = deliverOne();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->pipActive());
  EXPECT_FALSE(frame->enableCropView());
  EXPECT_EQ(frame->pipCropType(), 1);
  EXPECT_EQ(frame->pipCropPoint0(), (Point2D{10, 20}));
  EXPECT_EQ(frame->pipCropPoint1(), (Point2D{300, 20}));
  EXPECT_EQ(frame->pipCropPoint2(), (Point2D{300, 200}));
  EXPECT_EQ(frame->pipCropPoint3(), (Point2D{10, 200}));
  EXPECT_EQ(frame->pipOutputRect(), Rect2D::make(40, 30, 320, 180));

  // Each frame takes the values current when it passes.
  device->setPipActive(false);
  device->setEnableCropView(true);
  device->setPipCropPoint0({11, 21});
  frame = deliverOne();
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->pipActive());
  EXPECT_TRUE(frame->enableCropView());
  EXPECT_EQ(frame->pipCropPoint0(), (Point2D{11, 21}));
}

TEST_F(DeliveryTest, WithPictureInPictureOnlyTheLaterOcrFieldsAreCopied) {
  startVideo();
  device->setPipActive(true);
  device->updateOcrDevice([](HXOCRDevice& ocr) {
    ocr.setClockActive(true);
    ocr.setClockCropPoint0({1, 1});
    ocr.setHomeFoulsActive(true);
    ocr.setHomeFoulsCropType(1);
    ocr.setHomeFoulsCropPoint2({5, 6});
    ocr.setHomeFoulsOutputRect(Rect2D::make(1, 2, 3, 4));
  });
  auto frame = deliverOne();
  ASSERT_TRUE(frame);
  const HXOCRDevice& ocr = frame->ocrDevice();
  EXPECT_FALSE(ocr.clockActive());
  EXPECT_EQ(ocr.clockCropPoint0(), (Point2D{-1, -1}));
  EXPECT_TRUE(ocr.homeFoulsActive());
  EXPECT_EQ(ocr.homeFoulsCropType(), 1);
  EXPECT_EQ(ocr.homeFoulsCropPoint2(), (Point2D{5, 6}));
  EXPECT_EQ(ocr.homeFoulsOutputRect(), Rect2D::make(1, 2, 3, 4));

  device->setPipActive(false);
  frame = deliverOne();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->ocrDevice().clockActive());
  EXPECT_EQ(frame->ocrDevice().clockCropPoint0(), (Point2D{1, 1}));
}

TEST_F(DeliveryTest, TheOcrFieldBeingEditedIsStoredAndCarried) {
  startVideo();
  device->setSelectedRow("Home Score");
  device->setOcrCropType(1);
  device->setOcrCropPoint0({100, 50});
  device->setOcrCropPoint1({200, 50});
  device->setOcrCropPoint2({200, 90});
  device->setOcrCropPoint3({100, 90});
  device->setOcrOutputRect(Rect2D::make(0, 0, 100, 40));

  // Not active: nothing is copied or stored.
  auto frame = deliverOne();
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->ocrDevice().homeScoreActive());
  EXPECT_EQ(device->ocrDevice().homeScoreCropPoint0(), (Point2D{-1, -1}));

  device->updateOcrDevice([](HXOCRDevice& ocr) { ocr.setHomeScoreActive(true); });
  device->setEnableCropView(false);
  frame = deliverOne();
  ASSERT_TRUE(frame);
  for (const HXOCRDevice& ocr : {frame->ocrDevice(), device->ocrDevice()}) {
    EXPECT_TRUE(ocr.homeScoreActive());
    EXPECT_EQ(ocr.homeScoreCropType(), 1);
    EXPECT_EQ(ocr.homeScoreCropPoint0(), (Point2D{100, 50}));
    EXPECT_EQ(ocr.homeScoreCropPoint1(), (Point2D{200, 50}));
    EXPECT_EQ(ocr.homeScoreCropPoint2(), (Point2D{200, 90}));
    EXPECT_EQ(ocr.homeScoreCropPoint3(), (Point2D{100, 90}));
    EXPECT_EQ(ocr.homeScoreOutputRect(), Rect2D::make(0, 0, 100, 40));
  }
}

TEST_F(DeliveryTest, InterlaceFollowsTheSelectedFormat) {
  startVideo();
  auto frame = deliverOne();
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->isInterlaced());
  auto format = std::make_shared<HXBaseDeviceFormat>();
  format->setName("1080i59.94");
  device->setSelectedVideoFormat(format);
  frame = deliverOne();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->isInterlaced());
}

TEST(DeviceDelayTest, FirstFrameSchedulesTheStallAndTheFirstFrameAfterItPauses) {
  DeviceTestEnv env;
  auto clock = std::make_shared<ManualClock>(ManualClock::Waits::Advance);
  std::vector<uint32_t> draws = {2, 250, 0};
  size_t draw = 0;
  auto environment = env.deviceEnvironment();
  environment.steadyClock = clock;
  environment.random = [&](uint32_t bound) {
    EXPECT_EQ(bound, draw == 1 ? 1000u : 10u);
    return draws[draw++];
  };
  auto device = std::make_shared<HXBaseDevice>(environment);
  device->setName("Cam");
  auto delegate = std::make_shared<RecordingDelegate>();
  device->addVideoDelegate(delegate);
  LogCapture log;
  env.center.post(HXBaseDevice::kVideoDelayTestNotification, nullptr, nlohmann::json{{"status", true}});

  device->receiveVideoFrame(makeFrame());
  EXPECT_TRUE(log.contains("Break things in 10.000000 seconds: Cam"));
  EXPECT_TRUE(clock->sleeps().empty());
  EXPECT_EQ(device->breakTime(), clock->now() + std::chrono::seconds(10));
  EXPECT_EQ(delegate->videoFrames().size(), 1u);  // the frame goes on

  clock->advance(std::chrono::seconds(9));
  device->receiveVideoFrame(makeFrame());
  EXPECT_TRUE(clock->sleeps().empty());

  clock->advance(std::chrono::seconds(1));
  device->receiveVideoFrame(makeFrame());
  EXPECT_EQ(clock->sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)});
  EXPECT_TRUE(log.contains("Break source [Cam] for [0.250000] seconds"));
  EXPECT_EQ(device->breakTime(), std::nullopt);

  device->receiveVideoFrame(makeFrame());  // schedules again, 0 s away
  EXPECT_EQ(device->breakTime(), clock->now());

  env.center.post(HXBaseDevice::kVideoDelayTestNotification, nullptr, nlohmann::json{{"status", false}});
  device->receiveVideoFrame(makeFrame());
  EXPECT_EQ(clock->sleeps().size(), 1u);
  EXPECT_EQ(device->breakTime(), clock->now());  // left as it was
}

// --- Audio ---------------------------------------------------------------------------

namespace {

constexpr double kToneHz = 1000.0;

// Interleaved 16-bit stereo as a capture callback hands it over: left a tone at 0.5,
// right the same tone inverted at 0.25.
std::shared_ptr<SampleData> makeCapturedBlock(double rate, int64_t& position, int32_t frames) {
  auto block = std::make_shared<SampleData>();
  auto* samples = static_cast<int16_t*>(std::malloc(size_t(frames) * 4));
  for (int32_t i = 0; i < frames; ++i) {
    const double s = std::sin(2 * std::numbers::pi * kToneHz * double(position + i) / rate);
    samples[2 * i] = int16_t(std::lround(0.5 * s * 32767));
    samples[2 * i + 1] = int16_t(std::lround(-0.25 * s * 32767));
  }
  position += frames;
  block->bufferList = allocateAudioBufferListHeader(1);
  block->bufferList->buffers[0] = {2, uint32_t(frames * 4), samples};
  auto& d = *block->audioDescription();
  d.setSampleRate(rate);
  d.setFormatID(HXAudioDescription::kAudioFormatLinearPCM);
  d.setFormatFlags(HXAudioDescription::kAudioFormatFlagIsSignedInteger);
  d.setBitsPerChannel(16);
  d.setChannelsPerFrame(2);
  d.setBytesPerFrame(4);
  d.setBytesPerPacket(4);
  d.setFramesPerPacket(1);
  block->setNumSamples(frames);
  block->setIsValid(true);
  block->setFrameTimeStamp(MediaTime::make(position, int32_t(rate)));
  return block;
}

const float* channel(const SampleData& block, int c) {
  return static_cast<const float*>(block.bufferList->buffers[c].data);
}

// Largest deviation from the best-fitting 1 kHz sine at 48000 Hz over [from, end), and
// its amplitude.
std::pair<double, double> fitTone(const std::vector<float>& y, size_t from) {
  const double w = 2 * std::numbers::pi * kToneHz / 48000.0;
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t k = from; k < y.size(); ++k) {
    const double s = std::sin(w * double(k)), c = std::cos(w * double(k));
    ss += s * s, sc += s * c, cc += c * c, ys += y[k] * s, yc += y[k] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double maxError = 0;
  for (size_t k = from; k < y.size(); ++k)
    maxError = std::max(maxError, std::abs(y[k] - (a * std::sin(w * double(k)) + b * std::cos(w * double(k)))));
  return {std::hypot(a, b), maxError};
}

}  // namespace

TEST_F(DeliveryTest, AudioAt44100ArrivesAs1024SampleBlocksAt48000OnTheMasterClock) {
  device->startAudioCapture();
  int64_t position = 0;
  const int32_t blocksIn = 200;
  for (int i = 0; i < blocksIn; ++i) device->receiveAudioData(makeCapturedBlock(44100, position, 441));
  drainAudio();

  int32_t sourceRate = 0, outputRate = 0;
  device->processQueue()->sync([&] {
    ASSERT_NE(device->resampler(), nullptr);
    sourceRate = device->resampler()->sourceSampleRate();
    outputRate = device->resampler()->outputSampleRate();
  });
  EXPECT_EQ(sourceRate, 44100);
  EXPECT_EQ(outputRate, 48000);

  const auto blocks = delegate->audioBlocks();
  // 88200 samples in: 96000 out less what waits for the next block and the filter delay.
  EXPECT_EQ(blocks.size(), 93u);
  std::vector<float> left, right;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const SampleData& b = *blocks[i];
    ASSERT_EQ(b.numSamples(), 1024);
    EXPECT_EQ(b.audioDescription()->sampleRate(), 48000.0);
    EXPECT_EQ(b.audioDescription()->channelsPerFrame(), 2);
    EXPECT_TRUE(b.isValid());
    // Re-stamped: a regular time line of 1024-sample steps on the master clock.
    EXPECT_EQ(b.frameTimeStamp().timescale, 48000);
    EXPECT_EQ(b.frameTimeStamp().value % 1024, 0);
    if (i > 0) {
      EXPECT_EQ(b.frameTimeStamp().value, blocks[i - 1]->frameTimeStamp().value + 1024);
    }
    EXPECT_EQ(b.frameDuration(), MediaTime::make(1024, 48000));
    left.insert(left.end(), channel(b, 0), channel(b, 0) + 1024);
    right.insert(right.end(), channel(b, 1), channel(b, 1) + 1024);
  }
  // Master clock at 1 s = 48000 ticks: the time line starts on the 1024 multiple below.
  EXPECT_EQ(blocks.front()->frameTimeStamp(), MediaTime::make(47104, 48000));
  const auto [leftAmplitude, leftError] = fitTone(left, 256);
  const auto [rightAmplitude, rightError] = fitTone(right, 256);
  EXPECT_NEAR(leftAmplitude, 0.5, 0.01);
  EXPECT_NEAR(rightAmplitude, 0.25, 0.01);
  EXPECT_LT(leftError, 0.005);
  EXPECT_LT(rightError, 0.005);
}

TEST_F(DeliveryTest, ARateChangeMidStreamKeepsTheSameResampler) {
  device->startAudioCapture();
  int64_t position = 0;
  for (int i = 0; i < 20; ++i) device->receiveAudioData(makeCapturedBlock(44100, position, 512));
  drainAudio();
  HXAudioResample* first = nullptr;
  device->processQueue()->sync([&] { first = device->resampler(); });
  position = 0;
  for (int i = 0; i < 20; ++i) device->receiveAudioData(makeCapturedBlock(32000, position, 512));
  drainAudio();
  device->processQueue()->sync([&] {
    EXPECT_EQ(device->resampler(), first);
    EXPECT_EQ(device->resampler()->sourceSampleRate(), 32000);
    EXPECT_EQ(device->resampler()->minSourceSamples(), 2);
  });
  // 20 x 512 at 44100 and 20 x 512 at 32000 make about 11145 + 15360 samples at 48000.
  const size_t samples = delegate->audioBlocks().size() * 1024;
  EXPECT_GE(samples, 25u * 1024);
  EXPECT_LE(samples, 26u * 1024);
}

TEST_F(DeliveryTest, WithoutAStamperBlocksKeepTheirOwnTimeAndValidity) {
  int64_t position = 0;
  auto block = makeCapturedBlock(48000, position, 2048);
  block->setFrameTimeStamp(MediaTime::make(777, 48000));
  device->receiveAudioData(block);
  auto invalid = makeCapturedBlock(48000, position, 2048);
  invalid->setIsValid(false);
  device->receiveAudioData(invalid);
  drainAudio();
  const auto blocks = delegate->audioBlocks();
  ASSERT_EQ(blocks.size(), 2u);
  for (const auto& b : blocks) EXPECT_EQ(b->frameTimeStamp(), MediaTime::make(777, 48000));
}

TEST_F(DeliveryTest, BlocksWithoutAnAudioDelegateAreIgnoredBeforeAnyWork) {
  device->removeAudioDelegate();
  int64_t position = 0;
  auto block = makeCapturedBlock(44100, position, 512);
  AudioBufferList* original = block->bufferList;
  device->receiveAudioData(block);
  drainAudio();
  EXPECT_EQ(block->bufferList, original);  // not even normalised
  device->processQueue()->sync([&] { EXPECT_EQ(device->resampler(), nullptr); });
}

TEST_F(DeliveryTest, RemovingTheAudioDelegateStopsBlocksStillQueued) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  device->processQueue()->async([opened] { opened.wait(); });
  int64_t position = 0;
  for (int i = 0; i < 8; ++i) device->receiveAudioData(makeCapturedBlock(48000, position, 1024));
  device->removeAudioDelegate();
  gate.set_value();
  drainAudio();
  EXPECT_TRUE(delegate->audioBlocks().empty());
}

TEST_F(DeliveryTest, AStalledAudioQueueDropsTheOldestBlocksAndCountsThem) {
  LogCapture log;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  device->processQueue()->async([opened] { opened.wait(); });
  constexpr int kExtra = 5;
  const int total = static_cast<int>(HXBaseDevice::kAudioHopCapacity) + kExtra;
  int64_t position = 0;
  for (int i = 0; i < total; ++i) device->receiveAudioData(makeCapturedBlock(48000, position, 1024));
  EXPECT_EQ(device->droppedAudioBlocks(), static_cast<uint64_t>(kExtra));
  gate.set_value();
  drainAudio();
  // What was kept arrives, in order, from the first block after the dropped ones.
  const auto blocks = delegate->audioBlocks();
  ASSERT_FALSE(blocks.empty());
  int64_t samples = 0;
  for (const auto& b : blocks) samples += b->numSamples();
  EXPECT_EQ(samples, static_cast<int64_t>(HXBaseDevice::kAudioHopCapacity) * 1024);
  EXPECT_EQ(blocks.front()->frameTimeStamp().value, (kExtra + 1) * 1024);
  EXPECT_TRUE(log.contains("[Cam] Audio queue behind: 1 audio blocks dropped so far"));
  EXPECT_EQ(device->droppedAudioBlocks(), static_cast<uint64_t>(kExtra));
}

TEST_F(DeliveryTest, AudioStopsTheStamperAndADeviceGoneLeavesQueuedWorkHarmless) {
  device->startAudioCapture();
  EXPECT_TRUE(device->audioTimeStamper());
  EXPECT_EQ(device->audioTimeStamper()->targetDuration(), MediaTime::make(1024, 48000));
  device->stopAudioCapture();
  EXPECT_EQ(device->audioTimeStamper(), nullptr);

  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto queue = device->processQueue();
  queue->async([opened] { opened.wait(); });
  int64_t position = 0;
  device->receiveAudioData(makeCapturedBlock(48000, position, 1024));
  device.reset();
  gate.set_value();
  queue->sync([] {});
  EXPECT_TRUE(delegate->audioBlocks().empty());
}

TEST_F(DeliveryTest, UnreadableAudioIsDroppedWithOneLogLine) {
  LogCapture log;
  for (int i = 0; i < 3; ++i) {
    auto block = std::make_shared<SampleData>();  // no channels in its description
    block->setNumSamples(512);
    device->receiveAudioData(block);
  }
  drainAudio();
  EXPECT_TRUE(delegate->audioBlocks().empty());
  EXPECT_TRUE(log.contains("[Cam] Unreadable audio block dropped (1 so far)"));
  int lines = 0;
  for (const auto& m : log.messages()) lines += m.find("Unreadable audio block dropped") != std::string::npos;
  EXPECT_EQ(lines, 1);
}
