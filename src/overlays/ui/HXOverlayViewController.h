// The overlay area of the main window: the form tabs and the preview tabs side by side,
// the list of pages on air (in compositing order, later on top), the size pages are laid
// out at, and the host of the render loop that hands page snapshots to the video mixer.
// Main thread; its render loop is what the overlay manager calls from the mixer thread.
#pragma once

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "foundation/ui/HXViewController.h"
#include "overlays/HXOverlayRenderLoop.h"
#include "overlays/ui/NZOverlay.h"
#include "platform/Geometry.h"

class HXOverlayContainerViewController;
class HXOverlayTabDragging;
class HXSettings;
class NZOverlayPreviewTabContainer;
class NZOverlayTabContentView;
class NotificationCenter;
class QTimer;

class HXOverlayViewController : public HXViewController, public HXOverlayRenderLoop::Host {
  Q_OBJECT

 public:
  struct Environment {
    std::shared_ptr<Clock> clock;                      // null: Clock::system()
    NotificationCenter* notificationCenter = nullptr;  // null: the default center
    HXSettings* settings = nullptr;                    // null: HXSettings::sharedManager()
    // The largest backing scale factor of the screens, 0 when there is no screen; empty:
    // the screens' device pixel ratio.
    std::function<double()> backingScaleFactor;
    // Runs work on the main thread later; empty: the main dispatch queue.
    std::function<void(std::function<void()>)> postToMain;
    // Runs work on the main thread after a delay; empty: a single-shot Qt timer.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    // Whether the caller runs on the main thread; empty: Qt's application thread.
    std::function<bool()> isMainThread;
    // Makes the form tab area; empty: a plain tab area.
    std::function<HXOverlayContainerViewController*(QWidget* parent)> makeFormTabContainer;
  };

  // Pages go on air this long after their entry event, so the entry animation has begun.
  static constexpr std::chrono::milliseconds kGoLiveDelay{100};

  explicit HXOverlayViewController(Environment environment, QWidget* parent = nullptr);
  ~HXOverlayViewController() override;

  // What the overlay manager registers (setOverlayVC).
  std::shared_ptr<HXOverlayRenderLoop> renderLoop() const { return renderLoop_; }
  HXOverlayContainerViewController* formTabContainer() const { return formTabContainer_; }
  NZOverlayPreviewTabContainer* previewTabContainer() const { return previewTabContainer_; }
  std::vector<NZOverlay*> activeOverlays() const;
  Size2D outputSize() const { return outputSize_; }
  double scaleFactor() const { return scaleFactor_; }
  Size2D renderedVideoSize() const;
  // What pages of this area are made with.
  NZOverlay::Environment pageEnvironment() const;

  // From another thread (a remote "OverlayAdd"), both run later on the main thread; the
  // add then answers true, so that the overlays switch on for the pages to come.
  bool addSelectedOverlaysToActive() override;
  void clearActiveOverlays() override;
  void removeActiveOverlay(NZOverlay* overlay);
  void resetOverlayState() { renderLoop_->resetOverlayState(); }
  bool overlaysAreActive() const { return renderLoop_->overlaysAreActive(); }
  void setOutputSize(Size2D size);
  void resizeOutputView();
  void focusFormTab(NZOverlayTabContentView* formTab);
  void closePreviewsWithForm(const NZOverlayFormProtocol* form);
  // A tab of the area is being dragged: the overlay frames leave the mouse alone.
  bool isDragging() const;
  HXOverlayTabDragging* tabDragging() const { return tabDragging_; }

  // --- HXOverlayRenderLoop::Host
  void startOverlayTimer(std::chrono::nanoseconds interval) override;
  void stopOverlayTimer() override;
  std::vector<std::shared_ptr<NZImage>> snapshotActiveOverlays() override;
  void clearOutputView() override {}
  bool overlayTimerActive() const;

 private:
  void publishActiveCount();

  Environment env_;
  std::shared_ptr<HXOverlayRenderLoop> renderLoop_;
  HXOverlayContainerViewController* formTabContainer_ = nullptr;
  NZOverlayPreviewTabContainer* previewTabContainer_ = nullptr;
  std::vector<QPointer<NZOverlay>> activeOverlays_;
  // Entry event sent, on air after kGoLiveDelay.
  std::set<NZOverlay*> goingLive_;
  Size2D outputSize_;
  double scaleFactor_ = 1.0;
  QTimer* overlayTimer_ = nullptr;
  uint64_t renderedSizeObserver_ = 0;
  HXOverlayTabDragging* tabDragging_ = nullptr;  // child of this
};
