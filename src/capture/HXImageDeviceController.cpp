/*
 * Turns a decoded picture file or a solid colour into a cached source frame. A worker thread of
 * its own converts that frame to the program size and hands one time-stamped copy per frame period
 * to the delegate. Setters and loadImage replace cachedVideoFrame_ under imageLock_ and raise
 * refreshImage_, which the worker's next processCycle consumes. imageNeedsLoading_ puts file
 * decoding off until startVideoCapture or the worker runs. Frame times count ticks of 1/60000 s
 * from the last capture start, which also resets clockSyncNs_, and the worker paces itself against
 * getClockSync.
 */
#include "capture/HXImageDeviceController.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "capture/HXDeviceControllerDelegateProtocol.h"
#include "foundation/HXSettings.h"
#include "foundation/HXStillPicture.h"
#include "foundation/HXVideoFrame.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {

std::string lower(std::string s) {
  // Goes through unsigned char so bytes above 127 never reach std::tolower as negative values;
  // this lets ".PNG" or ".Jpeg" match.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string describe(const std::optional<HXColor>& color) {
  if (!color) return "(null)";
  // Log text only: an absent colour prints "(null)", opaque red prints "RGBA 1 0 0 1".
  return fmt::format("RGBA {:g} {:g} {:g} {:g}", color->red, color->green, color->blue, color->alpha);
}

// The picture file as 8-bit RGBA rows; empty when it cannot be decoded.
HXStillPicture decodePicture(const std::string& path, bool png) {
  std::ifstream file(path, std::ios::binary);
  // The whole file is read into memory; a file that cannot be opened gives an empty byte vector.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return HXStillPicture::decode(bytes, png, HXStillPicture::Layout::RGBA);
}

// A frame that owns a heap copy of `bytes`.
std::shared_ptr<HXVideoFrame> wrapBlock(const void* bytes, int32_t width, int32_t height, int32_t bytesPerRow,
                                        uint32_t pixelFormat) {
  // For example 1920 x 1080 at 4 bytes a pixel is 7680 x 1080 = 8294400 bytes.
  const size_t length = size_t(bytesPerRow) * size_t(height);
  void* block = std::malloc(length);
  // Null when the allocation fails, so every caller must check the result.
  if (!block) return nullptr;
  std::memcpy(block, bytes, length);
  auto frame = std::make_shared<HXVideoFrame>();
  frame->data = static_cast<uint8_t*>(block);
  frame->setVideoDisposable(true);
  frame->setWidth(width);
  frame->setHeight(height);
  // Derived from the stride: 7680 / 1920 gives 4, and a zero width gives 0 instead of a division
  // by zero.
  frame->setBytesPerPixel(width > 0 ? bytesPerRow / width : 0);
  frame->setBytesPerRow(bytesPerRow);
  frame->setLength(int32_t(length));
  frame->setCvPixelFormat(pixelFormat);
  return frame;
}

}  // namespace

std::shared_ptr<HXImageDeviceController> HXImageDeviceController::initWithImagePath(std::optional<std::string> path,
                                                                                    Environment environment) {
  HXLogInfo("Initializing image device: [{}]", path.value_or("(null)"));
  // Built with new because the constructor is private. setup runs only once a shared_ptr owns the
  // object, since it takes weak_from_this.
  std::shared_ptr<HXImageDeviceController> self(new HXImageDeviceController(std::move(environment)));
  self->setup();
  // An absent path falls back to the default image; decoding waits for startVideoCapture or the
  // worker's first cycle.
  self->setImagePath(path ? *path : self->env_.defaultImagePath.value_or(""));
  self->imageNeedsLoading_.store(true);
  return self;
}

std::shared_ptr<HXImageDeviceController> HXImageDeviceController::initWithBackgroundColor(
    std::optional<HXColor> color, Environment environment) {
  HXLogInfo("Initializing image device: [{}]", describe(color));
  std::shared_ptr<HXImageDeviceController> self(new HXImageDeviceController(std::move(environment)));
  self->setup();
  // The colour block is built here at the current program size; imageNeedsLoading_ stays false, so
  // no file is read.
  self->setBackgroundColor(color);
  return self;
}

HXImageDeviceController::HXImageDeviceController(Environment environment) : env_(std::move(environment)) {
  // The shared settings object is wrapped with a no-op deleter, so the controller never frees it.
  if (!env_.settings) env_.settings = std::shared_ptr<HXSettings>(&HXSettings::sharedManager(), [](HXSettings*) {});
  if (!env_.clock) env_.clock = Clock::system();
  if (!env_.defaultImagePath) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, exe is empty and the default becomes the relative path
    // "resources/blackImage.png".
    env_.defaultImagePath = (exe.parent_path() / "resources" / "blackImage.png").string();
  }
  // Seeds the base so getClockSync measures from construction until the first capture start.
  clockSyncNs_.store(env_.clock->now().time_since_epoch().count());
}

HXImageDeviceController::~HXImageDeviceController() {
  // The observer is removed first so no recalculation is queued for an object being destroyed.
  env_.settings->removePropertyObserver(settingsObserver_);
  stopVideoCapture();
  MutexLock lock(processMutex_);
  if (process_.joinable()) process_.join();
}

void HXImageDeviceController::setup() {
  {
    MutexLock lock(imageLock_);
    frameRate_ = 60.0f;
    calculateFrameDurationLocked();
  }
  std::weak_ptr<HXImageDeviceController> weak = weak_from_this();
  // The recomputation hops to a utility queue holding only a weak pointer, so a controller
  // destroyed in between is skipped.
  settingsObserver_ = env_.settings->addPropertyObserver("targetFrameRate", [weak] {
    DispatchQueue::global(DispatchQueue::QoS::Utility)->async([weak] {
      if (auto self = weak.lock()) self->calculateFrameDuration();
    });
  });
}

void HXImageDeviceController::setDelegate(std::weak_ptr<HXDeviceControllerDelegateProtocol> delegate) {
  MutexLock lock(imageLock_);
  delegate_ = std::move(delegate);
}

float HXImageDeviceController::frameRate() const {
  MutexLock lock(imageLock_);
  return frameRate_;
}

void HXImageDeviceController::setFrameRate(float rate) {
  MutexLock lock(imageLock_);
  frameRate_ = rate;
  calculateFrameDurationLocked();
}

float HXImageDeviceController::frameDuration() const {
  MutexLock lock(imageLock_);
  return frameDuration_;
}

void HXImageDeviceController::calculateFrameDuration() {
  MutexLock lock(imageLock_);
  calculateFrameDurationLocked();
}

void HXImageDeviceController::calculateFrameDurationLocked() {
  float rate = frameRate_;
  const double target = env_.settings->targetFrameRate();
  // A positive target only lowers the rate: frameRate_ 60 with target 30 gives 60000 / 30 = 2000
  // ticks, while a target of 0 or NaN leaves 1000.
  if (!std::isnan(target) && target > 0) rate = std::min(frameRate_, float(target));
  frameDuration_ = 60000.0f / rate;
}

std::string HXImageDeviceController::imagePath() const {
  MutexLock lock(imageLock_);
  return imagePath_;
}

void HXImageDeviceController::setImagePath(std::string path) {
  MutexLock lock(imageLock_);
  imagePath_ = std::move(path);
  imageNeedsLoading_.store(true);
}

std::optional<HXColor> HXImageDeviceController::backgroundColor() const {
  MutexLock lock(imageLock_);
  return backgroundColor_;
}

void HXImageDeviceController::reportError(const std::string& message) {
  std::shared_ptr<HXDeviceControllerDelegateProtocol> delegate;
  {
    MutexLock lock(imageLock_);
    delegate = delegate_.lock();
  }
  // The delegate is copied under imageLock_ and called after the lock is released.
  if (delegate) delegate->notifyControllerUpdate(HXDeviceControllerDelegateProtocol::kUpdateError, message);
}

void HXImageDeviceController::setBackgroundColor(std::optional<HXColor> color) {
  UniqueLock lock(imageLock_);
  // hasColor_ makes the first call build a block even for an absent colour, which would otherwise
  // equal the empty backgroundColor_.
  if (hasColor_ && backgroundColor_ == color) return;
  hasColor_ = true;
  backgroundColor_ = color;
  const HXColor c = color.value_or(HXColor{0, 0, 0, 0});
  const HXSize size = env_.settings->renderedVideoSize();
  // At least 1 x 1, so a zero program size still gives a block.
  const int32_t width = std::max(size.width(), 1);
  const int32_t height = std::max(size.height(), 1);
  // Clamped to 0..1 and scaled with truncation: 0.5 gives 127, 1.0 gives 255.
  auto byte = [](double v) { return uint8_t(std::clamp(v, 0.0, 1.0) * 255); };
  // Alpha, red, green, blue, the byte order of kPixelFormat32ARGB.
  const uint8_t pixel[4] = {byte(c.alpha), byte(c.red), byte(c.green), byte(c.blue)};
  std::vector<uint8_t> block(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < block.size(); i += 4) std::memcpy(&block[i], pixel, 4);
  cachedVideoFrame_ = wrapBlock(block.data(), width, height, width * 4, kPixelFormat32ARGB);
  refreshImage_.store(true);
}

bool HXImageDeviceController::loadImage() {
  std::string path;
  {
    MutexLock lock(imageLock_);
    path = imagePath_;
  }
  const std::string file = std::filesystem::path(path).filename().string();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    reportError(fmt::format("File no longer exists at path: {}", path));
    return false;
  }
  // "photo.JPG" gives ".jpg" and passes; "photo.gif" is reported as an invalid type.
  const std::string extension = lower(std::filesystem::path(path).extension().string());
  if (extension != ".png" && extension != ".jpg" && extension != ".jpeg") {
    reportError(fmt::format("Invalid File Type: {}", file));
    return false;
  }
  HXLogInfo("{}: {}", __func__, file);
  const HXStillPicture picture = decodePicture(path, extension == ".png");
  if (picture.pixels.empty()) {
    HXLogError("{}: {}", file, picture.error);
    reportError(fmt::format("Unable to read file: {}", file));
    return false;
  }
  auto frame = wrapBlock(picture.pixels.data(), picture.width, picture.height, picture.width * 4, kPixelFormatRGBA);
  if (!frame) {
    reportError(fmt::format("Unable to read file: {}", file));
    return false;
  }
  // A failed load leaves imageNeedsLoading_ as it was; only this path installs the frame and
  // clears it.
  MutexLock lock(imageLock_);
  cachedVideoFrame_ = std::move(frame);
  refreshImage_.store(true);
  imageNeedsLoading_.store(false);
  return true;
}

double HXImageDeviceController::getClockSync() const {
  const auto start = TimePoint(TimePoint::duration(clockSyncNs_.load()));
  return std::chrono::duration<double>(env_.clock->now() - start).count();
}

bool HXImageDeviceController::startVideoCapture() {
  // The file is decoded before processMutex_ is taken; on failure any running worker is left
  // untouched.
  if (imageNeedsLoading_.load() && !loadImage()) return false;
  MutexLock lock(processMutex_);
  // Lines tick 0 of the new worker up with now, because its due times are compared with
  // getClockSync.
  clockSyncNs_.store(env_.clock->now().time_since_epoch().count());
  if (process_.joinable()) {
    HXLogInfo("image device controller waiting on process thread to stop");
    if (cancelled_) cancelled_->store(true);
    env_.clock->wake();
    process_.join();
  }
  // A fresh flag per worker, so a worker detached by stopVideoCapture keeps its set flag while the
  // new one starts uncancelled.
  cancelled_ = std::make_shared<std::atomic<bool>>(false);
  // The thread gets a weak pointer and never keeps the controller alive between cycles.
  process_ = std::thread(&HXImageDeviceController::processThread, weak_from_this(), cancelled_);
  return true;
}

void HXImageDeviceController::stopVideoCapture() {
  MutexLock lock(processMutex_);
  // The flag is set before the wake, so the woken wait's predicate already reads true.
  if (cancelled_) cancelled_->store(true);
  env_.clock->wake();  // cuts the worker's wait for the next frame short
  // A worker that holds the last reference to us cannot be joined from itself.
  if (process_.joinable() && process_.get_id() != std::this_thread::get_id()) process_.join();
  else if (process_.joinable()) process_.detach();
}

bool HXImageDeviceController::startAudioCapture() {
  HXLogError("{} not implemented for this class: {}", __func__, "HXImageDeviceController");
  return false;
}

void HXImageDeviceController::stopAudioCapture() {
  HXLogError("{} not implemented for this class: {}", __func__, "HXImageDeviceController");
}

void HXImageDeviceController::processThread(std::weak_ptr<HXImageDeviceController> weak,
                                            std::shared_ptr<std::atomic<bool>> cancelled) {
  HXLogInfo("Starting image device thread");
  WorkerState state;
  state.previous = std::make_shared<HXVideoFrame>();
  // Copied out of the controller so the wait below runs after self is released.
  std::shared_ptr<Clock> clock;
  while (!cancelled->load()) {
    std::optional<Seconds> wait;
    {
      auto self = weak.lock();
      if (!self) break;
      wait = self->processCycle(state);
      if (!clock) clock = self->env_.clock;
    }
    // No wait means a load or allocation failed; a zero wait means the worker is behind and emits
    // the next frame at once.
    if (!wait) break;
    if (wait->count() > 0)
      clock->waitFor(std::chrono::duration_cast<Clock::Duration>(*wait), [&cancelled] { return cancelled->load(); });
  }
}

std::optional<HXImageDeviceController::Seconds> HXImageDeviceController::processCycle(WorkerState& state) {
  int64_t& ticks = state.ticks;
  std::shared_ptr<HXVideoFrame>& current = state.current;
  std::shared_ptr<HXVideoFrame>& previous = state.previous;
  {
    // A pending file that fails to load ends the worker; the error has already gone to the
    // delegate.
    if (imageNeedsLoading_.load() && !loadImage()) return std::nullopt;
    std::shared_ptr<HXDeviceControllerDelegateProtocol> delegate;
    std::shared_ptr<HXVideoFrame> emitted;
    double due = 0;
    bool outOfMemory = false;
    // The do-while(false) gives a break that releases imageLock_, so the out-of-memory error is
    // reported outside the lock.
    do {
      MutexLock lock(imageLock_);
      const HXSize size = env_.settings->renderedVideoSize();
      // A width change alone keeps the converted frame.
      if (!current || current->height() != size.height() || refreshImage_.load()) {
        if (!current || current->data) {
          // The replaced frame stays alive until the next replacement, then frees its block.
          if (current) previous = current;
          current = std::make_shared<HXVideoFrame>();
        }
        // 3840 x 2160 needs 33177600 bytes, more than kOutputBlockBytes, so the block takes that
        // size; 1280 x 720 still gets 8294400.
        const int64_t needed = int64_t(size.width()) * size.height() * 4;
        void* block = std::malloc(size_t(std::max(kOutputBlockBytes, needed)));
        if (!block) {
          outOfMemory = true;
          break;
        }
        current->clone(cachedVideoFrame_);
        if (current->convertFrameToSize(Size2D{double(size.width()), double(size.height())}, kPixelFormat32ARGB, 0,
                                        block)) {
          // The frame owns its output block. (No image view is kept on it: that would
          // hold the frame alive.)
          current->setVideoDisposable(true);
        } else {
          // The unused block is freed here and the frame is disposed, leaving it without data.
          std::free(block);
          current->dispose();
        }
        refreshImage_.store(false);
      }
      emitted = std::make_shared<HXVideoFrame>();
      emitted->clone(current);
      // The timestamp is the running tick count on a 60000 timescale: at 60 fps the frames are
      // stamped 0, 1000, 2000.
      emitted->setFrameTimeStamp(MediaTime::make(ticks, 60000));
      emitted->setFrameDuration(MediaTime::make(int64_t(frameDuration_), 60000));
      delegate = delegate_.lock();
      // Rounded per frame: at 29.97 fps the duration is 2002.002 ticks and each frame adds 2002.
      ticks += std::llround(double(frameDuration_));
      due = double(ticks) / 60000.0;
    } while (false);
    if (outOfMemory) {
      reportError("Out of memory: Failed to initialize image buffer");
      HXLogError("Failed to allocate image device buffer");
      return std::nullopt;
    }
    if (delegate) delegate->receiveVideoFrame(emitted);
    const double wait = due - getClockSync();
    // Due time minus elapsed time, capped at 1 s and floored at 0: due 0.05 s with 0.034 s elapsed
    // sleeps 0.016 s.
    return Seconds(wait > 0 ? std::min(wait, 1.0) : 0.0);
  }
}
