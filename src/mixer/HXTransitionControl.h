// The program switcher: which source is on program, which goes there next and which two
// cameras the operator has paired; decides whether a requested transition may run, starts
// it in the video mixer and moves the four source IDs on when it completes or fails; tally
// colours, transition button states and the four custom transitions. Any thread: buttons
// and hot keys call from the main thread, the mixer thread ends transitions, clip players
// report from their own queues. All state is guarded by mutex_, so the four IDs always
// change together; the mixer, notifications and observers are called after it is released.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/HXColor.h"
#include "foundation/HXPropertyObservers.h"
#include "mixer/CompositeImage.h"
#include "platform/Geometry.h"
#include "platform/MediaTime.h"
#include "platform/NotificationCenter.h"
#include "platform/Mutex.h"

class HXBaseAVObject;
class HXCustomTransitionProtocol;
class HXMixerControlProtocol;

class HXTransitionControl : public std::enable_shared_from_this<HXTransitionControl> {
 public:
  // Transition types, as passed to the mixer.
  static constexpr int32_t kCut = 0;
  static constexpr int32_t kSwipe = 1;
  static constexpr int32_t kDissolve = 2;
  static constexpr int32_t kFlash = 3;
  static constexpr int32_t kCustom = 4;
  static constexpr int32_t kCustomCut = 5;
  static constexpr int kCustomTransitionCount = 4;
  static constexpr const char* kDefaultCustomTitle = "CUSTOM";

  struct Environment {
    NotificationCenter* notificationCenter = nullptr;  // the default center
    // Runs work on the main thread after a delay (the main queue's `after`).
    std::function<void(std::chrono::nanoseconds, std::function<void()>)> afterOnMain;
  };

  // Enabled state and titles of one transition bar (camera bar: custom 1 and 2; clip
  // bar: custom 3 and 4).
  struct BarState {
    bool cutEnabled = false;
    bool dissolveEnabled = false;
    bool swipeEnabled = false;
    bool flashEnabled = false;
    bool customAEnabled = false;
    bool customBEnabled = false;
    std::string customATitle;
    std::string customBTitle;
    friend bool operator==(const BarState&, const BarState&) = default;
  };

  static std::shared_ptr<HXTransitionControl> sharedInstance();
  // Observes its notifications from creation; the mixer is set afterwards.
  static std::shared_ptr<HXTransitionControl> create();
  static std::shared_ptr<HXTransitionControl> create(Environment environment);
  ~HXTransitionControl();
  HXTransitionControl(const HXTransitionControl&) = delete;
  HXTransitionControl& operator=(const HXTransitionControl&) = delete;

  void setVideoMixer(std::weak_ptr<HXMixerControlProtocol> mixer);
  // Registers the custom transition of button `index` (1 to 4; null removes it) and
  // follows its configured state and short name.
  void setCustomTransition(int index, std::shared_ptr<HXCustomTransitionProtocol> transition);

  // --- Requests
  void transitionToSource(int32_t sourceID, int32_t type, int32_t customTag);
  void cutTransition();
  void swipeTransition();
  void dissolveTransition();
  void flashTransition();
  void customTransition(int index);
  void cutToTargetCamera();
  void setTargetCameraSource(int32_t sourceID);
  void setQueuedCameraSource(int32_t sourceID);
  int32_t getQueuedCameraSource() const;
  // Picks the target; answers whether the source is now the target.
  bool cameraViewPressed(int32_t sourceID);
  void setProgramSource(int32_t sourceID);
  void setSelectedSource(int32_t sourceID);
  // After 0.1 s on the main thread: camera transitions usable when a queued and a target
  // camera are set.
  void updateCameraTransitionButtonAvailability();

  // --- Tally
  // {"Camera 1": "0xRRGGBBAA", ... "Camera 4": ...} as JSON text.
  std::string getCameraViewColors() const;
  HXColor getColorForSource(int32_t sourceID) const;
  void updatePreviewColors();
  void updatePreviewColorForSource(int32_t sourceID);
  // The cameras whose colours "UpdateSourcePreviewColors" announces: 1 to count (held
  // to 4..8; 4 until set). A station with eight camera slots needs tally on all eight.
  void setTallyCameraCount(int32_t count);
  static HXColor programColor() { return {1, 0, 0, 1}; }
  static HXColor selectedColor() { return {0, 1, 0, 1}; }
  static HXColor targetColor() { return {1, 0.5, 0, 1}; }
  static HXColor clearColor() { return {0, 0, 0, 0}; }

  // --- Custom transitions
  // The registered transition of button 1 to 4, else null.
  std::shared_ptr<HXCustomTransitionProtocol> transitionForIndex(int index) const;
  bool fireOverlayTransitionForButtonNumber(int index);
  // The running custom transition's next frame at `size`, else null (mixer thread).
  CompositeImagePtr getActiveTransitionImage(Size2D size);

  static MediaTime transitionTime(int32_t type);
  std::shared_ptr<HXBaseAVObject> getVideoObject(int32_t sourceID) const;

  // The four source IDs and the transition flag, read together.
  struct Snapshot {
    int32_t queued = 0;
    int32_t target = 0;
    int32_t selected = 0;
    int32_t program = 0;
    bool transitionInProgress = false;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  Snapshot snapshot() const;

  // --- Properties (observable through propertyObservers() under the same names)
  int32_t targetCameraSource() const;
  int32_t queuedCameraSource() const { return getQueuedCameraSource(); }
  int32_t selectedSource() const;
  int32_t programSource() const;
  bool transitionInProgress() const;
  int32_t lastVideoClipTransition() const;
  int32_t lastVideoClipTransitionTag() const;
  bool cameraTransitionsEnabled() const;
  void setCameraTransitionsEnabled(bool enabled);
  bool clipTransitionsEnabled() const;
  void setClipTransitionsEnabled(bool enabled);
  // Index 1 to 4.
  bool customEnabled(int index) const;
  void setCustomEnabled(int index, bool enabled);
  std::string customTitle(int index) const;
  // An empty title restores "CUSTOM".
  void setCustomTitle(int index, std::string title);
  BarState cameraBarState() const;
  BarState clipBarState() const;
  HXPropertyObservers& propertyObservers() { return observers_; }

  // --- Notification handlers (public for the callers that reach them directly)
  void updateSelectionTransitionUI(const Notification& notification);
  void clipCompletedPlayback(const Notification& notification);
  void markTransitionComplete();
  void markTransitionFailed();
  void localAdPlay(const Notification& notification);
  void localAdStop();
  void triggerTransition(const Notification& notification);
  void videoClipEnding(const Notification& notification);
  // userInfo "index" (1 to 4); the object is the opened package instance, none clears.
  void configureTransition(const Notification& notification);

 private:
  explicit HXTransitionControl(Environment environment);
  void observeNotifications();

  // A transition the mixer is to start once mutex_ is released.
  struct PendingStart {
    int32_t from = 0;
    int32_t to = 0;
    int32_t type = 0;
    uint64_t generation = 0;
    bool previousInProgress = false;
    bool toIsClip = false;
  };

  std::shared_ptr<HXMixerControlProtocol> mixer() const;
  std::shared_ptr<HXBaseAVObject> slotLocked(int32_t sourceID) const REQUIRES(mutex_);
  bool isActiveLocked(int32_t sourceID) const REQUIRES(mutex_);
  bool isClipLocked(int32_t sourceID) const REQUIRES(mutex_);

  void setTargetCameraSourceLocked(int32_t s) REQUIRES(mutex_);
  void setQueuedCameraSourceLocked(int32_t s) REQUIRES(mutex_);
  void setProgramSourceLocked(int32_t s) REQUIRES(mutex_);
  void setSelectedSourceLocked(int32_t s) REQUIRES(mutex_);
  // Runs the checks and bookkeeping of a request; a transition to start, or none.
  std::optional<PendingStart> prepareTransitionLocked(int32_t s, int32_t type, int32_t tag,
                                                      int32_t mixerActiveInput, bool allowed)
      REQUIRES(mutex_);
  void exitTransitionStateLocked(bool failed) REQUIRES(mutex_);
  void updateSelectionLocked(const std::shared_ptr<HXBaseAVObject>& slot) REQUIRES(mutex_);
  void setActiveInputLater(int32_t s) REQUIRES(mutex_);
  void updateCameraTransitionButtonAvailabilityLocked() REQUIRES(mutex_);
  HXColor colorLocked(int32_t s) const REQUIRES(mutex_);
  void postColorsLocked(int32_t first, int32_t last) REQUIRES(mutex_);
  // One announcement for a role that moved: the source that had it and the one that has it.
  void postColorsOfLocked(int32_t previous, int32_t current) REQUIRES(mutex_);
  void postLater(std::string name, nlohmann::json userInfo) REQUIRES(mutex_);
  void notifyLater(std::string property) REQUIRES(mutex_);
  std::string stateTextLocked() const REQUIRES(mutex_);
  void setCustomEnabledLocked(int index, bool enabled) REQUIRES(mutex_);
  void setCustomTitleLocked(int index, std::string title) REQUIRES(mutex_);
  // Runs the work deferred while mutex_ was held.
  void flush();

  NotificationCenter& center_;
  std::function<void(std::chrono::nanoseconds, std::function<void()>)> afterOnMain_;
  HXPropertyObservers observers_;
  std::vector<ScopedObserver> notificationObservers_;

  mutable Mutex mutex_;
  std::weak_ptr<HXMixerControlProtocol> videoMixer_ GUARDED_BY(mutex_);
  int32_t queuedCameraSource_ GUARDED_BY(mutex_) = 0;
  int32_t targetCameraSource_ GUARDED_BY(mutex_) = 0;
  int32_t selectedSource_ GUARDED_BY(mutex_) = 0;
  int32_t programSource_ GUARDED_BY(mutex_) = 0;
  int32_t lastTallySource_ GUARDED_BY(mutex_) = 4;
  bool transitionInProgress_ GUARDED_BY(mutex_) = false;
  // Counts transition starts, so that a refused start undoes only its own state.
  uint64_t transitionGeneration_ GUARDED_BY(mutex_) = 0;
  int32_t lastVideoClipTransition_ GUARDED_BY(mutex_) = 0;
  int32_t lastVideoClipTransitionTag_ GUARDED_BY(mutex_) = 0;
  bool cameraTransitionsEnabled_ GUARDED_BY(mutex_) = false;
  bool clipTransitionsEnabled_ GUARDED_BY(mutex_) = false;
  std::array<bool, kCustomTransitionCount> customEnabled_ GUARDED_BY(mutex_){};
  std::array<std::string, kCustomTransitionCount> customTitle_ GUARDED_BY(mutex_);
  std::array<std::shared_ptr<HXCustomTransitionProtocol>, kCustomTransitionCount> customTransition_
      GUARDED_BY(mutex_);
  std::array<uint64_t, kCustomTransitionCount> customObserverToken_ GUARDED_BY(mutex_){};
  std::weak_ptr<HXCustomTransitionProtocol> activeTransition_ GUARDED_BY(mutex_);
  std::vector<std::function<void()>> deferred_ GUARDED_BY(mutex_);
};
