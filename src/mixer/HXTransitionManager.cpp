/*
 * Times and draws a camera transition. startTransitionWithType restarts the clock. Each
 * performTransitionFrom call turns the time since then into progress along a cosine curve, then
 * draws a swipe, dissolve or flash, or hands back the incoming picture for a cut. Passing the end
 * clears both source IDs and posts the completion, while transitionTimedOut posts the failure
 * after 1.5 transition lengths. The type and source IDs are atomics; only the start time sits
 * under mutex_.
 */
#include "mixer/HXTransitionManager.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "capture/HXCameraConstants.h"
#include "foundation/HXColor.h"
#include "platform/Log.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

HXTransitionManager::HXTransitionManager() : HXTransitionManager(Environment{}) {}

// center_ is bound from env_ after the move, which works because env_ is declared first. A missing
// clock is replaced before the first reading of startTime_.
HXTransitionManager::HXTransitionManager(Environment environment)
    : env_(std::move(environment)),
      center_(env_.notificationCenter ? *env_.notificationCenter : NotificationCenter::defaultCenter()) {
  if (!env_.clock) env_.clock = Clock::system();
  startTime_ = env_.clock->now();
}

void HXTransitionManager::startTransitionWithType(int32_t type) {
  currentTransitionType_.store(type);
  MutexLock lock(mutex_);
  // Restarting the clock here is what makes both the progress and the timeout count from this
  // call.
  startTime_ = env_.clock->now();
}

double HXTransitionManager::elapsedSeconds() const {
  MutexLock lock(mutex_);
  return std::chrono::duration<double>(env_.clock->now() - startTime_).count();
}

// With T = 1, after 0.5 s u = 0.3 and p = 1 - cos(0.3 pi) ≈ 0.41. At 0.8333 s u = 0.5 and p = 1;
// just after that p exceeds T, so a transition of length 1 ends after about 0.83 s.
float HXTransitionManager::progress(double elapsedSeconds, double transitionTime) {
  const float u = static_cast<float>(0.6 * elapsedSeconds);
  return static_cast<float>((1.0 - std::cos(std::numbers::pi * std::fmod(static_cast<double>(u), transitionTime))) *
                            transitionTime);
}

void HXTransitionManager::postCompleteNotification() { center_.post(kCompletedNotification); }

void HXTransitionManager::finish() {
  // Both IDs are cleared before posting, so observers of the completion already see no transition
  // sources.
  transitionInInput_.store(0);
  transitionOutInput_.store(0);
  postCompleteNotification();
}

CompositeImagePtr HXTransitionManager::performTransitionFrom(const CompositeImagePtr& outgoing,
                                                             const CompositeImagePtr& incoming) {
  const float p = progress(elapsedSeconds(), kTransitionTime);
  // Progress is checked before the images, so a finished transition ends even when one of the
  // pictures is missing.
  if (p > kTransitionTime) {
    finish();
    return nullptr;
  }
  if (!outgoing || !incoming) return nullptr;
  switch (currentTransitionType_.load()) {
    // Cuts, including a custom cut point, finish on their first frame and show the incoming
    // picture; kCustom and unknown types yield null.
    case kCut:
    case kCustomCutPoint:
      finish();
      return incoming;
    case kSwipe: return swipe(outgoing, incoming, p);
    case kDissolve: return CompositeImage::dissolve(outgoing, incoming, p);
    case kFlash: return flash(outgoing, incoming, p);
    default: return nullptr;
  }
}

bool HXTransitionManager::transitionTimedOut() {
  // With T = 1 the threshold is 1.5 s after the start.
  if (elapsedSeconds() <= kTimeoutFactor * kTransitionTime) return false;
  HXLogError("Transition timed out: source: {} target: {}", HXCameraConstants::SourceString(transitionOutInput()),
             HXCameraConstants::SourceString(transitionInInput()));
  center_.post(kFailedNotification);
  return true;
}

// The incoming picture uncovered from the left edge over the outgoing one, with a soft
// seam: a band of the incoming picture at half strength leads the hard edge.
CompositeImagePtr HXTransitionManager::swipe(const CompositeImagePtr& outgoing, const CompositeImagePtr& incoming,
                                             double t) {
  if (!outgoing || !incoming) return nullptr;
  t = std::clamp(t, 0.0, 1.0);
  const Rect2D e = incoming->extent();
  // Width 1920 gives a 192-pixel band. At t = 0.5 the edge is at -192 + 0.5 × 2304 = 960, so the
  // band covers 960 to 1152 and the incoming picture is fully shown left of 960.
  const double band = e.size.width * 0.1;
  // The seam travels from just left of the picture to just beyond its right edge.
  const double edge = e.origin.x - band + t * (e.size.width + 2 * band);
  CompositeImagePtr out = outgoing;
  if (auto seam = incoming->cropped(Rect2D{{edge, e.origin.y}, {band, e.size.height}})) {
    // Dissolving half-way between the outgoing picture and the seam laid over it puts the band at
    // half strength.
    out = CompositeImage::dissolve(out, seam->sourceOver(out), 0.5);
  }
  if (edge > e.origin.x) {
    if (auto shown = incoming->cropped(Rect2D{e.origin, {edge - e.origin.x, e.size.height}})) {
      out = shown->sourceOver(out);
    }
  }
  return out;
}

// Outgoing fades to white in the first half, white fades to incoming in the second.
CompositeImagePtr HXTransitionManager::flash(const CompositeImagePtr& outgoing, const CompositeImagePtr& incoming,
                                             double t) {
  if (!outgoing || !incoming) return nullptr;
  t = std::clamp(t, 0.0, 1.0);
  const auto white = CompositeImage::withColor(HXColor{1, 1, 1, 1}, incoming->extent());
  // t = 0.25 gives a half-way blend of outgoing and white; t = 0.75 gives a half-way blend of
  // white and incoming.
  if (t < 0.5) return CompositeImage::dissolve(outgoing, white, t * 2);
  return CompositeImage::dissolve(white, incoming, t * 2 - 1);
}
