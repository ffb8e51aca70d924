// Lays graphics over the program picture: the overlay pass (page snapshots source-over,
// the overlay input's frame atop, a running transition's graphic, the fade to black,
// the crop to the frame) and the watermark pass. The per-frame passes and the
// destination calls run on the video mixer thread; switching overlays, sources and
// the fade on any thread (the main thread in practice). Shared state is published
// whole (atomic values, immutable lists behind published pointers), so the mixer
// thread never sees half an update.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mixer/CompositeImage.h"
#include "mixer/HXProgramOverlayProtocol.h"
#include "overlays/HXOverlayCaptureProtocol.h"
#include "overlays/HXOverlayViewControllerProtocol.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/NotificationCenter.h"
#include "platform/PublishedValue.h"

class HXVideoFrame;
class HXWatermarkManager;
struct Image;

class HXOverlayManager : public HXProgramOverlayProtocol {
 public:
  using OverlayList = HXOverlayViewControllerProtocol::OverlayList;

  static constexpr const char* kStatusOffNotification = "SetOverlayManagerStatusOff";

  struct Environment {
    std::shared_ptr<Clock> clock;                      // the fade's time; null: Clock::system()
    NotificationCenter* notificationCenter = nullptr;  // null: the default center
    std::shared_ptr<HXWatermarkManager> watermarkManager;  // null: no watermarks
    // The ad trigger: whether an ad break replaces the program, and its video state
    // (1: a dynamic break with 2 s or more left). Empty: never, 0.
    std::function<bool()> adBreakActive;
    std::function<int32_t()> adVideoState;
    // The running overlay transition's picture for a frame size; empty or null: none.
    std::function<CompositeImagePtr(Size2D)> activeTransitionImage;
    // The transition control's custom transition buttons 1 to 4.
    std::function<bool(int32_t)> fireOverlayTransition;
    // The developer switch that burns the debug watermark into every frame; empty: off.
    std::function<bool()> autoselectDebugWatermark;
  };

  // The process's manager, made once with the environment set before.
  static std::shared_ptr<HXOverlayManager> sharedManager();
  // Only before the first sharedManager(); false after.
  static bool setSharedEnvironment(Environment environment);
  static std::shared_ptr<HXOverlayManager> create(Environment environment);
  ~HXOverlayManager() override;
  HXOverlayManager(const HXOverlayManager&) = delete;
  HXOverlayManager& operator=(const HXOverlayManager&) = delete;

  // --- HXProgramOverlayProtocol (video mixer thread)
  CompositeImagePtr addOverlayToImage(const CompositeImagePtr& image, int32_t width, int32_t height,
                                      int32_t sourceID) override;
  CompositeImagePtr addWatermarkToImage(const CompositeImagePtr& image, int32_t width, int32_t height) override;
  bool videoSourceOverlayEnabled() const override { return videoSourceOverlayEnabled_.load(); }
  bool hasVideoSourceOverlay() const override { return videoSourceOverlay_.load() != nullptr; }
  void setVideoSourceOverlay(std::shared_ptr<HXVideoFrame> frame) override;
  std::shared_ptr<HXVideoFrame> videoSourceOverlay() const { return videoSourceOverlay_.load(); }

  // --- Switching (any thread)
  void setVideoSourceOverlayEnabled(bool enabled) { videoSourceOverlayEnabled_.store(enabled); }
  void addSelectedOverlays();
  void clearAllOverlays();
  void enableSourceForOverlay(int32_t sourceID);
  void disableSourceForOverlay(int32_t sourceID);
  void startFadeToBlack() override;
  void endFadeToBlack() override;
  bool fireCustomTransitionForButtonNumber(int32_t button);
  // The only destination; null removes it.
  void registerOverlayDestination(std::shared_ptr<HXOverlayCaptureProtocol> destination);
  void setOverlayVC(std::weak_ptr<HXOverlayViewControllerProtocol> controller);

  int32_t currentOverlayStatus() const { return currentOverlayStatus_.load(); }
  void setCurrentOverlayStatus(int32_t status);
  uint32_t activeOverlaySources() const { return activeOverlaySources_.load(); }
  uint32_t activeOverlayFlag() const { return activeOverlayFlag_.load(); }
  // 0 none, 1 or 2 fading to black, 3 black.
  int32_t currentOverlayTransition() const { return currentOverlayTransition_.load(); }
  OverlayList currentOverlays() const { return currentOverlays_.load(); }
  int32_t overlayFrameWidth() const { return overlayFrameWidth_.load(); }
  int32_t overlayFrameHeight() const { return overlayFrameHeight_.load(); }
  // An opaque black picture of the latest frame size.
  CompositeImagePtr blackImage();

  // The overlays flattened over a transparent `width` x `height` picture: BGRA with
  // straight (not premultiplied) alpha. Null for an empty size.
  static std::shared_ptr<Image> convertOverlayGroupToBitmap(const std::vector<std::shared_ptr<NZImage>>& overlays,
                                                            int32_t width, int32_t height);

 private:
  explicit HXOverlayManager(Environment environment);
  void statusOff();
  CompositeImagePtr compositeOverlayImage(const CompositeImagePtr& image);
  CompositeImagePtr addVideoSourceOverlay(const CompositeImagePtr& image);
  CompositeImagePtr addTransitionGraphic(const CompositeImagePtr& image);
  CompositeImagePtr performAtopCompositingWithInput(const CompositeImagePtr& input,
                                                    const CompositeImagePtr& background) const;
  CompositeImagePtr performFadeToBlackWithImage(const CompositeImagePtr& image);
  void sendToDestination(const OverlayList& list);

  Environment env_;
  NotificationCenter::ObserverToken statusOffToken_ = 0;

  // Serialises the writers of the status and the source bits, so that a switch-off and
  // a source change cannot leave the flag set with the status off. Readers go lock-free.
  Mutex switchMutex_;
  std::atomic<int32_t> currentOverlayStatus_{0};
  std::atomic<uint32_t> activeOverlaySources_{0};
  std::atomic<uint32_t> activeOverlayFlag_{0};

  std::atomic<int32_t> currentOverlayTransition_{0};
  std::atomic<int64_t> fadeStartNs_{0};  // the clock's time since its epoch
  std::atomic<int32_t> overlayFrameWidth_{0};
  std::atomic<int32_t> overlayFrameHeight_{0};
  std::atomic<bool> videoSourceOverlayEnabled_{false};
  PublishedValue<std::shared_ptr<HXVideoFrame>> videoSourceOverlay_;
  PublishedValue<OverlayList> currentOverlays_;
  PublishedValue<std::weak_ptr<HXOverlayViewControllerProtocol>> overlayVC_;
  PublishedValue<std::shared_ptr<HXOverlayCaptureProtocol>> captureDelegate_;
  // Mixer thread: the black picture of the last size asked for.
  CompositeImagePtr blackImage_;
};
