/*
 * Hosts the preference panes in one window under a toolbar of checkable actions, one per pane,
 * where null entries become flexible spacers. Toolbar clicks, the tab methods, showPane and the
 * Show notifications all go through setSelectedViewController. That method asks the current pane
 * to commit, swaps views in the content layout, and sizes the window from the pane's first-seen
 * size and its stored size. windowDidLoad runs once and selects the first pane. moveEvent and
 * resizeEvent write the position and pane size to the user defaults in the text formats the parse
 * helpers read back.
 */
#include "app/ui/HXPreferencesWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QIcon>
#include <QToolBar>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/ui/HXToolbarImages.h"
#include "foundation/ui/HXPreferencesPane.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

constexpr int kMaxSize = QWIDGETSIZE_MAX;

// Reads the "{{x, y}, {w, h}}" text that storeFrame writes and keeps only width and height: "{{0,
// 0}, {640, 480}}" gives 640x480. Other text, or a negative or oversized dimension, gives none.
std::optional<QSize> parseRectSize(const std::string& text) {
  double x, y, w, h;
  if (std::sscanf(text.c_str(), "{{%lf, %lf}, {%lf, %lf}}", &x, &y, &w, &h) != 4 || w < 0 || h < 0 || w > kMaxSize ||
      h > kMaxSize)
    return std::nullopt;
  return QSize(static_cast<int>(w), static_cast<int>(h));
}

// Reads the "{x, y}" text that moveEvent writes; coordinates beyond ±1,000,000 are refused, which
// keeps the int cast in range.
std::optional<QPoint> parsePoint(const std::string& text) {
  double x, y;
  if (std::sscanf(text.c_str(), "{%lf, %lf}", &x, &y) != 2 || std::abs(x) > 1e6 || std::abs(y) > 1e6)
    return std::nullopt;
  return QPoint(static_cast<int>(x), static_cast<int>(y));
}

QSize currentSize(QWidget* view) {
  // A view that was never explicitly resized reports its size hint instead, and the result never
  // falls below the view's minimum size.
  return (view->testAttribute(Qt::WA_Resized) ? view->size() : view->sizeHint()).expandedTo(view->minimumSize());
}

}  // namespace

HXPreferencesWindowController::HXPreferencesWindowController(std::vector<HXPreferencesPane*> panes, std::string title,
                                                             UserDefaults* defaults, NotificationCenter* center)
    : HXWindowController("HXPreferencesWindow", nullptr, center),
      panes_(std::move(panes)),
      title_(std::move(title)),
      defaults_(defaults ? *defaults : UserDefaults::standardUserDefaults()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("preferencesToolbar");
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  group_ = new QActionGroup(this);
  group_->setExclusive(true);
  for (HXPreferencesPane* pane : panes_) {
    // A null entry becomes an expanding spacer, which pushes the items after it to the far end of
    // the toolbar.
    if (!pane) {
      auto* space = new QWidget(toolbar_);
      space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      toolbar_->addWidget(space);
      continue;
    }
    // Each pane view is parented to the window at once, so it stays alive while it is not the one
    // shown.
    pane->view()->setParent(this);
    pane->view()->hide();
    const std::string id = pane->identifier();
    QAction* item = toolbar_->addAction(HXToolbarImages::imageNamed(pane->toolbarItemImage()),
                                        QString::fromStdString(pane->toolbarItemLabel()));
    item->setObjectName(QString::fromStdString(id));
    item->setCheckable(true);
    group_->addAction(item);
    // The action captures the identifier rather than the pane and looks it up on each click, so
    // with duplicate identifiers the first pane wins.
    connect(item, &QAction::triggered, this, [this, id] { setSelectedViewController(viewControllerForIdentifier(id)); });
  }
  layout->addWidget(toolbar_);
  content_ = new QWidget(this);
  content_->setObjectName("preferencesContent");
  contentLayout_ = new QVBoxLayout(content_);
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_, 1);

  NotificationCenter& nc = center ? *center : NotificationCenter::defaultCenter();
  const std::pair<const char*, const char*> shows[] = {{"ShowAVSettings", "AVSettings"},
                                                       {"ShowDeviceSettings", "DeviceListPreferences"},
                                                       {"ShowStreamServiceSettings", "StreamingService"},
                                                       {"ShowReplaySettings", "ReplaySettings"}};
  QPointer<HXPreferencesWindowController> self(this);
  // Each notification is delivered on the main queue and shows its pane unless the window is
  // already gone.
  for (const auto& [name, pane] : shows) {
    std::string id = pane;
    observers_.emplace_back(nc, nc.addObserver(name, nullptr,
                                               [self, id](const Notification&) {
                                                 if (self) self->showPane(id);
                                               },
                                               DispatchQueue::main()));
  }
}

HXPreferencesWindowController::~HXPreferencesWindowController() = default;

std::string HXPreferencesWindowController::frameKey(const std::string& identifier) {
  return "HXPreferences " + identifier + " Frame";
}

HXPreferencesPane* HXPreferencesWindowController::viewControllerForIdentifier(const std::string& identifier) const {
  for (auto* pane : panes_)
    if (pane && pane->identifier() == identifier) return pane;
  return nullptr;
}

HXPreferencesPane* HXPreferencesWindowController::firstViewController() const {
  for (auto* pane : panes_)
    if (pane) return pane;
  return nullptr;
}

std::optional<size_t> HXPreferencesWindowController::indexOfSelectedController() const {
  for (size_t i = 0; i < panes_.size(); ++i)
    if (panes_[i] && panes_[i] == selected_) return i;
  return std::nullopt;
}

void HXPreferencesWindowController::selectControllerAtIndex(size_t index) {
  if (index >= panes_.size() || !panes_[index]) return;
  setSelectedViewController(panes_[index]);
}

// Steps forward and wraps, skipping spacers: for [A, null, B] with B selected, (2 + 1) % 3 = 0
// picks A. With no selection the search starts from the last slot and lands on the first pane; the
// loop ends because firstViewController found a pane.
void HXPreferencesWindowController::goNextTab() {
  if (!firstViewController()) return;
  const size_t count = panes_.size();
  size_t index = indexOfSelectedController().value_or(count - 1);
  do index = (index + 1) % count;
  while (!panes_[index]);
  selectControllerAtIndex(index);
}

// Mirror of goNextTab: for [A, null, B] with A selected, (0 + 3 - 1) % 3 = 2 picks B. With no
// selection the search starts at 0 and lands on the last pane.
void HXPreferencesWindowController::goPreviousTab() {
  if (!firstViewController()) return;
  const size_t count = panes_.size();
  size_t index = indexOfSelectedController().value_or(0);
  do index = (index + count - 1) % count;
  while (!panes_[index]);
  selectControllerAtIndex(index);
}

void HXPreferencesWindowController::checkToolbarItem(const std::string& identifier) {
  // Sets the checked state of each action from the identifier, and is called wherever the
  // selection is kept or reverted, so the toolbar shows selected_ rather than the last click.
  for (QAction* item : group_->actions()) item->setChecked(item->objectName().toStdString() == identifier);
}

std::string HXPreferencesWindowController::selectedToolbarItem() const {
  QAction* item = group_->checkedAction();
  return item ? item->objectName().toStdString() : std::string();
}

void HXPreferencesWindowController::setSelectedViewController(HXPreferencesPane* pane) {
  // Re-selecting the current pane only checks its toolbar item again.
  if (pane == selected_) {
    if (selected_) checkToolbarItem(selected_->identifier());
    return;
  }
  if (selected_) {
    // A pane that refuses to commit keeps the selection, and checking its item again undoes the
    // click that asked to leave.
    if (!selected_->commitEditing()) {
      checkToolbarItem(selected_->identifier());
      return;
    }
    // The old view leaves the layout but stays parented to the window for its next visit.
    // selected_ is cleared before viewDidDisappear, so the pane sees no selection during that
    // call.
    contentLayout_->removeWidget(selected_->view());
    selected_->view()->hide();
    selected_->view()->setParent(this);
    HXPreferencesPane* old = selected_;
    selected_ = nullptr;
    old->viewDidDisappear();
  }
  if (!pane) {
    checkToolbarItem({});
    return;
  }
  // A title given to the constructor wins; otherwise the window takes the pane's label.
  if (title_.empty()) setWindowTitle(QString::fromStdString(pane->toolbarItemLabel()));
  checkToolbarItem(pane->identifier());

  QWidget* view = pane->view();
  const std::string id = pane->identifier();
  auto minimum = minimumSizes_.find(id);
  // The first size seen for each pane is kept for the window's lifetime as that pane's minimum.
  if (minimum == minimumSizes_.end()) minimum = minimumSizes_.emplace(id, currentSize(view)).first;
  const QSize m = minimum->second;
  const QSize stored = parseRectSize(defaults_.stringForKey(frameKey(id))).value_or(currentSize(view));
  const bool flexibleWidth = view->sizePolicy().horizontalPolicy() != QSizePolicy::Fixed;
  const bool flexibleHeight = view->sizePolicy().verticalPolicy() != QSizePolicy::Fixed;
  // A fixed axis always uses the minimum, and a flexible axis uses the stored size unless it is
  // smaller. With a minimum of 520x220 and a stored 600x200, both flexible, the result is 600x220.
  const QSize size(flexibleWidth && stored.width() >= m.width() ? stored.width() : m.width(),
                   flexibleHeight && stored.height() >= m.height() ? stored.height() : m.height());

  // Stops storeFrame from saving the intermediate sizes produced by the resizes below.
  switching_ = true;
  view->setMinimumSize(m);
  view->setMaximumSize(flexibleWidth ? kMaxSize : size.width(), flexibleHeight ? kMaxSize : size.height());
  view->resize(size);
  const int bar = toolbar_->sizeHint().height();
  // Constraints are lifted first so the previous pane's limits cannot clamp the resize. The window
  // becomes the pane size plus the toolbar height and is then moved back to its old top-left.
  setMinimumSize(0, 0);
  setMaximumSize(kMaxSize, kMaxSize);
  const QPoint topLeft = pos();
  resize(size.width(), size.height() + bar);
  move(topLeft);
  setMinimumSize(m.width(), m.height() + bar);
  setMaximumSize(flexibleWidth ? kMaxSize : size.width(), flexibleHeight ? kMaxSize : size.height() + bar);

  // viewWillAppear runs after selected_ is set and before the view is added and shown.
  selected_ = pane;
  pane->viewWillAppear();
  contentLayout_->addWidget(view);
  view->show();
  switching_ = false;
  if (QWidget* key = pane->initialKeyView()) key->setFocus();
}

void HXPreferencesWindowController::windowDidLoad() {
  // Runs once; later calls from showWindow and showPane return here.
  if (loaded_) return;
  loaded_ = true;
  if (!title_.empty()) setWindowTitle(QString::fromStdString(title_));
  if (auto* first = firstViewController()) setSelectedViewController(first);
  // The saved position is read here but applied only in showWindow.
  pendingTopLeft_ = parsePoint(defaults_.stringForKey(kTopLeftKey));
}

void HXPreferencesWindowController::showWindow() {
  windowDidLoad();
  HXWindowController::showWindow();
  // Placed once shown, when the frame the point refers to exists.
  if (pendingTopLeft_) move(*std::exchange(pendingTopLeft_, std::nullopt));
}

void HXPreferencesWindowController::showPane(const std::string& identifier) {
  windowDidLoad();
  HXPreferencesPane* pane = viewControllerForIdentifier(identifier);
  if (!pane) {
    HXLogWarning("Preferences: no pane '{}'", identifier);
    return;
  }
  setSelectedViewController(pane);
  showWindow();
}

void HXPreferencesWindowController::closeEvent(QCloseEvent* event) {
  // The pane gets viewDidDisappear before it is asked to commit; a refused commit ignores the
  // event and the window stays open.
  if (selected_) {
    selected_->viewDidDisappear();
    if (!selected_->commitEditing()) {
      event->ignore();
      return;
    }
  }
  HXWindowController::closeEvent(event);
}

void HXPreferencesWindowController::moveEvent(QMoveEvent* event) {
  HXWindowController::moveEvent(event);
  // Moves before loading are not saved. A window at 100, 50 stores "{100, 50}", which parsePoint
  // reads back.
  if (!loaded_) return;
  defaults_.setObject(kTopLeftKey, std::string("{") + std::to_string(x()) + ", " + std::to_string(y()) + "}");
}

void HXPreferencesWindowController::resizeEvent(QResizeEvent* event) {
  HXWindowController::resizeEvent(event);
  storeFrame();
}

void HXPreferencesWindowController::storeFrame() {
  // Saves the selected pane's view size rather than the window's, and saves nothing during a
  // switch: a 600x220 view stores "{{0, 0}, {600, 220}}".
  if (switching_ || !selected_) return;
  const QSize size = selected_->view()->size();
  defaults_.setObject(frameKey(selected_->identifier()),
                      std::string("{{0, 0}, {") + std::to_string(size.width()) + ", " + std::to_string(size.height()) + "}}");
}
