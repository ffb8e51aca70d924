/*
 * Binds one capture device to a mixer slot and turns each block it delivers into a queued block
 * for the mixer. setSelectedDevice runs on the main thread: it locks the slot against further
 * choices, moves the capability from the old device to the new one and starts capture. It also
 * schedules on the main queue the unlock and, if capture fails to start, an unbind with an alert.
 * captureAudioData runs per block on the device's queue: the first block after a successful start
 * enables the slot. Each block is then counted for rate statistics, scaled, muted or
 * channel-mapped, queued in the slot base and reported to the mixer.
 */
#include "audio/HXAudioObject.h"

#include <algorithm>
#include <cstring>

#include "audio/HXAudioMixer.h"
#include "capture/HXBaseDevice.h"
#include "foundation/AVUtils.h"
#include "foundation/AudioBufferList.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/SampleData.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

HXAudioObject::HXAudioObject(std::string name, int32_t sourceID, std::weak_ptr<HXAudioMixer> mixer,
                             HXBaseAVObject::Environment environment, Timing timing)
    : HXBaseAVObject(std::move(name), sourceID, environment),
      timing_(std::move(timing)),
      center_(environment.notificationCenter ? environment.notificationCenter : &NotificationCenter::defaultCenter()),
      audioMixerDelegate_(std::move(mixer)) {}

HXAudioObject::~HXAudioObject() = default;

std::shared_ptr<DispatchQueue> HXAudioObject::mainQueue() const {
  return timing_.mainQueue ? timing_.mainQueue : DispatchQueue::main();
}

std::chrono::steady_clock::time_point HXAudioObject::now() const {
  return (timing_.clock ? timing_.clock : Clock::system())->now();
}

std::shared_ptr<HXAudioMixer> HXAudioObject::audioMixerDelegate() const {
  MutexLock lock(mutex_);
  auto mixer = audioMixerDelegate_.lock();
  // A slot made without a mixer reports to the process mixer.
  const std::weak_ptr<HXAudioMixer> none;
  // owner_before being false both ways means the stored pointer shares ownership with an empty
  // one, so it was never given a mixer. A mixer that was set and has since gone leaves it
  // non-empty, and the slot then returns null rather than the process mixer.
  const bool neverSet = !audioMixerDelegate_.owner_before(none) && !none.owner_before(audioMixerDelegate_);
  if (!mixer && neverSet) {
    mixer = HXAudioMixer::sharedManager();
    // When sharedManager gives null (no master clock), the stored pointer stays empty and the next
    // call asks again.
    audioMixerDelegate_ = mixer;
  }
  return mixer;
}

void HXAudioObject::setAudioMixerDelegate(std::weak_ptr<HXAudioMixer> mixer) {
  MutexLock lock(mutex_);
  audioMixerDelegate_ = std::move(mixer);
}

std::shared_ptr<HXBaseDevice> HXAudioObject::selectedDevice() const {
  MutexLock lock(mutex_);
  return selectedDevice_;
}

void HXAudioObject::setSelectedDevice(const std::shared_ptr<HXBaseDevice>& device) {
  // A choice made within unlockDelay of the last binding is refused: the lock set below is cleared
  // by the delayed step queued in setSelectedAudioDevice.
  if (deviceLocked_ui()) {
    HXLogError("Device locked for configuration");
    return;
  }
  setDeviceLocked_ui(true);
  auto previous = selectedDevice();
  if (previous) {
    // Re-selecting the bound device returns and retakes its capability and calls startAudioCapture
    // again, without a stop or a meter reset.
    previous->returnCapability(kAVConfigurationAudio, kIOConfigurationInput);
    if (device != previous) {
      previous->stopAudioCapture();
      if (auto c = audioConfiguration()) {
        c->setLeftLevel(HXAudioMixer::kNoSignalLevel);
        c->setRightLevel(HXAudioMixer::kNoSignalLevel);
      }
    }
  }
  if (device) device->takeCapability(kAVConfigurationAudio, kIOConfigurationInput);
  setSelectedAudioDevice(device);
  // Zeroing the frame count makes the next captured block open a new statistics window.
  audioFrameCount_ = 0;
}

void HXAudioObject::setSelectedAudioDevice(const std::shared_ptr<HXBaseDevice>& device) {
  HXLogInfo("Selected Audio Input Device: {} - {}", name(), device ? device->name() : std::string("(null)"));
  setIsActiveSource(false);
  newDeviceConfigured_.store(false);
  auto mixer = audioMixerDelegate();
  if (mixer) mixer->clearActiveSource(sourceID());
  std::weak_ptr<HXAudioObject> weak = weak_from_this();
  if (device) {
    device->addAudioDelegate(shared_from_this());
    if (device->startAudioCapture()) {
      newDeviceConfigured_.store(true);
      // A working device makes the main audio (12) live only when no input is live yet (0).
      if (mixer && mixer->activeInput() == 0) mixer->setActiveInput(HXAudioMixer::kMainAudio);
    } else {
      // With the default delays the unlock (0.5 s) runs before this unbind (1.5 s); if it ran
      // later, setSelectedDevice(nullptr) would be refused as locked. The weak capture skips a
      // slot destroyed meanwhile.
      mainQueue()->after(timing_.failureUnbindDelay, [weak, device] {
        auto self = weak.lock();
        if (!self) return;
        self->setSelectedDevice(nullptr);
        const std::string deviceName = device->name().empty() ? self->name() : device->name();
        std::string text = device->lastErrorText();
        if (text.empty()) text = "Please try again or select another source.";
        // The permission texts lead to the system's privacy settings in the full alert.
        if (auto presenter = HXAlertPresenter::shared()) presenter->showAlert("Problem starting " + deviceName, text);
      });
    }
  }
  {
    MutexLock lock(mutex_);
    selectedDevice_ = device;
  }
  if (auto c = audioConfiguration()) {
    c->setDeviceName(device ? std::optional<std::string>(device->name()) : std::nullopt);
  }
  mainQueue()->after(timing_.unlockDelay, [weak] {
    if (auto self = weak.lock()) {
      self->setDeviceLocked_ui(false);
      self->updateDeviceMenus();
    }
  });
}

void HXAudioObject::updateDeviceMenus() { center_->post("DeviceEnumeratorRefresh"); }

void HXAudioObject::updateDeviceMenuWaitUntilDone(bool) {
  center_->post("DeviceMenusRefreshed", shared_from_this());
}

void HXAudioObject::captureAudioData(const std::shared_ptr<SampleData>& block) {
  if (!block) return;
  auto configuration = audioConfiguration();
  auto mixer = audioMixerDelegate();
  // exchange consumes the flag, so only the first block after a successful start enables the
  // configuration and posts the control update.
  if (newDeviceConfigured_.exchange(false)) {
    setIsActiveSource(true);
    if (configuration) {
      configuration->setAudioEnabled(true);
      center_->post(kAudioControlUpdateNotification, configuration);
    }
  }
  if (mixer) mixer->markActiveSource(sourceID());
  block->setSourceID(sourceID());

  const double sampleRate = block->audioDescription() ? block->audioDescription()->sampleRate() : 48000.0;
  if (audioFrameCount_ == 0) {
    audioCaptureTime_ = now();
    audioSampleCount_ = 0;
  }
  audioFrameCount_.fetch_add(1);
  audioSampleCount_ += block->numSamples();
  // A window is judged only once it holds over 10 s of samples (480000 at 48 kHz). It is logged
  // and restarted when the rate is under 99% of nominal, e.g. 47000/s against 48000 (threshold
  // 47520). It is also logged and restarted after 300 s of wall time, so a healthy device logs
  // about every five minutes.
  if (sampleRate > 0 && audioSampleCount_ > 10.0 * sampleRate) {
    const double elapsed = std::chrono::duration<double>(now() - audioCaptureTime_).count();
    const double rate = elapsed > 0 ? audioSampleCount_ / elapsed : 0.0;
    if (rate < 0.99 * sampleRate || audioSampleCount_ > 300.0 * rate) {
      const float left = mixer ? mixer->maxRunningLeftVolumeInDecibels() : HXAudioMixer::kLowestLevel;
      const float right = mixer ? mixer->maxRunningRightVolumeInDecibels() : HXAudioMixer::kLowestLevel;
      HXLogInfo(
          "[{}] audio capture rate = {:f} sample rate = {:f}, left max decible level = {:f}, right max decible level "
          "= {:f}",
          name(), elapsed > 0 ? audioFrameCount_.load() / elapsed : 0.0, rate, left, right);
      audioFrameCount_ = 0;
      audioSampleCount_ = 0;
      // The running peaks live in the mixer, so the next logged maximum starts from the lowest
      // level.
      if (mixer) {
        mixer->setMaxRunningLeftVolumeInDecibels(HXAudioMixer::kLowestLevel);
        mixer->setMaxRunningRightVolumeInDecibels(HXAudioMixer::kLowestLevel);
      }
    }
  }

  const float fader = configuration ? configuration->faderValue() : 1.0f;
  block->setVolumeScaler(AVUtils::convertFaderTodBFloat(fader));
  AVUtils::multiplyVolumeLevel(*block, false);
  block->setIsMuted(configuration ? !configuration->audioEnabled() : false);

  AudioBufferList* list = block->bufferList;
  if (configuration && list && list->numberBuffers >= 2 && list->buffers[0].data && list->buffers[1].data) {
    AudioBuffer& left = list->buffers[0];
    AudioBuffer& right = list->buffers[1];
    // Never past the end of the shorter channel.
    const uint32_t bytes = std::min(left.dataByteSize, right.dataByteSize);
    // Left mapping wins when both are on: left is copied over right so both sides play the left
    // input; the right map copies right over left.
    if (configuration->leftChannelMapEnabled()) std::memcpy(right.data, left.data, bytes);
    else if (configuration->rightChannelMapEnabled()) std::memcpy(left.data, right.data, bytes);
  }

  block->setSourceID(sourceID());
  enqueueAudioFrame(block);
  if (mixer) mixer->processAVObject(shared_from_this());
}

void HXAudioObject::deviceError(const std::shared_ptr<HXBaseDevice>& device) {
  // Only errors from the device bound to this slot are handled; the text is read now, on the
  // reporting thread.
  if (!device || device != selectedDevice()) return;
  const std::string text = device->lastErrorText();
  std::weak_ptr<HXAudioObject> weak = weak_from_this();
  mainQueue()->async([weak, text] {
    auto self = weak.lock();
    if (!self) return;
    // This unbind is refused if a binding made within the last unlockDelay still holds the lock;
    // the alert shows either way.
    self->setSelectedDevice(nullptr);
    if (auto presenter = HXAlertPresenter::shared()) presenter->showAlert(self->name(), text);
  });
}

void HXAudioObject::shutdown() {
  if (auto device = selectedDevice()) device->stopAudioCapture();
}
