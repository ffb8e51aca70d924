// The picture of a running camera transition: blends the outgoing source's last image
// with the incoming source's current one along an ease-in curve, and says when the
// transition is over ("TransitionCompleted") or has timed out ("TransitionFailed").
// Driven from the video mixer thread; the source IDs may be set and read from any
// thread (the transition control sets them, the mixer's isInputLive reads them).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "mixer/CompositeImage.h"
#include "platform/Mutex.h"

class Clock;
class NotificationCenter;

class HXTransitionManager {
 public:
  // Transition types, as passed from the buttons through the transition control.
  enum Type : int32_t {
    kCut = 0,
    kSwipe = 1,
    kDissolve = 2,
    kFlash = 3,
    kCustom = 4,          // drawn by overlay packages, not here
    kCustomCutPoint = 5,  // cut at a custom transition's cut point
  };
  static constexpr const char* kCompletedNotification = "TransitionCompleted";
  static constexpr const char* kFailedNotification = "TransitionFailed";
  // A transition that has had no incoming frame for this many lengths has failed.
  static constexpr double kTimeoutFactor = 1.5;

  using TimePoint = std::chrono::steady_clock::time_point;
  struct Environment {
    std::shared_ptr<Clock> clock;                      // Clock::system()
    NotificationCenter* notificationCenter = nullptr;  // the default center
  };

  HXTransitionManager();
  explicit HXTransitionManager(Environment environment);

  // Stores the type and restarts the clock.
  void startTransitionWithType(int32_t type);
  int32_t currentTransitionType() const { return currentTransitionType_.load(); }
  void setTransitionType(int32_t type) { currentTransitionType_.store(type); }
  int32_t transitionInInput() const { return transitionInInput_.load(); }
  void setTransitionInInput(int32_t sourceID) { transitionInInput_.store(sourceID); }
  int32_t transitionOutInput() const { return transitionOutInput_.load(); }
  void setTransitionOutInput(int32_t sourceID) { transitionOutInput_.store(sourceID); }
  // Length T of every transition, in seconds.
  double transitionTime() const { return kTransitionTime; }

  // The picture to show now, evaluated once per incoming frame; null when the
  // transition just ended, an image is missing, or the type is not drawn here.
  CompositeImagePtr performTransitionFrom(const CompositeImagePtr& outgoing, const CompositeImagePtr& incoming);
  // True (after logging and posting the failure) once more than 1.5 T has passed since
  // the start. The source IDs are left for the caller to clear.
  bool transitionTimedOut();
  void postCompleteNotification();

  // Progress p for `elapsedSeconds` since the start: (1 - cos(pi * fmod(0.6 e, T))) * T,
  // in single precision; the transition is over once p exceeds T.
  static float progress(double elapsedSeconds, double transitionTime = kTransitionTime);

  // The drawings, exposed for tests: `t` runs from 0 (all outgoing) to 1 (all incoming).
  static CompositeImagePtr swipe(const CompositeImagePtr& outgoing, const CompositeImagePtr& incoming, double t);
  static CompositeImagePtr flash(const CompositeImagePtr& outgoing, const CompositeImagePtr& incoming, double t);

 private:
  static constexpr double kTransitionTime = 1.0;
  double elapsedSeconds() const;
  void finish();

  Environment env_;
  NotificationCenter& center_;
  mutable Mutex mutex_;
  TimePoint startTime_ GUARDED_BY(mutex_);
  std::atomic<int32_t> currentTransitionType_{kSwipe};
  std::atomic<int32_t> transitionInInput_{0};
  std::atomic<int32_t> transitionOutInput_{0};
};
