/*
 * Composes the program picture on a dedicated processing thread. Slots flag themselves in
 * processingFlag_ through processAVObject and wake the thread. Each pass then pulls one frame per
 * flagged source and decides whether it counts. It scales and letterboxes the frame to the output
 * size, routes it through the HXTransitionManager, adds overlays and the watermark, and queues it
 * on the renderer. renderComplete fans rendered frames out to the program outputs, thumbnails and
 * the encoder hand-off. The slot table is swapped whole under slotsMutex_, and processLock_ keeps
 * configuration changes and shut-down from overlapping a pass.
 */
#include "mixer/HXVideoMixer.h"

#include <cassert>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXCameraConstants.h"
#include "foundation/FrameRateCalculator.h"
#include "foundation/HXColor.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXLogQueue.h"
#include "foundation/HXOCRDevice.h"
#include "foundation/HXPropertyObservers.h"
#include "foundation/HXScalingQuality.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSize.h"
#include "foundation/SWScaleAPI.h"
#include "foundation/HXVideoFrame.h"
#include "mixer/HXDiskWatch.h"
#include "mixer/HXFrameRequester.h"
#include "mixer/HXImageUtils.h"
#include "mixer/HXPipManager.h"
#include "mixer/HXProgramOverlayProtocol.h"
#include "mixer/HXRenderController.h"
#include "mixer/HXSplashImage.h"
#include "mixer/HXTransitionManager.h"
#include "mixer/NZImage.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {

// The single-precision machine epsilon, used as the tolerance when comparing frame rates in
// outputConfiguration.
constexpr double kFloatEpsilon = 1.1920929e-7;
// Without a configured maximum the program runs at 30 fps.
constexpr double kDefaultMaxFrameRate = 30.0;

// Process-wide state behind sharedManager. An environment can be set only until used latches, and
// the first sharedManager call decides the instance, null included, for every later call.
struct Shared {
  Mutex mutex;
  std::optional<HXVideoMixer::Environment> environment;
  bool used = false;
  std::shared_ptr<HXVideoMixer> instance;
};

// A function-local static, so it is built once even when first reached from several threads.
Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

// ---------------------------------------------------------------- creation

std::shared_ptr<HXVideoMixer> HXVideoMixer::sharedManager() {
  auto& s = shared();
  MutexLock lock(s.mutex);
  // Creation happens under the mutex, so concurrent first calls build a single mixer.
  if (!s.used) {
    s.used = true;
    s.instance = create(s.environment.value_or(Environment{}));
  }
  return s.instance;
}

bool HXVideoMixer::setSharedEnvironment(Environment environment) {
  auto& s = shared();
  MutexLock lock(s.mutex);
  // Once sharedManager has run, the stored environment can no longer change.
  if (s.used) return false;
  s.environment = std::move(environment);
  return true;
}

std::shared_ptr<HXVideoMixer> HXVideoMixer::create(Environment environment) {
  // A mixer without this hook is refused outright, since setActiveInput calls it unconditionally.
  if (!environment.setAudioActiveInput) {
    HXLogError("VideoMixer: no audio mixer to follow the live input");
    return nullptr;
  }
  // Built in two steps because setup needs weak_from_this and shared_from_this, which work only
  // once a shared_ptr owns the object.
  std::shared_ptr<HXVideoMixer> mixer(new HXVideoMixer(std::move(environment)));
  mixer->setup();
  return mixer;
}

HXVideoMixer::HXVideoMixer(Environment environment)
    : env_(std::move(environment)),
      settings_(env_.settings ? *env_.settings : HXSettings::sharedManager()),
      center_(env_.notificationCenter ? *env_.notificationCenter : NotificationCenter::defaultCenter()) {
  // Each unset hook gets its default here, so the rest of the class calls them without checking.
  // The exceptions are the optional hooks tested at their use.
  if (!env_.onMain) env_.onMain = [](std::function<void()> work) { DispatchQueue::main()->async(std::move(work)); };
  if (!env_.shutdownQueue) env_.shutdownQueue = DispatchQueue::global(DispatchQueue::QoS::Background);
  if (!env_.steadyClock) env_.steadyClock = Clock::system();
  if (!env_.threadClock) env_.threadClock = Clock::createSystem();
  if (!env_.processQueue) env_.processQueue = DispatchQueue::serial("video.process.queue");
  if (!env_.frameRequester) env_.frameRequester = HXFrameRequester::sharedManager();
  {
    HXDiskWatch::Environment d;
    d.notificationCenter = &center_;
    d.mixer = this;
    d.freeSpace = env_.freeSpace;
    d.folderSize = env_.folderSize;
    d.clock = env_.threadClock;
    d.streamEvent = env_.streamEvent;
    d.onMain = env_.onMain;
    diskWatch_ = std::make_unique<HXDiskWatch>(std::move(d));
  }
  if (!env_.splashImage) {
    HXSplashImage::Environment e;
    e.defaultPath = settings_.defaultSplashScreenURL().string();
    env_.splashImage = HXSplashImage::create(std::move(e));
  }
  if (!env_.makeRenderer) env_.makeRenderer = [] { return HXRenderController::create(Rect2D{}); };
  // The pip hooks are defaulted only as a pair. The manager is kept as a weak pointer, and the
  // hooks capture this, which the mixer's own env_ outlives.
  if (!env_.attachPipManager && !env_.updatePipSources) {
    env_.attachPipManager = [this](const std::shared_ptr<HXVideoMixer>& mixer) {
      auto pip = HXPipManager::sharedManager();
      if (pip) pip->setVideoMixer(mixer);
      pipManager_ = pip;
    };
    env_.updatePipSources = [this] {
      if (auto pip = pipManager_.lock()) pip->updatePipSources();
    };
  }
  // Without a device enumerator both hooks stay empty, and enumerationStateChanged then never
  // starts the processing thread.
  if (!env_.initializationComplete && !env_.enumeratorObservers) {
    if (auto registry = HXAVDeviceEnumerator::sharedManager()) {
      env_.initializationComplete = [registry] { return registry->initializationComplete(); };
      env_.enumeratorObservers = &registry->propertyObservers();
    }
  }
  // Slots are given this mixer's notification center and settings unless the caller chose others.
  if (env_.slotEnvironment.base.notificationCenter == nullptr) env_.slotEnvironment.base.notificationCenter = &center_;
  if (env_.slotEnvironment.base.settings == nullptr) env_.slotEnvironment.base.settings = &settings_;
  // The table starts empty and is replaced by a new copy on each registration, so readers can keep
  // using the snapshot they took.
  deviceDictionary_ = std::make_shared<const SlotTable>();
  transitionMgr_ = std::make_unique<HXTransitionManager>(HXTransitionManager::Environment{env_.steadyClock, &center_});
}

void HXVideoMixer::setup() {
  std::weak_ptr<HXVideoMixer> weak = weak_from_this();
  // Every observer captures a weak pointer, so a registration never keeps the mixer alive.
  configObservers_.emplace_back(center_, center_.addObserver("VideoMixerNeedsUpdate", nullptr, [weak](const Notification&) {
    if (auto self = weak.lock()) self->updateMixerConfiguration();
  }));
  configObservers_.emplace_back(center_, center_.addObserver("EncoderConfigUpdate", nullptr, [weak](const Notification& n) {
    auto self = weak.lock();
    if (!self) return;
    const auto& info = n.userInfo();
    auto it = info.find("encoderConfig");
    // A missing or non-object encoderConfig clears the encoder profile, and the output falls back
    // to the configured maxima.
    if (it == info.end() || !it->is_object()) {
      self->updateEncoderConfiguration(std::nullopt);
      return;
    }
    HXEncoderConfig config;
    config.updateWithEncoderPresets(*it);
    self->updateEncoderConfiguration(config);
  }));
  updateMixerConfiguration();
  setupWithNumVideoObjects(settings_.maxCameraSupport());

  // The renderer is made on the main thread and handed over under rendererMutex_, because the
  // processing thread reads it through renderer().
  env_.onMain([weak, make = env_.makeRenderer] {
    auto self = weak.lock();
    if (!self) return;
    auto renderer = make();
    if (renderer) {
      renderer->setRenderDelegate(std::weak_ptr<HXRenderDelegateProtocol>(self));
      renderer->setEnablePixelBufferRender(true);
    }
    MutexLock lock(self->rendererMutex_);
    self->renderer_ = std::move(renderer);
  });

  env_.splashImage->loadNow(std::nullopt);
  observers_.emplace_back(center_, center_.addObserver("hxSplashUriChangeNotification", nullptr, [weak](const Notification& n) {
    auto self = weak.lock();
    if (!self) return;
    const auto& info = n.userInfo();
    std::optional<std::string> url;
    // An empty userInfo asks for the default splash with no URL. A non-empty one without a string
    // splashUrl is ignored entirely.
    if (info.is_object() && !info.empty()) {
      if (!info.contains("splashUrl") || !info["splashUrl"].is_string()) return;
      url = info["splashUrl"].get<std::string>();
    }
    self->env_.splashImage->asyncSplashUpdate(url);
  }));
  // Power saver: the thread drains the slots but composes nothing.
  auto main = DispatchQueue::main();
  // The flag is an atomic that the processing thread reads on every composed frame.
  observers_.emplace_back(center_, center_.addObserver("EnteringPowerSaver", nullptr, [weak](const Notification&) {
    if (auto self = weak.lock()) {
      self->powerSaverEnabled_.store(true);
      HXLogInfo("Power saver enabled");
    }
  }, main));
  observers_.emplace_back(center_, center_.addObserver("ExitingPowerSaver", nullptr, [weak](const Notification&) {
    if (auto self = weak.lock()) {
      self->powerSaverEnabled_.store(false);
      HXLogInfo("Power saver disabled");
    }
  }, main));

  // A later change of initializationComplete retries the thread start. The direct call below
  // covers an enumerator that has already finished.
  if (env_.enumeratorObservers) {
    enumeratorToken_ = env_.enumeratorObservers->add("initializationComplete", [weak] {
      if (auto self = weak.lock()) self->enumerationStateChanged();
    });
  }
  enumerationStateChanged();
}

std::shared_ptr<HXAVObject> HXVideoMixer::addSlot(const std::string& name, int32_t sourceID, int32_t io, int32_t av) {
  std::shared_ptr<HXAVObject> slot;
  // A supplied makeSlot replaces the default slot type. Otherwise the slot gets a weak link back
  // to this mixer. A null slot is neither registered nor returned non-null.
  if (env_.makeSlot) {
    slot = env_.makeSlot(name, sourceID, io, av);
  } else {
    auto slotEnvironment = env_.slotEnvironment;
    slotEnvironment.videoMixer = weak_from_this();
    slot = HXAVObject::create(name, sourceID, io, av, std::move(slotEnvironment));
  }
  if (slot) registerAVObject(slot);
  return slot;
}

void HXVideoMixer::setupWithNumVideoObjects(int32_t count) {
  using C = HXCameraConstants;
  std::vector<std::shared_ptr<HXAVObject>> cameras;
  // Count 4 creates kCamera1 to kCamera1 + 3. Any count reaching past kCamera8 is capped there.
  for (int32_t id = C::kCamera1; id < C::kCamera1 + count && id <= C::kCamera8; ++id) {
    if (auto slot = addSlot(C::SourceString(id), id, HXAVObject::kIOInput, HXAVObject::kAVVideo)) cameras.push_back(slot);
  }
  {
    // The camera list is replaced as a whole, under the same lock that guards the slot table.
    MutexLock lock(slotsMutex_);
    avObjectsArray_ = cameras;
  }
  pipAVObject_ = addSlot("PIP Camera", C::kPIPCamera, HXAVObject::kIOInput, HXAVObject::kAVVideo);
  backgroundAVObject_ = addSlot("Background Source", C::kBackgroundSource, HXAVObject::kIOInput, HXAVObject::kAVVideo);
  programOutputAVObject1_ =
      addSlot("Program Output 1", C::kProgramOutput1, HXAVObject::kIOOutput, HXAVObject::kAVAudioVideo);
  programOutputAVObject2_ =
      addSlot("Program Output 2", C::kProgramOutput2, HXAVObject::kIOOutput, HXAVObject::kAVAudioVideo);
  overlayOutputAVObject_ = addSlot("Overlay Output", C::kOverlayOutput, HXAVObject::kIOOutput, HXAVObject::kAVVideo);
  overlayInputAVObject_ = addSlot("Overlay Input", C::kOverlayInput, HXAVObject::kIOInput, HXAVObject::kAVVideo);
  scoreboardAVObject_ = addSlot("OCR Camera", C::kOCRCamera, HXAVObject::kIOInput, HXAVObject::kAVVideo);
  // Attaching pip uses shared_from_this, which is why this runs from setup rather than the
  // constructor.
  if (env_.attachPipManager) env_.attachPipManager(shared_from_this());
  if (env_.updatePipSources) env_.updatePipSources();
}

HXVideoMixer::~HXVideoMixer() {
  // Observers are removed before the thread is stopped, so no notification reaches a mixer that is
  // tearing down.
  if (env_.enumeratorObservers && enumeratorToken_) env_.enumeratorObservers->remove(enumeratorToken_);
  configObservers_.clear();
  observers_.clear();
  stopProcessingThread();
}

// ---------------------------------------------------------------- slots

std::shared_ptr<const HXVideoMixer::SlotTable> HXVideoMixer::deviceDictionary() const {
  // Only the pointer copy happens under the lock; lookups then run on the snapshot without it.
  MutexLock lock(slotsMutex_);
  return deviceDictionary_;
}

std::vector<std::shared_ptr<HXBaseAVObject>> HXVideoMixer::cameraSlots() const {
  MutexLock lock(slotsMutex_);
  return {avObjectsArray_.begin(), avObjectsArray_.end()};
}

std::vector<std::shared_ptr<HXAVObject>> HXVideoMixer::cameraAVObjects() const {
  MutexLock lock(slotsMutex_);
  return avObjectsArray_;
}

// Null when no slot has registered that ID.
std::shared_ptr<HXBaseAVObject> HXVideoMixer::getObjectForEnum(int32_t sourceID) const {
  auto table = deviceDictionary();
  auto it = table->find(sourceID);
  return it == table->end() ? nullptr : it->second;
}

std::shared_ptr<HXBaseDevice> HXVideoMixer::selectedDeviceForSource(int32_t sourceID) const {
  // Null both for a missing slot and for a slot that is not an HXAVObject.
  auto slot = std::dynamic_pointer_cast<HXAVObject>(getObjectForEnum(sourceID));
  return slot ? slot->selectedDevice() : nullptr;
}

// A linear scan that gives back the first slot whose name matches.
std::shared_ptr<HXBaseAVObject> HXVideoMixer::getObjectForInputName(const std::string& name) const {
  for (const auto& [id, slot] : *deviceDictionary()) {
    if (slot && slot->name() == name) return slot;
  }
  return nullptr;
}

void HXVideoMixer::registerAVObject(const std::shared_ptr<HXBaseAVObject>& slot) {
  if (!slot) return;
  {
    MutexLock lock(slotsMutex_);
    // A second slot with an already registered source ID is ignored, so the first registration
    // wins.
    if (!deviceDictionary_->contains(slot->sourceID())) {
      auto copy = std::make_shared<SlotTable>(*deviceDictionary_);
      copy->emplace(slot->sourceID(), slot);
      deviceDictionary_ = std::move(copy);
    }
  }
  if (env_.updatePipSources) env_.updatePipSources();
}

// Sets the slot's bit (source ID modulo 32) and wakes the thread. Repeated calls before a pass
// merge into one bit.
void HXVideoMixer::processAVObject(const HXBaseAVObject* slot) {
  if (!slot) return;
  processingFlag_.fetch_or(1u << (static_cast<uint32_t>(slot->sourceID()) % 32u));
  env_.threadClock->wake();
}

std::shared_ptr<HXRenderController> HXVideoMixer::renderer() const {
  MutexLock lock(rendererMutex_);
  return renderer_;
}

// ---------------------------------------------------------------- live input

bool HXVideoMixer::isInputLive(int32_t sourceID) const {
  // Both sides of a running transition count as live alongside the program source.
  return sourceID == activeInput() || sourceID == transitionMgr_->transitionInInput() ||
         sourceID == transitionMgr_->transitionOutInput();
}

std::string HXVideoMixer::getLiveObjectName() const { return HXCameraConstants::SourceString(activeInput()); }

void HXVideoMixer::setActiveInput(int32_t requested) {
  using C = HXCameraConstants;
  MutexLock lock(activeInputMutex_);
  // Out-of-range requests become 0. For example, kMaxSourceID + 1 clears the program like an
  // explicit 0.
  const int32_t k = requested >= 1 && requested <= kMaxSourceID ? requested : 0;
  bool accepted = false;
  // Camera and video sources are accepted, and for a camera the audio follows the slot's paired
  // source, or 0 without a slot. Any other non-zero ID leaves activeInput_ unchanged and sends
  // audio to main.
  if (C::SourceIsTypeOfVideo(k) || C::SourceIsTypeOfCamera(k)) {
    accepted = true;
    activeInput_.store(k);
    if (C::SourceIsTypeOfCamera(k)) {
      auto slot = getObjectForEnum(k);
      env_.setAudioActiveInput(slot ? slot->pairedSourceID() : 0);
    }
    HXLogInfo("Active video input: {}", C::SourceString(k));
  } else if (k != 0) {
    env_.setAudioActiveInput(C::kMainAudio);
    HXLogError("Not implemented: Unsupported value set to video setActiveInput:");
  } else {
    activeInput_.store(0);
    env_.setAudioActiveInput(C::kMainAudio);
  }
  HXLogInfo("Set Video to '{}' active video input: {}", accepted ? C::SourceString(k) : C::SourceString(0),
            C::SourceString(activeInput()));
  // The background runs at 30 fps when nothing is live or the overlay output is active, otherwise
  // at 5 fps.
  if (backgroundAVObject_) {
    const bool overlayOut = overlayOutputAVObject_ && overlayOutputAVObject_->isActiveSource();
    backgroundAVObject_->setSourceFrameRate(activeInput() == 0 || overlayOut ? 30.0f : 5.0f);
  }
  center_.post("AudioControlUpdate");
}

void HXVideoMixer::startFadeToBlack() {
  if (env_.overlays) env_.overlays->startFadeToBlack();
}

void HXVideoMixer::endFadeToBlack() {
  if (env_.overlays) env_.overlays->endFadeToBlack();
}

void HXVideoMixer::switchToLiveCamera() {
  // Only a live clip is ended, with transition type 0 in the notification.
  if (HXCameraConstants::SourceIsTypeOfVideo(activeInput())) {
    center_.post("ClipCompletedPlayback", nullptr, nlohmann::json{{"HXTransitionType", 0}});
  }
}

bool HXVideoMixer::transitionFromSource(int32_t fromSourceID, int32_t toSourceID, int32_t type) {
  // Audio-only broadcasts refuse every transition.
  if (env_.isAudioOnlyBroadcast && env_.isAudioOnlyBroadcast()) return false;
  // The clock restarts before the IDs are set, and the incoming ID is set last. Once
  // getTransitionImage sees it, the type and start time are already in place.
  transitionMgr_->startTransitionWithType(type);
  transitionMgr_->setTransitionOutInput(fromSourceID);
  transitionMgr_->setTransitionInInput(toSourceID);
  return true;
}

// ---------------------------------------------------------------- outputs

bool HXVideoMixer::isOutputLive() const {
  // Any enabled program or overlay output counts as live.
  for (const auto& slot : {programOutputAVObject1_, programOutputAVObject2_, overlayOutputAVObject_}) {
    if (slot && slot->enabled()) return true;
  }
  return false;
}

void HXVideoMixer::setOutputEnabled(bool) {
  auto r = renderer();
  // With the overlay output active and an output live, the background turns transparent at 30 fps
  // and the renderer border turns red. Otherwise the background is black and the border is
  // removed.
  if (isOutputLive() && overlayOutputAVObject_ && overlayOutputAVObject_->isActiveSource()) {
    if (backgroundAVObject_) {
      backgroundAVObject_->startVideoWithBackgroundColor(HXColor{0, 0, 0, 0});
      backgroundAVObject_->setSourceFrameRate(30.0f);
    }
    if (r) r->setBorderColor(HXColor{1, 0, 0, 1});
    return;
  }
  if (backgroundAVObject_) backgroundAVObject_->startVideoWithBackgroundColor(HXColor::black());
  if (r) r->setBorderColor(std::nullopt);
}

bool HXVideoMixer::allowTransition() const {
  // Transitions are blocked only while the overlay output slot is active.
  return !(overlayOutputAVObject_ && overlayOutputAVObject_->isActiveSource());
}

bool HXVideoMixer::interlaceSourceConfigured() const {
  for (const auto& slot : cameraAVObjects()) {
    if (slot->sourceIsInterlaced()) return true;
  }
  return false;
}

bool HXVideoMixer::jaggiesEnabled() const {
  const int32_t quality = mixerScaleQuality();
  // True only with an interlaced camera, an output height other than 720, and a scale quality of 1
  // or 4.
  if (!interlaceSourceConfigured() || videoFrameHeight() == 720 || (quality != 4 && quality != 1)) return false;
  HXLogWarning("jaggiesEnabled: [{}] : [{}] x [{}]", HXScalingQuality(quality).stringValue(), videoFrameWidth(),
               videoFrameHeight());
  return true;
}

void HXVideoMixer::renderComplete(const std::shared_ptr<HXVideoFrame>& frame) {
  // Created on the first rendered frame, using the thread clock.
  if (!renderFrameRate_)
    renderFrameRate_ = std::make_unique<FrameRateCalculator>("Program Render FPS", env_.threadClock);
  if (renderFrameRate_->tick()) {
    const float display = mixerProcessFrameRate_ ? mixerProcessFrameRate_->rate() : 0.0f;
    // Aliasing an empty shared_ptr gives a pointer to this that owns nothing, so the notification
    // names the mixer as sender without keeping it alive.
    center_.post("UpdatePerformanceBanner", std::shared_ptr<void>(std::shared_ptr<void>{}, this),
                 {{"displayRate", display},
                  {"renderRate", renderFrameRate_->rate()},
                  {"renderWidth", videoFrameWidth()},
                  {"renderHeight", videoFrameHeight()},
                  {"renderQuality", HXScalingQuality(mixerScaleQuality()).stringValue()}});
  }
  // A null frame still advances the render rate but reaches no output.
  if (!frame) return;
  // Devices get the frame before it is queued for encoding.
  postFrameToOutput(frame);
  postThumbnail(frame);
  encoderVideoArray_.push(frame);
}

void HXVideoMixer::postFrameToOutput(const std::shared_ptr<HXVideoFrame>& frame) {
  if (!frame) return;
  if (programOutputAVObject1_) programOutputAVObject1_->postOutputVideoFrame(frame);
  if (programOutputAVObject2_) programOutputAVObject2_->postOutputVideoFrame(frame);
}

void HXVideoMixer::postThumbnail(const std::shared_ptr<HXVideoFrame>& frame) {
  // Thumbnails are made only while a preview client exists, at most one per 50 ms. The first frame
  // starts the timer, so the earliest thumbnail comes after it.
  if (env_.hasPreviewClient && env_.hasPreviewClient()) {
    const auto now = env_.threadClock->now();
    if (!lastThumbnail_) lastThumbnail_ = now;
    if (frame && now - *lastThumbnail_ > std::chrono::milliseconds(50)) {
      processThumbnail(frame, nullptr);
      lastThumbnail_ = now;
    }
  }
  // The frame requester sees every rendered frame, with or without a preview client.
  if (env_.frameRequester) env_.frameRequester->handleFrame(frame);
}

void HXVideoMixer::processThumbnail(const std::shared_ptr<HXVideoFrame>& frame,
                                    const std::shared_ptr<HXBaseAVObject>& slot) {
  // The request is queued before the flag is tested, so a drain task that is already pending picks
  // it up.
  thumbnailQueue_.push(ThumbnailRequest{frame, slot});
  // One drain task queued at a time; it takes whatever waits when it runs.
  if (thumbnailDrainPosted_.exchange(true)) return;
  env_.processQueue->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drainThumbnails();
  });
}

void HXVideoMixer::drainThumbnails() {
  assert(env_.processQueue->isCurrent());  // owner queue only
  // The flag is cleared before counting. A request pushed before this store is in the count, and
  // one pushed after it posts a new drain task, so none is left waiting.
  thumbnailDrainPosted_.store(false);
  // The count is read once, so requests arriving mid-drain are left to the next task.
  for (std::size_t n = thumbnailQueue_.count(); n > 0; --n) {
    auto request = thumbnailQueue_.tryPop();
    if (!request) return;
    const auto& [frame, slot] = *request;
    std::optional<std::vector<uint8_t>> jpeg;
    if (frame) jpeg = HXImageUtils::createJpegThumbnail(*frame, 180, 320, 0.7f, !frame->scaleToFit());
    // No slot means a program thumbnail, skipped without a frame. A slot means a camera thumbnail,
    // which also sets the device's pip preview, possibly to nothing.
    if (!slot) {
      if (!frame) continue;
      nlohmann::json info = nlohmann::json::object();
      if (jpeg) info["data"] = nlohmann::json::binary(*jpeg);
      center_.post("PreviewThumbnailUpdate", nullptr, std::move(info));
      continue;
    }
    nlohmann::json info = {{"cameraIndex", slot->sourceID()}};
    if (jpeg) info["data"] = nlohmann::json::binary(*jpeg);
    center_.post("CameraThumbnailUpdate", nullptr, std::move(info));
    if (auto av = std::dynamic_pointer_cast<HXAVObject>(slot)) {
      if (auto device = av->selectedDevice()) device->setPipPreviewData(jpeg);
    }
  }
}

// ---------------------------------------------------------------- configuration

HXVideoMixer::OutputConfiguration HXVideoMixer::outputConfiguration(const HXEncoderConfig* profile, int32_t maxWidth,
                                                                    int32_t maxHeight, double maxFrameRate) {
  // The maxima are kept unless the profile is smaller. With maxima of 1920 × 1080 at 30, a 1280 ×
  // 720 profile at 60 gives 1280 × 720 at 30, and a profile at 10 fps gives 15.
  OutputConfiguration out{maxWidth, maxHeight, maxFrameRate};
  if (!profile) return out;
  const auto height = static_cast<int32_t>(HXEncoderConfig::integerValue(profile->height()));
  // The width is taken from the profile only together with its height. A profile at least as tall
  // as the maximum keeps both maxima.
  if (height < maxHeight) {
    out.height = height;
    out.width = static_cast<int32_t>(HXEncoderConfig::integerValue(profile->width()));
  }
  // Compared in single precision, as the rates are stored.
  const auto rate = static_cast<float>(HXEncoderConfig::doubleValue(profile->frameRate()));
  if (rate < maxFrameRate - kFloatEpsilon) out.frameRate = rate < 15.0 - kFloatEpsilon ? 15.0 : rate;
  return out;
}

void HXVideoMixer::updateEncoderConfiguration(std::optional<HXEncoderConfig> config) {
  {
    // The profile is swapped under configMutex_ and only then read back, so readers never see a
    // half-set profile.
    MutexLock lock(configMutex_);
    mixerEncoderConfig_ = config ? std::make_unique<HXEncoderConfig>(std::move(*config)) : nullptr;
  }
  updateMixerConfiguration();
}

void HXVideoMixer::updateMixerConfiguration() {
  // Holding processLock_ keeps a pass from composing with a width from one update and a height
  // from another.
  UniqueLock lock(processLock_);
  const int32_t oldWidth = videoFrameWidth();
  const int32_t oldHeight = videoFrameHeight();
  const HXSize maxSize = settings_.configuredMaxVideoSize();
  const double maxRate = settings_.configuredMaxFrameRate().value_or(kDefaultMaxFrameRate);
  OutputConfiguration c;
  {
    MutexLock configLock(configMutex_);
    c = outputConfiguration(mixerEncoderConfig_.get(), maxSize.width(), maxSize.height(), maxRate);
  }
  videoFrameWidth_.store(c.width);
  videoFrameHeight_.store(c.height);
  // The frame size assumes 4 bytes per pixel. The integer aspect is a hundredfold and truncated,
  // so 1920 × 1080 gives 177.
  videoFrameSize_.store(c.width * c.height * 4);
  const float aspect = c.height > 0 ? static_cast<float>(c.width) / static_cast<float>(c.height) : 0.0f;
  outputAspectFloat_.store(aspect);
  outputAspectInt_.store(c.height > 0 ? c.width * 100 / c.height : 0);
  lock.unlock();
  // The settings tell their observers (devices among them) synchronously: never under
  // the mixer's lock.
  settings_.setTargetFrameRate(c.frameRate);
  HXLogInfo("Update targetFrameRate to {}: thread {}", c.frameRate, DispatchQueue::main()->isCurrent() ? 1 : 0);
  HXLogInfo("videoAspectRatio observed maxVideoHeight change, set to [{:f}]", aspect);
  // The rendered size is announced only when the dimensions actually changed.
  if (c.width != oldWidth || c.height != oldHeight) settings_.setRenderedVideoSize(HXSize(c.width, c.height));
}

// ---------------------------------------------------------------- thread

void HXVideoMixer::enumerationStateChanged() {
  if (!env_.initializationComplete || !env_.initializationComplete()) return;
  // Starts the thread at most once, and never once shut-down has begun.
  if (shutdownStarted_.load() || threadStarted_.exchange(true)) return;
  HXLogInfo("VideoMixer: Start processing thread");
  MutexLock lock(threadMutex_);
  thread_ = std::thread([this] { processingThread(); });
}

// Per-thread helpers are created here, on the thread that uses them. The loop then runs passes
// until cancellation or until processPass returns false.
void HXVideoMixer::processingThread() {
  if (env_.startRecorderProcessThread) env_.startRecorderProcessThread();
  // Device bindings belong to the main thread.
  std::weak_ptr<HXVideoMixer> weak = weak_from_this();
  env_.onMain([weak] {
    auto self = weak.lock();
    if (self && self->backgroundAVObject_) self->backgroundAVObject_->startVideoWithBackgroundColor(HXColor::black());
  });
  statisticsStart_ = env_.threadClock->now();
  requestTime_ = MediaTime::zero();
  mixerSourceFrameRate_ = std::make_unique<FrameRateCalculator>("Video Mixer Source FPS", env_.threadClock);
  mixerProcessFrameRate_ = std::make_unique<FrameRateCalculator>("Video Mixer Process FPS", env_.threadClock);
  logQueue_ = std::make_unique<HXLogQueue>("Video Mixer Logs", env_.threadClock);
  logQueue_->setMaxAge(std::chrono::seconds(60));
  for (;;) {
    if (cancelled_.load()) break;
    const bool go = processPass();
    ++passes_;
    if (!go) break;
  }
  HXLogInfo("VideoMixer thread exiting");
}

void HXVideoMixer::raiseWarning(const std::string& title, const std::string& description) {
  // Runs on the shutdown queue with a weak center handle, so a warning never blocks the processing
  // thread.
  env_.shutdownQueue->async([event = env_.streamEvent, center = center_.weakHandle(), title, description] {
    if (event) event(title, description, 1);
    center.post("VideoQualityNotification", std::make_shared<std::string>(description));
  });
}

void HXVideoMixer::closeStatisticsWindow() {
  const auto now = env_.threadClock->now();
  const double elapsed = std::chrono::duration<double>(now - statisticsStart_).count();
  // A window closes only after more than 30 s. In power saver the counts keep growing into the
  // next window.
  if (elapsed <= 30.0 || powerSaverEnabled()) return;
  HXLogInfo("VideoMixer rate: [{:f}] render: [{:f}]", passes_ / elapsed, composed_ / elapsed);
  // The hand-off drops only while no feed thread takes frames.
  if (const uint64_t dropped = encoderVideoArray_.droppedCount(); dropped != handOffDropsLogged_) {
    HXLogWarning("VideoMixer encoder hand-off full: [{}] frames dropped", dropped);
    handOffDropsLogged_ = dropped;
  }
  // A window with no pass at all raises the user warning and sets warningShown_. That flag also
  // suppresses the render-failure warning in processFrameForProgram.
  if (passes_ == 0) {
    raiseWarning("Stream Warning: Video Mixer Failure.",
                 "No frames received in 30 seconds.\n\nRebooting application or computer may be required.");
    warningShown_ = true;
  } else if (composed_ == 0) {
    HXLogWarning("VideoMixer active input failed: [{}]", getLiveObjectName());
  }
  statisticsStart_ = now;
  passes_ = 0;
  composed_ = 0;
}

bool HXVideoMixer::processPass() {
  diskWatch_->checkDiskSpace();
  closeStatisticsWindow();
  mixerProcessFrameRate_->tick();
  // With nothing flagged the pass waits up to kIdleWait for a flag or cancellation and resets the
  // hot count.
  if (processingFlag_.load() == 0) {
    busyPasses_ = 0;
    env_.threadClock->waitFor(kIdleWait, [this] { return processingFlag_.load() != 0 || cancelled_.load(); });
    return !cancelled_.load();
  }
  // After 30 busy passes in a row the thread logs itself as hot and starts counting again.
  if (busyPasses_ >= 30) {
    logQueue_->postLog(fmt::format("Video Mixer Thread is running HOT!: processing: [{}]", processingFlag_.load()));
    busyPasses_ = 0;
  } else {
    ++busyPasses_;
  }
  // A pass that cannot get the lock within kLockTimeout logs the running total of waited time and
  // lets the loop retry.
  if (!processLock_.try_lock_for(kLockTimeout)) {
    ++lockTimeouts_;
    HXLogError("{} lock timeout: {:f}", __func__, lockTimeouts_ * std::chrono::duration<double>(kLockTimeout).count());
    HXLogError("Active Source: {}", getLiveObjectName());
    return !cancelled_.load();
  }
  MutexLock lock(processLock_, std::adopt_lock);
  lockTimeouts_ = 0;
  if (cancelled_.load()) return false;
  // The flags are read once, so bits set during this pass wait for the next one. Sources are
  // served in ascending ID order.
  const uint32_t pending = processingFlag_.load();
  liveFrameSeen_ = false;
  for (int32_t id = 0; id <= kMaxSourceID; ++id) {
    // An unflagged overlay input still clears the video-source overlay once the input is inactive
    // or the overlay is disabled.
    if (pending & (1u << id)) {
      processSlotLocked(id);
    } else if (id == HXCameraConstants::kOverlayInput && env_.overlays && env_.overlays->hasVideoSourceOverlay()) {
      // The overlay input stopped: its last picture leaves the overlays.
      if (!overlayInputAVObject_ || !overlayInputAVObject_->isActiveSource() ||
          !env_.overlays->videoSourceOverlayEnabled()) {
        env_.overlays->setVideoSourceOverlay(nullptr);
      }
    }
  }
  // Without a live frame this pass, the slots are asked for the master clock's now.
  if (!liveFrameSeen_) requestTime_ = MediaTime::zero();
  return true;
}

void HXVideoMixer::processSlotLocked(int32_t sourceID) {
  auto slot = getObjectForEnum(sourceID);
  // Every slot is asked for the frame at requestTime_, which the live source sets.
  auto frame = slot ? slot->requestVideoFrame(requestTime_) : nullptr;
  // The bit stays set while the slot still holds queued frames, so a backlog is served one frame
  // per pass.
  if (!slot || slot->videoFramesQueued() == 0) processingFlag_.fetch_and(~(1u << sourceID));
  // Overlay input frames go to the overlays instead of the program, and a null frame clears the
  // overlay.
  if (sourceID == HXCameraConstants::kOverlayInput && env_.overlays && env_.overlays->videoSourceOverlayEnabled()) {
    env_.overlays->setVideoSourceOverlay(frame);
    return;
  }
  if (!frame) return;
  // A live frame sets the time that the remaining slots of this pass, and later passes, are asked
  // for.
  if (slot->sourceID() == activeInput()) {
    requestTime_ = frame->frameTimeStamp();
    liveFrameSeen_ = true;
  }
  processFrameForProgram(frame, slot);
}

namespace {
bool anyOcrFieldActive(const HXVideoFrame& f) {
  for (int i = 0; i < HXOCRDevice::kFieldCount; ++i) {
    if (f.ocrDevice().field(static_cast<HXOCRField>(i)).active) return true;
  }
  return false;
}
}  // namespace

void HXVideoMixer::processFrameForProgram(const std::shared_ptr<HXVideoFrame>& frame,
                                          const std::shared_ptr<HXBaseAVObject>& slot) {
  // Power saver stops only after the output image is built, so transition bookkeeping still runs
  // even though nothing reaches the renderer.
  if (!preProcessVideoFrame(frame, slot)) return;
  auto out = buildOutputImage(frame);
  if (!out || powerSaverEnabled()) return;
  const int32_t w = videoFrameWidth();
  const int32_t h = videoFrameHeight();
  std::shared_ptr<NZImage> img;
  // During an ad break the ad picture replaces the program and its overlays, though the watermark
  // is still applied.
  if (auto ad = getAdBreakImage()) {
    img = std::make_shared<NZImage>(ad);
  } else {
    auto picture = env_.overlays ? env_.overlays->addOverlayToImage(out->ciImage(), w, h, frame->sourceID())
                                 : out->ciImage();
    img = std::make_shared<NZImage>(picture);
    img->addBufferRefsFrom(*out);
  }
  if (env_.overlays) img->setCiImage(env_.overlays->addWatermarkToImage(img->ciImage(), w, h));
  img->setFrameHeight(h);
  img->setFrameWidth(w);
  img->setFrameTimeStamp(activeVideoFrameTime_);
  auto renderer = this->renderer();
  // Render refusals count up until an accepted frame resets them. After 30 in a row the warning is
  // raised once, unless any warning was already shown.
  if (renderer && renderer->enqueueImageForRender(img)) {
    if (mixerSourceFrameRate_) mixerSourceFrameRate_->tick();
    renderRefusals_ = 0;
  } else if (img->frameTimeStamp().value > 0) {
    if (logQueue_) logQueue_->postLog(fmt::format("Dropping frames:[{}]", img->frameTimeStamp().value));
    if (renderRefusals_ >= 30 && !warningShown_) {
      raiseWarning("Stream Warning: Video Rendering Failure.",
                   "Render engine not keeping up.\nPlease close other applications and review performance "
                   "settings.\nRebooting application or computer may be required.");
      warningShown_ = true;
    }
    ++renderRefusals_;
  }
  ++composed_;
}

bool HXVideoMixer::preProcessVideoFrame(const std::shared_ptr<HXVideoFrame>& frame,
                                        const std::shared_ptr<HXBaseAVObject>& slot) {
  if (!frame || !slot) return false;
  const int32_t s = slot->sourceID();
  const int32_t live = activeInput();
  const bool feeds = frame->pipActive() || frame->ocrActive() || anyOcrFieldActive(*frame);
  // Sources feeding pip or OCR are kept even when not live, so their caches stay current.
  const bool keep = s == live || s == transitionMgr_->transitionOutInput() || s == transitionMgr_->transitionInInput() ||
                    feeds;
  // The stamp follows the live source; before any stamp exists, the first frame of any source sets
  // it.
  if (activeVideoFrameTime_.timescale == 0 || s == live) activeVideoFrameTime_ = frame->frameTimeStamp();
  bool answer;
  // With the overlay output active only the background composes, and other sources only if they
  // feed pip or OCR. Otherwise the background composes only when nothing is live.
  if (overlayOutputAVObject_ && overlayOutputAVObject_->isActiveSource()) {
    if (s == HXCameraConstants::kBackgroundSource) {
      activeVideoFrameTime_ = frame->frameTimeStamp();
      answer = true;
    } else {
      answer = feeds;
      if (!answer) frame->setCiImage(nullptr);
    }
  } else if (s == HXCameraConstants::kBackgroundSource) {
    answer = live == HXCameraConstants::kNone;
    if (answer) {
      activeVideoFrameTime_ = frame->frameTimeStamp();
    } else {
      frame->setCiImage(nullptr);
    }
  } else {
    answer = keep;
    if (!keep) frame->setCiImage(nullptr);
  }
  // A source that has stopped feeding pip has its pip image removed.
  if (!frame->pipActive()) {
    if (auto pip = pipManager()) pip->removePipImageForSourceID(static_cast<uint32_t>(s));
  }
  return answer;
}

std::shared_ptr<NZImage> HXVideoMixer::buildOutputImage(const std::shared_ptr<HXVideoFrame>& f) {
  if (!f) return nullptr;
  auto pip = pipManager();
  // OCR-active frames are cached for OCR rather than turned into a pip image.
  if (pip && f->pipActive() && !f->ocrActive()) pip->createPipImageFromVideoFrame(f);
  if (pip && anyOcrFieldActive(*f) && !f->pipActive()) pip->createVideoFrameCache(f);
  const int32_t s = f->sourceID();
  const int32_t in = transitionMgr_->transitionInInput();
  const int32_t outID = transitionMgr_->transitionOutInput();
  std::shared_ptr<NZImage> result;
  if (s == HXCameraConstants::kBackgroundSource) {
    auto picture = createCIImageFromVideoData(f);
    if (!picture) return nullptr;
    result = std::make_shared<NZImage>(picture);
    result->addBufferRef(f);
  } else {
    std::shared_ptr<NZImage> base;
    // Only the live source and the two transition sources are turned into pictures. Every other
    // frame releases its image.
    if (s == activeInput() || s == in || s == outID) {
      base = std::make_shared<NZImage>(createCIImageFromVideoData(f));
      base->addBufferRef(f);
    }
    f->setCiImage(nullptr);
    if (!base) return nullptr;
    result = getTransitionImage(base, s);
    if (!result) return nullptr;
  }
  // Pip is laid over every output image except while a clip is live.
  if (pip && !HXCameraConstants::SourceIsTypeOfVideo(activeInput())) pip->applyPipToBackground(*result);
  result->setFrameTimeStamp(f->frameTimeStamp());
  return result;
}

std::shared_ptr<NZImage> HXVideoMixer::getTransitionImage(const std::shared_ptr<NZImage>& m, int32_t s) {
  const int32_t in = transitionMgr_->transitionInInput();
  const int32_t out = transitionMgr_->transitionOutInput();
  std::shared_ptr<NZImage> result;
  // The first incoming frame makes the incoming source live. While the transition runs, each such
  // frame draws a blend from the last outgoing image.
  if (in != 0 && s == in) {
    if (in != activeInput()) setActiveInput(in);
    transitionTarget_ = m;
    auto t = transitionMgr_->performTransitionFrom(transitionSource_ ? transitionSource_->ciImage() : nullptr,
                                                   transitionTarget_->ciImage());
    // A null result here, at the end of the transition or with a missing picture, yields no
    // program frame for this source.
    if (t) {
      result = std::make_shared<NZImage>(t);
      result->addBufferRefsFrom(*transitionTarget_);
      if (transitionSource_) result->addBufferRefsFrom(*transitionSource_);
    }
  } else if (out != 0 && s == out) {
    // Until the incoming source delivers, outgoing frames are only stored, except when the
    // incoming source is a clip. Then they still reach the program.
    if (!transitionTarget_ && HXCameraConstants::SourceIsTypeOfVideo(in)) result = m;
    transitionSource_ = m;
  } else if (s == activeInput()) {
    // A plain live frame passes through and drops any stored transition images.
    result = m;
    transitionSource_.reset();
    transitionTarget_.reset();
  }
  // On timeout the incoming camera takes the program if active, else the outgoing source, else
  // nothing. Then both IDs are cleared.
  if (in != 0 && out != 0 && transitionMgr_->transitionTimedOut()) {
    auto inSlot = getObjectForEnum(in);
    auto outSlot = getObjectForEnum(out);
    if (HXCameraConstants::SourceIsTypeOfCamera(in) && inSlot && inSlot->isActiveSource()) {
      setActiveInput(in);
    } else if (outSlot && outSlot->isActiveSource()) {
      setActiveInput(out);
    } else {
      HXLogError("Transition sources are not active");
      setActiveInput(0);
    }
    transitionMgr_->setTransitionOutInput(0);
    transitionMgr_->setTransitionInInput(0);
  }
  return result;
}

CompositeImagePtr HXVideoMixer::createCIImageFromVideoData(const std::shared_ptr<HXVideoFrame>& f) {
  if (!f) return nullptr;
  const int32_t W = videoFrameWidth();
  const int32_t H = videoFrameHeight();
  // Frames already at output size, and cropped views, are used as they are.
  if ((f->width() == W && f->height() == H) || f->enableCropView()) {
    auto picture = f->ciImage() ? f->ciImage() : f->createCroppedCIImage();
    f->setCiImage(nullptr);
    return CompositeImage::withImage(picture, true);
  }
  const auto now = env_.threadClock->now();
  // Every 6000 frames needing scaling, the rate at which they arrived is logged.
  if (mixerCount_ == 0) mixerCaptureTime_ = now;
  if (++mixerCount_ >= 6000) {
    HXLogError("recorder video capture rate = {:f}",
               6000.0 / std::chrono::duration<double>(now - mixerCaptureTime_).count());
    mixerCount_ = 0;
  }
  if (f->width() <= 0 || f->height() <= 0 || H <= 0) return nullptr;
  const double a = static_cast<double>(f->width()) / f->height();
  // Both sides rounded alike, so a 16:9 source at any size matches a 16:9 output.
  const long c = std::lround(100.0 * a);
  const long target = std::lround(100.0 * W / H);
  double tw = W, th = H;
  bool centre = false;
  // For a 1920 × 1080 output (target 178), a 4:3 source at 1440 × 1080 (133) becomes 1440 wide and
  // is centred 240 px in. A 2560 × 1080 source (237) becomes 810 high and sits 135 px down.
  // scaleToFit stretches to the full frame instead.
  if (!f->scaleToFit() && c > target) {
    th = std::floor(W / a);
    centre = true;
  } else if (!f->scaleToFit() && c < target) {
    tw = std::floor(a * H);
    centre = true;
  }
  const int32_t quality = mixerScaleQuality();
  // Scale qualities 2 and 3 resize inside the frame first, and only when its height differs from
  // the output's.
  if ((quality == 2 || quality == 3) && f->height() != H) {
    f->convertFrameToSize(Size2D{tw, th}, 0, quality);  // 0: keep the pixel format
  }
  auto image = f->createCIImage();
  f->setCiImage(nullptr);
  auto p = CompositeImage::withImage(image, true);
  if (!p) return nullptr;
  // Scaling is skipped when the picture already has the target size.
  if (p->width() != tw || p->height() != th) p = scaleImageToSize(tw, th, p);
  // The picture is placed in the middle over the output-sized black image, which fills the
  // margins.
  if (centre) p = transformImageByXY(static_cast<float>((W - p->width()) * 0.5), static_cast<float>((H - p->height()) * 0.5), p);
  return p;
}

CompositeImagePtr HXVideoMixer::scaleImageToSize(double width, double height, const CompositeImagePtr& p) {
  if (!p || p->width() <= 0 || p->height() <= 0) return p;
  const float sx = static_cast<float>(width / p->width());
  const float sy = static_cast<float>(height / p->height());
  // The lanczos path is used only at the slow GPU quality with a full-width target. For example,
  // sx = sy = 1.5 gives aspect 1 and a uniform scale of 1.5.
  if (mixerScaleQuality() == SWScaleAPI::kQualityHighSlowGPU && width == videoFrameWidth()) {
    // One scale and an aspect ratio; an aspect within 0.001 of the scales' counts as 1.
    const float aspect = std::fabs(sx - sy) <= 0.001f ? 1.0f : sx / sy;
    return p->lanczosScaled(static_cast<double>(sy) * aspect, sy);
  }
  return p->scaled(width / p->width(), height / p->height());
}

CompositeImagePtr HXVideoMixer::transformImageByXY(float x, float y, const CompositeImagePtr& p) {
  if (!p) return p;
  return p->translated(x, y)->sourceAtop(blackImage());
}

CompositeImagePtr HXVideoMixer::blackImage() {
  const int32_t W = videoFrameWidth();
  const int32_t H = videoFrameHeight();
  MutexLock lock(blackMutex_);
  // The black frame is cached under its own mutex and rebuilt only when the output size changes.
  if (!blackImage_ || blackImage_->width() != W || blackImage_->height() != H) {
    blackImage_ = CompositeImage::withColor(HXColor::black(), Rect2D::make(0, 0, W, H));
  }
  return blackImage_;
}

CompositeImagePtr HXVideoMixer::getAdBreakImage() {
  // The ad state comes from the hook and is 0 without one, which keeps the program picture.
  const int32_t state = env_.adVideoState ? env_.adVideoState() : 0;
  switch (state) {
    case 1:
      // A failed splash load falls back to black.
      if (env_.streamingServiceType && env_.streamingServiceType() == 2) {
        if (auto splash = env_.splashImage->splashImage(videoFrameWidth(), videoFrameHeight())) return splash;
        HXLogError("Failed to load splash image");
      }
      return blackImage();
    case 2:
      return blackImage();
    case 3: {
      const int32_t live = activeInput();
      // In state 3 an audio-only broadcast or a live video ad keeps the program picture.
      if ((env_.isAudioOnlyBroadcast && env_.isAudioOnlyBroadcast()) || HXCameraConstants::SourceIsTypeOfVideoAd(live)) return nullptr;
      return blackImage();
    }
    default:
      return nullptr;
  }
}

void HXVideoMixer::stopProcessingThread() {
  // Cancel first, then wake, so an idle wait returns and sees the flag.
  cancelled_.store(true);
  env_.threadClock->wake();
  std::thread t;
  {
    MutexLock lock(threadMutex_);
    // Taking the thread object under the lock lets only one caller join it.
    t = std::move(thread_);
  }
  if (!t.joinable()) return;
  // Called from the processing thread itself, the thread is detached, since joining itself would
  // throw.
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else {
    t.join();
  }
}

// ---------------------------------------------------------------- shut-down

bool HXVideoMixer::tryShutdown() {
  if (shutdownComplete_.load()) return true;
  // The answer is whether nothing is live, taken before any slot is stopped.
  const bool idle = activeInput() == 0;
  // A second call while stopping answers as the first without starting it again.
  if (shutdownStarted_.exchange(true)) return idle;
  // Configuration observers go first so no update runs during shut-down. The task keeps the mixer
  // alive until runShutdown ends.
  configObservers_.clear();
  env_.shutdownQueue->async([self = shared_from_this()] { self->runShutdown(); });
  return idle;
}

void HXVideoMixer::runShutdown() {
  assert(env_.shutdownQueue->isCurrent());  // owner queue only
  const auto table = deviceDictionary();
  bool any = false;
  // Only active slots are shut down, one after another on this queue.
  for (const auto& [id, slot] : *table) {
    if (!slot || !slot->isActiveSource()) continue;
    HXLogInfo("Shut down: {}", slot->name());
    slot->shutdown();
    HXLogInfo("Shut down complete: {}", slot->name());
    any = true;
  }
  if (any) {
    // After the hold, every slot gets to unlock within one shared budget measured from the same
    // start. A slot that runs over is logged and left.
    env_.steadyClock->sleepFor(kShutdownHold);
    const auto start = env_.steadyClock->now();
    for (const auto& [id, slot] : *table) {
      while (slot && slot->deviceLocked_ui()) {
        if (env_.steadyClock->now() - start > kShutdownBudget) {
          HXLogError("Force app close.  Unable to shutdown video mixer.");
          HXLogError("{} still locked.", slot->name());
          break;
        }
        env_.steadyClock->sleepFor(kShutdownPoll);
      }
    }
  }
  // Completion is marked before the thread stops, so later tryShutdown calls answer true at once.
  shutdownComplete_.store(true);
  stopProcessingThread();
  {
    // A pass in progress has finished once the lock is ours.
    MutexLock lock(processLock_);
  }
  center_.post("ApplicationCloseComplete");
}
