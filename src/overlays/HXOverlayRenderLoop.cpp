/*
 * Passes overlay snapshot sets from a main-thread timer to the mixer thread through overlayImages_
 * and overlayNeedsRefresh_. A tick snapshots the host's pages only while the flag is set. A fetch
 * returns the set only while the flag is clear, then sets it again. The first fetch, and the first
 * one after resetOverlayState, returns null and posts a timer start to the main thread. Each fetch
 * measures how long a set has been pending and switches overlays off when that passes kTimeoutAge.
 */
#include "overlays/HXOverlayRenderLoop.h"

#include <exception>

#include "mixer/NZImage.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

std::shared_ptr<HXOverlayRenderLoop> HXOverlayRenderLoop::create(Environment environment) {
  return std::shared_ptr<HXOverlayRenderLoop>(new HXOverlayRenderLoop(std::move(environment)));
}

HXOverlayRenderLoop::HXOverlayRenderLoop(Environment environment) : env_(std::move(environment)) {
  if (!env_.clock) env_.clock = Clock::system();
  if (env_.notificationCenter == nullptr) env_.notificationCenter = &NotificationCenter::defaultCenter();
  if (!env_.postToMain) {
    env_.postToMain = [](std::function<void()> work) { DispatchQueue::main()->async(std::move(work)); };
  }
  HXLogInfo("Initialize overlay timer");
}

void HXOverlayRenderLoop::postToMain(std::function<void(HXOverlayRenderLoop&)> work) {
  // The loop is captured weakly, so posted work is dropped if the loop is gone before it runs.
  env_.postToMain([weak = weak_from_this(), work = std::move(work)] {
    if (auto loop = weak.lock()) work(*loop);
  });
}

HXOverlayRenderLoop::OverlayList HXOverlayRenderLoop::getRenderedOverlays() {
  const int64_t now = toNs(env_.clock->now());
  // The reset request is consumed here, so age measurement restarts from this fetch; the very
  // first fetch starts it as well.
  if (resetOverlayTimer_.exchange(false) || lastOverlayTimeNs_.load() == kNone) {
    lastOverlayTimeNs_.store(now);
  }
  if (!timerValid_.exchange(true)) {
    // The timer belongs to the main thread: made there.
    const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(static_cast<double>(kTimerIntervalSec)));
    postToMain([interval](HXOverlayRenderLoop& loop) {
      if (!loop.timerValid_.load()) return;  // reset meanwhile
      if (Host* host = loop.host_.load()) host->startOverlayTimer(interval);
    });
    return nullptr;
  }
  const bool needsRefresh = overlayNeedsRefresh_.load();
  // A pending refresh means no new set since the last fetch, so null is returned. Setting the flag
  // afterwards keeps a set from being returned twice.
  OverlayList result = needsRefresh ? nullptr : overlayImages_.load();
  if (needsRefresh) {
    // Example: an age of 0.6 s only logs "slow", while 5.2 s resets the overlays.
    const double age = static_cast<double>(now - lastOverlayTimeNs_.load()) / 1e9;
    if (age > std::chrono::duration<double>(kTimeoutAge).count()) {
      HXLogInfo("Overlay refresh timeout: {:f}", age);
      resetOverlayState();
    } else if (age > std::chrono::duration<double>(kSlowAge).count()) {
      HXLogInfo("Overlay refresh slow: {:f}", age);
    }
  }
  overlayNeedsRefresh_.store(true);
  return result;
}

void HXOverlayRenderLoop::updateOverlayEvent() {
  const Clock::TimePoint now = env_.clock->now();
  timerCount_ += 1;
  if (!timerDuration_) timerDuration_ = now;
  // The age restart is requested after every tick that did not throw, even when nothing needed a
  // snapshot. So the timeout trips only when ticks stop or keep throwing.
  bool tookSet = true;
  if (overlaysAreActive() && overlayNeedsRefresh_.load()) {
    refreshCount_ += 1;
    try {
      Host* host = host_.load();
      auto images = std::make_shared<std::vector<std::shared_ptr<NZImage>>>();
      if (host != nullptr) {
        for (auto& image : host->snapshotActiveOverlays()) {
          if (image) images->push_back(std::move(image));
        }
      }
      overlayImages_.store(std::move(images));
      overlayNeedsRefresh_.store(false);
    } catch (const std::exception& e) {
      HXLogError("Exception in overlay thread: {}", e.what());
      tookSet = false;
    }
  }
  if (tookSet) resetOverlayTimer_.store(true);
  // Rates are counts per second over the window; for example, 900 ticks in 30.0 s logs 30.
  const double window = std::chrono::duration<double>(now - *timerDuration_).count();
  if (window > std::chrono::duration<double>(kStatisticsWindow).count()) {
    const auto d = static_cast<float>(window);
    HXLogInfo("Overlay Rate: [{:f}] Refresh Rate: [{:f}]", timerCount_ / d, refreshCount_ / d);
    timerCount_ = 0;
    refreshCount_ = 0;
    timerDuration_ = now;
  }
}

void HXOverlayRenderLoop::resetOverlayState() {
  HXLogInfo("resetOverlayState");
  // The name matches the one the overlay manager observes, so this turns its status off.
  env_.notificationCenter->post(kStatusOffNotification);
  // Clearing timerValid_ makes the next fetch post a new timer start.
  timerValid_.store(false);
  overlayImages_.store(nullptr);
  overlayNeedsRefresh_.store(true);
  postToMain([](HXOverlayRenderLoop& loop) {
    if (Host* host = loop.host_.load()) {
      host->clearOutputView();
      // A fetch may have started a new timer meanwhile.
      if (!loop.timerValid_.load()) host->stopOverlayTimer();
    }
  });
}

bool HXOverlayRenderLoop::addSelectedOverlaysToActive() {
  Host* host = host_.load();
  return host != nullptr && host->addSelectedOverlaysToActive();
}

void HXOverlayRenderLoop::clearActiveOverlays() {
  if (Host* host = host_.load()) host->clearActiveOverlays();
}
