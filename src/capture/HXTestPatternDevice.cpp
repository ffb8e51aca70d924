/*
 * Generates a moving test picture as a virtual, video-only device with no outputs. Starting video
 * capture launches one worker thread that, each cycle, renders bars, a grey ramp and a checker
 * into a fresh BGRA buffer, wraps it in a frame stamped by its index, passes it to
 * receiveVideoFrame, then waits on the injected clock until the next frame is due. The capture
 * calls and the worker share the frame counter, the thread handle and its cancel flag under
 * processMutex_. Stopping sets the flag, wakes the clock and joins the worker. The stored settings
 * carry only the name.
 */
#include "capture/HXTestPatternDevice.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/HXSettings.h"
#include "foundation/HXVideoFrame.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {

// 75 % bars: white, yellow, cyan, green, magenta, red, blue (R, G, B).
constexpr uint8_t kBars[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                 {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
constexpr int32_t kCheckerPixels = 16;

// Writes one pixel in memory order blue, green, red, alpha, with alpha always opaque.
void putPixel(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
  p[0] = b;
  p[1] = g;
  p[2] = r;
  p[3] = 255;
}

// Shift in pixels of a band that crosses `span` pixels once per period.
int64_t shiftFor(int64_t frameIndex, int64_t span) {
  // The double modulo keeps the phase in [0, kPeriodFrames) for negative indexes too, so frame -1
  // gives phase kPeriodFrames - 1. The shift then grows linearly from 0 to just under span across
  // one period, reaching span/2 at half the period.
  const int64_t phase = ((frameIndex % HXTestPatternDevice::kPeriodFrames) + HXTestPatternDevice::kPeriodFrames) %
                        HXTestPatternDevice::kPeriodFrames;
  return phase * span / HXTestPatternDevice::kPeriodFrames;
}

}  // namespace

HXTestPatternDevice::HXTestPatternDevice(Options options)
    : HXBaseDevice(options.base), clock_(options.clock ? std::move(options.clock) : Clock::system()) {}

std::shared_ptr<HXTestPatternDevice> HXTestPatternDevice::initWithName(std::string name, Options options) {
  std::shared_ptr<HXTestPatternDevice> self(new HXTestPatternDevice(std::move(options)));
  self->setName(std::move(name));
  self->setType(kKindVirtual);
  self->setInputAvCapabilities(kCapabilityVideo);
  self->setOutputAvCapabilities(0);
  return self;
}

HXTestPatternDevice::~HXTestPatternDevice() { stopWorker(); }

void HXTestPatternDevice::renderPattern(int64_t frameIndex, int32_t width, int32_t height, int32_t bytesPerRow,
                                        uint8_t* bgra) {
  // Returns without drawing when the buffer is null, a side is not positive, or a row cannot hold
  // width 4-byte pixels.
  if (!bgra || width <= 0 || height <= 0 || bytesPerRow < width * 4) return;
  // Three bands, each drawn as one row and copied down: bars moving left (top half), a
  // grey ramp moving right (next quarter), a checker moving left and down (the rest).
  const int32_t barsEnd = height / 2;
  // With height 480, bars fill rows 0-239, the ramp fills rows 240-359 and the checker fills rows
  // 360-479; the checker takes any remainder from odd heights.
  const int32_t rampEnd = barsEnd + height / 4;
  const size_t rowBytes = size_t(width) * 4;
  std::vector<uint8_t> row(rowBytes);

  const int64_t barShift = shiftFor(frameIndex, width);
  for (int32_t x = 0; x < width; ++x) {
    // Maps the shifted column to one of 7 bars. With width 700 and no shift, x 0 gives bar 0 and x
    // 699 gives 699*7/700 = 6, so the index stays inside the table.
    const int64_t bar = ((x + barShift) % width) * 7 / width;
    putPixel(&row[size_t(x) * 4], kBars[bar][0], kBars[bar][1], kBars[bar][2]);
  }
  for (int32_t y = 0; y < barsEnd; ++y) std::memcpy(bgra + size_t(y) * bytesPerRow, row.data(), rowBytes);

  const int64_t rampShift = shiftFor(frameIndex, width);
  for (int32_t x = 0; x < width; ++x) {
    // Adding width before the modulo keeps the value non-negative. With width 256 and no shift, x
    // 255 gives 255*255/255 = 255, white at the right edge. The max stops a width of 1 from
    // dividing by zero.
    const auto v = uint8_t(((x - rampShift + width) % width) * 255 / std::max(width - 1, 1));
    putPixel(&row[size_t(x) * 4], v, v, v);
  }
  for (int32_t y = barsEnd; y < rampEnd; ++y) std::memcpy(bgra + size_t(y) * bytesPerRow, row.data(), rowBytes);

  // The checker moves one square per period both ways, so it repeats with the others.
  const int64_t checkerShift = shiftFor(frameIndex, 2 * kCheckerPixels);
  // Holds two prepared rows, one for each checker parity; each checker line copies the row that
  // matches its square row.
  std::vector<uint8_t> rows[2] = {std::vector<uint8_t>(rowBytes), std::vector<uint8_t>(rowBytes)};
  for (int parity = 0; parity < 2; ++parity) {
    for (int32_t x = 0; x < width; ++x) {
      const bool light = (((x + checkerShift) / kCheckerPixels) + parity) % 2 == 0;
      const uint8_t v = light ? 200 : 40;
      putPixel(&rows[parity][size_t(x) * 4], v, v, uint8_t(light ? 60 : 120));
    }
  }
  for (int32_t y = rampEnd; y < height; ++y) {
    // checkerShift stays below 2*kCheckerPixels, so the numerator stays positive. As the shift
    // grows the square boundaries move down, while the x + checkerShift term above moves them
    // left.
    const int64_t square = (y + (2 * kCheckerPixels - checkerShift)) / kCheckerPixels;
    std::memcpy(bgra + size_t(y) * bytesPerRow, rows[square % 2].data(), rowBytes);
  }
}

nlohmann::json HXTestPatternDevice::generateSettingsDictionary() {
  return nlohmann::json{{"name", name()}, {"type", className()}};
}

bool HXTestPatternDevice::loadSettingsDictionary(const nlohmann::json& settings) {
  const auto name = settings.find("name");
  // A missing or non-string name rejects the whole dictionary and leaves the current name
  // unchanged.
  if (name == settings.end() || !name->is_string()) {
    HXLogError("{}: no name in the stored settings", className());
    return false;
  }
  setName(name->get<std::string>());
  return true;
}

bool HXTestPatternDevice::startVideoCapture() {
  HXBaseDevice::startVideoCapture();
  // Ends any earlier worker before starting the next. A new cancel flag is made because a worker
  // that was detached from its own delivery keeps reading the old flag, which is already set.
  stopWorker();
  MutexLock lock(processMutex_);
  framesGenerated_.store(0);
  cancelled_ = std::make_shared<std::atomic<bool>>(false);
  // The worker gets its own references to the flag and the clock, plus the start time from which
  // every due time is counted.
  process_ = std::thread(&HXTestPatternDevice::processThread, this, cancelled_, clock_, clock_->now());
  return true;
}

void HXTestPatternDevice::stopVideoCapture() {
  stopWorker();
  HXBaseDevice::stopVideoCapture();
}

void HXTestPatternDevice::stopWorker() {
  MutexLock lock(processMutex_);
  if (cancelled_) cancelled_->store(true);
  // With no worker thread, setting the flag is all that is needed.
  if (!process_.joinable()) return;
  clock_->wake();  // cuts the worker's wait for the next frame short
  // Stopped from a delivery on the worker itself: it ends after this cycle.
  if (process_.get_id() == std::this_thread::get_id())
    process_.detach();
  else
    process_.join();
}

bool HXTestPatternDevice::startAudioCapture() {
  // Audio capture is not supported: this always logs and reports false.
  HXLogError("{} not implemented for this class: {}", __func__, className());
  return false;
}

void HXTestPatternDevice::stopAudioCapture() {
  HXLogError("{} not implemented for this class: {}", __func__, className());
}

void HXTestPatternDevice::processThread(HXTestPatternDevice* self, std::shared_ptr<std::atomic<bool>> cancelled,
                                        std::shared_ptr<Clock> clock, TimePoint start) {
  while (!cancelled->load()) {
    const Seconds wait = self->processCycle(start);
    // Checking again after the cycle means a stop during delivery does not wait out the frame
    // interval. The wait's predicate also ends the wait once the flag is set.
    if (cancelled->load()) break;
    if (wait.count() > 0)
      clock->waitFor(std::chrono::duration_cast<Clock::Duration>(wait), [&cancelled] { return cancelled->load(); });
  }
}

HXTestPatternDevice::Seconds HXTestPatternDevice::processCycle(TimePoint start) {
  const HXSize size = settings().renderedVideoSize();
  // Clamps each side to at least 2 and clears the low bit, so 1921 becomes 1920 and 1 becomes 2.
  const int32_t width = std::max(size.width(), 2) & ~1;
  const int32_t height = std::max(size.height(), 2) & ~1;
  const int32_t bytesPerRow = width * 4;
  const size_t length = size_t(bytesPerRow) * size_t(height);
  const MediaTime duration = frameDuration();
  // fetch_add returns the previous count, so the first frame after a start has index 0 and stamp
  // 0.
  const int64_t index = framesGenerated_.fetch_add(1);

  auto* block = static_cast<uint8_t*>(std::malloc(length));
  if (!block) {
    HXLogError("{} [{}]: out of memory for a {}x{} picture", className(), name(), width, height);
    // The index is already taken, so the next frame's index and stamp skip this one.
    return Seconds(1);  // tried again a second later
  }
  renderPattern(index, width, height, bytesPerRow, block);
  auto frame = std::make_shared<HXVideoFrame>();
  frame->data = block;
  frame->setVideoDisposable(true);
  frame->setWidth(width);
  frame->setHeight(height);
  frame->setBytesPerPixel(4);
  frame->setBytesPerRow(bytesPerRow);
  frame->setLength(int32_t(length));
  frame->setCvPixelFormat(kPixelFormatBGRA);
  // The stamp is the index times the frame duration in the same timescale: index 3 at 1/30 gives
  // 3/30.
  frame->setFrameTimeStamp(MediaTime::make(index * duration.value, duration.timescale));
  frame->setFrameDuration(duration);

  // Due times count from the start, so a late cycle is caught up rather than carried.
  const double perFrame = duration.timescale > 0 ? double(duration.value) / duration.timescale : 1.0 / 30;
  // With perFrame 1/30 s, frame 0 is followed by a due time of start + 1/30 s; a zero timescale
  // falls back to 1/30 s.
  const auto due = start + std::chrono::duration_cast<TimePoint::duration>(Seconds(double(index + 1) * perFrame));
  const Seconds wait = std::chrono::duration_cast<Seconds>(due - clock_->now());
  receiveVideoFrame(frame);
  // A late cycle returns 0, so the next frame follows at once. Waits are capped at one second, so
  // even a distant due time returns to the loop within a second.
  return wait.count() > 0 ? std::min(wait, Seconds(1)) : Seconds(0);
}
