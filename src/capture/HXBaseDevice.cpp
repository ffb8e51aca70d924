/*
 * Holds the state and delivery path shared by capture devices: identity, capability bits, format
 * lists and selections, crop and OCR settings, delegates and timing. Video frames enter
 * receiveVideoFrame, which under deviceLock_ runs the optional delay test, drops the first sync
 * frames and stamps each frame. It then copies the crop settings and hands the frame to the video
 * delegate outside the lock. Audio blocks enter receiveAudioData, are normalised on the caller's
 * thread, queued in audioHop_ and drained on processQueue_. There deliverAudio resamples, stamps
 * and passes them to the audio delegate. Settings and notification handlers are wrapped by
 * guarded, so none runs once destruction has begun.
 */
#include "capture/HXBaseDevice.h"

#include <nlohmann/json.hpp>

#include <cassert>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "capture/HXBaseDeviceFormat.h"
#include "capture/HXCaptureDeviceDelegateProtocol.h"
#include "foundation/AVUtils.h"
#include "foundation/FrameBuffer.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/HXAudioResample.h"
#include "foundation/HXLogQueue.h"
#include "foundation/HXSettings.h"
#include "foundation/HXTimeStamper.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SampleData.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace {

// Tolerance for frame-rate comparisons in setDeviceFrameRate; rates below it count as unset.
constexpr float kFloatEpsilon = 1.1920929e-7f;
constexpr float kDefaultFrameRate = 30.0f;
// Video stamps count in 60000ths of a second.
constexpr int32_t kVideoTimescale = 60000;
constexpr int32_t kAudioTimescale = 48000;
constexpr int32_t kAudioOutputRate = 48000;
// Marks a crop point as unset; also returned for an out-of-range point index.
constexpr Point2D kUnsetPoint{-1, -1};
constexpr Rect2D kInitialOutputRect = Rect2D::make(720, 405, 480, 270);
constexpr std::chrono::duration<double> kLogQueueMaxAge{60.0};

// One frame at `rate` frames per second, at 60000 (whole frames per second, at least one
// tick, so that no rate divides by zero or stamps with no duration).
MediaTime durationForRate(float rate) {
  // 30 fps gives 60000/30 = 2000 ticks; 29.97 is truncated to 29, giving 2068; 0.5 is raised to 1,
  // giving 60000; rates above 60000 are clamped and give 1 tick.
  const auto fps = static_cast<int64_t>(std::max(1.0f, std::min(rate, static_cast<float>(kVideoTimescale))));
  return MediaTime::make(std::max<int64_t>(1, kVideoTimescale / fps), kVideoTimescale);
}

}  // namespace

// The handler runs under the shared life guard's mutex, and only while alive is true. The lambda
// holds its own reference to the guard, so it stays safely callable after the device is gone.
template <class F>
auto HXBaseDevice::guarded(F f) {
  return [guard = lifeGuard_, f = std::move(f)](auto&&... args) {
    MutexLock lock(guard->mutex);
    if (guard->alive) f(std::forward<decltype(args)>(args)...);
  };
}

HXBaseDevice::HXBaseDevice() : HXBaseDevice(Environment{}) {}

// Each environment entry left empty falls back to a shared default, so any of them can be supplied
// from outside.
HXBaseDevice::HXBaseDevice(Environment environment)
    : settings_(environment.settings
                    ? std::move(environment.settings)
                    : std::shared_ptr<HXSettings>(HXSettings::sharedManager().shared_from_this())),
      clock_(environment.clock ? std::move(environment.clock) : HXAVClockReference::sharedManager()),
      center_(environment.notificationCenter ? environment.notificationCenter : &NotificationCenter::defaultCenter()),
      settingsCacheQueue_(environment.settingsCacheQueue ? std::move(environment.settingsCacheQueue)
                                                         : DispatchQueue::global(DispatchQueue::QoS::Background)),
      mainQueue_(environment.mainQueue ? std::move(environment.mainQueue) : DispatchQueue::main()),
      steadyClock_(environment.steadyClock ? std::move(environment.steadyClock) : Clock::system()),
      random_(environment.random ? std::move(environment.random)
                                 : [](uint32_t bound) -> uint32_t {
                                     // One engine per thread, seeded once; random_(n) gives 0 to
                                     // n-1, and 0 when n is 0.
                                     thread_local std::mt19937 engine{std::random_device{}()};
                                     return bound == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine);
                                   }),
      frameDuration_(durationForRate(kDefaultFrameRate)),
      processQueue_(DispatchQueue::serial(kAudioQueueLabel)),
      logQueue_(std::make_unique<HXLogQueue>("HXBaseDevice")) {
  // All eight crop points start unset, and both output rects start at the initial rect.
  for (Point2D& p : pipCropPoints_) p = kUnsetPoint;
  for (Point2D& p : ocrCropPoints_) p = kUnsetPoint;
  pipOutputRect_ = kInitialOutputRect;
  ocrOutputRect_ = kInitialOutputRect;
  logQueue_->setMaxAge(kLogQueueMaxAge);

  // The device is only being built, so the handlers hold `this` under the life guard.
  settingsObserverTokens_.push_back(
      settings_->addPropertyObserver("renderedVideoSize", guarded([this] { renderedVideoSizeChanged(); })));
  settingsObserverTokens_.push_back(
      settings_->addPropertyObserver("targetFrameRate", guarded([this] { targetFrameRateChanged(); })));
  // Run once directly so that the cached size and frame rate hold the settings' current values
  // before any change notice arrives.
  renderedVideoSizeChanged();
  targetFrameRateChanged();
  delayTestObserver_ = ScopedObserver(
      *center_, center_->addObserver(kVideoDelayTestNotification, nullptr, guarded([this](const Notification& n) {
        const auto& info = n.userInfo();
        auto status = info.find("status");
        // A missing or non-boolean status turns the test off.
        videoDelayTestChanged(status != info.end() && status->is_boolean() && status->get<bool>());
      })));
}

HXBaseDevice::~HXBaseDevice() {
  {
    MutexLock lock(lifeGuard_->mutex);  // waits for a handler still running
    // After this point no guarded handler runs its body, even if its observer has not been removed
    // yet.
    lifeGuard_->alive = false;
  }
  // Observers are removed only after alive is false, so a notice racing with removal finds the
  // guard closed.
  delayTestObserver_.reset();
  for (uint64_t token : settingsObserverTokens_) settings_->removePropertyObserver(token);
  // Audio work still queued holds only a weak reference to the device: it finds it gone.
}

// Null while no shared_ptr owns the device, as during construction or destruction.
std::shared_ptr<HXBaseDevice> HXBaseDevice::selfOrNull() { return weak_from_this().lock(); }

// --- Creation and settings -----------------------------------------------------------

std::shared_ptr<HXBaseDevice> HXBaseDevice::initFromSettings(const nlohmann::json&) {
  // Subclasses that persist settings override these three; the base only logs and returns null or
  // false.
  HXLogError("{}: Not supported by base class", __func__);
  return nullptr;
}

nlohmann::json HXBaseDevice::generateSettingsDictionary() {
  HXLogError("{}: Not supported by base class", __func__);
  return nullptr;
}

bool HXBaseDevice::loadSettingsDictionary(const nlohmann::json&) {
  HXLogError("{}: Not supported by base class", __func__);
  return false;
}

void HXBaseDevice::updateSettingsCache() {
  // Nothing is saved unless saveDeviceConfig is set. The dictionary is built on the settings
  // queue, and a null dictionary, which is what the base returns, saves nothing.
  if (!saveDeviceConfig()) return;
  std::weak_ptr<HXBaseDevice> weak = weak_from_this();
  settingsCacheQueue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    nlohmann::json dictionary = self->generateSettingsDictionary();
    if (dictionary.is_null()) return;
    self->settings().saveSettingsForDevice(self->name(), dictionary);
  });
}

void HXBaseDevice::renderedVideoSizeChanged() {
  const HXSize size = settings_->renderedVideoSize();
  const auto height = static_cast<float>(size.height());
  const auto width = static_cast<float>(size.width());
  HXLogInfo("Resetting frame size for av object: [{}] current height: [{:f}] new height: [{:f}] ", name(),
            videoFrameHeight(), height);
  videoFrameHeight_.store(height);
  videoFrameWidth_.store(width);
  // Four bytes per pixel: 1920 by 1080 gives 8294400. A size that is zero, negative or too large
  // for int32_t stores 0.
  const float bytes = 4.0f * width * height;
  videoFrameSize_.store(bytes > 0.0f && bytes < static_cast<float>(std::numeric_limits<int32_t>::max())
                            ? static_cast<int32_t>(bytes)
                            : 0);
}

void HXBaseDevice::targetFrameRateChanged() { setDeviceFrameRate(static_cast<float>(settings_->targetFrameRate())); }

void HXBaseDevice::setDeviceFrameRate(float rate) {
  if (!(rate >= kFloatEpsilon)) rate = kDefaultFrameRate;  // NaN too
  // A change within the tolerance is ignored, so repeated notices of the same rate do not rebuild
  // the duration.
  if (std::abs(rate - deviceFrameRate()) <= kFloatEpsilon) return;
  deviceFrameRate_.store(rate);
  if (deviceIsActive()) HXLogInfo("[{}] : Device frame rate changed to [{:.2f}] fps", name(), rate);
  MutexLock lock(deviceLock_);
  // The duration and the stamper's target change together under deviceLock_, the lock
  // receiveVideoFrame stamps under.
  frameDuration_ = durationForRate(rate);
  if (videoTimeStamper_) videoTimeStamper_->setTargetDuration(frameDuration_);
}

MediaTime HXBaseDevice::frameDuration() const {
  MutexLock lock(deviceLock_);
  return frameDuration_;
}

void HXBaseDevice::setVideoFrameQueueLength(int32_t n) {
  // Only a changed length reaches the current frame pool.
  if (videoFrameQueueLength_.exchange(n) == n) return;
  if (auto pool = videoFrameBuffer()) pool->setMaxQueueLength(n);
}

// --- Identity --------------------------------------------------------------------------

std::string HXBaseDevice::name() const {
  MutexLock lock(propertiesMutex_);
  return name_;
}

void HXBaseDevice::setName(std::string name) {
  {
    MutexLock lock(propertiesMutex_);
    name_ = std::move(name);
  }
  notifyProperty("name");
}

std::string HXBaseDevice::title() const {
  MutexLock lock(propertiesMutex_);
  return title_;
}

void HXBaseDevice::setTitle(std::string title) {
  {
    MutexLock lock(propertiesMutex_);
    title_ = std::move(title);
  }
  notifyProperty("title");
}

std::string HXBaseDevice::fileName() const {
  MutexLock lock(propertiesMutex_);
  return fileName_;
}

void HXBaseDevice::setFileName(std::string fileName) {
  {
    MutexLock lock(propertiesMutex_);
    fileName_ = std::move(fileName);
  }
  notifyProperty("fileName");
}

// --- Capabilities ------------------------------------------------------------------------

bool HXBaseDevice::audioInputAvailable() const {
  // Input of a kind is available only when it is supported, its input bit is free and no output
  // bit at all is taken. The output checks mirror this, so a device is never taken for input and
  // output at once.
  return supportsAudioInput() && (inputAvConfig() & kCapabilityAudio) == 0 && outputAvConfig() == 0;
}

bool HXBaseDevice::videoInputAvailable() const {
  return supportsVideoInput() && (inputAvConfig() & kCapabilityVideo) == 0 && outputAvConfig() == 0;
}

bool HXBaseDevice::audioOutputAvailable() const {
  return supportsAudioOutput() && (outputAvConfig() & kCapabilityAudio) == 0 && inputAvConfig() == 0;
}

bool HXBaseDevice::videoOutputAvailable() const {
  return supportsVideoOutput() && (outputAvConfig() & kCapabilityVideo) == 0 && inputAvConfig() == 0;
}

bool HXBaseDevice::deviceIsActive() const {
  // Active when any supported direction and kind is no longer available, for instance once video
  // input is taken, or once any output is taken on a device that supports input.
  return (supportsVideoInput() && !videoInputAvailable()) || (supportsAudioInput() && !audioInputAvailable()) ||
         (supportsVideoOutput() && !videoOutputAvailable()) || (supportsAudioOutput() && !audioOutputAvailable());
}

void HXBaseDevice::takeCapability(int32_t bits, int32_t direction) {
  std::atomic<int32_t>* config = nullptr;
  bool audio = false;
  bool video = false;
  if (direction == kDirectionOutput) {
    config = &outputAvConfig_;
    audio = supportsAudioOutput();
    video = supportsVideoOutput();
  } else if (direction == kDirectionInput) {
    config = &inputAvConfig_;
    audio = supportsAudioInput();
    video = supportsVideoInput();
  } else {
    return;
  }
  // A combined request needs both kinds supported. Any other bit pattern, or a request for an
  // unsupported kind, takes nothing. Bits are ORed in, so taking a bit twice leaves it set once.
  const bool allowed = (bits == kCapabilityAudioVideo && audio && video) || (bits == kCapabilityAudio && audio) ||
                       (bits == kCapabilityVideo && video);
  if (allowed) config->fetch_or(bits);
}

void HXBaseDevice::returnCapability(int32_t bits, int32_t direction) {
  if (direction == kDirectionInput) {
    // Clears only the given bits; an unknown direction changes nothing.
    inputAvConfig_.fetch_and(~bits);
  } else if (direction == kDirectionOutput) {
    outputAvConfig_.fetch_and(~bits);
  }
}

int32_t HXBaseDevice::queryDeviceConnection() {
  // An error takes precedence over the active state.
  if (deviceErrorOccurred()) return kConnectionError;
  return deviceIsActive() ? kConnectionActive : kConnectionAvailable;
}

std::string HXBaseDevice::capabilityName(int32_t bits) {
  switch (bits) {
    case 0:
      return "No Capabilities";
    case kCapabilityAudio:
      return "Audio Capable";
    case kCapabilityVideo:
      return "Video Capable";
    case kCapabilityAudioVideo:
      return "Audio/Video Capable";
    default:
      // Any value other than the four listed gives an empty string.
      return "";
  }
}

// --- Formats -----------------------------------------------------------------------------

#define HX_LOCKED_PROPERTY(Type, getter, setter, field)      \
  Type HXBaseDevice::getter() const {                        \
    MutexLock lock(propertiesMutex_);                  \
    return field;                                            \
  }                                                          \
  void HXBaseDevice::setter(Type value) {                    \
    {                                                        \
      MutexLock lock(propertiesMutex_);                \
      field = std::move(value);                              \
    }                                                        \
    notifyProperty(#getter);                                 \
  }

// Each property is read and written under propertiesMutex_, and each setter sends notifyProperty
// with the getter's name after releasing the lock.
HX_LOCKED_PROPERTY(HXBaseDevice::FormatList, inputAudioFormats, setInputAudioFormats, inputAudioFormats_)
HX_LOCKED_PROPERTY(HXBaseDevice::FormatList, inputVideoFormats, setInputVideoFormats, inputVideoFormats_)
HX_LOCKED_PROPERTY(HXBaseDevice::FormatList, inputConnections, setInputConnections, inputConnections_)
HX_LOCKED_PROPERTY(HXBaseDevice::FormatList, outputAudioFormats, setOutputAudioFormats, outputAudioFormats_)
HX_LOCKED_PROPERTY(HXBaseDevice::FormatList, outputVideoFormats, setOutputVideoFormats, outputVideoFormats_)
HX_LOCKED_PROPERTY(HXBaseDevice::FormatPtr, selectedConnection, setSelectedConnection, selectedConnection_)
HX_LOCKED_PROPERTY(HXBaseDevice::FormatPtr, selectedVideoFormat, setSelectedVideoFormat, selectedVideoFormat_)
HX_LOCKED_PROPERTY(HXBaseDevice::FormatPtr, selectedAudioFormat, setSelectedAudioFormat, selectedAudioFormat_)
HX_LOCKED_PROPERTY(HXBaseDevice::FormatPtr, selectedAudioOutputFormat, setSelectedAudioOutputFormat,
                   selectedAudioOutputFormat_)
HX_LOCKED_PROPERTY(HXBaseDevice::FormatPtr, selectedVideoOutputFormat, setSelectedVideoOutputFormat,
                   selectedVideoOutputFormat_)
HX_LOCKED_PROPERTY(std::shared_ptr<FrameBuffer>, videoFrameBuffer, setVideoFrameBuffer, videoFrameBuffer_)
HX_LOCKED_PROPERTY(std::optional<std::vector<uint8_t>>, pipPreviewData, setPipPreviewData, pipPreviewData_)
HX_LOCKED_PROPERTY(std::weak_ptr<NZOverlayFormViewTab>, overlayForm, setOverlayForm, overlayForm_)
HX_LOCKED_PROPERTY(std::string, lastErrorText, setLastErrorText, lastErrorText_)
HX_LOCKED_PROPERTY(std::string, statusString, setStatusString, statusString_)
#undef HX_LOCKED_PROPERTY

// --- Crop settings ---------------------------------------------------------------------

#define HX_CROP_PROPERTY(Type, getter, setter, field) \
  Type HXBaseDevice::getter() const {                 \
    MutexLock lock(cropMutex_);                 \
    return field;                                     \
  }                                                   \
  void HXBaseDevice::setter(Type value) {             \
    {                                                 \
      MutexLock lock(cropMutex_);               \
      field = std::move(value);                       \
    }                                                 \
    notifyProperty(#getter);                          \
  }

HX_CROP_PROPERTY(bool, pipActive, setPipActive, pipActive_)
HX_CROP_PROPERTY(bool, enableCropView, setEnableCropView, enableCropView_)
HX_CROP_PROPERTY(int32_t, pipCropType, setPipCropType, pipCropType_)
HX_CROP_PROPERTY(bool, pipAspectLocked, setPipAspectLocked, pipAspectLocked_)
HX_CROP_PROPERTY(Rect2D, pipOutputRect, setPipOutputRect, pipOutputRect_)
HX_CROP_PROPERTY(int32_t, ocrCropType, setOcrCropType, ocrCropType_)
HX_CROP_PROPERTY(Rect2D, ocrOutputRect, setOcrOutputRect, ocrOutputRect_)
HX_CROP_PROPERTY(std::optional<std::string>, selectedRow, setSelectedRow, selectedRow_)
#undef HX_CROP_PROPERTY

Point2D HXBaseDevice::pipCropPoint(int index) const {
  MutexLock lock(cropMutex_);
  // Out-of-range indexes read as unset, and the setters below ignore them.
  return index >= 0 && index < 4 ? pipCropPoints_[index] : kUnsetPoint;
}

void HXBaseDevice::setPipCropPoint(int index, Point2D p) {
  if (index < 0 || index >= 4) return;
  {
    MutexLock lock(cropMutex_);
    pipCropPoints_[index] = p;
  }
  notifyProperty("pipCropPoint");
}

Point2D HXBaseDevice::ocrCropPoint(int index) const {
  MutexLock lock(cropMutex_);
  return index >= 0 && index < 4 ? ocrCropPoints_[index] : kUnsetPoint;
}

void HXBaseDevice::setOcrCropPoint(int index, Point2D p) {
  if (index < 0 || index >= 4) return;
  {
    MutexLock lock(cropMutex_);
    ocrCropPoints_[index] = p;
  }
  notifyProperty("ocrCropPoint");
}

HXOCRDevice HXBaseDevice::ocrDevice() const {
  MutexLock lock(cropMutex_);
  return ocrDevice_;
}

void HXBaseDevice::setOcrDevice(const HXOCRDevice& record) {
  {
    MutexLock lock(cropMutex_);
    ocrDevice_ = record;
  }
  notifyProperty("ocrDevice");
}

void HXBaseDevice::updateOcrDevice(const std::function<void(HXOCRDevice&)>& change) {
  {
    MutexLock lock(cropMutex_);
    // The change runs under cropMutex_, so copyCropSettings sees either the whole old record or
    // the whole new one.
    change(ocrDevice_);
  }
  notifyProperty("ocrDevice");
}

// --- Delegates ---------------------------------------------------------------------------

void HXBaseDevice::addVideoDelegate(const std::shared_ptr<HXCaptureDeviceDelegateProtocol>& delegate) {
  MutexLock lock(propertiesMutex_);
  // Only a weak reference is kept; the delegate getters lock it and return null once the delegate
  // is gone.
  videoDelegate_ = delegate;
}

void HXBaseDevice::addAudioDelegate(const std::shared_ptr<HXCaptureDeviceDelegateProtocol>& delegate) {
  MutexLock lock(propertiesMutex_);
  audioDelegate_ = delegate;
}

void HXBaseDevice::removeVideoDelegate(const std::shared_ptr<HXCaptureDeviceDelegateProtocol>&) {
  MutexLock lock(propertiesMutex_);
  // Clears the delegate whatever argument is passed.
  videoDelegate_.reset();
}

void HXBaseDevice::removeAudioDelegate(const std::shared_ptr<HXCaptureDeviceDelegateProtocol>&) {
  MutexLock lock(propertiesMutex_);
  audioDelegate_.reset();
}

std::shared_ptr<HXCaptureDeviceDelegateProtocol> HXBaseDevice::videoDelegate() const {
  MutexLock lock(propertiesMutex_);
  return videoDelegate_.lock();
}

std::shared_ptr<HXCaptureDeviceDelegateProtocol> HXBaseDevice::audioDelegate() const {
  MutexLock lock(propertiesMutex_);
  return audioDelegate_.lock();
}

// --- Capture and output ------------------------------------------------------------------

bool HXBaseDevice::startAudioCapture() {
  // Each start replaces the audio stamper, with a nominal duration of 1024 ticks at timescale
  // 48000. It is built before audioMutex_ is taken.
  auto stamper = std::make_shared<HXTimeStamper>(name(), false, MediaTime::make(1024, kAudioTimescale), true, clock_);
  MutexLock lock(audioMutex_);
  audioTimeStamper_ = std::move(stamper);
  return true;
}

bool HXBaseDevice::startVideoCapture() {
  MutexLock lock(deviceLock_);
  // The next kVideoSyncFrames frames are dropped. The stamper is cleared so that receiveVideoFrame
  // makes a new one with the current frame duration.
  waitForVideoSyncCount_ = kVideoSyncFrames;
  videoTimeStamper_.reset();
  return true;
}

void HXBaseDevice::stopAudioCapture() {
  MutexLock lock(audioMutex_);
  audioTimeStamper_.reset();
}

void HXBaseDevice::stopVideoCapture() {
  MutexLock lock(deviceLock_);
  videoTimeStamper_.reset();
}

bool HXBaseDevice::startOutput(bool) {
  HXLogError("{} not implemented for base class {}", __func__, className());
  return false;
}

void HXBaseDevice::stopOutput() { HXLogError("{} not implemented for base class {}", __func__, className()); }

void HXBaseDevice::postOutputVideoFrame(const std::shared_ptr<HXVideoFrame>&) {
  HXLogError("{} not implemented for base class {}", __func__, className());
}

void HXBaseDevice::postOutputAudioFrame(const std::shared_ptr<SampleData>&) {
  HXLogError("{} not implemented for base class {}", __func__, className());
}

void HXBaseDevice::postOutputOverlayImage(const std::shared_ptr<HXVideoFrame>&) {
  HXLogError("{} not implemented for base class {}", __func__, className());
}

int32_t HXBaseDevice::waitForVideoSyncCount() const {
  MutexLock lock(deviceLock_);
  return waitForVideoSyncCount_;
}

std::shared_ptr<HXTimeStamper> HXBaseDevice::videoTimeStamper() const {
  MutexLock lock(deviceLock_);
  return videoTimeStamper_;
}

std::shared_ptr<HXTimeStamper> HXBaseDevice::audioTimeStamper() const {
  MutexLock lock(audioMutex_);
  return audioTimeStamper_;
}

std::optional<std::chrono::steady_clock::time_point> HXBaseDevice::breakTime() const {
  MutexLock lock(deviceLock_);
  return breakTime_;
}

// --- Controller reports ----------------------------------------------------------------

void HXBaseDevice::notifyControllerUpdate(int32_t kind, const std::string& message) {
  switch (kind) {
    // Stopping and error notices go to the audio delegate first, then to video; self is null while
    // no shared_ptr owns the device.
    case kUpdateStopping: {
      HXLogInfo("{}: Device Stopping: {}", __func__, message);
      auto self = selfOrNull();
      if (auto audio = audioDelegate()) audio->deviceStopping(self);
      if (auto video = videoDelegate()) video->deviceStopping(self);
      break;
    }
    case kUpdateLog:
      HXLogInfo("{}: {}", name(), message);
      break;
    case kUpdateStatus: {
      std::weak_ptr<HXBaseDevice> weak = weak_from_this();
      // Status text is set on the main queue, and only if the device still exists by then.
      mainQueue_->async([weak, message] {
        if (auto self = weak.lock()) self->setStatusString(message);
      });
      break;
    }
    case kUpdateError: {
      // The flag set here makes queryDeviceConnection report kConnectionError.
      deviceErrorOccurred_.store(true);
      setLastErrorText(message);
      HXLogError("Error received for device: [{}] Details:{}", name(), message);
      auto self = selfOrNull();
      if (auto audio = audioDelegate()) audio->deviceError(self);
      if (auto video = videoDelegate()) video->deviceError(self);
      break;
    }
    default:
      break;
  }
}

void HXBaseDevice::videoDelayTestChanged(bool enabled) {
  // Read by receiveVideoFrame on every frame.
  breakThings_.store(enabled);
  HXLogInfo("{} video delay test for source: {}", enabled ? "Enable" : "Disable", name());
}

// --- Video delivery --------------------------------------------------------------------

void HXBaseDevice::runVideoDelayTestLocked() {
  // Alternates between scheduling and pausing. With no break time set, it picks one 0 to 45
  // seconds ahead in steps of 5, that is random_(10) times 5. Once that time passes, it clears the
  // time and sleeps the delivering thread for 0 to 0.999 seconds while holding deviceLock_.
  const auto now = steadyClock_->now();
  if (!breakTime_) {
    const double delay = 5.0 * random_(10);
    breakTime_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(delay));
    HXLogInfo("Break things in {:f} seconds: {}", delay, name());
  } else if (now >= *breakTime_) {
    breakTime_.reset();
    const double pause = random_(1000) / 1000.0;
    HXLogInfo("Break source [{}] for [{:f}] seconds", name(), pause);
    steadyClock_->sleepFor(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(pause)));
  }
}

void HXBaseDevice::copyCropSettings(HXVideoFrame& frame) {
  MutexLock lock(cropMutex_);
  // The PiP fields are copied only when PiP or the crop view is on.
  if (pipActive_ || enableCropView_) {
    frame.setPipActive(pipActive_);
    frame.setEnableCropView(enableCropView_);
    frame.setPipCropType(pipCropType_);
    frame.setPipCropPoint0(pipCropPoints_[0]);
    frame.setPipCropPoint1(pipCropPoints_[1]);
    frame.setPipCropPoint2(pipCropPoints_[2]);
    frame.setPipCropPoint3(pipCropPoints_[3]);
    frame.setPipOutputRect(pipOutputRect_);
  }
  // With picture-in-picture on, only the timeout and foul fields are read from it.
  const int first = pipActive_ ? static_cast<int>(HXOCRField::HomeTimeouts) : 0;
  for (int i = first; i < HXOCRDevice::kFieldCount; ++i) {
    const auto field = static_cast<HXOCRField>(i);
    HXOCRFieldSettings& stored = ocrDevice_.field(field);
    // An inactive stored field leaves the frame's field as it was.
    if (!stored.active) continue;
    frame.setEnableCropView(enableCropView_);
    HXOCRFieldSettings& target = frame.ocrDevice().field(field);
    // Matched against selectedRow_ by field name.
    if (selectedRow_ && *selectedRow_ == HXOCRDevice::fieldName(field)) {
      // The field being edited: the edit goes onto the frame and into the stored record.
      stored.cropType = ocrCropType_;
      for (int p = 0; p < 4; ++p) stored.cropPoints[p] = ocrCropPoints_[p];
      stored.outputRect = ocrOutputRect_;
    }
    target.active = stored.active;
    target.cropType = stored.cropType;
    target.cropPoints = stored.cropPoints;
    target.outputRect = stored.outputRect;
  }
}

void HXBaseDevice::receiveVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) {
  if (!frame) return;
  {
    MutexLock lock(deviceLock_);
    if (breakThings()) runVideoDelayTestLocked();

    // Frames are dropped while the sync count set by startVideoCapture runs down; with a count of
    // 3, the fourth frame is the first one stamped.
    if (waitForVideoSyncCount_ > 0) {
      --waitForVideoSyncCount_;
      return;
    }

    // Made lazily with the frame duration current at that moment; setDeviceFrameRate keeps its
    // target up to date afterwards.
    if (!videoTimeStamper_) {
      videoTimeStamper_ = std::make_shared<HXTimeStamper>(name(), true, frameDuration_, true, clock_);
    }
    videoTimeStamper_->synchronizeTimeStamp(*frame);
  }
  // The mixer's code runs outside the device lock: a slot that calls back into the
  // device (format, frame rate, stop) cannot deadlock against a delivery.
  if (!frame->isValid() || frame->bytesPerRow() <= 0) return;
  auto delegate = videoDelegate();
  // The delegate is fetched after stamping; if none is set, the stamped frame is dropped.
  if (!delegate) return;

  copyCropSettings(*frame);
  auto format = selectedVideoFormat();
  // Interlacing follows the selected format, and is false when no format is selected.
  frame->setIsInterlaced(format && format->isInterlaced());
  delegate->captureVideoFrame(frame);
}

// --- Audio delivery --------------------------------------------------------------------

void HXBaseDevice::receiveAudioData(const std::shared_ptr<SampleData>& block) {
  // Nothing is queued without an audio delegate.
  if (!block || !audioDelegate()) return;
  // Off the caller's buffers before it gets them back.
  if (!AVUtils::normalizeAudioFormat(*block)) {
    // Capture callbacks repeat a bad format at their block rate: log the first and then
    // one line per thousand.
    const uint64_t dropped = unreadableAudioBlocks_.fetch_add(1) + 1;
    // Logs at the 1st, 1000th, 2000th drop and so on.
    if (dropped == 1 || dropped % 1000 == 0)
      HXLogError("[{}] Unreadable audio block dropped ({} so far)", name(), dropped);
    return;
  }
  const uint64_t droppedBefore = audioHop_.droppedCount();
  audioHop_.push(block);
  const uint64_t dropped = audioHop_.droppedCount();
  // Logs on the first loss and each time the total crosses a multiple of 1000: going from 0 to 1
  // logs, from 999 to 1000 logs, from 1000 to 1001 does not.
  if (dropped != droppedBefore && (droppedBefore == 0 || dropped / 1000 != droppedBefore / 1000))
    HXLogError("[{}] Audio queue behind: {} audio blocks dropped so far", name(), dropped);
  // Only one drain is posted at a time; a push made while one is pending is picked up by that
  // drain or by a later one.
  if (audioDrainPosted_.exchange(true)) return;
  std::weak_ptr<HXBaseDevice> weak = weak_from_this();
  processQueue_->async([weak] {
    if (auto self = weak.lock()) self->drainAudioHop();
  });
}

void HXBaseDevice::drainAudioHop() {
  // Cleared before counting: a block pushed from here on posts a drain of its own, so
  // this one takes only what waits now and other work on the queue gets its turn.
  audioDrainPosted_.store(false);
  for (std::size_t n = audioHop_.count(); n > 0; --n) {
    auto block = audioHop_.tryPop();
    // An empty pop ends the pass early.
    if (!block) break;
    deliverAudio(*block);
  }
}

void HXBaseDevice::deliverAudio(const std::shared_ptr<SampleData>& block) {
  assert(processQueue_->isCurrent());  // owner queue only
  const double rate = block->audioDescription() ? block->audioDescription()->sampleRate() : 0.0;
  // The resampler is made once, so the source rate stays that of the first block with a usable
  // rate; 44100, for instance, is then converted to 48000. A first block without a rate is dropped
  // and noted in the device's log queue.
  if (!resampler_) {
    if (!(rate >= 1.0 && rate < static_cast<double>(std::numeric_limits<int32_t>::max()))) {
      logQueue_->postLog(fmt::format("[{}] audio block without a sample rate dropped", name()));
      return;
    }
    resampler_ = std::make_unique<HXAudioResample>();
    resampler_->setOutputSampleRate(kAudioOutputRate);
    resampler_->setSourceSampleRate(static_cast<int32_t>(std::llround(rate)));
  }
  std::vector<std::shared_ptr<SampleData>> blocks;
  try {
    blocks = resampler_->resampleForAACEncoder(block.get());
  } catch (const AudioResampleError& e) {
    HXLogError("[{}] {}: {}", name(), AudioResampleError::kName, e.what());
    return;
  }
  for (const auto& out : blocks) {
    // Each output block is stamped before its validity is checked. The delegate is fetched per
    // block, so removing it mid-loop stops further delivery.
    if (auto stamper = audioTimeStamper()) stamper->synchronizeTimeStamp(*out);
    if (!out->isValid()) continue;
    if (auto delegate = audioDelegate()) delegate->captureAudioData(out);
  }
}
