// The overlay render loop: a timer on the main thread snapshots the pages on air, and the
// video mixer thread takes each new snapshot set exactly once through
// getRenderedOverlays. Two flags make the hand-shake: a set is made only after the mixer
// took the previous one. A mixer that waits more than 5 s for a new set switches the
// overlays off ("Overlay refresh timeout"). The overlay area's controller is its host
// (timer, pages, output view) and registers the loop with the overlay manager.
// getRenderedOverlays: the mixer thread; resetOverlayState, overlaysAreActive: any
// thread; the rest: the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "overlays/HXOverlayViewControllerProtocol.h"
#include "platform/Clock.h"
#include "platform/PublishedValue.h"

class NotificationCenter;

class HXOverlayRenderLoop : public HXOverlayViewControllerProtocol,
                            public std::enable_shared_from_this<HXOverlayRenderLoop> {
 public:
  // What the loop asks of the overlay area. Main thread.
  class Host {
   public:
    virtual ~Host() = default;
    // Repeating ticks that call updateOverlayEvent() every `interval`.
    virtual void startOverlayTimer(std::chrono::nanoseconds interval) = 0;
    virtual void stopOverlayTimer() = 0;
    // The snapshots of the pages on air in compositing order; null entries are left out.
    // May throw: the tick logs it and tries again at the next one.
    virtual std::vector<std::shared_ptr<NZImage>> snapshotActiveOverlays() = 0;
    // The off-screen output view gives up its pages.
    virtual void clearOutputView() = 0;
    virtual bool addSelectedOverlaysToActive() = 0;
    virtual void clearActiveOverlays() = 0;
  };

  struct Environment {
    std::shared_ptr<Clock> clock;                      // null: Clock::system()
    NotificationCenter* notificationCenter = nullptr;  // null: the default center
    // Runs work on the main thread later; empty: the main dispatch queue.
    std::function<void(std::function<void()>)> postToMain;
  };

  // The single-precision 1/30 s of the original timer.
  static constexpr float kTimerIntervalSec = 1.0f / 30.0f;
  static constexpr std::chrono::milliseconds kSlowAge{500};
  static constexpr std::chrono::seconds kTimeoutAge{5};
  static constexpr std::chrono::seconds kStatisticsWindow{30};
  static constexpr const char* kStatusOffNotification = "SetOverlayManagerStatusOff";

  static std::shared_ptr<HXOverlayRenderLoop> create(Environment environment);
  HXOverlayRenderLoop(const HXOverlayRenderLoop&) = delete;
  HXOverlayRenderLoop& operator=(const HXOverlayRenderLoop&) = delete;

  // Main thread; null detaches (the host is going).
  void setHost(Host* host) { host_.store(host); }

  // --- HXOverlayViewControllerProtocol
  // Mixer thread: the newest set once, else null; the first call starts the timer.
  OverlayList getRenderedOverlays() override;
  bool addSelectedOverlaysToActive() override;
  void clearActiveOverlays() override;

  // Main thread: one timer tick.
  void updateOverlayEvent();
  // Any thread: overlays off (the manager's status), timer stopped, set dropped. The
  // pages stay on the on-air list.
  void resetOverlayState();
  // The age measurement restarts at the next fetch (after a change of the on-air list).
  void requestAgeReset() { resetOverlayTimer_.store(true); }
  // Main thread: the number of pages on air, kept by the host.
  void setActiveOverlayCount(int32_t count) { activeCount_.store(count); }
  bool overlaysAreActive() const { return activeCount_.load() > 0; }

  bool overlayNeedsRefresh() const { return overlayNeedsRefresh_.load(); }
  bool timerRunning() const { return timerValid_.load(); }
  float timerCount() const { return timerCount_; }
  float refreshCount() const { return refreshCount_; }

 private:
  explicit HXOverlayRenderLoop(Environment environment);
  static int64_t toNs(Clock::TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  }
  void postToMain(std::function<void(HXOverlayRenderLoop&)> work);

  static constexpr int64_t kNone = INT64_MIN;

  Environment env_;
  std::atomic<Host*> host_{nullptr};
  // Shared with the mixer thread.
  PublishedValue<OverlayList> overlayImages_;
  std::atomic<bool> overlayNeedsRefresh_{true};
  std::atomic<bool> resetOverlayTimer_{false};
  std::atomic<int64_t> lastOverlayTimeNs_{kNone};
  std::atomic<bool> timerValid_{false};
  std::atomic<int32_t> activeCount_{0};
  // Main thread only.
  std::optional<Clock::TimePoint> timerDuration_;
  float timerCount_ = 0;
  float refreshCount_ = 0;
};
