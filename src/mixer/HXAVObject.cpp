/*
 * Manages one source or output slot of the mixer. It lists the devices that fit its input/output
 * and audio/video configuration, binds one of them, routes captured frames into its queue and the
 * mixer, and feeds the optional preview renderer and replay channel. deviceMutex_ guards the bound
 * device, renderer, display and mixer links, and statsMutex_ guards the capture-rate counters.
 * UI-facing steps run through env_.onMain, and delayed retries and unlocks run through
 * env_.afterOnMain. The callbacks capture weak pointers, so a destroyed slot simply ignores them.
 * The device lock set by selection blocks a second selection until a delayed unlock clears it.
 */
#include "mixer/HXAVObject.h"

#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXBaseDevice.h"
#include "capture/HXBaseDeviceFormat.h"
#include "capture/HXCameraConstants.h"
#include "capture/HXImageDevice.h"
#include "foundation/FrameBuffer.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SWScaleAPI.h"
#include "foundation/StreamingServiceDirectory.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "mixer/HXRenderController.h"
#include "mixer/HXRenderDisplay.h"
#include "mixer/HXReplayDelegate.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/NZImage.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/Mutex.h"

namespace {

std::string deviceName(const std::shared_ptr<HXBaseDevice>& device) { return device ? device->name() : "None"; }

}  // namespace

std::shared_ptr<HXAVObject> HXAVObject::create(std::string name, int32_t sourceID, int32_t ioConfiguration,
                                               int32_t avConfiguration) {
  // An empty Environment means every hook is filled with its process-wide default in the
  // constructor.
  return create(std::move(name), sourceID, ioConfiguration, avConfiguration, Environment{});
}

std::shared_ptr<HXAVObject> HXAVObject::create(std::string name, int32_t sourceID, int32_t ioConfiguration,
                                               int32_t avConfiguration, Environment environment) {
  // Creation happens in two steps because weak_from_this is still empty inside the constructor.
  // The two calls after construction need it.
  std::shared_ptr<HXAVObject> slot(
      new HXAVObject(std::move(name), sourceID, ioConfiguration, avConfiguration, std::move(environment)));
  slot->streamingStatusChanged();
  slot->observeReplayStatus();
  return slot;
}

void HXAVObject::observeReplayStatus() {
  if (!replayDelegate_) return;
  // The channel posts itself: the notification's object is its complete object.
  const void* channel = dynamic_cast<const void*>(replayDelegate_.get());
  std::weak_ptr<HXAVObject> weak = weak_from_this();
  auto queue = env_.backgroundQueue;
  replayStatusObserver_ = ScopedObserver(
      notificationCenter(), notificationCenter().addObserver("ReplayStatusUpdate", channel, [weak, queue](const Notification&) {
        // The handler does only a hop to the background queue, and the weak pointer lets a
        // destroyed slot drop the update.
        queue->async([weak] {
          auto self = weak.lock();
          if (!self) return;
          HXLogInfo("{}: Camera: {} enabled: {} duration: {:f}", self->name(), self->name(),
                    self->replayDelegate_->replayEnabled() ? 1 : 0, self->replayDelegate_->replayDuration());
          self->updateVideoFrameQueue();
        });
      }));
}

HXAVObject::HXAVObject(std::string name, int32_t sourceID, int32_t ioConfiguration, int32_t avConfiguration,
                       Environment environment)
    : HXBaseAVObject(std::move(name), sourceID, environment.base),
      env_(std::move(environment)),
      ioConfiguration_(ioConfiguration),
      avConfiguration_(avConfiguration) {
  if (!env_.deviceList) {
    env_.deviceList = [] {
      auto registry = HXAVDeviceEnumerator::sharedManager();
      return registry ? registry->devices() : DeviceList{};
    };
  }
  if (!env_.onMain) env_.onMain = [](std::function<void()> work) { DispatchQueue::main()->async(std::move(work)); };
  // The replay channel is made only for video slots and is keyed by the slot name, so name() must
  // already be set by the base.
  if (env_.replayDelegate && isVideoDevice()) replayDelegate_ = env_.replayDelegate(this->name());
  if (!env_.afterOnMain) {
    env_.afterOnMain = [](Duration delay, std::function<void()> work) {
      DispatchQueue::main()->after(delay, std::move(work));
    };
  }
  if (!env_.backgroundQueue) env_.backgroundQueue = DispatchQueue::global(DispatchQueue::QoS::Background);
  if (!env_.steadyClock) env_.steadyClock = Clock::system();
  if (!env_.cacheStore) env_.cacheStore = &UserDefaults::standardUserDefaults();
  if (!env_.alerts) env_.alerts = [] { return HXAlertPresenter::shared(); };
  if (!env_.streamStateActive) {
    env_.streamStateActive = [] { return StreamingServiceDirectory::streamActive(); };
  }
  {
    MutexLock lock(deviceMutex_);
    videoMixer_ = env_.videoMixer;
    // A mixer given at construction counts as injected; once it is gone, videoMixerDelegate
    // returns null instead of the shared mixer.
    mixerInjected_ = !env_.videoMixer.expired();
  }
  // Slots from kCamera1 through kBackgroundSource are paired with the main audio source.
  if (sourceID >= HXCameraConstants::kCamera1 && sourceID <= HXCameraConstants::kBackgroundSource) {
    setPairedSourceID(HXCameraConstants::kMainAudio);
  }
  if (isAudioDevice()) {
    auto configuration = HXAudioSourceConfiguration::create();
    configuration->setSourceID(sourceID);
    configuration->setSourceTitle(HXCameraConstants::SourceString(sourceID));
    setAudioConfiguration(std::move(configuration));
  }
  // These call the base setters directly so that restoring saved options does not write them
  // straight back to the store.
  HXBaseAVObject::setFitVideoWidth(readOption("fitVideoWidth"));
  HXBaseAVObject::setLowLatencyOutput(readOption("lowLatencyOutput"));
}

HXAVObject::~HXAVObject() = default;

// ---------------------------------------------------------------- properties

bool HXAVObject::isRemoteDevice() const {
  auto d = selectedDevice();
  return d && d->isRTMP();
}

bool HXAVObject::isImageDevice() const {
  auto d = selectedDevice();
  return d && d->isImage();
}

bool HXAVObject::isNdiDevice() const {
  auto d = selectedDevice();
  return d && d->isNDI();
}

std::string HXAVObject::optionKey(const std::string& slotName, const std::string& option) {
  // The key joins a fixed prefix, the slot name and the option, so each slot keeps its own
  // settings.
  return "com.corvanetech.stv." + slotName + "." + option;
}

void HXAVObject::writeOption(const char* option, bool value) {
  HXCacheUtils::save(*env_.cacheStore, nlohmann::json(value), optionKey(name(), option));
}

bool HXAVObject::readOption(const char* option) const {
  const auto v = HXCacheUtils::loadFromCache(*env_.cacheStore, optionKey(name(), option));
  // Numbers count as true when non-zero. A missing key or any other type reads as false.
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  return false;
}

void HXAVObject::setFitVideoWidth(bool v) {
  HXBaseAVObject::setFitVideoWidth(v);
  writeOption("fitVideoWidth", v);
}

void HXAVObject::setLowLatencyOutput(bool v) {
  HXBaseAVObject::setLowLatencyOutput(v);
  writeOption("lowLatencyOutput", v);
}

std::shared_ptr<HXVideoMixer> HXAVObject::videoMixerDelegate() const {
  {
    MutexLock lock(deviceMutex_);
    if (auto mixer = videoMixer_.lock()) return mixer;
    // An injected mixer that has gone is not replaced by the process one.
    if (mixerInjected_) return nullptr;
  }
  // The shared mixer is fetched without deviceMutex_ held. It is then cached only as a weak
  // pointer, so it is looked up again after it disappears.
  auto shared = HXVideoMixer::sharedManager();
  MutexLock lock(deviceMutex_);
  videoMixer_ = shared;
  return shared;
}

void HXAVObject::setVideoMixerDelegate(std::weak_ptr<HXVideoMixer> mixer) {
  MutexLock lock(deviceMutex_);
  videoMixer_ = std::move(mixer);
  mixerInjected_ = true;
}

std::shared_ptr<HXRenderController> HXAVObject::renderer() const {
  MutexLock lock(deviceMutex_);
  return renderer_;
}

void HXAVObject::setRenderer(std::shared_ptr<HXRenderController> renderer) {
  MutexLock lock(deviceMutex_);
  renderer_ = std::move(renderer);
}

void HXAVObject::setPreviewDisplay(std::weak_ptr<HXRenderDisplay> display) {
  std::shared_ptr<HXRenderController> old;
  {
    MutexLock lock(deviceMutex_);
    previewDisplay_ = std::move(display);
    // A renderer drawing elsewhere is replaced by one for the new surface.
    old = std::move(renderer_);
  }
  // The old renderer is released outside the lock, so its teardown runs without deviceMutex_ held.
  old.reset();
  ensurePreviewRenderer();
}

std::shared_ptr<HXRenderDisplay> HXAVObject::previewDisplay() const {
  MutexLock lock(deviceMutex_);
  return previewDisplay_.lock();
}

void HXAVObject::ensurePreviewRenderer() {
  if (!isVideoDevice()) return;
  std::shared_ptr<HXRenderDisplay> display;
  {
    MutexLock lock(deviceMutex_);
    // A renderer is built only for a video slot that has a bound device, no renderer yet, and a
    // live display.
    if (renderer_ || !selectedDevice_) return;
    display = previewDisplay_.lock();
  }
  if (!display) return;
  const Size2D size = display->drawableSize();
  // The renderer is built and started without the lock held. The state is then checked again,
  // because another thread may have set a renderer or unbound the device in the meantime; in that
  // case the new renderer is discarded.
  auto preview = HXRenderController::create(Rect2D::make(0, 0, size.width, size.height));
  preview->renderView()->setDisplay(display);
  preview->start();
  MutexLock lock(deviceMutex_);
  if (!renderer_ && selectedDevice_) renderer_ = std::move(preview);
}

std::shared_ptr<HXBaseDevice> HXAVObject::selectedDevice() const {
  MutexLock lock(deviceMutex_);
  return selectedDevice_;
}

void HXAVObject::storeSelectedDevice(const std::shared_ptr<HXBaseDevice>& device) {
  {
    MutexLock lock(deviceMutex_);
    selectedDevice_ = device;
  }
  // Observers are notified after the lock is released, so they can call selectedDevice() without
  // blocking.
  observers_.notify("selectedDevice");
}

void HXAVObject::setIsActiveSource(bool v) {
  HXBaseAVObject::setIsActiveSource(v);
  if (!isVideoDevice()) return;
  // Only video slots register with the mixer and announce the change for the transition UI.
  if (auto mixer = videoMixerDelegate()) mixer->registerAVObject(shared_from_this());
  notificationCenter().post("UpdateSelectionTransitionUI", shared_from_this());
}

void HXAVObject::streamingStatusChanged() {
  // Only the overlay output follows the streaming state: while a stream is active its device stays
  // locked on the main queue.
  if (sourceID() != HXCameraConstants::kOverlayOutput) return;
  const bool active = env_.streamStateActive();
  std::weak_ptr<HXAVObject> weak = weak_from_this();
  env_.onMain([weak, active] {
    if (auto self = weak.lock()) self->setDeviceLocked_ui(active);
  });
}

void HXAVObject::showAlert(const std::string& title, const std::string& body) const {
  if (auto alerts = env_.alerts()) alerts->showAlert(title, body);
}

// ---------------------------------------------------------------- devices

HXAVObject::DeviceList HXAVObject::devices() const {
  // The configuration is checked on each call. Input with combined audio and video is rejected,
  // and invalid settings log an error and list nothing.
  if (ioConfiguration_ != kIOInput && ioConfiguration_ != kIOOutput) {
    HXLogError("HXAVObject IO configuration is invalid");
    return {};
  }
  if (avConfiguration_ < kAVAudio || avConfiguration_ > kAVAudioVideo ||
      (ioConfiguration_ == kIOInput && avConfiguration_ == kAVAudioVideo)) {
    HXLogError("HXAVObject AV configuration is invalid");
    return {};
  }
  const auto bound = selectedDevice();
  const bool input = ioConfiguration_ == kIOInput;
  const int32_t av = avConfiguration_;
  auto fits = [&](const HXBaseDevice& d) {
    if (input) {
      return av == kAVVideo ? d.supportsVideoInput() && d.videoInputAvailable()
                            : d.supportsAudioInput() && d.audioInputAvailable();
    }
    const bool audio = d.supportsAudioOutput() && d.audioOutputAvailable();
    const bool video = d.supportsVideoOutput() && d.videoOutputAvailable();
    return av == kAVAudioVideo ? audio && video : av == kAVVideo ? video : audio;
  };
  DeviceList out;
  for (const auto& d : env_.deviceList()) {
    // The bound device is always listed, even if it no longer fits or is no longer available, so
    // the current choice stays selectable.
    if (d && (d == bound || fits(*d))) out.push_back(d);
  }
  return out;
}

void HXAVObject::stopDevice(const std::shared_ptr<HXBaseDevice>& device) {
  if (isOutputDevice()) {
    device->stopOutput();
  } else if (isAudioDevice()) {
    device->stopAudioCapture();
  } else {
    setRenderer(nullptr);
    device->stopVideoCapture();
  }
}

void HXAVObject::setSelectedDevice(const std::shared_ptr<HXBaseDevice>& next) {
  const auto previous = selectedDevice();
  // While a selection is still settling, any new request is refused and logged instead of being
  // queued.
  if (deviceLocked_ui()) {
    HXLogError("Device locked for configuration: [{}] : [{}]", deviceName(previous), deviceName(next));
    return;
  }
  setDeviceLocked_ui(true);
  if (previous) {
    // The previous device gives back its capability even when it is chosen again. Only a different
    // device is stopped, so reselecting keeps it running and it takes the capability once more.
    previous->returnCapability(avConfiguration_, ioConfiguration_);
    if (next != previous) stopDevice(previous);
  }
  if (next) next->takeCapability(avConfiguration_, ioConfiguration_);
  if (isOutputDevice()) {
    setSelectedOutputDevice(next);
  } else {
    // Unlocking is left to the path that runs here: after 1 s for video and after 500 ms for
    // output.
    setSelectedVideoDevice(previous, next);
    resetStatistics();
  }
}

void HXAVObject::resetStatistics() {
  MutexLock lock(statsMutex_);
  videoFrameCount_ = 0;
}

void HXAVObject::setSelectedVideoDevice(const std::shared_ptr<HXBaseDevice>& previous,
                                        const std::shared_ptr<HXBaseDevice>& next) {
  HXLogInfo("{}: [{}] : Previous => [{}] New => [{}]", __func__, name(), deviceName(previous), deviceName(next));
  auto mixer = videoMixerDelegate();
  // The slot stops being the live mixer input and stops capturing before its queue is flushed, so
  // frames arriving during the switch are refused and not queued.
  if (mixer && mixer->activeInput() == sourceID()) mixer->setActiveInput(0);
  if (replayDelegate_ && replayDelegate_->supportsReplay()) replayDelegate_->setSupportsReplay(false);
  shouldCaptureFrames_.store(false);
  setIsActiveSource(false);
  resetStatistics();
  flushVideoQueue();

  std::weak_ptr<HXAVObject> weak = weak_from_this();
  if (next) {
    shouldCaptureFrames_.store(true);
    next->addVideoDelegate(shared_from_this());
    if (!next->startVideoCapture()) {
      // The retry runs after 1.5 s, later than the 1 s unlock below, so the
      // setSelectedDevice(nullptr) call inside it is not refused as locked.
      env_.afterOnMain(std::chrono::milliseconds(1500), [weak, next] {
        auto self = weak.lock();
        if (!self) return;
        if (next->saveDeviceConfig()) self->notificationCenter().post("ShowDeviceSettings");
        // Only while the failed device is still the slot's: a later choice stays.
        if (self->selectedDevice() == next) self->setSelectedDevice(nullptr);
        const std::string shown = next->name().empty() ? self->name() : next->name();
        self->showAlert("Problem starting " + shown, next->lastErrorText());
      });
    }
  } else {
    HXLogError("Invalid device selected: {}", name());
  }
  storeSelectedDevice(next);
  ensurePreviewRenderer();
  checkForActiveVideo();
  env_.afterOnMain(std::chrono::seconds(1), [weak] {
    if (auto self = weak.lock()) self->setDeviceLocked_ui(false);
  });
}

void HXAVObject::setSelectedOutputDevice(const std::shared_ptr<HXBaseDevice>& requested) {
  auto next = requested;
  HXLogInfo("Selected Video Output Device: {} - {}", name(), deviceName(next));
  setIsActiveSource(false);
  std::weak_ptr<HXAVObject> weak = weak_from_this();
  // A device that cannot output is treated like no device: it is stored as null and the slot is
  // disabled.
  if (next && next->supportsOutput()) {
    if (next->startOutput(lowLatencyOutput())) {
      setEnabled(true);
      setIsActiveSource(true);
    } else {
      // A failed start is not a live output.
      setEnabled(false);
      env_.afterOnMain(std::chrono::milliseconds(1500), [weak, next] {
        auto self = weak.lock();
        if (!self) return;
        if (self->selectedDevice() == next) self->setSelectedDevice(nullptr);
        self->showAlert("Problem starting device.", "Please try again or select another source.");
      });
    }
  } else {
    next = nullptr;
    setEnabled(false);
    HXLogError("Invalid device selected: {}", name());
  }
  // The unlock after 500 ms comes before the 1.5 s failure handler, so that handler's unbind is
  // not blocked.
  env_.afterOnMain(std::chrono::milliseconds(500), [weak] {
    if (auto self = weak.lock()) self->setDeviceLocked_ui(false);
  });
  storeSelectedDevice(next);
  // The mixer's output state follows whether the start succeeded.
  if (auto mixer = videoMixerDelegate()) mixer->setOutputEnabled(enabled());
}

void HXAVObject::checkForActiveVideo() {
  auto mixer = videoMixerDelegate();
  if (!mixer || mixer->activeInput() != 0) return;
  // The first camera slot that has a device goes live: never a slot just left empty.
  for (const auto& slot : mixer->cameraAVObjects()) {
    if (slot && slot->selectedDevice()) {
      mixer->setActiveInput(slot->sourceID());
      return;
    }
  }
}

void HXAVObject::startVideoPreviewWithDefaultDevice(bool useDefault) {
  const auto offered = devices();
  if (useDefault) {
    for (const auto& d : offered) {
      // The default device is matched by name among the devices this slot offers. If it is not
      // found, or useDefault is false, the slot is cleared on the main queue.
      if (d->name() == kDefaultVideoDeviceName) {
        setSelectedDevice(d);
        return;
      }
    }
  }
  HXLogInfo("Could not find default video device.  Device count = {}", offered.size());
  std::weak_ptr<HXAVObject> weak = weak_from_this();
  env_.onMain([weak] {
    if (auto self = weak.lock()) self->setSelectedDevice(nullptr);
  });
}

void HXAVObject::startVideoWithBackgroundColor(const HXColor& color) {
  // If the colour source is already bound, it is only recoloured. This avoids a reselection, which
  // would lock the slot and restart capture.
  if (auto bound = std::dynamic_pointer_cast<HXImageDevice>(selectedDevice());
      bound && bound->name() == kColorSourceName) {
    bound->setBackgroundColor(color);
    return;
  }
  for (const auto& d : devices()) {
    if (d->name() != kColorSourceName) continue;
    if (auto image = std::dynamic_pointer_cast<HXImageDevice>(d)) image->setBackgroundColor(color);
    setSelectedDevice(d);
    return;
  }
}

// ---------------------------------------------------------------- formats

std::vector<HXAVObject::FormatPtr> HXAVObject::formats() const {
  auto d = selectedDevice();
  if (!d) return {};
  if (isOutputDevice()) return avConfiguration_ == kAVAudio ? d->outputAudioFormats() : d->outputVideoFormats();
  return avConfiguration_ == kAVAudio ? d->inputAudioFormats() : d->inputVideoFormats();
}

HXAVObject::FormatPtr HXAVObject::selectedFormat() const {
  auto d = selectedDevice();
  if (!d) return nullptr;
  if (isAudioDevice()) return d->selectedAudioFormat();
  if (isOutputDevice()) return d->selectedVideoOutputFormat();
  return d->selectedVideoFormat();
}

void HXAVObject::setSelectedFormat(const FormatPtr& format) {
  auto d = selectedDevice();
  if (!d) return;
  HXLogInfo("{}: [{}] : [{}]", __func__, name(), format ? format->name() : std::string("None"));
  // A device that throws on a format it cannot take produces an alert, and the previous format
  // stays with the device.
  try {
    if (isAudioDevice()) {
      d->setSelectedAudioFormat(format);
    } else if (isOutputDevice()) {
      d->setSelectedVideoOutputFormat(format);
    } else {
      d->setSelectedVideoFormat(format);
    }
  } catch (const std::exception&) {
    showAlert("Format selection error.", "Please select a different format or try again.");
  }
}

std::vector<HXAVObject::FormatPtr> HXAVObject::connections() const {
  auto d = selectedDevice();
  return d ? d->inputConnections() : std::vector<FormatPtr>{};
}

HXAVObject::FormatPtr HXAVObject::selectedConnection() const {
  auto d = selectedDevice();
  return d ? d->selectedConnection() : nullptr;
}

void HXAVObject::setSelectedConnection(const FormatPtr& connection) {
  auto d = selectedDevice();
  // Input connections are changed only on BlackMagic devices; other devices ignore the request.
  if (!d || !d->isBlackMagic()) return;
  try {
    d->setSelectedConnection(connection);
  } catch (const std::exception& e) {
    HXLogError("Problem setting active input connection: {} error: {}", connection ? connection->name() : "None",
               e.what());
    for (const auto& c : d->inputConnections()) {
      if (c) HXLogError("Valid connections: {}", c->name());
    }
    showAlert("Input selection error.", "Please select a different input connection or try again.");
  }
}

bool HXAVObject::fullDuplexAvailable() const {
  auto d = selectedDevice();
  return d && d->fullDuplexAvailable();
}

bool HXAVObject::fullDuplexEnabled() const {
  auto d = selectedDevice();
  return d && d->fullDuplexEnabled();
}

void HXAVObject::setFullDuplexEnabled(bool enabled) {
  if (auto d = selectedDevice()) d->setFullDuplexEnabled(enabled);
  // Observers are notified even when no device is bound, so bound UI reads the value back as
  // false.
  observers_.notify("fullDuplexEnabled");
}

bool HXAVObject::autoFormatAvailable() const {
  auto d = selectedDevice();
  return d && d->autoFormatAvailable();
}

bool HXAVObject::autoFormatEnabled() const {
  auto d = selectedDevice();
  return d && d->autoFormatEnabled();
}

void HXAVObject::setAutoFormatEnabled(bool enabled) {
  if (auto d = selectedDevice()) d->setAutoFormatEnabled(enabled);
  observers_.notify("autoFormatEnabled");
}

void HXAVObject::openAdvancedDeviceMenu() {
  if (auto d = selectedDevice()) d->openAdvancedConfigurationView();
}

// ---------------------------------------------------------------- delay and rate

void HXAVObject::setVideoDelaySeconds(float seconds) {
  HXBaseAVObject::setVideoDelaySeconds(seconds);
  updateVideoFrameQueue();
}

void HXAVObject::setSourceFrameRate(float framesPerSecond) {
  if (auto d = selectedDevice()) d->setDeviceFrameRate(framesPerSecond);
}

void HXAVObject::setSourceID(int32_t v) {
  if (auto configuration = audioConfiguration()) configuration->setSourceID(v);
}

int32_t HXAVObject::videoFrameQueueLength(float deviceFrameRate, double replaySeconds, double delaySeconds) {
  // Rates above 30 become 60, and anything else becomes 30. For example, 29.97 fps with 10 s of
  // replay and a 0.5 s delay gives trunc(10.5 × 30 + 30) = 345 frames, while 59.94 fps with no
  // replay and no delay gives 60.
  const double rate = deviceFrameRate > 30.0f ? 60.0 : 30.0;
  return static_cast<int32_t>(std::trunc((replaySeconds + delaySeconds) * rate + rate));
}

void HXAVObject::updateVideoFrameQueue() {
  auto d = selectedDevice();
  if (!d) return;
  const double replaySeconds =
      replayDelegate_ && replayDelegate_->replayEnabled() ? static_cast<double>(replayDelegate_->replayDuration()) : 0.0;
  d->setVideoFrameQueueLength(videoFrameQueueLength(d->deviceFrameRate(), replaySeconds, videoDelaySeconds()));
}

// ---------------------------------------------------------------- delegate

void HXAVObject::captureVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) {
  if (!frame) return;
  frame->setSourceID(sourceID());
  frame->setScaleToFit(fitVideoWidth());
  // The interlace flag is recorded before the stopped-device check, so it reflects the last frame
  // delivered.
  sourceIsInterlaced_.store(frame->isInterlaced());
  if (!shouldCaptureFrames_.load()) {
    HXLogError("Frame received for {} from stopped device.", name());
    return;
  }
  const auto device = selectedDevice();
  // The first frame from a bound device makes the slot active.
  if (!isActiveSource() && device) {
    setIsActiveSource(true);
    // The replay channel learns from the delivering device whether it can replay.
    if (replayDelegate_) {
      std::weak_ptr<HXReplayDelegate> channel = replayDelegate_;
      const bool supports = device->supportsReplay();
      env_.onMain([channel, supports] {
        if (auto c = channel.lock()) c->setSupportsReplay(supports);
      });
    }
  }
  {
    MutexLock lock(deviceMutex_);
    // One converter is created lazily under the device lock and shared by every frame of this
    // slot.
    if (!videoConverter_) videoConverter_ = std::make_shared<SWScaleAPI>();
    frame->setFrameConverter(videoConverter_);
  }
  {
    MutexLock lock(statsMutex_);
    // A count of 0 starts a new measuring window: the start time and the dropped-sample tally are
    // reset.
    if (videoFrameCount_ == 0) {
      videoCaptureTime_ = env_.steadyClock->now();
      droppedVideoSamples_ = 0;
    }
    ++videoFrameCount_;
    if (frame->droppedSamples() > 0) {
      droppedVideoSamples_ += frame->droppedSamples();
      return;
    }
    if (videoFrameCount_ >= kStatisticsFrames) {
      const double seconds = std::chrono::duration<double>(env_.steadyClock->now() - videoCaptureTime_).count();
      const double frames = videoFrameCount_;
      // For example, 300 frames in 10 s give a rate of 30, and with 30 dropped samples the final
      // rate is 30 × 270 / 300 = 27.
      const double rate = seconds > 0 ? frames / seconds : 0.0;
      const auto pool = device ? device->videoFrameBuffer() : nullptr;
      HXLogInfo("[{}] : '{}' video capture rate [{:f}] drops [{}] final rate [{:f}] frame size [{}] buffer size: [{}]",
                name(), deviceName(device), rate, droppedVideoSamples_,
                rate * (frames - droppedVideoSamples_) / frames, frame->height(), pool ? pool->framesConsumed() : 0);
      videoFrameCount_ = 0;
    }
  }
  if (!frame->isValid()) {
    HXLogError("Skipping invalid video frame from device [{}]. length:[{}] duration:[{}]", name(), frame->length(),
               frame->sampleDuration());
    return;
  }
  enqueueVideoFrame(frame);
  // The mixer is told only after the frame is in the queue, so it can request the frame at once.
  if (auto mixer = videoMixerDelegate()) mixer->processAVObject(this);
}

void HXAVObject::captureAudioData(const std::shared_ptr<SampleData>&) { HXLogError("Not supported in this class"); }

void HXAVObject::deviceStopping(const std::shared_ptr<HXBaseDevice>& device) {
  // Only the bound device can trigger an unbind, and the check is repeated on the main queue in
  // case the selection changed in the meantime.
  if (!device || device != selectedDevice()) return;
  std::weak_ptr<HXAVObject> weak = weak_from_this();
  env_.onMain([weak, device] {
    auto self = weak.lock();
    if (self && self->selectedDevice() == device) self->setSelectedDevice(nullptr);
  });
}

void HXAVObject::deviceError(const std::shared_ptr<HXBaseDevice>& device) {
  if (!device || device != selectedDevice()) return;
  // The error text is captured now, before later device activity can replace it.
  const std::string text = device->lastErrorText();
  std::weak_ptr<HXAVObject> weak = weak_from_this();
  auto unbind = [weak, device, text] {
    auto self = weak.lock();
    if (!self || self->selectedDevice() != device) return;
    self->setSelectedDevice(nullptr);
    self->showAlert(self->name(), text);
  };
  env_.onMain([weak, unbind] {
    auto self = weak.lock();
    if (!self) return;
    // While a selection is still settling, the unbind waits 1 s, the same time the video path
    // takes to unlock.
    if (self->deviceLocked_ui()) {
      self->env_.afterOnMain(std::chrono::seconds(1), unbind);
    } else {
      unbind();
    }
  });
}

void HXAVObject::deviceUpdate(const std::shared_ptr<HXBaseDevice>&) { observers_.notify("selectedDevice"); }

void HXAVObject::lockDevice(bool locked) {
  std::weak_ptr<HXAVObject> weak = weak_from_this();
  env_.onMain([weak, locked] {
    if (auto self = weak.lock()) self->setDeviceLocked_ui(locked);
  });
}

// ---------------------------------------------------------------- mixer side

std::shared_ptr<HXVideoFrame> HXAVObject::requestVideoFrame(MediaTime referenceTime) {
  auto frame = HXBaseAVObject::requestVideoFrame(referenceTime);
  if (!frame) return nullptr;
  // While replay is enabled, each frame handed to the mixer is also recorded by the replay
  // channel.
  if (replayDelegate_ && replayDelegate_->replayEnabled()) replayDelegate_->addVideoFrame(frame);
  if (auto preview = renderer()) {
    // The frame is marked opaque so the preview can copy it rather than blend it, and the buffer
    // reference keeps its pixels alive until the image is drawn.
    auto image = std::make_shared<NZImage>(CompositeImage::withImage(frame->createCIImage(), true));
    image->addBufferRef(frame);
    image->setFrameTimeStamp(frame->frameTimeStamp());
    // Frame skipping is allowed for frames shorter than 0.03 s, for example 60 fps frames of about
    // 0.017 s, but not for 30 fps frames.
    preview->setEnableSkipFrame(frame->frameDuration().seconds() < 0.03);
    preview->enqueueImageForRender(image);
  }
  return frame;
}

void HXAVObject::postOutputVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) {
  if (!isOutputDevice()) return;
  if (auto d = selectedDevice()) d->postOutputVideoFrame(frame);
}

void HXAVObject::postOutputAudioFrame(const std::shared_ptr<SampleData>& block) {
  if (!isOutputDevice()) return;
  if (auto d = selectedDevice()) d->postOutputAudioFrame(block);
}

void HXAVObject::shutdown() {
  auto device = selectedDevice();
  if (!device) return;
  // The slot stays locked for the whole background teardown, so no selection can start while its
  // device is being stopped.
  setDeviceLocked_ui(true);
  std::weak_ptr<HXAVObject> weak = weak_from_this();
  env_.backgroundQueue->async([weak, device] {
    auto self = weak.lock();
    if (!self) return;
    if (self->isVideoDevice()) {
      // The renderer is dropped on the main queue, while stopping the device and flushing the
      // queues happen here on the background queue.
      self->env_.onMain([weak] {
        if (auto s = weak.lock()) s->setRenderer(nullptr);
      });
    }
    if (self->isOutputDevice()) {
      device->stopOutput();
    } else if (self->isAudioDevice()) {
      device->stopAudioCapture();
    } else {
      device->stopVideoCapture();
    }
    self->flushVideoQueue();
    self->flushAudioQueue();
    // After the 500 ms pause the slot is unlocked, and a new selection becomes possible.
    self->env_.steadyClock->sleepFor(std::chrono::milliseconds(500));
    self->setDeviceLocked_ui(false);
  });
}
