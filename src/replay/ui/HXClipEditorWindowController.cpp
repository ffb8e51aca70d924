/*
 * Builds the clips window as three checkable tab buttons above a stacked widget that holds the
 * clip, replay and ad panels. Tab index, page index, panel and source ID all follow the same 0–2
 * order in the translate functions and panelAt. Every tab change goes through selectTab, whether
 * it comes from a click, a notification or construction. selectTab applies the clock-based
 * debounce, then tabViewDidSelect records the tab and the time. Notifications are moved to the
 * main queue, and dropped files are posted back out as "LoadNewVideClip".
 */
#include "replay/ui/HXClipEditorWindowController.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "capture/HXCameraConstants.h"
#include "foundation/HXUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {

constexpr const char* kTabLabels[3] = {"CLIPS", "REPLAY", "ADS"};

}  // namespace

HXClipEditorWindowController::HXClipEditorWindowController(QWidget* parent)
    : HXClipEditorWindowController(Environment{}, parent) {}

HXClipEditorWindowController::HXClipEditorWindowController(Environment environment, QWidget* parent)
    : HXWindowController("HXClipEditorWindowController", parent, environment.center),
      env_(std::move(environment)),
      clock_(env_.clock ? env_.clock : Clock::system()) {
  HXLogInfo("Initialize video clip editor window.");
  HXLogInfo("Load Video Clip Window");
  setWindowTitle("Clips");
  setAcceptDrops(true);
  resize(900, 560);
  setStyleSheet("HXClipEditorWindowController { background: #1a1a1a; }");

  clipVC_ = HXVideoClipViewController::initAsVideoController(env_.panels, this);
  replayVC_ = HXVideoClipViewController::initAsReplayController(env_.panels, this);
  adVC_ = HXVideoClipViewController::initAsAdController(env_.panels, this);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 6, 8, 0);
  bar->setSpacing(2);
  tabContentView_ = new QStackedWidget(this);
  for (int i = 0; i < 3; ++i) {
    auto* button = new QPushButton(kTabLabels[i], this);
    button->setCheckable(true);
    button->setMinimumWidth(110);
    // Selected tab grey 41/255, the others 26/255.
    button->setStyleSheet(
        "QPushButton { background: rgb(26,26,26); color: #bdbdbd; border: 1px solid #333; border-bottom: none; "
        "padding: 6px 18px; font-weight: bold; } QPushButton:checked { background: rgb(41,41,41); color: #ffffff; }");
    // A checkable button toggles itself when clicked. If the debounce refuses the change, the
    // button's state is set back to whether it is already the shown tab, so the bar keeps matching
    // the stacked widget.
    connect(button, &QPushButton::clicked, this, [this, i] {
      if (!selectTab(i)) tabButtons_[i]->setChecked(i == selectedTab_);
    });
    tabButtons_[i] = button;
    bar->addWidget(button);
    // The page index equals the tab index, so setCurrentIndex(i) in selectTab shows panelAt(i).
    tabContentView_->insertWidget(i, panelAt(i));
    // Only the first pass sees kNotFound, so this ends as 0. performDrop keeps using that value
    // even after the operator changes tabs.
    if (selectedTabViewIndex_ == kNotFound) selectedTabViewIndex_ = i;
  }
  bar->addStretch();
  root->addLayout(bar);
  root->addWidget(tabContentView_);
  // No tab has been selected yet, so the debounce lets this first call through. It also starts the
  // 0.75 s window, so a click right after the window opens is refused.
  selectTab(selectedTabViewIndex_);

  QPointer<HXClipEditorWindowController> self(this);
  // The notification is copied so it outlives the callback, which may run on any thread. The
  // QPointer skips the queued work if the window is destroyed before it runs.
  loadObserver_ = ScopedObserver(center(), center().addObserver("LoadNewVideClip", nullptr, [self](const Notification& n) {
    auto copy = std::make_shared<Notification>(n);
    DispatchQueue::main()->async([self, copy] {
      if (self) self->loadNewClip(*copy);
    });
  }));
  localAdObserver_ = ScopedObserver(center(), center().addObserver("LocalAdEnable", nullptr, [self](const Notification&) {
    DispatchQueue::main()->async([self] {
      if (self) self->localAdEnabled();
    });
  }));
  HXLogInfo("Video Clip Window Loaded");
}

HXClipEditorWindowController::~HXClipEditorWindowController() { HXLogInfo("HXClipEditorWindowController: Dealloc"); }

NotificationCenter& HXClipEditorWindowController::center() const {
  return env_.center ? *env_.center : NotificationCenter::defaultCenter();
}

int HXClipEditorWindowController::translateSourceIDtoTabIndex(int64_t sourceID) {
  switch (sourceID) {
    case HXCameraConstants::kVideoClip: return 0;
    case HXCameraConstants::kReplayClip: return 1;
    case HXCameraConstants::kLocalAd: return 2;
    default: return kNotFound;
  }
}

int32_t HXClipEditorWindowController::translateTabIndextoSourceID(int index) {
  switch (index) {
    case 0: return HXCameraConstants::kVideoClip;
    case 1: return HXCameraConstants::kReplayClip;
    case 2: return HXCameraConstants::kLocalAd;
    default: return 0;
  }
}

HXVideoClipViewController* HXClipEditorWindowController::panelAt(int index) const {
  switch (index) {
    case 0: return clipVC_;
    case 1: return replayVC_;
    case 2: return adVC_;
    default: return nullptr;
  }
}

bool HXClipEditorWindowController::tabViewShouldSelect(int) const {
  // Example: if the last change was at t = 10.0 s, a request at 10.5 s is refused and one at 10.75
  // s or later is allowed.
  return !tabViewItemSelected_ || clock_->now() - *tabViewItemSelected_ >= kTabDebounce;
}

bool HXClipEditorWindowController::selectTab(int index) {
  if (index < 0 || index > 2) return false;
  if (!tabViewShouldSelect(index)) return false;
  tabContentView_->setCurrentIndex(index);
  tabViewDidSelect(index);
  return true;
}

void HXClipEditorWindowController::tabViewDidSelect(int index) {
  selectedTab_ = index;
  for (int i = 0; i < 3; ++i) tabButtons_[i]->setChecked(i == index);
  HXLogInfo("tabView:didSelectTabViewItem: : '{}'", kTabLabels[index]);
  tabViewItemSelected_ = clock_->now();
}

void HXClipEditorWindowController::loadNewClip(const Notification& notification) {
  const auto& info = notification.userInfo();
  // Nothing changes if userInfo is not an object, the key is missing or sourceID is not an
  // integer. An unknown source ID maps to kNotFound and is also ignored.
  const auto id = info.is_object() ? info.value("sourceID", nlohmann::json()) : nlohmann::json();
  if (!id.is_number_integer()) return;
  const int index = translateSourceIDtoTabIndex(id.get<int64_t>());
  if (index != kNotFound) selectTab(index);
}

void HXClipEditorWindowController::localAdEnabled() {
  // The debounce may refuse the tab switch, but the window is brought forward either way.
  if (adVC_) selectTab(2);
  bringWindowToFront();
}

void HXClipEditorWindowController::bringWindowToFront() {
  QPointer<HXClipEditorWindowController> self(this);
  // Showing is deferred to a later main-queue turn even when already on the main thread.
  DispatchQueue::main()->async([self] {
    if (self) self->showWindow();
  });
}

bool HXClipEditorWindowController::performDrop(const std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  // With selectedTabViewIndex_ at 0, this posts kVideoClip. A translated 0 means there is no tab,
  // and nothing is posted.
  const int32_t source = translateTabIndextoSourceID(selectedTabViewIndex_);
  if (source == 0) return false;
  // This window observes the same name on the same centre, so this post also tries to select that
  // source's tab, subject to the debounce.
  center().post("LoadNewVideClip", nullptr,
                nlohmann::json{{"sourceID", static_cast<uint32_t>(source)}, {"sourceURLs", HXUtils::pathsToURLs(paths)}});
  return true;
}

void HXClipEditorWindowController::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void HXClipEditorWindowController::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  // The drop is accepted only if at least one dropped URL was a local file.
  if (performDrop(paths)) event->acceptProposedAction();
}
