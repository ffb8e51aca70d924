/*
 * Tracks which source holds each of four roles (queued, target, selected and program), plus
 * whether a transition is running, and drives the video mixer and tally colours from them. Public
 * setters and notification handlers take mutex_ and change state through the *Locked methods.
 * Every side effect (posted notifications, property-change calls, mixer input changes, button
 * updates) is queued in deferred_, and flush() runs it after the lock is released, so that work
 * may call back into the control. transitionToSource checks and enters the transition state under
 * the lock and asks the mixer outside it; the TransitionCompleted or TransitionFailed notification
 * later rotates the roles.
 */
#include "mixer/HXTransitionControl.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "capture/HXCameraConstants.h"
#include "foundation/HXSharedUtils.h"
#include "mixer/HXBaseAVObject.h"
#include "mixer/HXCustomTransitionProtocol.h"
#include "mixer/HXMixerControlProtocol.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {

constexpr const char* kSetTarget = "HXTransitionControl::setTargetCameraSource";
constexpr const char* kSetQueued = "HXTransitionControl::setQueuedCameraSource";
constexpr const char* kTransitionTo = "HXTransitionControl::transitionToSource";
constexpr const char* kVideoClipEnding = "HXTransitionControl::videoClipEnding";
constexpr const char* kTriggerTransition = "HXTransitionControl::triggerTransition";
constexpr const char* kLocalAdPlay = "HXTransitionControl::localAdPlay";

// Delay on the main queue before the camera transition buttons are re-evaluated.
constexpr auto kButtonUpdateDelay = std::chrono::milliseconds(100);
// The first source in the tally colour range.
constexpr int32_t kFirstTallySource = 1;
// The remote bus's colour table always lists cameras 1 to 4.
constexpr int32_t kLastTallySource = 4;

bool isCamera(int32_t s) { return HXCameraConstants::SourceIsTypeOfCamera(s); }
bool isFile(int32_t s) { return HXCameraConstants::SourceIsTypeOfVideo(s); }
std::string name(int32_t s) { return HXCameraConstants::SourceString(s); }

// An integer user-info entry, if present and a number.
std::optional<int32_t> intEntry(const nlohmann::json& info, const char* key) {
  // Accepts any JSON number and truncates it toward zero, so 2.9 gives 2. A non-object info, or a
  // missing or non-number entry, gives nullopt.
  if (!info.is_object()) return std::nullopt;
  auto it = info.find(key);
  if (it == info.end() || !it->is_number()) return std::nullopt;
  return static_cast<int32_t>(it->get<double>());
}

void failedTransitionLog() {
  HXLogError("{}: Failed to execute transition.  Feel like this deserves a UI level feedback", kTransitionTo);
}

}  // namespace

std::shared_ptr<HXTransitionControl> HXTransitionControl::sharedInstance() {
  // Created once, on the first call, with the default environment; initialisation of the local
  // static is thread-safe.
  static const std::shared_ptr<HXTransitionControl> instance = create();
  return instance;
}

std::shared_ptr<HXTransitionControl> HXTransitionControl::create() { return create(Environment{}); }

std::shared_ptr<HXTransitionControl> HXTransitionControl::create(Environment environment) {
  std::shared_ptr<HXTransitionControl> control(new HXTransitionControl(std::move(environment)));
  // Registration happens only after construction, so no notification can reach a partly built
  // control.
  control->observeNotifications();
  return control;
}

HXTransitionControl::HXTransitionControl(Environment environment)
    : center_(environment.notificationCenter ? *environment.notificationCenter
                                             : NotificationCenter::defaultCenter()),
      afterOnMain_(std::move(environment.afterOnMain)) {
  // Without an injected scheduler, delayed work goes to the main dispatch queue.
  if (!afterOnMain_) {
    afterOnMain_ = [](std::chrono::nanoseconds delay, std::function<void()> work) {
      DispatchQueue::main()->after(delay, std::move(work));
    };
  }
  MutexLock lock(mutex_);
  customTitle_.fill(kDefaultCustomTitle);
}

HXTransitionControl::~HXTransitionControl() {
  // The notification registrations are released before the custom transitions' observers are
  // removed, since both kinds of callback use this.
  notificationObservers_.clear();
  MutexLock lock(mutex_);
  for (int i = 0; i < kCustomTransitionCount; ++i) {
    if (customTransition_[i]) customTransition_[i]->propertyObservers().remove(customObserverToken_[i]);
  }
}

void HXTransitionControl::observeNotifications() {
  // Every handler listens to all senders (null object) and captures a raw this.
  auto add = [this](const char* n, NotificationCenter::Handler handler) {
    notificationObservers_.emplace_back(center_, center_.addObserver(n, nullptr, std::move(handler)));
  };
  add("UpdateSelectionTransitionUI", [this](const Notification& n) { updateSelectionTransitionUI(n); });
  add("ClipCompletedPlayback", [this](const Notification& n) { clipCompletedPlayback(n); });
  add("CutToTargetCamera", [this](const Notification&) { cutToTargetCamera(); });
  add("TransitionCompleted", [this](const Notification&) { markTransitionComplete(); });
  add("TransitionFailed", [this](const Notification&) { markTransitionFailed(); });
  add("LocalAdPlay", [this](const Notification& n) { localAdPlay(n); });
  add("LocalAdStop", [this](const Notification&) { localAdStop(); });
  add("TriggerTransition", [this](const Notification& n) { triggerTransition(n); });
  add("VideoClipEnding", [this](const Notification& n) { videoClipEnding(n); });
  add("ConfigureTransition", [this](const Notification& n) { configureTransition(n); });
}

void HXTransitionControl::setVideoMixer(std::weak_ptr<HXMixerControlProtocol> mixer) {
  MutexLock lock(mutex_);
  videoMixer_ = std::move(mixer);
}

std::shared_ptr<HXMixerControlProtocol> HXTransitionControl::mixer() const {
  MutexLock lock(mutex_);
  return videoMixer_.lock();
}

void HXTransitionControl::setCustomTransition(int index,
                                              std::shared_ptr<HXCustomTransitionProtocol> transition) {
  // Indexes are 1-based; an out-of-range index is ignored.
  if (index < 1 || index > kCustomTransitionCount) return;
  const int i = index - 1;
  std::shared_ptr<HXCustomTransitionProtocol> previous;
  uint64_t previousToken = 0;
  {
    MutexLock lock(mutex_);
    // The slot is swapped under the lock; the old observer is removed only after the lock is
    // released.
    previous = std::move(customTransition_[i]);
    previousToken = customObserverToken_[i];
    customTransition_[i] = transition;
    customObserverToken_[i] = 0;
  }
  if (previous) previous->propertyObservers().remove(previousToken);
  // Clearing a slot disables its button and sets an empty title, which setCustomTitleLocked turns
  // into the default title.
  if (!transition) {
    setCustomEnabled(index, false);
    setCustomTitle(index, "");
    return;
  }
  // Held weakly because the callback lives in the transition's own observer list, and a strong
  // pointer there would keep the transition alive.
  std::weak_ptr<HXCustomTransitionProtocol> weakTransition = transition;
  auto refresh = [this, index, weakTransition](bool title) {
    auto t = weakTransition.lock();
    if (!t) return;
    if (title) {
      setCustomTitle(index, t->abbreviatedName());
    } else {
      setCustomEnabled(index, t->isConfigured());
    }
  };
  const uint64_t token = transition->propertyObservers().add("", [refresh] {
    refresh(false);
    refresh(true);
  });
  {
    MutexLock lock(mutex_);
    // The token is kept only if no other call replaced this slot while the lock was released.
    if (customTransition_[i] == transition) customObserverToken_[i] = token;
  }
  // The initial refresh makes the button reflect the transition before its first property change.
  refresh(false);
  refresh(true);
}

// ---------------------------------------------------------------- deferred work

void HXTransitionControl::postLater(std::string n, nlohmann::json userInfo) {
  // Queued under mutex_ by the *Locked methods; the post itself happens in flush, after the lock
  // is gone.
  deferred_.push_back([this, n = std::move(n), info = std::move(userInfo)]() mutable {
    center_.post(n, nullptr, std::move(info));
  });
}

void HXTransitionControl::notifyLater(std::string property) {
  deferred_.push_back([this, p = std::move(property)] { observers_.notify(p); });
}

void HXTransitionControl::setActiveInputLater(int32_t s) {
  deferred_.push_back([this, s] {
    // Reads the mixer through mixer(), which takes mutex_, so this has to run deferred. The input
    // is set only when it differs.
    if (auto m = mixer(); m && m->activeInput() != s) m->setActiveInput(s);
  });
}

void HXTransitionControl::flush() {
  // Loops because deferred work may call setters that queue more work. Each batch is swapped out
  // under the lock and run outside it, in the order it was queued.
  for (;;) {
    std::vector<std::function<void()>> work;
    {
      MutexLock lock(mutex_);
      work.swap(deferred_);
    }
    if (work.empty()) return;
    for (auto& w : work) w();
  }
}

// ---------------------------------------------------------------- slots

std::shared_ptr<HXBaseAVObject> HXTransitionControl::slotLocked(int32_t s) const {
  // Source 0 stands for no source and never has a slot.
  if (s == 0) return nullptr;
  auto m = videoMixer_.lock();
  return m ? m->getObjectForEnum(s) : nullptr;
}

bool HXTransitionControl::isActiveLocked(int32_t s) const {
  auto slot = slotLocked(s);
  return slot && slot->isActiveSource();
}

bool HXTransitionControl::isClipLocked(int32_t s) const {
  auto slot = slotLocked(s);
  return slot && slot->isVideoClip();
}

std::shared_ptr<HXBaseAVObject> HXTransitionControl::getVideoObject(int32_t sourceID) const {
  MutexLock lock(mutex_);
  return slotLocked(sourceID);
}

// ---------------------------------------------------------------- picking sources

void HXTransitionControl::setTargetCameraSource(int32_t sourceID) {
  {
    MutexLock lock(mutex_);
    setTargetCameraSourceLocked(sourceID);
  }
  flush();
}

void HXTransitionControl::setTargetCameraSourceLocked(int32_t s) {
  // These special sources can never become target.
  if (s == HXCameraConstants::kPIPCamera || s == HXCameraConstants::kOCRCamera ||
      s == HXCameraConstants::kBackgroundSource)
    return;
  // Re-selecting the target, or the program while one is set, changes nothing.
  if (s == targetCameraSource_ || (s == programSource_ && programSource_ != 0)) {
    HXLogInfo("{} : Source already selected:{}", kSetTarget, s);
    return;
  }
  auto slot = slotLocked(s);
  // Source 0 passes this check, which lets the target be cleared.
  if (s != 0 && !(slot && slot->isActiveSource())) {
    HXLogInfo("{} : Selected Source not active:{}", kSetTarget, s);
    return;
  }
  if (slot && slot->isVideoClip()) {
    HXLogInfo("{} : Invalid source type:{}", kSetTarget, s);
    return;
  }
  // An empty queued slot takes the new target too. Trace from all roles at 0, choosing active
  // camera 2: setQueuedCameraSourceLocked makes queued and target 2, and selected follows because
  // it was 0. Since program was 0, program also becomes 2 and the mixer input is moved to 2.
  if (queuedCameraSource_ == 0 || queuedCameraSource_ == s) setQueuedCameraSourceLocked(s);
  const int32_t previousTarget = targetCameraSource_;
  targetCameraSource_ = s;
  notifyLater("targetCameraSource");
  HXLogInfo("{} : Preview selected:{}", kSetTarget, s);
  // Selection follows the target only when it was empty or still on the old target, so a chosen
  // clip stays selected.
  if (selectedSource_ == 0 || selectedSource_ == previousTarget) setSelectedSourceLocked(s);
  updateCameraTransitionButtonAvailabilityLocked();
  // The previous target's border changes too (cleared, unless another role keeps one).
  postColorsOfLocked(previousTarget, targetCameraSource_);
}

void HXTransitionControl::setQueuedCameraSource(int32_t sourceID) {
  {
    MutexLock lock(mutex_);
    setQueuedCameraSourceLocked(sourceID);
  }
  flush();
}

void HXTransitionControl::setQueuedCameraSourceLocked(int32_t s) {
  if (s == queuedCameraSource_) {
    HXLogInfo("{} : Source already selected:{}", kSetQueued, s);
    return;
  }
  // Only non-zero sources must be active and not a clip; 0 clears the queued slot.
  if (s != 0) {
    auto slot = slotLocked(s);
    if (!slot || !slot->isActiveSource()) {
      HXLogInfo("{} : Selected Source not active:{}", kSetQueued, s);
      return;
    }
    if (slot->isVideoClip()) {
      HXLogInfo("{} : Invalid source type:{}", kSetQueued, s);
      return;
    }
  }
  const int32_t previousQueued = queuedCameraSource_;
  queuedCameraSource_ = s;
  notifyLater("queuedCameraSource");
  HXLogInfo("Queued Source selected:{}", s);
  // An empty target is filled with the new queued source.
  if (targetCameraSource_ == 0) {
    targetCameraSource_ = s;
    notifyLater("targetCameraSource");
  }
  updateCameraTransitionButtonAvailabilityLocked();
  postColorsOfLocked(previousQueued, queuedCameraSource_);
}

int32_t HXTransitionControl::getQueuedCameraSource() const {
  MutexLock lock(mutex_);
  return queuedCameraSource_;
}

bool HXTransitionControl::cameraViewPressed(int32_t sourceID) {
  bool isTarget;
  {
    MutexLock lock(mutex_);
    setTargetCameraSourceLocked(sourceID);
    // Also true when the source already was the target.
    isTarget = targetCameraSource_ == sourceID;
  }
  flush();
  return isTarget;
}

void HXTransitionControl::setProgramSource(int32_t sourceID) {
  {
    MutexLock lock(mutex_);
    setProgramSourceLocked(sourceID);
  }
  flush();
}

void HXTransitionControl::setProgramSourceLocked(int32_t s) {
  // Nothing is checked here. The whole tally range is reposted, since several colours can move at
  // once.
  programSource_ = s;
  notifyLater("programSource");
  HXLogInfo("update program source : {}", s);
  postColorsLocked(kFirstTallySource, lastTallySource_);
}

void HXTransitionControl::setSelectedSource(int32_t sourceID) {
  {
    MutexLock lock(mutex_);
    setSelectedSourceLocked(sourceID);
  }
  flush();
}

void HXTransitionControl::setSelectedSourceLocked(int32_t s) {
  selectedSource_ = s;
  notifyLater("selectedSource");
  if (programSource_ == 0) {
    setProgramSourceLocked(s);
    // The mixer may already show another camera whose device was chosen first but whose
    // frames came later: the first program camera is made the mixer's live input too, so
    // tally and picture agree.
    if (isCamera(s)) setActiveInputLater(s);
  }
  postColorsLocked(kFirstTallySource, lastTallySource_);
}

void HXTransitionControl::updateCameraTransitionButtonAvailability() {
  {
    MutexLock lock(mutex_);
    updateCameraTransitionButtonAvailabilityLocked();
  }
  flush();
}

void HXTransitionControl::updateCameraTransitionButtonAvailabilityLocked() {
  // Each call queues a check that runs 100 ms later on the main queue and reads queued and target
  // afresh, so it sees any later changes. The weak pointer lets the control be destroyed
  // meanwhile. The buttons are on only when both roles are non-zero.
  std::weak_ptr<HXTransitionControl> weak = weak_from_this();
  deferred_.push_back([this, weak] {
    afterOnMain_(kButtonUpdateDelay, [weak] {
      auto self = weak.lock();
      if (!self) return;
      bool enabled;
      {
        MutexLock lock(self->mutex_);
        enabled = self->queuedCameraSource_ != 0 && self->targetCameraSource_ != 0;
      }
      self->setCameraTransitionsEnabled(enabled);
    });
  });
}

// ---------------------------------------------------------------- transitions

void HXTransitionControl::cutTransition() { transitionToSource(targetCameraSource(), kCut, 0); }
// Cut, swipe, dissolve and flash go to the target, while custom transitions and cutToTargetCamera
// go to the selected source.
void HXTransitionControl::swipeTransition() { transitionToSource(targetCameraSource(), kSwipe, 0); }
void HXTransitionControl::dissolveTransition() { transitionToSource(targetCameraSource(), kDissolve, 0); }
void HXTransitionControl::flashTransition() { transitionToSource(targetCameraSource(), kFlash, 0); }

void HXTransitionControl::customTransition(int index) {
  // An unregistered button is refused before any state changes.
  if (!transitionForIndex(index)) {
    HXLogError("Custom transition button {} not registered", index);
    return;
  }
  transitionToSource(selectedSource(), kCustom, index);
}

// prepareTransitionLocked stores kCustomCut as kCustom but keeps the last custom tag, so
// videoClipEnding repeats that custom transition.
void HXTransitionControl::cutToTargetCamera() { transitionToSource(selectedSource(), kCustomCut, -1); }

void HXTransitionControl::transitionToSource(int32_t sourceID, int32_t type, int32_t customTag) {
  // The mixer is asked before taking the lock: both answers are plain reads.
  auto m = mixer();
  // Without a mixer the input reads 0 and no transition is allowed.
  const int32_t mixerActiveInput = m ? m->activeInput() : 0;
  const bool allowed = m && m->allowTransition();

  std::optional<PendingStart> start;
  {
    MutexLock lock(mutex_);
    start = prepareTransitionLocked(sourceID, type, customTag, mixerActiveInput, allowed);
  }
  flush();
  // Null means there is nothing to start. A custom transition gets an empty PendingStart and runs
  // as an overlay instead of through the mixer.
  if (!start) return;
  if (type == kCustom) {
    fireOverlayTransitionForButtonNumber(customTag);
    return;
  }

  // The transition state is entered before the mixer is asked, so that a completion
  // arriving on the mixer thread at once finds it; a refusal undoes it.
  const bool accepted = m->transitionFromSource(start->from, start->to, start->type);
  {
    MutexLock lock(mutex_);
    // When accepted, a clip target is told to start playing, with the transition time in seconds
    // (for example 0.3 for a dissolve).
    if (accepted) {
      HXLogInfo("Transition started: {}", stateTextLocked());
      if (start->toIsClip) {
        postLater("VideoClipStartPlayback", {{"HXTransitionTime", transitionTime(type).seconds()},
                                             {"HXSourceEnum", start->to}});
      }
    } else {
      HXLogWarning("Transition refused by the mixer: {} to {}", name(start->from), name(start->to));
      // The flag is restored only if no later transition has started (same generation) and this
      // one changed it.
      if (transitionGeneration_ == start->generation && transitionInProgress_ != start->previousInProgress) {
        transitionInProgress_ = start->previousInProgress;
        notifyLater("transitionInProgress");
      }
    }
  }
  flush();
}

std::optional<HXTransitionControl::PendingStart> HXTransitionControl::prepareTransitionLocked(
    int32_t s, int32_t type, int32_t tag, int32_t mixerActiveInput, bool allowed) {
  auto slot = slotLocked(s);
  // The source must have an active slot, so 0 and unknown sources fail here.
  if (!slot || !slot->isActiveSource()) {
    HXLogError("Source: [{}] is not active.", slot ? slot->name() : name(s));
    failedTransitionLog();
    return std::nullopt;
  }
  // A camera that is neither selected nor target is made target first. If
  // setTargetCameraSourceLocked refuses it, the transition fails.
  if (s != selectedSource_ && s != targetCameraSource_ && !slot->isVideoClip()) {
    setTargetCameraSourceLocked(s);
    if (targetCameraSource_ != s) {
      failedTransitionLog();
      return std::nullopt;
    }
  }
  bool outOfStep = false;
  // Going to the program source is allowed only when the mixer shows something else. outOfStep is
  // set only when that input is non-zero.
  if (s == programSource_) {
    if (mixerActiveInput == programSource_) {
      HXLogInfo("Invalid source selection for transition: {} program: {}", s, programSource_);
      failedTransitionLog();
      return std::nullopt;
    }
    HXLogInfo("Things are out of whack.  Allow the transition: {} program: {}", s, programSource_);
    outOfStep = mixerActiveInput != 0;
  }
  // A mixer that does not allow transitions drops the request without logging.
  if (!allowed) return std::nullopt;

  setSelectedSourceLocked(s);
  // Remembered for videoClipEnding, which repeats this type and tag.
  lastVideoClipTransition_ = type == kCustomCut ? kCustom : type;
  if (type != kCustomCut) lastVideoClipTransitionTag_ = tag;
  if (type == kCustom) return PendingStart{};  // the package's cut frame switches later

  PendingStart start;
  // Out of step, the transition leaves what the mixer shows, not the program it was meant to have.
  start.from = outOfStep ? mixerActiveInput : programSource_;
  start.to = selectedSource_;
  start.type = type;
  start.toIsClip = isClipLocked(selectedSource_);
  start.previousInProgress = transitionInProgress_;
  // Each mixer transition that starts gets a new generation, so transitionToSource can tell
  // whether a refusal still concerns the latest one.
  start.generation = ++transitionGeneration_;
  if (!transitionInProgress_) {
    transitionInProgress_ = true;
    notifyLater("transitionInProgress");
  }
  return start;
}

void HXTransitionControl::markTransitionComplete() {
  {
    MutexLock lock(mutex_);
    exitTransitionStateLocked(false);
  }
  flush();
}

void HXTransitionControl::markTransitionFailed() {
  {
    MutexLock lock(mutex_);
    exitTransitionStateLocked(true);
  }
  flush();
}

void HXTransitionControl::exitTransitionStateLocked(bool failed) {
  // Only a running transition rotates the roles; camera transitions are re-enabled below on every
  // call.
  if (transitionInProgress_) {
    transitionInProgress_ = false;
    notifyLater("transitionInProgress");
    if (!failed) {
      // The file leaving program is told to stop, unless it stays selected.
      if (isFile(programSource_) && programSource_ != selectedSource_) {
        postLater("VideoClipStopPlayback", {{"sourceID", programSource_}});
      }
      const int32_t oldProgram = programSource_;
      setProgramSourceLocked(selectedSource_);
      if (selectedSource_ != queuedCameraSource_) {
        // When selected was the target, queued and target swap. Trace with queued 1, target 2,
        // selected 2, program 1, all active: program becomes 2 and queued becomes 2. Target then
        // becomes 1, and because selected was the old target, selected follows to 1.
        if (selectedSource_ == targetCameraSource_) {
          const int32_t oldQueued = queuedCameraSource_;
          setQueuedCameraSourceLocked(selectedSource_);
          setTargetCameraSourceLocked(oldQueued);
        } else if (isFile(selectedSource_)) {
          if (isCamera(oldProgram)) {
            const int32_t oldQueued = queuedCameraSource_;
            setQueuedCameraSourceLocked(targetCameraSource_);
            setTargetCameraSourceLocked(oldQueued);
          }
          setSelectedSourceLocked(targetCameraSource_);
        }
      }
    } else if (isFile(selectedSource_)) {
      setSelectedSourceLocked(targetCameraSource_);
    }
  }
  // Re-enabled after completion and failure alike.
  if (!cameraTransitionsEnabled_) {
    cameraTransitionsEnabled_ = true;
    notifyLater("cameraTransitionsEnabled");
  }
  HXLogInfo("Transition completed: {}", stateTextLocked());
}

std::string HXTransitionControl::stateTextLocked() const {
  return fmt::format("queued = [{}] target = [{}] selected = [{}] program = [{}]", name(queuedCameraSource_),
                     name(targetCameraSource_), name(selectedSource_), name(programSource_));
}

MediaTime HXTransitionControl::transitionTime(int32_t type) {
  // Durations are 300 ms for swipe, dissolve and flash, 500 ms for custom and custom cut, and 100
  // ms for cut and anything else.
  switch (type) {
    case kSwipe:
    case kDissolve:
    case kFlash:
      return MediaTime::make(300, 1000);
    case kCustom:
    case kCustomCut:
      return MediaTime::make(500, 1000);
    default:
      return MediaTime::make(100, 1000);
  }
}

// ---------------------------------------------------------------- notifications

void HXTransitionControl::updateSelectionTransitionUI(const Notification& notification) {
  const void* object = notification.object().get();
  auto m = mixer();
  if (!object || !m) return;
  // Only the slot of a camera-type source counts; it is recognised by identity.
  std::shared_ptr<HXBaseAVObject> slot;
  // The sender is matched by address against each slot from kCamera1 to kBackgroundSource, and the
  // first match wins. The dynamic_cast form compares the start of the most-derived object.
  for (int32_t s = HXCameraConstants::kCamera1; s <= HXCameraConstants::kBackgroundSource && !slot; ++s) {
    auto candidate = m->getObjectForEnum(s);
    if (candidate && (static_cast<const void*>(candidate.get()) == object ||
                      dynamic_cast<const void*>(candidate.get()) == object))
      slot = candidate;
  }
  if (!slot) return;
  {
    MutexLock lock(mutex_);
    updateSelectionLocked(slot);
  }
  flush();
}

void HXTransitionControl::updateSelectionLocked(const std::shared_ptr<HXBaseAVObject>& slot) {
  const int32_t s = slot->sourceID();
  const bool active = slot->isActiveSource();
  // A queued source that went inactive is cleared and refilled from the target. If it was the
  // program and not a file, the program and the mixer input move to the new queued source.
  if (s == queuedCameraSource_ && !active) {
    HXLogInfo("Update UI Notification received from {} - deselecting queued camera and updating transitions buttons.",
              slot->name());
    const int32_t oldQueued = queuedCameraSource_;
    setQueuedCameraSourceLocked(0);
    setQueuedCameraSourceLocked(targetCameraSource_);
    if (oldQueued == programSource_ && !isFile(programSource_)) {
      setProgramSourceLocked(queuedCameraSource_);
      setActiveInputLater(queuedCameraSource_);
    }
  }
  // Likewise, a target that went inactive is cleared, and a program it held moves to the queued
  // source.
  if (s == targetCameraSource_ && !active) {
    HXLogInfo("Update UI Notification received from {} - deselecting target camera and updating transitions buttons.",
              slot->name());
    const int32_t oldTarget = targetCameraSource_;
    setTargetCameraSourceLocked(0);
    if (oldTarget == programSource_ && !isFile(programSource_)) {
      setProgramSourceLocked(queuedCameraSource_);
      setActiveInputLater(queuedCameraSource_);
    }
  }
  // A target that differs from selected, or an active target beside a different active program, is
  // replaced by queued. Otherwise the first active camera from 1 to 4 that is not program becomes
  // target.
  if (targetCameraSource_ != selectedSource_) {
    setTargetCameraSourceLocked(queuedCameraSource_);
  } else if (isActiveLocked(targetCameraSource_) && isActiveLocked(programSource_) &&
             targetCameraSource_ != programSource_) {
    setTargetCameraSourceLocked(queuedCameraSource_);
  } else {
    for (int32_t c = HXCameraConstants::kCamera1; c <= kLastTallySource; ++c) {
      if (isActiveLocked(c) && c != programSource_) {
        setTargetCameraSourceLocked(c);
        break;
      }
    }
  }
  // With no camera in either role, the reporting source is adopted if it is active. A camera
  // target then becomes program and mixer input, unless a file is on air.
  if (queuedCameraSource_ == 0 && targetCameraSource_ == 0) {
    HXLogInfo("No cameras selected.  Update UI");
    if (active) setTargetCameraSourceLocked(s);
    if (isCamera(targetCameraSource_) && !isFile(programSource_)) {
      setProgramSourceLocked(targetCameraSource_);
      setActiveInputLater(targetCameraSource_);
    }
  }
  // When the reporting source is active, queued and target are not left on the same source.
  if (queuedCameraSource_ == targetCameraSource_ && active) setTargetCameraSourceLocked(s);
  updateCameraTransitionButtonAvailabilityLocked();
}

void HXTransitionControl::videoClipEnding(const Notification& notification) {
  auto source = intEntry(notification.userInfo(), "HXSourceEnum");
  if (!source) HXLogError("{}: Failed to set source key object", kVideoClipEnding);
  // A missing source is logged and treated as 0, which fails the check below whenever a program is
  // set.
  const int32_t s = source.value_or(0);
  int32_t selected, type, tag;
  {
    MutexLock lock(mutex_);
    if (s != programSource_) {
      HXLogError("{}: {} is not the current program source", kVideoClipEnding, name(s));
      return;
    }
    selected = selectedSource_;
    type = lastVideoClipTransition_;
    tag = lastVideoClipTransitionTag_;
  }
  // The selected source is reached with the type and tag of the last prepared transition.
  transitionToSource(selected, type, tag);
}

void HXTransitionControl::clipCompletedPlayback(const Notification& notification) {
  HXLogInfo("Clip Completed Playback");
  // Defaults to a cut, and runs only while a file is program.
  const int32_t type = intEntry(notification.userInfo(), "HXTransitionType").value_or(kCut);
  int32_t selected;
  {
    MutexLock lock(mutex_);
    if (!isFile(programSource_)) return;
    selected = selectedSource_;
  }
  transitionToSource(selected, type, -1);
}

void HXTransitionControl::triggerTransition(const Notification& notification) {
  const nlohmann::json& info = notification.userInfo();
  auto source = intEntry(info, "HXSourceEnum");
  if (!source) {
    HXLogError("{}: Failed to set source key object", kTriggerTransition);
    return;
  }
  const int32_t type = intEntry(info, "HXTransitionType").value_or(kCut);
  const auto tagEntry = intEntry(info, "HXTransitionTag");
  // A tag is used only for custom transitions that carry one; otherwise it is -1.
  const int32_t tag = type == kCustom && tagEntry ? *tagEntry : -1;
  if (!HXCameraConstants::SourceIsValidType(*source)) {
    HXLogError("{}: Invalid source specified: {}", kTriggerTransition, *source);
    return;
  }
  transitionToSource(*source, type, tag);
}

void HXTransitionControl::localAdPlay(const Notification& notification) {
  auto key = intEntry(notification.userInfo(), "sourceKey");
  if (!key) {
    HXLogError("{}: Failed to set source key object", kLocalAdPlay);
    return;
  }
  // Only the two local ad sources may be played this way.
  if (*key != HXCameraConstants::kLocalAd && *key != HXCameraConstants::kLocalAdB) {
    HXLogError("{}: Invalid source specified: {}", kLocalAdPlay, *key);
    return;
  }
  transitionToSource(*key, kCut, -1);
}

void HXTransitionControl::localAdStop() {
  int32_t selected;
  {
    MutexLock lock(mutex_);
    // Goes back to the selected source only while a video ad is program.
    if (!HXCameraConstants::SourceIsTypeOfVideoAd(programSource_)) return;
    selected = selectedSource_;
  }
  transitionToSource(selected, kCut, -1);
}

void HXTransitionControl::configureTransition(const Notification& notification) {
  auto index = intEntry(notification.userInfo(), "index");
  if (!index) return;
  auto transition = transitionForIndex(*index);
  if (!transition) return;
  // The notification's object is handed to that transition as its instance.
  transition->setInstance(notification.object());
}

// ---------------------------------------------------------------- custom transitions

std::shared_ptr<HXCustomTransitionProtocol> HXTransitionControl::transitionForIndex(int index) const {
  if (index < 1 || index > kCustomTransitionCount) return nullptr;
  MutexLock lock(mutex_);
  return customTransition_[index - 1];
}

bool HXTransitionControl::fireOverlayTransitionForButtonNumber(int index) {
  auto transition = transitionForIndex(index);
  // Needs a registered transition with an instance. The active transition is held weakly, so
  // getActiveTransitionImage returns null once it is gone.
  if (!transition || !transition->hasInstance()) return false;
  {
    MutexLock lock(mutex_);
    activeTransition_ = transition;
  }
  transition->setInProgress(true);
  return true;
}

CompositeImagePtr HXTransitionControl::getActiveTransitionImage(Size2D size) {
  std::shared_ptr<HXCustomTransitionProtocol> active;
  {
    MutexLock lock(mutex_);
    active = activeTransition_.lock();
  }
  // Null when no transition runs or it has stopped.
  if (!active || !active->inProgress()) return nullptr;
  return active->getNextImageWithSize(size);
}

// ---------------------------------------------------------------- tally

HXColor HXTransitionControl::colorLocked(int32_t s) const {
  // Priority is program, then selected, then target or queued (same colour). For example, a source
  // that is both program and target shows the program colour.
  if (s == programSource_) return programColor();
  if (s == selectedSource_) return selectedColor();
  if (s == targetCameraSource_) return targetColor();
  if (s == queuedCameraSource_) return targetColor();
  return clearColor();
}

HXColor HXTransitionControl::getColorForSource(int32_t sourceID) const {
  MutexLock lock(mutex_);
  return colorLocked(sourceID);
}

std::string HXTransitionControl::getCameraViewColors() const {
  nlohmann::json colors = nlohmann::json::object();
  MutexLock lock(mutex_);
  // Always cameras 1 to 4, whatever setTallyCameraCount chose.
  for (int32_t s = kFirstTallySource; s <= kLastTallySource; ++s)
    colors[name(s)] = HXSharedUtils::colorToString(colorLocked(s));
  return colors.dump();
}

void HXTransitionControl::postColorsLocked(int32_t first, int32_t last) {
  nlohmann::json colors = nlohmann::json::object();
  for (int32_t s = first; s <= last; ++s) colors[name(s)] = HXSharedUtils::colorToString(colorLocked(s));
  postLater("UpdateSourcePreviewColors", std::move(colors));
}

void HXTransitionControl::postColorsOfLocked(int32_t previous, int32_t current) {
  nlohmann::json colors = nlohmann::json::object();
  // The previous source is reposted only when it differs and lies within cameras 1 to 4, so its
  // colour can be cleared.
  if (previous != current && previous >= kFirstTallySource && previous <= kLastTallySource)
    colors[name(previous)] = HXSharedUtils::colorToString(colorLocked(previous));
  colors[name(current)] = HXSharedUtils::colorToString(colorLocked(current));
  postLater("UpdateSourcePreviewColors", std::move(colors));
}

void HXTransitionControl::updatePreviewColors() {
  {
    MutexLock lock(mutex_);
    postColorsLocked(kFirstTallySource, lastTallySource_);
  }
  flush();
}

void HXTransitionControl::setTallyCameraCount(int32_t count) {
  MutexLock lock(mutex_);
  // Never below 4 nor above kCamera8; a count of 2 still posts cameras 1 to 4.
  lastTallySource_ = std::clamp(count, kLastTallySource, HXCameraConstants::kCamera8);
}

void HXTransitionControl::updatePreviewColorForSource(int32_t sourceID) {
  {
    MutexLock lock(mutex_);
    postColorsLocked(sourceID, sourceID);
  }
  flush();
}

// ---------------------------------------------------------------- properties

HXTransitionControl::Snapshot HXTransitionControl::snapshot() const {
  MutexLock lock(mutex_);
  // All five values are read under one lock, so they agree with each other.
  return {queuedCameraSource_, targetCameraSource_, selectedSource_, programSource_, transitionInProgress_};
}

int32_t HXTransitionControl::targetCameraSource() const {
  MutexLock lock(mutex_);
  return targetCameraSource_;
}

int32_t HXTransitionControl::selectedSource() const {
  MutexLock lock(mutex_);
  return selectedSource_;
}

int32_t HXTransitionControl::programSource() const {
  MutexLock lock(mutex_);
  return programSource_;
}

bool HXTransitionControl::transitionInProgress() const {
  MutexLock lock(mutex_);
  return transitionInProgress_;
}

int32_t HXTransitionControl::lastVideoClipTransition() const {
  MutexLock lock(mutex_);
  return lastVideoClipTransition_;
}

int32_t HXTransitionControl::lastVideoClipTransitionTag() const {
  MutexLock lock(mutex_);
  return lastVideoClipTransitionTag_;
}

bool HXTransitionControl::cameraTransitionsEnabled() const {
  MutexLock lock(mutex_);
  return cameraTransitionsEnabled_;
}

void HXTransitionControl::setCameraTransitionsEnabled(bool enabled) {
  {
    MutexLock lock(mutex_);
    // Observers hear only of actual changes.
    if (cameraTransitionsEnabled_ == enabled) return;
    cameraTransitionsEnabled_ = enabled;
    notifyLater("cameraTransitionsEnabled");
  }
  flush();
}

bool HXTransitionControl::clipTransitionsEnabled() const {
  MutexLock lock(mutex_);
  return clipTransitionsEnabled_;
}

void HXTransitionControl::setClipTransitionsEnabled(bool enabled) {
  {
    MutexLock lock(mutex_);
    if (clipTransitionsEnabled_ == enabled) return;
    clipTransitionsEnabled_ = enabled;
    notifyLater("clipTransitionsEnabled");
  }
  flush();
}

bool HXTransitionControl::customEnabled(int index) const {
  if (index < 1 || index > kCustomTransitionCount) return false;
  MutexLock lock(mutex_);
  return customEnabled_[index - 1];
}

void HXTransitionControl::setCustomEnabled(int index, bool enabled) {
  if (index < 1 || index > kCustomTransitionCount) return;
  {
    MutexLock lock(mutex_);
    setCustomEnabledLocked(index, enabled);
  }
  flush();
}

void HXTransitionControl::setCustomEnabledLocked(int index, bool enabled) {
  if (customEnabled_[index - 1] == enabled) return;
  customEnabled_[index - 1] = enabled;
  notifyLater(fmt::format("custom{}Enabled", index));
}

std::string HXTransitionControl::customTitle(int index) const {
  if (index < 1 || index > kCustomTransitionCount) return kDefaultCustomTitle;
  MutexLock lock(mutex_);
  return customTitle_[index - 1];
}

void HXTransitionControl::setCustomTitle(int index, std::string title) {
  if (index < 1 || index > kCustomTransitionCount) return;
  {
    MutexLock lock(mutex_);
    setCustomTitleLocked(index, std::move(title));
  }
  flush();
}

void HXTransitionControl::setCustomTitleLocked(int index, std::string title) {
  // An empty title means the default title.
  if (title.empty()) title = kDefaultCustomTitle;
  if (customTitle_[index - 1] == title) return;
  customTitle_[index - 1] = std::move(title);
  notifyLater(fmt::format("custom{}Title", index));
}

HXTransitionControl::BarState HXTransitionControl::cameraBarState() const {
  MutexLock lock(mutex_);
  const bool bar = cameraTransitionsEnabled_;
  // The four standard buttons follow the camera flag. Custom slots 1 and 2 belong to this bar, and
  // slots 3 and 4 to the clip bar.
  return {bar, bar, bar, bar, bar && customEnabled_[0], bar && customEnabled_[1], customTitle_[0], customTitle_[1]};
}

HXTransitionControl::BarState HXTransitionControl::clipBarState() const {
  MutexLock lock(mutex_);
  const bool bar = clipTransitionsEnabled_;
  return {bar, bar, bar, bar, bar && customEnabled_[2], bar && customEnabled_[3], customTitle_[2], customTitle_[3]};
}
