/*
 * Composites each program frame for the video mixer and holds the switching state that other
 * threads change. The switching calls write the status, the source bits and the flag under
 * switchMutex_. statusOff is one of them and arrives through a notification. addOverlayToImage
 * reads these values lock-free on every frame. It takes the newest overlay list from the
 * controller, composites it with the video-source frame and the transition graphic, applies the
 * fade and crops the result. The fade is a small state machine in currentOverlayTransition_: start
 * and end set it, and the fade pass moves it on to black. addWatermarkToImage is a separate pass
 * that keeps the ad countdown watermark in step with the ad state.
 */
#include "overlays/HXOverlayManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>

#include "foundation/HXColor.h"
#include "foundation/HXVideoFrame.h"
#include "mixer/ImageRenderer.h"
#include "mixer/NZImage.h"
#include "overlays/HXWatermarkManager.h"
#include "overlays/HXWatermarkUtils.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {
// The fade eases into black along 1 - cos(0.6 pi e): black at e = 5/6 s.
constexpr double kFadeRate = 0.6;

// Source IDs that agree modulo 32 share a bit: source 5 and source 37 both give 1u << 5 = 32. A
// negative ID wraps through the unsigned cast first, so -1 gives bit 31.
uint32_t sourceBit(int32_t sourceID) { return 1u << (static_cast<uint32_t>(sourceID) % 32u); }
// Heights are compared after rounding, so 1079.6 against 1080 does not cause a rescale.
double roundedHeight(const CompositeImage& image) { return std::round(image.height()); }
}  // namespace

namespace {
struct SharedHXOverlayManager {
  Mutex mutex;
  std::optional<HXOverlayManager::Environment> environment GUARDED_BY(mutex);
  std::shared_ptr<HXOverlayManager> instance GUARDED_BY(mutex);
  bool used GUARDED_BY(mutex) = false;
};

SharedHXOverlayManager& sharedHXOverlayManager() {
  static SharedHXOverlayManager s;
  return s;
}
}  // namespace

std::shared_ptr<HXOverlayManager> HXOverlayManager::sharedManager() {
  auto& s = sharedHXOverlayManager();
  MutexLock lock(s.mutex);
  // The first call creates the instance and sets used, even when no environment was set. From then
  // on setSharedEnvironment is refused and every caller gets the same pointer.
  if (!s.used) {
    s.used = true;
    s.instance = create(s.environment.value_or(Environment{}));
  }
  return s.instance;
}

bool HXOverlayManager::setSharedEnvironment(Environment environment) {
  auto& s = sharedHXOverlayManager();
  MutexLock lock(s.mutex);
  if (s.used) return false;
  s.environment = std::move(environment);
  return true;
}

std::shared_ptr<HXOverlayManager> HXOverlayManager::create(Environment environment) {
  // Built with new because the constructor is private, which make_shared cannot reach.
  auto manager = std::shared_ptr<HXOverlayManager>(new HXOverlayManager(std::move(environment)));
  // The observer holds only a weak pointer, so the registration does not keep the manager alive. A
  // notification that arrives after the last owner is gone does nothing.
  std::weak_ptr<HXOverlayManager> weak = manager;
  manager->statusOffToken_ = manager->env_.notificationCenter->addObserver(
      kStatusOffNotification, nullptr, [weak](const Notification&) {
        if (auto m = weak.lock()) m->statusOff();
      });
  return manager;
}

HXOverlayManager::HXOverlayManager(Environment environment) : env_(std::move(environment)) {
  if (!env_.clock) env_.clock = Clock::system();
  if (!env_.notificationCenter) env_.notificationCenter = &NotificationCenter::defaultCenter();
}

HXOverlayManager::~HXOverlayManager() {
  HXLogInfo("Dealloc overlay manager");
  env_.notificationCenter->removeObserver(statusOffToken_);
}

// Clearing the status and the flag sends addOverlayToImage down its off branch from the next
// frame, and that branch also drops the cached overlay list.
void HXOverlayManager::statusOff() {
  MutexLock lock(switchMutex_);
  currentOverlayStatus_.store(0);
  activeOverlayFlag_.store(0);
}

void HXOverlayManager::setCurrentOverlayStatus(int32_t status) {
  MutexLock lock(switchMutex_);
  currentOverlayStatus_.store(status);
}

void HXOverlayManager::setVideoSourceOverlay(std::shared_ptr<HXVideoFrame> frame) {
  videoSourceOverlay_.store(std::move(frame));
}

void HXOverlayManager::setOverlayVC(std::weak_ptr<HXOverlayViewControllerProtocol> controller) {
  overlayVC_.store(std::move(controller));
}

void HXOverlayManager::registerOverlayDestination(std::shared_ptr<HXOverlayCaptureProtocol> destination) {
  captureDelegate_.store(std::move(destination));
}

void HXOverlayManager::addSelectedOverlays() {
  auto controller = overlayVC_.load().lock();
  // The controller is asked to put the selected pages on air. The status turns on only if it
  // reports success or the video-source overlay is enabled; otherwise nothing changes.
  const bool onAir = controller && controller->addSelectedOverlaysToActive();
  if (!onAir && !videoSourceOverlayEnabled_.load()) return;
  MutexLock lock(switchMutex_);
  currentOverlayStatus_.store(1);
  // At switch-on the flag takes a snapshot of the enabled sources.
  activeOverlayFlag_.store(activeOverlaySources_.load());
}

void HXOverlayManager::clearAllOverlays() {
  // The status goes off when the controller reports the last overlay gone.
  if (auto controller = overlayVC_.load().lock()) controller->clearActiveOverlays();
}

void HXOverlayManager::enableSourceForOverlay(int32_t sourceID) {
  MutexLock lock(switchMutex_);
  // fetch_or returns the previous bits, so the new bit is ORed in again to get the stored value;
  // for example, old bits 0b0010 with source 0 give 0b0011.
  const uint32_t sources = activeOverlaySources_.fetch_or(sourceBit(sourceID)) | sourceBit(sourceID);
  // The flag follows the sources only while the status is exactly 1. Under any other status it
  // keeps its last value.
  if (currentOverlayStatus_.load() == 1) activeOverlayFlag_.store(sources);
}

void HXOverlayManager::disableSourceForOverlay(int32_t sourceID) {
  MutexLock lock(switchMutex_);
  const uint32_t sources = activeOverlaySources_.fetch_and(~sourceBit(sourceID)) & ~sourceBit(sourceID);
  if (currentOverlayStatus_.load() == 1) activeOverlayFlag_.store(sources);
}

void HXOverlayManager::startFadeToBlack() {
  // The start time is stored before the transition value, so with these sequentially consistent
  // atomics a frame that sees 2 also sees the new start.
  fadeStartNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(env_.clock->now().time_since_epoch()).count());
  currentOverlayTransition_.store(2);
}

void HXOverlayManager::endFadeToBlack() { currentOverlayTransition_.store(0); }

bool HXOverlayManager::fireCustomTransitionForButtonNumber(int32_t button) {
  return env_.fireOverlayTransition && env_.fireOverlayTransition(button);
}

// --- The overlay pass

CompositeImagePtr HXOverlayManager::addOverlayToImage(const CompositeImagePtr& input, int32_t width, int32_t height,
                                                      int32_t sourceID) {
  overlayFrameWidth_.store(width);
  overlayFrameHeight_.store(height);
  CompositeImagePtr image = input;
  const bool adBreak = env_.adBreakActive && env_.adBreakActive();
  const int32_t status = currentOverlayStatus_.load();
  // Overlays are drawn only when no ad break is running, the status is non-zero and this source's
  // bit is in the flag.
  if (!adBreak && status != 0 && (activeOverlayFlag_.load() & sourceBit(sourceID))) {
    image = compositeOverlayImage(image);
    image = addVideoSourceOverlay(image);
  } else {
    // Under status 1 the last list is kept, so the overlays come back unchanged when this source
    // is flagged again; any other status drops the list.
    if (status != 1) currentOverlays_.store(nullptr);
    sendToDestination(nullptr);
  }
  // The transition graphic and the fade are applied whether or not overlays are drawn.
  image = addTransitionGraphic(image);
  const int32_t fade = currentOverlayTransition_.load();
  if (fade == 1 || fade == 2) {
    image = performFadeToBlackWithImage(image);
  } else if (fade == 3) {
    image = blackImage();
  }
  // The crop trims anything the composites extended past the requested frame. A null image stays
  // null.
  return image ? image->cropped(Rect2D::make(0, 0, width, height)) : nullptr;
}

CompositeImagePtr HXOverlayManager::compositeOverlayImage(const CompositeImagePtr& image) {
  if (auto controller = overlayVC_.load().lock()) {
    auto fresh = controller->getRenderedOverlays();
    // An empty or null fetch keeps the previous list, so frames between timer snapshots still show
    // the overlays.
    if (fresh && !fresh->empty()) currentOverlays_.store(std::move(fresh));
  }
  // The list is immutable once published: holding the pointer is holding a copy.
  const OverlayList list = currentOverlays_.load();
  if (!list) return image;
  CompositeImagePtr result = image;
  for (const auto& overlay : *list) {
    // Each entry goes source-over the running result, so later entries end up on top.
    if (overlay && overlay->ciImage()) result = overlay->ciImage()->sourceOver(result);
  }
  sendToDestination(list);
  return result;
}

void HXOverlayManager::sendToDestination(const OverlayList& list) {
  if (auto destination = captureDelegate_.load()) destination->captureOverlayImages(list);
}

CompositeImagePtr HXOverlayManager::addVideoSourceOverlay(const CompositeImagePtr& image) {
  auto frame = videoSourceOverlay_.load();
  if (!frame) return image;
  // Converted once, however many program frames reuse the frame (mixer thread only).
  if (!frame->ciImage()) frame->setCiImage(frame->createCIImage());
  auto picture = CompositeImage::withImage(frame->ciImage());
  return picture ? performAtopCompositingWithInput(picture, image) : image;
}

CompositeImagePtr HXOverlayManager::addTransitionGraphic(const CompositeImagePtr& image) {
  if (!image || !env_.activeTransitionImage) return image;
  auto graphic = env_.activeTransitionImage(image->extent().size);
  return graphic ? performAtopCompositingWithInput(graphic, image) : image;
}

CompositeImagePtr HXOverlayManager::performAtopCompositingWithInput(const CompositeImagePtr& input,
                                                                    const CompositeImagePtr& background) const {
  if (!input) return background;
  if (!background) return nullptr;
  CompositeImagePtr scaled = input;
  // A zero input height is skipped to avoid dividing by zero. For example, a 1080-high input over
  // a 720-high background gives s ≈ 0.667 on both axes.
  if (roundedHeight(*input) != roundedHeight(*background) && input->height() > 0) {
    // Only the heights decide; the width follows.
    const float s = static_cast<float>(background->height() / input->height());
    scaled = input->scaled(s, s);
  }
  auto cropped = scaled->cropped(Rect2D::make(0, 0, overlayFrameWidth_.load(), overlayFrameHeight_.load()));
  return cropped ? cropped->sourceAtop(background) : background;
}

CompositeImagePtr HXOverlayManager::performFadeToBlackWithImage(const CompositeImagePtr& image) {
  if (!image) return nullptr;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(env_.clock->now().time_since_epoch()).count();
  const double elapsedSec = static_cast<double>(now - fadeStartNs_.load()) / 1e9;
  // Clamped rather than wrapped: a gap in frames past the end must not restart the dissolve.
  const double phase = std::clamp(elapsedSec * kFadeRate, 0.0, 1.0);
  // Example: 0.5 s after the start, phase = 0.3 and cos(0.3 pi) ≈ 0.588, so t ≈ 0.41 and the
  // dissolve is about 41 percent black.
  const float t = static_cast<float>(1.0 - std::cos(std::numbers::pi * phase));
  // From this point the state moves to 3, so later frames are black without any timing.
  if (t > 1.0f) {
    // Only a running fade turns black: an end that came meanwhile wins.
    int32_t expected = 2;
    if (!currentOverlayTransition_.compare_exchange_strong(expected, 3)) {
      expected = 1;
      currentOverlayTransition_.compare_exchange_strong(expected, 3);
    }
    // This frame is black even when an end won the race; the next frame sees 0 and skips the fade.
    return blackImage();
  }
  return CompositeImage::dissolve(image, blackImage(), t);
}

CompositeImagePtr HXOverlayManager::blackImage() {
  const double w = overlayFrameWidth_.load(), h = overlayFrameHeight_.load();
  // The black picture is rebuilt only when the frame size changes.
  if (!blackImage_ || blackImage_->extent() != Rect2D::make(0, 0, w, h)) {
    blackImage_ = CompositeImage::withColor(HXColor{0, 0, 0, 1}, Rect2D::make(0, 0, w, h));
  }
  return blackImage_;
}

// --- The watermark pass

CompositeImagePtr HXOverlayManager::addWatermarkToImage(const CompositeImagePtr& input, int32_t width,
                                                        int32_t height) {
  overlayFrameWidth_.store(width);
  overlayFrameHeight_.store(height);
  auto* wm = env_.watermarkManager.get();
  if (!wm) return input;
  CompositeImagePtr image = input;
  const bool adCountdown = env_.adVideoState && env_.adVideoState() == 1;
  const int32_t status = wm->currentWatermarkStatus();
  // The countdown watermark is added or removed only when its bit disagrees with the ad state.
  if (adCountdown && !(status & HXWatermarkManager::kHXWatermarkTypeAdCountdown)) {
    wm->addWatermark(HXWatermarkManager::kHXWatermarkTypeAdCountdown);
  } else if (!adCountdown && (status & HXWatermarkManager::kHXWatermarkTypeAdCountdown)) {
    wm->removeWatermark(HXWatermarkManager::kHXWatermarkTypeAdCountdown);
  }
  // The status is read again after the add or remove, so a newly added countdown shows on this
  // same frame.
  if (wm->currentWatermarkStatus() != 0) image = wm->applyWatermarksToImage(image);
  // The debug watermark is drawn last, over all other watermarks.
  if (wm->debugWatermarkActive() || (env_.autoselectDebugWatermark && env_.autoselectDebugWatermark())) {
    if (auto debug = wm->debugWatermark()) image = HXWatermarkUtils::applyWatermarkToCIImage(*debug, image);
  }
  return image;
}

std::shared_ptr<Image> HXOverlayManager::convertOverlayGroupToBitmap(
    const std::vector<std::shared_ptr<NZImage>>& overlays, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  auto pixels = PixelBuffer::create(width, height, kPixelFormatBGRA);
  if (!pixels) return nullptr;
  CompositeImagePtr result = CompositeImage::withColor(HXColor{0, 0, 0, 0}, Rect2D::make(0, 0, width, height));
  for (const auto& overlay : overlays) {
    if (overlay && overlay->ciImage()) result = overlay->ciImage()->sourceOver(result);
  }
  ImageRenderer renderer;
  if (!result || !renderer.render(*result, *pixels)) return nullptr;
  PixelBufferLock lock(pixels.get());
  auto* base = static_cast<uint8_t*>(pixels->baseAddress());
  for (int32_t y = 0; y < height; ++y) {
    // Rows are stepped by bytesPerRow, which can exceed width * 4 when the buffer pads its rows.
    uint8_t* p = base + static_cast<std::size_t>(y) * pixels->bytesPerRow();
    for (int32_t x = 0; x < width; ++x, p += 4) {
      const unsigned a = p[3];
      // Pixels with alpha 0 are skipped to avoid dividing by zero, and opaque pixels need no
      // change.
      if (a == 0 || a == 255) continue;
      // Each colour channel is divided by alpha with rounding to get straight values. For example,
      // c = 64 and a = 128 give (16320 + 64) / 128 = 128, capped at 255.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  }
  return std::make_shared<Image>(Image{pixels, Rect2D::make(0, 0, width, height)});
}
