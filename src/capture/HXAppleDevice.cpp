/*
 * Wraps one platform capture device as an HXBaseDevice. setup builds one HXAppleDeviceFormat per
 * platform format and picks the selected and automatic formats. The public start, stop and format
 * setters queue the real work on appleQueue_, so session changes run one at a time in call order;
 * the starts check permission first. One HXAVCaptureSession is made lazily and shared by audio and
 * video: each kind attaches or detaches its own output callback, and the session stops only when
 * the other kind is not running. Samples arrive on the session's reader thread in captureVideo and
 * captureAudio, which check the attach flags under attachMutex_ and pass frames and blocks to the
 * base class's receive methods.
 */
#include "capture/HXAppleDevice.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "capture/HXAVCaptureSession.h"
#include "capture/HXAppleDeviceFormat.h"
#include "capture/HXCaptureDeviceDelegateProtocol.h"
#include "foundation/AVUtils.h"
#include "foundation/AudioBufferList.h"
#include "foundation/FrameBuffer.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/HXLogQueue.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SampleData.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/SampleBuffer.h"

namespace {

// Null for a null pointer or for a format of another class; best() skips such entries, so it only
// ever returns an HXAppleDeviceFormat.
const HXAppleDeviceFormat* apple(const HXBaseDevice::FormatPtr& f) {
  return dynamic_cast<const HXAppleDeviceFormat*>(f.get());
}

// Formats are compared by name throughout, and a missing format is named "(null)", so two missing
// formats compare equal.
std::string formatName(const HXBaseDevice::FormatPtr& f) { return f ? f->name() : std::string("(null)"); }

// Returns the entry with the smallest measure pair, compared on the first element and then the
// second as std::pair does. The result is null for an empty list or one with no
// HXAppleDeviceFormat; chosenMeasure is read only once chosen is set.
template <class Measure>
HXBaseDevice::FormatPtr best(const HXBaseDevice::FormatList& formats, Measure measure) {
  HXBaseDevice::FormatPtr chosen;
  std::pair<double, double> chosenMeasure;
  for (const auto& f : formats) {
    if (!apple(f)) continue;
    const auto m = measure(*apple(f));
    // Strictly smaller only: of equal formats the first listed stays.
    if (!chosen || m < chosenMeasure) {
      chosen = f;
      chosenMeasure = m;
    }
  }
  return chosen;
}

}  // namespace

HXBaseDevice::FormatPtr HXAppleDevice::bestVideoFormat(const FormatList& formats) {
  return best(formats, [](const HXAppleDeviceFormat& f) {
    // Height error comes first and width error only breaks ties: 1920x1080 gives (360, 640),
    // 960x720 gives (0, 320) and 1280x720 gives (0, 0), so 1280x720 wins, and 960x720 beats
    // 1920x1080 because its height is exact.
    return std::pair<double, double>(std::abs(f.height() - 720), std::abs(f.width() - 1280));
  });
}

HXBaseDevice::FormatPtr HXAppleDevice::bestAudioFormat(const FormatList& formats) {
  return best(formats, [](const HXAppleDeviceFormat& f) {
    // Rate error comes first, then bit-depth error: 44100 Hz at 16 bits gives (3900, 16), 48000 Hz
    // at 24 bits gives (0, 8), and 48000 Hz at 32 bits gives (0, 0), which is chosen.
    return std::pair<double, double>(std::fabs(f.sampleRate() - 48000.0f), std::abs(f.bitDepth() - 32));
  });
}

std::string HXAppleDevice::permissionText(AuthorizationStatus status, bool camera) {
  const char* what = camera ? "camera" : "microphone";
  switch (status) {
    case AuthorizationStatus::NotDetermined:
      return fmt::format("Application is requesting permission to access device {}.", what);
    case AuthorizationStatus::Restricted:
      return fmt::format("User can't grant permission to access device {} due to restrictions.", what);
    case AuthorizationStatus::Denied:
      return fmt::format("User denied permission to access device {}.", what);
    case AuthorizationStatus::Authorized:
      break;
  }
  // Authorized, and any value outside the enumerators, give an empty string.
  return {};
}

std::shared_ptr<HXAppleDevice> HXAppleDevice::initWithAVCaptureDevice(std::shared_ptr<HXAVCaptureDevice> device,
                                                                      int32_t avCapabilities, Options options) {
  // No device object is built for a null capture device.
  if (!device) return nullptr;
  // The constructor is private, so std::make_shared cannot reach it; setup runs only once the
  // object is owned by a shared_ptr.
  std::shared_ptr<HXAppleDevice> self(new HXAppleDevice(std::move(device), std::move(options)));
  self->setup(avCapabilities);
  return self;
}

HXAppleDevice::HXAppleDevice(std::shared_ptr<HXAVCaptureDevice> device, Options options)
    : HXBaseDevice(options.base), captureDevice_(std::move(device)), options_(std::move(options)) {
  // Both defaults are filled here so that checkPermission and initCaptureSession can call them
  // without a null check; the default probe holds its own reference to the capture device.
  if (!options_.authorizationStatus) {
    options_.authorizationStatus = [d = captureDevice_] { return d->authorizationStatus(); };
  }
  if (!options_.notificationQueue) options_.notificationQueue = DispatchQueue::main();
}

HXAppleDevice::~HXAppleDevice() {
  // The reader thread must not outlive the device it calls back into.
  if (session_) session_->stopRunning();
}

std::string HXAppleDevice::name() const { return captureDevice_->localizedName(); }

void HXAppleDevice::setup(int32_t bits) {
  // Runs once, from initWithAVCaptureDevice. The format lists are set before the automatic choice,
  // because that choice reads them back through inputVideoFormats and inputAudioFormats.
  HXLogInfo("Init capture device: [{}] input: [{}]", name(), capabilityName(bits));
  setType(kKindApple);
  setInputAvCapabilities(bits);
  setOutputAvCapabilities(0);
  FormatList list;
  int32_t index = 0;
  // One format per platform format, numbered in platform order; selectValidFormat relies on this
  // order to find a platform entry by position. The same list serves as both the audio list and
  // the video list.
  for (const auto& f : captureDevice_->formats()) list.push_back(std::make_shared<HXAppleDeviceFormat>(f, index++));
  // Only these exact capability values count; any other bit pattern sets neither list.
  const bool audio = bits == kCapabilityAudio || bits == kCapabilityAudioVideo;
  const bool video = bits == kCapabilityVideo || bits == kCapabilityAudioVideo;
  if (audio) setInputAudioFormats(list);
  if (video) setInputVideoFormats(list);
  const auto active = captureDevice_->activeFormat();
  const auto activeName = HXAppleDeviceFormat::nameForFormat(active.get());
  // Picks the entry whose name equals the platform's active format. It is null when the active
  // format has no name or no entry matches, and the selection is then left empty.
  auto matching = [&](const FormatList& formats) -> FormatPtr {
    for (const auto& f : formats)
      if (activeName && f->name() == *activeName) return f;
    return nullptr;
  };
  if (audio) {
    selectAutoSelectAudioFormat();
    setAutoFormatAvailable(autoFormatEnabled());
    // The base setter is called directly because the override would queue a stop and a restart of
    // a capture that is not running.
    HXBaseDevice::setSelectedAudioFormat(matching(list));
  }
  if (video) {
    selectAutoSelectVideoFormat();
    setAutoFormatAvailable(autoFormatEnabled());
    HXBaseDevice::setSelectedVideoFormat(matching(list));
    setSupportsReplay(true);
  }
  // Every later start, stop and format change is queued here, so they run one at a time and in
  // call order.
  appleQueue_ = DispatchQueue::serial(kQueueLabel);
  {
    MutexLock lock(logMutex_);
    // Per-device log lines posted from the reader thread go here under logMutex_, with the queue's
    // maximum age set to 60 seconds.
    deviceLogQueue_ = std::make_unique<HXLogQueue>(name());
    deviceLogQueue_->setMaxAge(HXLogQueue::Seconds(60.0));
  }
  HXLogInfo("Capture device initialized: [{}]", name());
}

void HXAppleDevice::selectAutoSelectVideoFormat() {
  // A device that takes both audio and video input gets no automatic format and has automatic
  // selection switched off. An empty list returns early and changes nothing.
  if (supportsAudioAndVideoInput()) {
    HXBaseDevice::setAutoFormatEnabled(false);
    autoSelectVideoFormat_ = nullptr;
    return;
  }
  const auto formats = inputVideoFormats();
  if (formats.empty()) return;
  autoSelectVideoFormat_ = bestVideoFormat(formats);
  // Goes through the base setter, so no format change is scheduled from here.
  HXBaseDevice::setAutoFormatEnabled(true);
}

// Same rule as for video, applied to the audio list with bestAudioFormat.
void HXAppleDevice::selectAutoSelectAudioFormat() {
  if (supportsAudioAndVideoInput()) {
    HXBaseDevice::setAutoFormatEnabled(false);
    autoSelectAudioFormat_ = nullptr;
    return;
  }
  const auto formats = inputAudioFormats();
  if (formats.empty()) return;
  autoSelectAudioFormat_ = bestAudioFormat(formats);
  HXBaseDevice::setAutoFormatEnabled(true);
}

// Returns true only for Authorized. Any refusal puts permissionText into lastErrorText, where the
// caller can read why the start returned false.
bool HXAppleDevice::checkPermission(bool video) {
  const AuthorizationStatus status = options_.authorizationStatus();
  switch (status) {
    case AuthorizationStatus::Authorized:
      return true;
    case AuthorizationStatus::NotDetermined:
      setLastErrorText(permissionText(status, video));
      if (options_.requestAccess) {
        std::weak_ptr<HXBaseDevice> weak = weak_from_this();
        // The granted flag is not read: the retried start calls checkPermission again, so the
        // status decides then. The weak reference means a device destroyed before the answer
        // arrives is skipped.
        options_.requestAccess([weak, video](bool) {
          auto self = std::static_pointer_cast<HXAppleDevice>(weak.lock());
          if (!self) return;
          // The request text is cleared before the retry; a refusal on retry writes its own text.
          self->setLastErrorText("");
          video ? self->startVideoCapture() : self->startAudioCapture();
        });
      }
      return false;
    case AuthorizationStatus::Restricted:
    case AuthorizationStatus::Denied:
      setLastErrorText(permissionText(status, video));
      return false;
  }
  // Reached only for a status outside the enumerators.
  return false;
}

bool HXAppleDevice::startVideoCapture() {
  // On refusal nothing is queued and the base stamper state is left untouched.
  if (!checkPermission(true)) return false;
  // The base resets the video stamper and the sync countdown at once, on the calling thread; the
  // session work follows later on appleQueue_.
  HXBaseDevice::startVideoCapture();
  std::weak_ptr<HXBaseDevice> weak = weak_from_this();
  // Weak capture: a queued start for a device that has already been destroyed does nothing.
  appleQueue_->async([weak] {
    if (auto self = std::static_pointer_cast<HXAppleDevice>(weak.lock())) self->startVideoCapture_Internal();
  });
  return true;
}

bool HXAppleDevice::startAudioCapture() {
  if (!checkPermission(false)) return false;
  // The base installs a fresh audio stamper before the session starts delivering.
  HXBaseDevice::startAudioCapture();
  std::weak_ptr<HXBaseDevice> weak = weak_from_this();
  appleQueue_->async([weak] {
    if (auto self = std::static_pointer_cast<HXAppleDevice>(weak.lock())) self->startAudioCapture_Internal();
  });
  return true;
}

void HXAppleDevice::stopVideoCapture() {
  // Stops leave the base stampers alone; only the queued internal stop runs.
  std::weak_ptr<HXBaseDevice> weak = weak_from_this();
  appleQueue_->async([weak] {
    if (auto self = std::static_pointer_cast<HXAppleDevice>(weak.lock())) self->stopVideoCapture_Internal();
  });
}

void HXAppleDevice::stopAudioCapture() {
  std::weak_ptr<HXBaseDevice> weak = weak_from_this();
  appleQueue_->async([weak] {
    if (auto self = std::static_pointer_cast<HXAppleDevice>(weak.lock())) self->stopAudioCapture_Internal();
  });
}

void HXAppleDevice::initCaptureSession() {
  // Made once per device and reused for every later start of either kind.
  if (session_) return;
  std::weak_ptr<HXBaseDevice> weak = weak_from_this();
  auto queue = options_.notificationQueue;
  // Wraps each notice so that it runs on the notification queue, and only while the device is
  // still alive.
  auto onQueue = [weak, queue](std::function<void(HXAppleDevice&)> work) {
    queue->async([weak, work = std::move(work)] {
      if (auto self = std::static_pointer_cast<HXAppleDevice>(weak.lock())) work(*self);
    });
  };
  HXAVCaptureSession::Observers observers;
  observers.runtimeError = [onQueue](const std::string& error) {
    onQueue([error](HXAppleDevice& self) {
      HXLogInfo("AVCaptureSessionError - {}: error:{}", self.name(), error);
      // A runtime error ends capture of both kinds, since they share one session.
      self.videoCaptureRunning_.store(false);
      self.audioCaptureRunning_.store(false);
      // An update of kind kUpdateError sets the error flag, so only the first session error is
      // reported while that flag stays set.
      if (!self.deviceErrorOccurred()) {
        self.notifyControllerUpdate(
            kUpdateError,
            fmt::format("Error occurred on device: {}  Shutting down.\nPlease check device connection.", self.name()));
      }
    });
  };
  observers.didStartRunning = [onQueue] {
    onQueue([](HXAppleDevice& self) { HXLogInfo("AVCaptureSessionDidStartRunning - {}", self.name()); });
  };
  observers.didStopRunning = [onQueue] {
    onQueue([](HXAppleDevice& self) {
      HXLogInfo("AVCaptureSessionDidStopRunning - {}", self.name());
      // Both flags are cleared whichever kind was running, since the one session carries both.
      self.videoCaptureRunning_.store(false);
      self.audioCaptureRunning_.store(false);
    });
  };
  session_ = HXAVCaptureSession::create(std::move(observers));
}

void HXAppleDevice::startVideoCapture_Internal() {
  assert(appleQueue_->isCurrent());  // owner queue only
  initCaptureSession();
  // Each start makes a fresh frame pool; frames held by the old pool are released first.
  if (auto pool = videoFrameBuffer()) pool->releaseAllFrames();
  setVideoFrameBuffer(FrameBuffer::create(name(), kFrameSize, kFrameCount));
  // Names are compared rather than pointers, so an automatic format with the same name as the
  // selection causes no change. The base setter avoids the override's queued restart, which would
  // call this method again.
  if (autoFormatEnabled() && autoSelectVideoFormat_ && formatName(autoSelectVideoFormat_) != formatName(selectedVideoFormat()))
    HXBaseDevice::setSelectedVideoFormat(autoSelectVideoFormat_);
  if (!configureVideoCapture()) {
    // On failure the video delegate gets deviceError with this device.
    if (auto delegate = videoDelegate()) delegate->deviceError(weak_from_this().lock());
  }
}

void HXAppleDevice::startAudioCapture_Internal() {
  assert(appleQueue_->isCurrent());  // owner queue only
  initCaptureSession();
  if (autoFormatEnabled() && autoSelectAudioFormat_ && formatName(autoSelectAudioFormat_) != formatName(selectedAudioFormat()))
    HXBaseDevice::setSelectedAudioFormat(autoSelectAudioFormat_);
  if (!configureAudioCapture()) {
    setLastErrorText("Failed to start capture session");
    if (auto delegate = audioDelegate()) delegate->deviceError(weak_from_this().lock());
  }
}

bool HXAppleDevice::configureVideoCapture() {
  HXLogInfo("Start video device [{}] with format [{}]", name(), formatName(selectedVideoFormat()));
  std::weak_ptr<HXBaseDevice> weak = weak_from_this();
  // Video is marked attached before the output is installed, so captureVideo's check does not drop
  // the first sample the reader hands over.
  setAttached(true, true);
  session_->setVideoOutput([weak](const SampleBuffer& sample) {
    if (auto self = std::static_pointer_cast<HXAppleDevice>(weak.lock())) self->captureVideo(sample);
  });
  // The format is applied when the input opens, so it is set before the session runs.
  configureDeviceForFormat(selectedVideoFormat());
  const bool ok = startSession();
  if (ok) {
    // Logs the format the platform actually holds, which may differ from the one requested.
    const auto active = captureDevice_->activeFormat();
    HXLogInfo("{} Device Configured for: {}", name(),
              HXAppleDeviceFormat::nameForFormat(active.get()).value_or("(null)"));
  }
  return ok;
}

bool HXAppleDevice::configureAudioCapture() {
  HXLogInfo("Start audio device [{}] with format [{}]", name(), formatName(selectedAudioFormat()));
  std::weak_ptr<HXBaseDevice> weak = weak_from_this();
  // Audio is marked attached before its callback is set, as for video.
  setAttached(false, true);
  session_->setAudioOutput([weak](const AudioStreamBasicDescription& d, const AudioBufferList& l, int32_t n,
                                  const MediaTime& t) {
    if (auto self = std::static_pointer_cast<HXAppleDevice>(weak.lock())) self->captureAudio(d, l, n, t);
  });
  // With automatic selection off, the user's selection is applied; with it on, the automatic
  // format is applied, and nothing is applied when there is none.
  if (!autoFormatEnabled()) configureDeviceForFormat(selectedAudioFormat());
  else if (autoSelectAudioFormat_) configureDeviceForFormat(autoSelectAudioFormat_);
  return startSession();
}

bool HXAppleDevice::startSession() {
  // A session reading the other kind already has the input open, in its format.
  if (session_->isRunning()) return true;
  // The input is attached only when starting a stopped session; stopAppleCapture detaches it
  // again.
  session_->setInput(captureDevice_);
  std::string error;
  // The session reports its failure text through error, which is logged before returning false.
  if (!session_->startRunning(&error)) {
    HXLogError("Failed to get input device for {} : {}", name(), error);
    return false;
  }
  return true;
}

void HXAppleDevice::configureDeviceForFormat(const FormatPtr& format) {
  // A null format leaves the device's active format unchanged.
  if (!format) return;
  const auto platformFormat = selectValidFormat(format);
  const auto* requested = apple(format);
  HXLogInfo("Configure device [{}] format: [{}]", name(),
            HXAppleDeviceFormat::nameForFormat(requested ? requested->captureDeviceFormat().get() : nullptr)
                .value_or("(null)"));
  // Only a platform format found by selectValidFormat is made active; otherwise the active format
  // stays as it was.
  if (platformFormat) {
    captureDevice_->setActiveFormat(platformFormat);
  } else {
    HXLogError("Set [{}] device format failed: {}", name(), "(null)");
  }
}

std::shared_ptr<const HXCaptureDeviceFormat> HXAppleDevice::selectValidFormat(const FormatPtr& format) {
  // Tries the platform entry at the format's list position first, then every platform entry by
  // name; returns null when no name matches.
  const auto& platform = captureDevice_->formats();
  size_t position = 0;
  const auto audioList = inputAudioFormats();
  // The position is looked up only in the audio list, and it stays 0 for a format not found there.
  // Because setup built the list in platform order, an entry found at index 3 maps to platform[3].
  if (auto it = std::find(audioList.begin(), audioList.end(), format); it != audioList.end())
    position = size_t(it - audioList.begin());
  // The position is used only when the names agree, so a default or mismatched position falls
  // through to the name search.
  if (position < platform.size() && HXAppleDeviceFormat::nameForFormat(platform[position].get()) == format->name()) {
    HXLogInfo("Selected format at index: {} : name: {}", position, format->name());
    return platform[position];
  }
  for (const auto& candidate : platform) {
    const auto candidateName = HXAppleDeviceFormat::nameForFormat(candidate.get());
    HXLogInfo("{:x} : {}", reinterpret_cast<uintptr_t>(candidate.get()), candidateName.value_or("(null)"));
    // Returns the first platform format with the same name.
    if (candidateName == format->name()) return candidate;
  }
  return nullptr;
}

void HXAppleDevice::stopVideoCapture_Internal() {
  assert(appleQueue_->isCurrent());  // owner queue only
  // While audio still runs, the shared session keeps going with only the video output removed;
  // otherwise the whole session is stopped.
  if (audioCaptureRunning_.load() && session_) {
    session_->setVideoOutput(nullptr);
    // Nothing arrives for video any more: a later audio stop must stop the session.
    setAttached(true, false);
  } else {
    stopAppleCapture();
  }
  // The frame pool's maximum queue length is set to 0 once video stops; startVideoCapture_Internal
  // replaces the pool on the next start.
  if (auto pool = videoFrameBuffer()) pool->setMaxQueueLength(0);
}

void HXAppleDevice::stopAudioCapture_Internal() {
  assert(appleQueue_->isCurrent());  // owner queue only
  // Mirror of the video stop: while video runs, only audio detaches.
  if (videoCaptureRunning_.load() && session_) {
    session_->setAudioOutput(nullptr);
    setAttached(false, false);
  } else {
    stopAppleCapture();
  }
}

void HXAppleDevice::stopAppleCapture() {
  HXLogInfo("stopping apple device: {}", name());
  // Apart from logging, does nothing when no session exists or the session is not running.
  if (session_ && session_->isRunning()) {
    HXLogInfo("Session is running.  Stop now.");
    // Returns when the reader has ended: nothing is left running to wait for.
    session_->stopRunning();
    // Both kinds are detached, which also clears both running flags.
    setAttached(true, false);
    setAttached(false, false);
    // Outputs and input are removed so that the next startSession attaches the input anew.
    session_->setVideoOutput(nullptr);
    session_->setAudioOutput(nullptr);
    session_->setInput(nullptr);
  } else {
    HXLogInfo("Session unitialized or not running.");
  }
}

void HXAppleDevice::setSelectedVideoFormat(FormatPtr format) {
  // The selection is stored at once; the queued restart reads it back in configureVideoCapture.
  HXBaseDevice::setSelectedVideoFormat(format);
  // The delegate's lock stays on from here until the queued restart finishes on appleQueue_. If
  // the device is gone by then, no unlock is sent.
  if (auto delegate = videoDelegate()) delegate->lockDevice(true);
  std::weak_ptr<HXBaseDevice> weak = weak_from_this();
  appleQueue_->async([weak] {
    auto self = std::static_pointer_cast<HXAppleDevice>(weak.lock());
    if (!self) return;
    // Stopping first lets the restart apply the new format through configureDeviceForFormat and
    // then startSession.
    self->stopVideoCapture_Internal();
    self->startVideoCapture_Internal();
    if (auto delegate = self->videoDelegate()) delegate->lockDevice(false);
  });
}

void HXAppleDevice::setSelectedAudioFormat(FormatPtr format) {
  HXBaseDevice::setSelectedAudioFormat(format);
  // The audio delegate is locked across the queued restart in the same way as video.
  if (auto delegate = audioDelegate()) delegate->lockDevice(true);
  std::weak_ptr<HXBaseDevice> weak = weak_from_this();
  appleQueue_->async([weak] {
    auto self = std::static_pointer_cast<HXAppleDevice>(weak.lock());
    if (!self) return;
    self->stopAudioCapture_Internal();
    self->startAudioCapture_Internal();
    if (auto delegate = self->audioDelegate()) delegate->lockDevice(false);
  });
}

void HXAppleDevice::setAutoFormatEnabled(bool enabled) {
  // An unchanged value schedules nothing.
  if (enabled == autoFormatEnabled()) return;
  HXBaseDevice::setAutoFormatEnabled(enabled);
  std::weak_ptr<HXBaseDevice> weak = weak_from_this();
  // Runs on the global queue; the format setters it calls then queue their restarts on
  // appleQueue_.
  DispatchQueue::global()->async([weak] {
    auto self = std::static_pointer_cast<HXAppleDevice>(weak.lock());
    if (!self) return;
    // Each automatic format is applied only when its name differs from the selection, and the
    // matching delegate gets deviceUpdate after each change.
    if (self->autoSelectAudioFormat_ && formatName(self->autoSelectAudioFormat_) != formatName(self->selectedAudioFormat())) {
      self->setSelectedAudioFormat(self->autoSelectAudioFormat_);
      if (auto delegate = self->audioDelegate()) delegate->deviceUpdate(self);
    }
    if (self->autoSelectVideoFormat_ && formatName(self->autoSelectVideoFormat_) != formatName(self->selectedVideoFormat())) {
      self->setSelectedVideoFormat(self->autoSelectVideoFormat_);
      if (auto delegate = self->videoDelegate()) delegate->deviceUpdate(self);
    }
  });
}

void HXAppleDevice::postDeviceLog(std::string line) {
  MutexLock lock(logMutex_);
  // Lines posted while the queue is absent are dropped.
  if (deviceLogQueue_) deviceLogQueue_->postLog(std::move(line));
}

void HXAppleDevice::setAttached(bool video, bool attached) {
  MutexLock lock(attachMutex_);
  (video ? videoAttached_ : audioAttached_) = attached;
  // Detaching clears the running flag under attachMutex_, the same lock captureVideo and
  // captureAudio take before setting it.
  if (!attached) (video ? videoCaptureRunning_ : audioCaptureRunning_).store(false);
}

void HXAppleDevice::captureVideo(const SampleBuffer& sample) {
  {
    MutexLock lock(attachMutex_);
    // The running flag is set only while attached, in the same locked step as the check.
    if (!videoAttached_) return;
    videoCaptureRunning_.store(true);
  }
  // The frame is bound to the current pool, which startVideoCapture_Internal replaces on each
  // start.
  auto frame = std::make_shared<HXVideoFrame>(videoFrameBuffer());
  bool filled = false;
  // Without a video delegate the frame is never filled, and the failure branch logs it.
  if (videoDelegate()) filled = frame->cloneSampleBuffer(sample) && frame->isValid();
  if (filled) {
    receiveVideoFrame(frame);
  } else {
    postDeviceLog("Failed to capture video frame.");
  }
}

void HXAppleDevice::captureAudio(const AudioStreamBasicDescription& description, const AudioBufferList& list,
                                 int32_t frames, const MediaTime& timeStamp) {
  {
    MutexLock lock(attachMutex_);
    if (!audioAttached_) return;
    audioCaptureRunning_.store(true);
  }
  // Without an audio delegate no block is built; receiveAudioData would drop it anyway.
  if (!audioDelegate()) return;
  auto block = std::make_shared<SampleData>();
  block->setNumSamples(frames);
  auto audioDescription = std::make_shared<HXAudioDescription>();
  audioDescription->fillFromASBD(&description);
  block->setAudioDescription(std::move(audioDescription));
  // The block's buffer list comes from AEAddRefAudioBufferList; a null result drops the block
  // after an error line.
  block->bufferList = AVUtils::AEAddRefAudioBufferList(&list);
  if (!block->bufferList) {
    HXLogError("Failed to create audio buffer list");
    return;
  }
  block->setAudioDisposable(false);
  block->setFrameTimeStamp(timeStamp);
  // The duration is `frames` ticks in the time stamp's timescale: 1024 frames at timescale 48000
  // give 1024/48000 s, about 21.3 ms.
  block->setFrameDuration(MediaTime::make(frames, timeStamp.timescale));
  block->setIsValid(true);
  // Normalised (copied) before this returns, while the session's memory is still held.
  receiveAudioData(block);
}
