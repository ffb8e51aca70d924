// A custom transition of the program switcher played from an opened transition
// package: its numbered PNG frames over the program at 0.0333 s a frame, with
// "CutToTargetCamera" posted once per run at the cut frame. The frames are decoded off
// the calling thread and published as one immutable list: a run keeps its own
// reference, so a tear-down or a new package never changes frames under the mixer.
// setInstance(), setup() and tearDown(): the thread that configures the switcher;
// getNextImageWithSize(): the video mixer thread; the rest: any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mixer/HXCustomTransitionProtocol.h"
#include "foundation/HXPropertyObservers.h"
#include "overlays/OverlayOpenInstance.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Mutex.h"

class NotificationCenter;

class NZOverlayTransition : public HXCustomTransitionProtocol,
                            public std::enable_shared_from_this<NZOverlayTransition> {
 public:
  static constexpr double kFrameDurationSec = 0.0333;
  static constexpr const char* kCutToTargetCamera = "CutToTargetCamera";

  struct Environment {
    NotificationCenter* center = nullptr;        // null: the default center
    std::shared_ptr<Clock> clock;                // null: the system clock
    std::shared_ptr<DispatchQueue> loadQueue;    // null: the background pool
  };

  // The decoded package: frames in order and where the cut falls. Immutable.
  struct Frames {
    std::vector<CompositeImagePtr> images;
    std::vector<std::vector<uint8_t>> data;  // the PNG bytes, parallel to `images`
    float duration = 0;                      // seconds
    float cutDelay = 0;                      // seconds from the start to the cut
    int32_t cutFrame = 0;
  };

  static std::shared_ptr<NZOverlayTransition> create();
  static std::shared_ptr<NZOverlayTransition> create(Environment environment);
  ~NZOverlayTransition() override;

  // An OverlayOpenInstance, or null to clear the button.
  void setInstance(std::shared_ptr<void> instance) override;
  bool hasInstance() const override;
  bool isConfigured() const override { return isConfigured_.load(); }
  bool inProgress() const override { return inProgress_.load(); }
  void setInProgress(bool inProgress) override;
  std::string abbreviatedName() const override;
  std::string name() const;
  CompositeImagePtr getNextImageWithSize(Size2D size) override;
  HXPropertyObservers& propertyObservers() override { return observers_; }

  void setup();
  void tearDown();
  void outputSizeDidChange() {}
  // The frames of the package now loaded; null while none are.
  std::shared_ptr<const Frames> frames() const;
  // Whether a package is being decoded.
  bool loading() const { return loadsRunning_->load() > 0; }

  // --- Package parts, pure.
  // Frame order: numeric names by value, ties first-before-second; else by text.
  static std::vector<std::string> sortedFrameNames(std::vector<std::string> names);
  // Frames with their name's extension containing "png", in frame order.
  static std::vector<std::string> frameFiles(const std::vector<std::string>& names);
  struct PageVariables {
    std::optional<float> cutDelay;
    std::optional<std::string> name;
    std::optional<std::string> abbreviatedName;
  };
  // The three variables of "overlay.html". The cut delay is the whole number written
  // there ("10.5", "1", "0.75"), read the same in every locale.
  static PageVariables parseOverlayHTML(const std::string& html);
  // Duration and cut frame of `count` frames and a cut delay (0: three quarters in).
  static void placeCut(Frames& frames, size_t count, float cutDelay);

 private:
  explicit NZOverlayTransition(Environment environment);
  // What changed under the lock; observers hear of it after the lock is released.
  struct Changes {
    bool configured = false;
    bool abbreviatedName = false;
  };
  Changes setConfiguredLocked(bool configured) REQUIRES(mutex_);
  Changes setNamesLocked(std::string name, std::string abbreviated) REQUIRES(mutex_);
  Changes tearDownLocked() REQUIRES(mutex_);
  void notify(const Changes& changes);
  void load(std::string folder, uint64_t generation);

  Environment env_;
  HXPropertyObservers observers_;
  std::atomic<bool> isConfigured_{false};
  std::atomic<bool> inProgress_{false};
  // Every set-up and tear-down makes a load that started before it stale.
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
  mutable RecursiveMutex mutex_;
  std::shared_ptr<OverlayOpenInstance> instance_ GUARDED_BY(mutex_);
  std::string userFilePath_ GUARDED_BY(mutex_);
  std::string name_ GUARDED_BY(mutex_);
  std::string abbreviatedName_ GUARDED_BY(mutex_);
  std::shared_ptr<const Frames> frames_ GUARDED_BY(mutex_);
  std::shared_ptr<std::atomic<int>> loadsRunning_ = std::make_shared<std::atomic<int>>(0);
  // Run state: the mixer thread's alone.
  std::shared_ptr<const Frames> runFrames_;
  bool running_ = false;
  bool cutComplete_ = false;
  Clock::TimePoint transitionStartTime_{};
};
