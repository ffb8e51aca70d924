#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <vector>

#include "CaptureTestSupport.h"
#include "capture/HXTestPatternDevice.h"
#include "platform/PixelBuffer.h"

namespace {

using Pixels = std::vector<uint8_t>;

Pixels render(int64_t frame, int32_t width, int32_t height, int32_t bytesPerRow, uint8_t fill = 0) {
  Pixels p(size_t(bytesPerRow) * height, fill);
  HXTestPatternDevice::renderPattern(frame, width, height, bytesPerRow, p.data());
  return p;
}

// A, R, G, B of one BGRA pixel.
std::vector<int> pixel(const Pixels& p, int32_t bytesPerRow, int32_t x, int32_t y) {
  const uint8_t* q = &p[size_t(y) * bytesPerRow + size_t(x) * 4];
  return {q[3], q[2], q[1], q[0]};
}

class TestPatternDeviceTest : public ::testing::Test {
 protected:
  std::shared_ptr<HXTestPatternDevice> make() {
    auto device = HXTestPatternDevice::initWithName("Pattern", {env.deviceEnvironment(), clock});
    device->addVideoDelegate(delegate);
    return device;
  }
  DeviceTestEnv env;
  std::shared_ptr<ManualClock> clock = framePacingClock(env.clockSource);
  std::shared_ptr<WaitingDelegate> delegate = std::make_shared<WaitingDelegate>();
};

}  // namespace

TEST(TestPatternPicture, BandsSitWhereExpectedAndMoveWithTheFrame) {
  // 70 x 40: seven bars of 10 pixels over rows 0-19, the ramp over rows 20-29, the checker below.
  constexpr int32_t w = 70, h = 40, stride = w * 4;
  struct Case {
    int64_t frame;
    int32_t x, y;
    std::vector<int> argb;
  };
  const Case cases[] = {
      {0, 0, 0, {255, 191, 191, 191}},   // white bar
      {0, 15, 5, {255, 191, 191, 0}},    // yellow bar
      {0, 69, 19, {255, 0, 0, 191}},     // blue bar
      {0, 0, 20, {255, 0, 0, 0}},        // ramp starts black
      {0, 69, 29, {255, 255, 255, 255}}, // and ends white
      {0, 0, 30, {255, 40, 40, 120}},    // dark checker square
      {0, 16, 30, {255, 200, 200, 60}},  // light neighbour
      {0, 0, 32, {255, 200, 200, 60}},   // light square below
      {30, 0, 0, {255, 0, 191, 0}},      // half a period on: the bars moved 35 pixels left (green)
      {30, 35, 20, {255, 0, 0, 0}},      // and the ramp 35 pixels right
  };
  for (const auto& c : cases) {
    const auto p = render(c.frame, w, h, stride);
    EXPECT_EQ(pixel(p, stride, c.x, c.y), c.argb) << "frame " << c.frame << " at " << c.x << "," << c.y;
  }
}

TEST(TestPatternPicture, RepeatsAfterItsPeriodAndChangesWithinIt) {
  constexpr int32_t w = 96, h = 54, stride = w * 4;
  const auto first = render(0, w, h, stride);
  EXPECT_EQ(render(HXTestPatternDevice::kPeriodFrames, w, h, stride), first);
  EXPECT_EQ(render(-HXTestPatternDevice::kPeriodFrames, w, h, stride), first);
  for (int64_t f = 1; f < HXTestPatternDevice::kPeriodFrames; ++f)
    EXPECT_NE(render(f, w, h, stride), first) << f;
}

TEST(TestPatternPicture, LeavesRowPaddingAloneAndRefusesBadGeometry) {
  constexpr int32_t w = 20, h = 12, stride = w * 4 + 12;
  const auto p = render(7, w, h, stride, 0xEE);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t b = w * 4; b < stride; ++b) ASSERT_EQ(p[size_t(y) * stride + b], 0xEE) << y;
  // A stride shorter than the row, or no size, draws nothing.
  for (const auto& [width, height, bytesPerRow] : {std::tuple{20, 12, 79}, {0, 12, 80}, {20, 0, 80}}) {
    Pixels q(80 * 12, 0xEE);
    HXTestPatternDevice::renderPattern(3, width, height, bytesPerRow, q.data());
    EXPECT_EQ(q, Pixels(80 * 12, 0xEE));
  }
  HXTestPatternDevice::renderPattern(3, 20, 12, 80, nullptr);
}

TEST_F(TestPatternDeviceTest, DeliversMovingFramesAtTheProgramSizeUntilStopped) {
  env.settings->setRenderedVideoSize(HXSize(320, 180));
  auto device = make();
  EXPECT_EQ(device->type(), HXBaseDevice::kKindVirtual);  // not a still image: it may serve as PIP
  EXPECT_TRUE(device->supportsVideoInput());
  EXPECT_FALSE(device->supportsAudioInput());
  ASSERT_TRUE(device->startVideoCapture());
  ASSERT_TRUE(delegate->waitUntil([&] { return delegate->videoFrames().size() >= 3; }));
  device->stopVideoCapture();
  const auto frames = delegate->videoFrames();
  // The first frames after a start are held back for sync, as for every device.
  EXPECT_GE(device->framesGenerated(), int64_t(HXBaseDevice::kVideoSyncFrames + frames.size()));
  for (const auto& f : frames) {
    ASSERT_TRUE(f->isValid());
    EXPECT_EQ(f->width(), 320);
    EXPECT_EQ(f->height(), 180);
    EXPECT_EQ(f->bytesPerRow(), 320 * 4);
    EXPECT_EQ(f->cvPixelFormat(), kPixelFormatBGRA);
  }
  const size_t bytes = size_t(320) * 4 * 180;
  EXPECT_NE(std::memcmp(frames[0]->data, frames[1]->data, bytes), 0);
  EXPECT_NE(frames[0]->data, frames[1]->data);  // each frame owns its pixels

  // The worker is gone once stop returns.
  const auto made = device->framesGenerated();
  EXPECT_EQ(delegate->videoFrames().size(), frames.size());
  EXPECT_EQ(device->framesGenerated(), made);

  // A new start begins the pattern again.
  ASSERT_TRUE(device->startVideoCapture());
  ASSERT_TRUE(delegate->waitUntil([&] { return delegate->videoFrames().size() > frames.size(); }));
  device->stopVideoCapture();
}

TEST_F(TestPatternDeviceTest, DroppingTheLastOwnerWhileRunningEndsTheWorker) {
  auto device = make();
  ASSERT_TRUE(device->startVideoCapture());
  ASSERT_TRUE(delegate->waitUntil([&] { return !delegate->videoFrames().empty(); }));
  std::weak_ptr<HXTestPatternDevice> weak = device;
  device.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(TestPatternDeviceTest, IsVideoOnlyAndStoresItsName) {
  auto device = make();
  EXPECT_FALSE(device->startAudioCapture());
  const auto stored = device->generateSettingsDictionary();
  EXPECT_EQ(stored.value("name", ""), "Pattern");
  EXPECT_EQ(stored.value("type", ""), "HXTestPatternDevice");
  auto other = HXTestPatternDevice::initWithName("Other", {env.deviceEnvironment(), clock});
  EXPECT_TRUE(other->loadSettingsDictionary(stored));
  EXPECT_EQ(other->name(), "Pattern");
  EXPECT_FALSE(other->loadSettingsDictionary(nlohmann::json{{"name", 3}}));
  EXPECT_FALSE(other->loadSettingsDictionary(nlohmann::json::array()));
}

TEST_F(TestPatternDeviceTest, WaitsOneFramePeriodOnItsClockAndAStopCutsTheWaitShort) {
  using std::chrono::milliseconds;
  auto stepped = std::make_shared<ManualClock>();  // time moves only when the test says
  auto device = HXTestPatternDevice::initWithName("Paced", {env.deviceEnvironment(), stepped});
  const MediaTime period = device->frameDuration();
  const auto periodMs = std::chrono::duration_cast<milliseconds>(
      std::chrono::duration<double>(double(period.value) / period.timescale));
  ASSERT_TRUE(device->startVideoCapture());
  for (int64_t frame = 1; frame <= 3; ++frame) {
    const auto asked = stepped->waitBlocked(std::chrono::seconds(30));
    ASSERT_TRUE(asked) << frame;
    EXPECT_EQ(*asked, periodMs) << frame;
    EXPECT_EQ(device->framesGenerated(), frame);  // nothing more while time stands still
    if (frame < 3) ASSERT_TRUE(stepped->advanceToNextWake(std::chrono::seconds(30)));  // to the frame's due time
  }
  // The worker is waiting for frame 4 on a clock that does not move: the stop wakes it.
  device->stopVideoCapture();
  EXPECT_EQ(device->framesGenerated(), 3);
}
