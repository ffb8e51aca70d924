/*
 * Hosts the form tabs and the preview tabs side by side and keeps the list of pages that are on
 * air. Missing environment entries are filled with defaults, and the render loop is driven through
 * a precise timer. Going live takes two steps: the page gets its "onOverlayActive" event, and
 * after kGoLiveDelay it is marked active and added to the list. Each change to the list sends the
 * pruned count to the render loop. Calls that add or clear pages post themselves to the main
 * thread when made from another thread.
 */
#include "overlays/ui/HXOverlayViewController.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>

#include "foundation/HXSettings.h"
#include "overlays/ui/HXOverlayContainerViewController.h"
#include "overlays/ui/HXOverlayTabDragging.h"
#include "overlays/ui/NZOverlayPreviewTab.h"
#include "overlays/ui/NZOverlayPreviewTabContainer.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {

// Returns the largest device pixel ratio among the screens, so screens at 1.0 and 2.0 give 2.0.
// With no screens it returns 0, which setOutputSize treats as 1.
double screensScaleFactor() {
  const auto screens = QGuiApplication::screens();
  if (screens.isEmpty()) return 0;
  double factor = screens.first()->devicePixelRatio();
  for (QScreen* screen : screens) factor = std::max(factor, screen->devicePixelRatio());
  return factor;
}

}  // namespace

HXOverlayViewController::HXOverlayViewController(Environment environment, QWidget* parent)
    : HXViewController("HXOverlayViewController", parent), env_(std::move(environment)) {
  if (!env_.clock) env_.clock = Clock::system();
  if (env_.settings == nullptr) env_.settings = &HXSettings::sharedManager();
  if (!env_.backingScaleFactor) env_.backingScaleFactor = screensScaleFactor;
  if (!env_.postToMain) {
    env_.postToMain = [](std::function<void()> work) { DispatchQueue::main()->async(std::move(work)); };
  }
  if (!env_.isMainThread) {
    // Gives false when no application object exists yet.
    env_.isMainThread = [] { return QCoreApplication::instance() && QThread::currentThread() == qApp->thread(); };
  }
  if (!env_.after) {
    env_.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      // Using this as the timer's context drops a pending call if the controller is destroyed
      // first.
      QTimer::singleShot(delay, this, std::move(work));
    };
  }
  // The render loop shares the clock, the center and the main-thread poster with the pages.
  renderLoop_ = HXOverlayRenderLoop::create({env_.clock, env_.notificationCenter, env_.postToMain});
  renderLoop_->setHost(this);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  formTabContainer_ = env_.makeFormTabContainer
                          ? env_.makeFormTabContainer(this)
                          : new HXOverlayContainerViewController("HXOverlayContainerViewControllerWide", this);
  formTabContainer_->setOverlayController(this);
  layout->addWidget(formTabContainer_, 1);
  previewTabContainer_ = new NZOverlayPreviewTabContainer(this);
  previewTabContainer_->setOverlayController(this);
  layout->addWidget(previewTabContainer_, 1);
  tabDragging_ = new HXOverlayTabDragging(this);

  overlayTimer_ = new QTimer(this);
  overlayTimer_->setTimerType(Qt::PreciseTimer);
  connect(overlayTimer_, &QTimer::timeout, this, [this] { renderLoop_->updateOverlayEvent(); });

  setOutputSize(renderedVideoSize());
  // The observer's handle is kept so the destructor can remove it.
  renderedSizeObserver_ = env_.settings->addPropertyObserver("renderedVideoSize", [this] {
    // The settings may change on any thread; the views change on the main thread.
    env_.postToMain([self = QPointer<HXOverlayViewController>(this)] {
      if (self) self->resizeOutputView();
    });
  });
}

bool HXOverlayViewController::isDragging() const { return tabDragging_ != nullptr && tabDragging_->isDragging(); }

HXOverlayViewController::~HXOverlayViewController() {
  env_.settings->removePropertyObserver(renderedSizeObserver_);
  renderLoop_->setHost(nullptr);
  // The tabs (and their pages) go with the containers, before the list they report to.
  delete previewTabContainer_;
  previewTabContainer_ = nullptr;
  activeOverlays_.clear();
  // The count is published after clearing, so the render loop sees zero.
  publishActiveCount();
}

Size2D HXOverlayViewController::renderedVideoSize() const { return env_.settings->renderedVideoSize().size(); }

NZOverlay::Environment HXOverlayViewController::pageEnvironment() const {
  NZOverlay::Environment environment;
  environment.clock = env_.clock;
  environment.notificationCenter = env_.notificationCenter;
  HXSettings* settings = env_.settings;
  // Captures the settings pointer instead of a size, so each page reads the current rendered size
  // on every call.
  environment.renderedVideoSize = [settings] { return settings->renderedVideoSize().size(); };
  return environment;
}

std::vector<NZOverlay*> HXOverlayViewController::activeOverlays() const {
  std::vector<NZOverlay*> out;
  for (const auto& overlay : activeOverlays_) {
    // Skips pages that were destroyed but does not remove them from the list; publishActiveCount
    // does that.
    if (overlay) out.push_back(overlay.data());
  }
  return out;
}

void HXOverlayViewController::publishActiveCount() {
  // Drops destroyed pages before counting. Three entries with one destroyed report 2.
  activeOverlays_.erase(std::remove_if(activeOverlays_.begin(), activeOverlays_.end(),
                                       [](const QPointer<NZOverlay>& o) { return o.isNull(); }),
                        activeOverlays_.end());
  renderLoop_->setActiveOverlayCount(static_cast<int32_t>(activeOverlays_.size()));
}

bool HXOverlayViewController::addSelectedOverlaysToActive() {
  if (!env_.isMainThread()) {
    env_.postToMain([self = QPointer<HXOverlayViewController>(this)] {
      if (self) self->addSelectedOverlaysToActive();
    });
    // Reports true once the call is reposted, whether or not any page is later scheduled.
    return true;
  }
  renderLoop_->requestAgeReset();
  NZOverlayPreviewTab* tab = previewTabContainer_ ? previewTabContainer_->focusedPreviewTab() : nullptr;
  const std::vector<NZOverlay*> selected = tab ? tab->selectedOverlays() : std::vector<NZOverlay*>{};
  HXLogInfo("{}: newOverlayCount: {}", "addSelectedOverlaysToActive", selected.size());
  bool scheduled = false;
  for (NZOverlay* overlay : selected) {
    // A page already on its way on air gets no second entry event.
    if (!overlay->isSelected() || overlay->isActive() || goingLive_.count(overlay)) continue;
    HXLogInfo("{} : lockState: {}", overlay->overlayName(), overlay->isPermanent() ? 1 : 0);
    overlay->triggerJavascriptEventNamed("onOverlayActive", std::nullopt);
    goingLive_.insert(overlay);
    env_.after(kGoLiveDelay, [self = QPointer<HXOverlayViewController>(this), page = QPointer<NZOverlay>(overlay),
                              raw = overlay] {
      if (!self) return;
      self->goingLive_.erase(raw);
      // The page is dropped if it was destroyed, went active some other way, or is being deleted
      // during the delay.
      if (!page || page->isActive() || page->pendingDeletion()) return;
      page->setIsActive(true);
      self->activeOverlays_.push_back(page);
      self->publishActiveCount();
      self->renderLoop_->requestAgeReset();
    });
    scheduled = true;
  }
  // True only when at least one page got an entry event in this call.
  return scheduled;
}

void HXOverlayViewController::clearActiveOverlays() {
  if (!env_.isMainThread()) {
    env_.postToMain([self = QPointer<HXOverlayViewController>(this)] {
      if (self) self->clearActiveOverlays();
    });
    return;
  }
  renderLoop_->requestAgeReset();
  HXLogInfo("{}:", "clearActiveOverlays");
  publishActiveCount();
  // With nothing on air, the state resets at once and no clearing pass is posted.
  if (activeOverlays_.empty()) {
    resetOverlayState();
    return;
  }
  // The clearing pass runs in a later turn of the main queue, on the list as it is at that time.
  env_.postToMain([self = QPointer<HXOverlayViewController>(this)] {
    if (!self) return;
    int locked = 0;
    const auto pages = self->activeOverlays();
    for (NZOverlay* overlay : pages) {
      // Permanent pages stay on air and are only counted as locked.
      if (overlay->isPermanent()) {
        ++locked;
      } else {
        overlay->clearOverlay();
      }
    }
    HXLogInfo("{}: activeCount: {} lockedCount: {}", "clearActiveOverlays", pages.size(), locked);
  });
}

void HXOverlayViewController::removeActiveOverlay(NZOverlay* overlay) {
  renderLoop_->requestAgeReset();
  HXLogInfo("{}", "removeActiveOverlay");
  // Forgetting the pending go-live lets addSelectedOverlaysToActive schedule the page again. A
  // delayed callback already queued still runs its own checks.
  goingLive_.erase(overlay);
  const auto it = std::find(activeOverlays_.begin(), activeOverlays_.end(), overlay);
  // A page that is not in the list still gets the age reset and the goingLive_ removal.
  if (it == activeOverlays_.end()) return;
  HXLogInfo("{}: remove overlay: {}", "removeActiveOverlay", overlay->overlayName());
  activeOverlays_.erase(it);
  overlay->setIsActive(false);
  publishActiveCount();
  // Removing the last page resets the overlay state, as clearActiveOverlays does for an empty
  // list.
  if (activeOverlays_.empty()) resetOverlayState();
}

void HXOverlayViewController::setOutputSize(Size2D size) {
  const double factor = env_.backingScaleFactor();
  if (factor > 0) {
    HXLogInfo("Output Overlay Size {:f} x {:f} and Scale Factor {:f}", size.width, size.height, factor);
    scaleFactor_ = factor;
    // Converts pixels to logical points. For example, 1920×1080 at factor 2 gives 960×540 with
    // scaleFactor_ 2. A factor of 0 or below keeps the size and uses 1.
    outputSize_ = factor != 1.0 ? Size2D{size.width / factor, size.height / factor} : size;
  } else {
    scaleFactor_ = 1.0;
    outputSize_ = size;
  }
  // The preview container may already be gone during destruction.
  if (previewTabContainer_) previewTabContainer_->outputSizeDidChange();
}

void HXOverlayViewController::resizeOutputView() { setOutputSize(renderedVideoSize()); }

void HXOverlayViewController::focusFormTab(NZOverlayTabContentView* formTab) {
  if (formTab) formTabContainer_->setFocusToTab(formTab);
}

void HXOverlayViewController::closePreviewsWithForm(const NZOverlayFormProtocol* form) {
  HXLogInfo("{}", "closePreviewsWithForm");
  // Closes every page in every preview tab whose form is exactly this one, compared by pointer.
  for (NZOverlayPreviewTab* tab : previewTabContainer_->previewTabs()) {
    const auto pages = tab->overlays();
    for (NZOverlay* overlay : pages) {
      if (overlay->form() == form) overlay->closeOverlay();
    }
  }
}

void HXOverlayViewController::startOverlayTimer(std::chrono::nanoseconds interval) {
  // Truncates to whole milliseconds with a floor of 1 ms. For example, 16,666,667 ns gives 16 ms
  // and 500,000 ns gives 1 ms.
  overlayTimer_->start(std::max<std::chrono::milliseconds>(
      std::chrono::duration_cast<std::chrono::milliseconds>(interval), std::chrono::milliseconds(1)));
}

void HXOverlayViewController::stopOverlayTimer() { overlayTimer_->stop(); }

bool HXOverlayViewController::overlayTimerActive() const { return overlayTimer_->isActive(); }

std::vector<std::shared_ptr<NZImage>> HXOverlayViewController::snapshotActiveOverlays() {
  std::vector<std::shared_ptr<NZImage>> snapshots;
  // A page may leave the list while it is snapshotted (the exit rule).
  const auto pages = activeOverlays_;
  // Destroyed pages are skipped, so the result can be shorter than the list and follows its order.
  for (const auto& overlay : pages) {
    if (overlay) snapshots.push_back(overlay->getSnapShot());
  }
  return snapshots;
}
