/*
 * Keeps the broadcast notice watermarks (prebroadcast, prebroadcast countdown, ad countdown) and
 * composites them onto program frames. currentWatermarkStatus_ is an atomic bit set that
 * addWatermark and removeWatermark change with compare-and-swap. Visual work is then queued: views
 * are shown or hidden and rendered on the main queue, and countdown values are read on the
 * background queue. Rendered bitmaps live in currentWatermarks_ under watermarksMutex_.
 * applyWatermarksToImage snapshots them and draws each one whose bit is still set, scaled to the
 * frame and aligned to it. Every queued block holds only weakThis_, so pending work is dropped
 * once the manager is gone.
 */
#include "overlays/HXWatermarkManager.h"

#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mixer/ImageRenderer.h"
#include "overlays/HXDebugLines.h"
#include "overlays/HXWatermark.h"
#include "platform/DispatchQueue.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "platform/UserDefaults.h"

using nlohmann::json;

namespace {
// True only for exactly one of the three kinds. Any combination of bits, or zero, is not a single
// kind.
bool isSingleKind(int32_t kinds) {
  return kinds == HXWatermarkManager::kHXWatermarkTypePrebroadcast ||
         kinds == HXWatermarkManager::kHXWatermarkTypePrebroadcastCountdown ||
         kinds == HXWatermarkManager::kHXWatermarkTypeAdCountdown;
}
}  // namespace

namespace {
// Process-wide holder for the shared manager. used records that sharedManager was called, which
// seals the environment.
struct SharedHXWatermarkManager {
  Mutex mutex;
  std::optional<HXWatermarkManager::Environment> environment GUARDED_BY(mutex);
  std::shared_ptr<HXWatermarkManager> instance GUARDED_BY(mutex);
  bool used GUARDED_BY(mutex) = false;
};

SharedHXWatermarkManager& sharedHXWatermarkManager() {
  static SharedHXWatermarkManager s;
  return s;
}
}  // namespace

std::shared_ptr<HXWatermarkManager> HXWatermarkManager::sharedManager() {
  auto& s = sharedHXWatermarkManager();
  MutexLock lock(s.mutex);
  if (!s.used) {
    s.used = true;
    // Made once on first call, from the environment set beforehand or a default one. Later calls
    // return the same instance.
    s.instance = create(s.environment.value_or(Environment{}));
  }
  return s.instance;
}

bool HXWatermarkManager::setSharedEnvironment(Environment environment) {
  auto& s = sharedHXWatermarkManager();
  MutexLock lock(s.mutex);
  // Refused once sharedManager has been called. The instance already exists and would not see the
  // new environment.
  if (s.used) return false;
  s.environment = std::move(environment);
  return true;
}

std::shared_ptr<HXWatermarkManager> HXWatermarkManager::create(Environment environment) {
  auto manager = std::shared_ptr<HXWatermarkManager>(new HXWatermarkManager(std::move(environment)));
  // Must be set before any block is queued. Every queued block captures this weak pointer to reach
  // the manager.
  manager->weakThis_ = manager;
  // The views are made on the main queue, off screen, before they are first needed.
  manager->env_.onMain([weak = manager->weakThis_] {
    if (auto m = weak.lock()) m->viewsOnMain();
  });
  return manager;
}

HXWatermarkManager::HXWatermarkManager(Environment environment) : env_(std::move(environment)) {
  if (!env_.onMain) env_.onMain = [](std::function<void()> work) { DispatchQueue::main()->async(std::move(work)); };
  if (!env_.onBackground)
    env_.onBackground = [](std::function<void()> work) { DispatchQueue::global()->async(std::move(work)); };
}

HXWatermarkManager::~HXWatermarkManager() = default;

std::shared_ptr<HXDebugWatermark> HXWatermarkManager::debugWatermark() {
  std::shared_ptr<HXDebugWatermark> watermark;
  {
    MutexLock lock(debugMutex_);
    // Creation is retried on later calls while it returns null.
    if (!debugWatermark_) debugWatermark_ = HXDebugWatermark::create(env_.drawDebugText, env_.onBackground);
    watermark = debugWatermark_;
  }
  if (!watermark) return nullptr;
  // The text is rebuilt and set on every call, outside the lock, so each caller gets the current
  // station lines.
  const std::string lines =
      env_.debugLines ? env_.debugLines(" \n ") : HXDebugLines::joined(HXDebugLines::Station{}, " \n ");
  watermark->setString("  [DEBUG]  \n " + lines + " ");
  return watermark;
}

HXWatermarkNoticeViewsProtocol* HXWatermarkManager::viewsOnMain() {
  // makeViews runs at most once. A null result is kept, and every later call then returns null
  // without retrying.
  if (!viewsMade_) {
    viewsMade_ = true;
    if (env_.makeViews) views_ = env_.makeViews();
  }
  return views_.get();
}

bool HXWatermarkManager::addWatermark(int32_t kinds) {
  int32_t status = currentWatermarkStatus_.load();
  do {
    // Fails when kinds is zero or every requested bit is already set. For example, with
    // Prebroadcast set, adding Prebroadcast | AdCountdown still succeeds and sets both bits.
    if (kinds == 0 || (kinds & ~status) == 0) return false;
  } while (!currentWatermarkStatus_.compare_exchange_weak(status, status | kinds));
  queueShow(kinds, true);
  updateWatermark();
  return true;
}

bool HXWatermarkManager::removeWatermark(int32_t kinds) {
  int32_t status = currentWatermarkStatus_.load();
  do {
    // Requires every requested bit to be set. Removing a kind that is only partly on fails and
    // changes nothing.
    if (kinds == 0 || (kinds & status) != kinds) return false;
  } while (!currentWatermarkStatus_.compare_exchange_weak(status, status & ~kinds));
  queueShow(kinds, false);
  updateWatermark();
  return true;
}

void HXWatermarkManager::queueShow(int32_t kinds, bool show) {
  // A combined set of kinds changes the status bits but shows or hides no view.
  if (!isSingleKind(kinds)) return;  // a mixed set changes the bits only
  env_.onMain([weak = weakThis_, kinds, show] {
    auto m = weak.lock();
    if (!m) return;
    // On hide, the rendered bitmap is dropped first, then the view is hidden. Showing renders
    // nothing here; updateWatermark does that.
    if (!show) {
      MutexLock lock(m->watermarksMutex_);
      m->currentWatermarks_.erase(kinds);
    }
    if (auto* views = m->viewsOnMain()) views->setViewHidden(kinds, !show);
  });
}

void HXWatermarkManager::removeAllWatermarks() {
  // The bits and the bitmaps are cleared at once, on the caller's thread. Only hiding the views
  // waits for the main queue.
  currentWatermarkStatus_.store(0);
  {
    MutexLock lock(watermarksMutex_);
    currentWatermarks_.clear();
  }
  env_.onMain([weak = weakThis_] {
    auto m = weak.lock();
    auto* views = m ? m->viewsOnMain() : nullptr;
    if (!views) return;
    for (int32_t kind : {kHXWatermarkTypePrebroadcast, kHXWatermarkTypePrebroadcastCountdown, kHXWatermarkTypeAdCountdown})
      views->setViewHidden(kind, true);
  });
}

void HXWatermarkManager::adBreakCountdownChanged() {
  env_.onBackground([weak = weakThis_] {
    if (auto m = weak.lock()) m->updateWatermark();
  });
}

std::string HXWatermarkManager::countdownText(float secondsLeft) {
  // Truncated towards zero; a negative count (a break already over) shows the last second.
  const int n = std::isfinite(secondsLeft) && secondsLeft > 0 ? static_cast<int>(std::min(secondsLeft, 1e8f)) : 0;
  // Adds one second and formats minutes padded to width 2. For example, 61.7 truncates to 61,
  // giving " 1:02"; 0 gives " 0:01".
  return fmt::format("{:2d}:{:02d}", (n + 1) / 60, (n + 1) % 60);
}

void HXWatermarkManager::updateWatermark() {
  env_.onBackground([weak = weakThis_] {
    auto m = weak.lock();
    if (!m) return;
    // The remaining time is read on the background queue. The text is then set and the view
    // rendered on the main queue, in that order, so the bitmap shows the new count.
    if (m->currentWatermarkStatus_.load() & kHXWatermarkTypeAdCountdown) {
      const float left = m->env_.currentAdBreakCountdown ? m->env_.currentAdBreakCountdown() : 0.0f;
      m->env_.onMain([weak, text = countdownText(left)] {
        auto m = weak.lock();
        auto* views = m ? m->viewsOnMain() : nullptr;
        if (!views) return;
        views->setCountdownText(text);
        m->renderStepOnMain(kHXWatermarkTypeAdCountdown);
      });
    }
    // Only the ad countdown and the prebroadcast view are rendered here.
    if (m->currentWatermarkStatus_.load() & kHXWatermarkTypePrebroadcast) {
      m->env_.onMain([weak] {
        if (auto m = weak.lock()) m->renderStepOnMain(kHXWatermarkTypePrebroadcast);
      });
    }
  });
}

void HXWatermarkManager::renderStepOnMain(int32_t kind) {
  auto* views = viewsOnMain();
  if (!views) return;
  const auto rendering = views->renderView(kind);
  // A failed or empty rendering keeps the previous bitmap for that kind.
  if (!rendering.image || !rendering.image->pixels) return;
  // A bitmap as wide as the view in points came from a display at one pixel per point.
  displayScaleFactor_.store(std::abs(rendering.image->extent.size.width - rendering.viewWidth) <= 0.1 ? 2.0 : 1.0);
  MutexLock lock(watermarksMutex_);
  // May store a bitmap for a kind removed in the meantime. The status check in
  // applyWatermarksToImage keeps it off the frame.
  currentWatermarks_[kind] = rendering.image;
}

bool HXWatermarkManager::hasRenderedWatermark(int32_t kind) const {
  MutexLock lock(watermarksMutex_);
  return currentWatermarks_.count(kind) != 0;
}

CompositeImagePtr HXWatermarkManager::applyWatermarksToImage(const CompositeImagePtr& image) {
  if (!image) return image;
  std::vector<std::pair<int32_t, std::shared_ptr<const Image>>> rendered;
  {
    MutexLock lock(watermarksMutex_);
    // Copies the bitmaps under the lock, so compositing runs without holding it.
    rendered.assign(currentWatermarks_.begin(), currentWatermarks_.end());
  }
  const int32_t status = currentWatermarkStatus_.load();
  // The scale is frame width over canvas width, times the display factor. For example, a 1920-wide
  // frame with factor 2.0 gives 1.5 x 2.0 = 3.0.
  const float s = static_cast<float>(static_cast<float>(image->width() / kCanvasWidth) * displayScaleFactor_.load());
  CompositeImagePtr current = image;
  for (const auto& [kind, picture] : rendered) {
    if (!(status & kind)) continue;  // switched off; its image goes on the main queue
    auto scaled = scaledNotice(kind, picture, s);
    if (!scaled) continue;
    auto placed = transformForWatermarkType(kind, scaled, current->extent());
    // Atop: nothing is drawn outside the frame.
    if (auto out = placed ? placed->sourceAtop(current) : nullptr) current = out;
  }
  return current;
}

CompositeImagePtr HXWatermarkManager::scaledNotice(int32_t kind, const std::shared_ptr<const Image>& picture,
                                                   float scale) {
  Scaled& cached = scaled_[kind];
  // Reused only while both the source bitmap and the scale are unchanged. A new rendering or a new
  // frame width rebuilds the cached picture.
  if (cached.source == picture && cached.scale == scale && cached.picture) return cached.picture;
  auto original = CompositeImage::withImage(picture);
  if (!original) return nullptr;
  // The scaled recipe is cached first. Drawing it to pixels below only replaces it when the render
  // succeeds.
  cached = Scaled{picture, scale, original->scaled(scale, scale)};
  // The buffer size is the scaled extent rounded to whole pixels. A size that rounds to zero skips
  // drawing.
  const int w = static_cast<int>(std::lround(cached.picture->width()));
  const int h = static_cast<int>(std::lround(cached.picture->height()));
  auto pixels = w > 0 && h > 0 ? PixelBuffer::create(w, h, kPixelFormatBGRA) : nullptr;
  if (!renderer_) renderer_ = std::make_unique<ImageRenderer>();
  // Drawn once at this size; when that fails the recipe scales it on every frame instead.
  if (pixels && renderer_->render(*cached.picture, *pixels, cached.picture->extent().origin)) {
    if (auto drawn = CompositeImage::withImage(
            std::make_shared<Image>(Image{pixels, Rect2D::make(0, 0, w, h)})))
      cached.picture = drawn;
  }
  return cached.picture;
}

CompositeImagePtr HXWatermarkManager::transformForWatermarkType(int32_t kind, const CompositeImagePtr& image,
                                                                const Rect2D& background) {
  const bool centred = kind == kHXWatermarkTypePrebroadcast || kind == kHXWatermarkTypePrebroadcastCountdown;
  // The prebroadcast kinds are centred on both axes. The ad countdown uses vertical 2, which gives
  // y = 0, and is centred horizontally.
  return transformVerticalAlignment(centred ? 1 : 2, 1, image, background);
}

CompositeImagePtr HXWatermarkManager::transformVerticalAlignment(int32_t vertical, int32_t horizontal,
                                                                 const CompositeImagePtr& image,
                                                                 const Rect2D& background) {
  if (!image) return nullptr;
  const double iw = image->width(), ih = image->height();
  const double bw = background.size.width, bh = background.size.height;
  // Vertical 0 gives the far edge (bh - ih), 1 the centre, and any other value 0; horizontal works
  // the same way with 2 as the far edge. For example, a 400 x 100 image on a 1920 x 1080
  // background, centred on both axes, lands at (760, 490).
  const double y = vertical == 0 ? bh - ih : vertical == 1 ? (bh - ih) * 0.5 : 0;
  const double x = horizontal == 2 ? bw - iw : horizontal == 1 ? (bw - iw) * 0.5 : 0;
  // The image lies at its own origin; it lands relative to the background's.
  return image->translated(static_cast<float>(x) + background.origin.x - image->extent().origin.x,
                           static_cast<float>(y) + background.origin.y - image->extent().origin.y);
}

void HXWatermarkManager::setMainUserWatermark(std::weak_ptr<HXWatermark> watermark) {
  // An expired pointer also switches the watermark's active flag off. A live one leaves the flag
  // as it is.
  if (watermark.expired()) mainUserWatermarkActive_.store(false);
  mainUserWatermark_.store(std::move(watermark));
}

void HXWatermarkManager::setClipUserWatermark(std::weak_ptr<HXWatermark> watermark) {
  if (watermark.expired()) clipsUserWatermarkActive_.store(false);
  clipUserWatermark_.store(std::move(watermark));
}

// Each getter returns null once the watermark has been released elsewhere; the manager holds only
// weak references.
std::shared_ptr<HXWatermark> HXWatermarkManager::mainUserWatermark() const { return mainUserWatermark_.load().lock(); }
std::shared_ptr<HXWatermark> HXWatermarkManager::clipUserWatermark() const { return clipUserWatermark_.load().lock(); }

void HXWatermarkManager::saveCache(UserDefaults& defaults, const json& dict) {
  // A null value removes the key instead of storing null.
  if (dict.is_null()) {
    defaults.removeObjectForKey(kCacheKey);
  } else {
    defaults.setObject(kCacheKey, dict);
  }
}

json HXWatermarkManager::loadCache(UserDefaults& defaults) {
  // Seeds an empty object when the key is missing. A stored value that is not an object is
  // returned as an empty object but left in the defaults as it is.
  if (!defaults.hasKey(kCacheKey)) defaults.setObject(kCacheKey, json::object());
  json stored = defaults.objectForKey(kCacheKey);
  return stored.is_object() ? stored : json::object();
}
