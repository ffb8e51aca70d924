/*
 * Manages one row of tabs. tabs_ holds their order, and the destructor deletes each tab. Every
 * tab's content sits in the same grid cell of the contents view. Each tab's handle is moved into
 * tabBarView_, a wide strip inside a scroll area that shows no scroll bars. A second scroll area,
 * only as tall as its bar, holds fakeDocumentView_ at the same width, and its bar value drives the
 * strip's scroll position. Inserts and removals call tabOrderDidChange, resetTabBarViewWidth and
 * renumberTabs, so indices and width follow tabs_; moves only renumber.
 */
#include "overlays/ui/HXOverlayContainerViewController.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "overlays/ui/NZOverlayTabContentView.h"
#include "overlays/ui/NZOverlayTabView.h"

namespace {

void setBackgroundColor(QWidget* view, int grey) {
  view->setAutoFillBackground(true);
  // Autofill with a Window colour makes a plain QWidget paint its own background.
  QPalette palette = view->palette();
  palette.setColor(QPalette::Window, QColor(grey, grey, grey));
  view->setPalette(palette);
}

QScrollArea* horizontalScrollArea(QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  // The inner widget is not resized, so it keeps the width resetTabBarViewWidth sets, and that
  // width is what scrolls.
  area->setWidgetResizable(false);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return area;
}

}  // namespace

HXOverlayContainerViewController::HXOverlayContainerViewController(std::string nibName, QWidget* parent)
    : HXViewController(std::move(nibName), parent) {
  // The views are built during construction, so every view accessor is non-null afterwards.
  viewDidLoad();
}

HXOverlayContainerViewController::~HXOverlayContainerViewController() {
  // Tabs delete their handles; the handles live in the tab bar, which goes later.
  for (NZOverlayTabContentView* tab : tabs_) delete tab;
  tabs_.clear();
}

void HXOverlayContainerViewController::viewDidLoad() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  backgroundView_ = new QWidget(this);
  outer->addWidget(backgroundView_);
  setBackgroundColor(backgroundView_, 67);

  auto* column = new QVBoxLayout(backgroundView_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  tabBackgroundView_ = new QWidget(backgroundView_);
  setBackgroundColor(tabBackgroundView_, 16);
  tabBackgroundView_->setFixedHeight(kTabBarHeight);
  auto* bar = new QHBoxLayout(tabBackgroundView_);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(0);
  scrollView_ = horizontalScrollArea(tabBackgroundView_);
  // The strip shows no bar of its own; boundsDidChange moves it.
  scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollView_->setFixedHeight(kTabBarHeight);
  scrollView_->viewport()->setAutoFillBackground(false);
  bar->addWidget(scrollView_, 1);
  addFormButton_ = new QPushButton(QStringLiteral("+"), tabBackgroundView_);
  addFormButton_->setObjectName(QStringLiteral("addFormButton"));
  addFormButton_->setFixedSize(kTabBarHeight, kTabBarHeight);
  addFormButton_->setToolTip(tr("Add a tab"));
  addFormButton_->setStyleSheet(
      "QPushButton { color: white; font-size: 16px; border: none; background: transparent; }"
      "QPushButton:hover { background: rgb(67, 67, 67); }");
  connect(addFormButton_, &QPushButton::clicked, this, [this] { addFormButtonClicked(); });
  bar->addWidget(addFormButton_);
  column->addWidget(tabBackgroundView_);

  scrollControlView_ = horizontalScrollArea(backgroundView_);
  scrollControlView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // One pixel more than the bar's height, so this area shows only its scroll bar.
  scrollControlView_->setFixedHeight(scrollControlView_->horizontalScrollBar()->sizeHint().height() + 1);
  column->addWidget(scrollControlView_);

  tabContentsView_ = new QWidget(backgroundView_);
  auto* stack = new QGridLayout(tabContentsView_);
  stack->setContentsMargins(0, 0, 0, 0);
  column->addWidget(tabContentsView_, 1);

  tabBarView_ = new QWidget;
  // At least 1 wide, since the area may have no size yet; the scroll area's resize event sets the
  // real width.
  tabBarView_->setGeometry(0, 0, std::max(1, scrollView_->width()), kTabBarHeight);
  scrollView_->setWidget(tabBarView_);
  fakeDocumentView_ = new QWidget;
  fakeDocumentView_->setGeometry(0, 0, std::max(1, scrollView_->width()), 1);
  scrollControlView_->setWidget(fakeDocumentView_);
  // The tab bar scrolls with the control scroller.
  connect(scrollControlView_->horizontalScrollBar(), &QScrollBar::valueChanged, this,
          &HXOverlayContainerViewController::boundsDidChange);
  // Watching resizes keeps the strip at least as wide as the visible area.
  scrollView_->installEventFilter(this);
}

bool HXOverlayContainerViewController::eventFilter(QObject* watched, QEvent* event) {
  // The filter only reacts and passes every event on.
  if (watched == scrollView_ && event->type() == QEvent::Resize) resetTabBarViewWidth();
  return HXViewController::eventFilter(watched, event);
}

// Both areas have equal content widths, so the same bar value lines them up.
void HXOverlayContainerViewController::boundsDidChange(int x) { scrollView_->horizontalScrollBar()->setValue(x); }

void HXOverlayContainerViewController::addTab(NZOverlayTabContentView* tab) { addTabWithIndex(tab, tabCount()); }

void HXOverlayContainerViewController::addTabWithIndex(NZOverlayTabContentView* tab, int index) {
  // Null and a tab already held are ignored, so adding twice never duplicates an entry.
  if (tab == nullptr || std::find(tabs_.begin(), tabs_.end(), tab) != tabs_.end()) return;
  // With 3 tabs, index 7 becomes 3 (append) and -1 becomes 0.
  index = std::clamp(index, 0, tabCount());
  tabs_.insert(tabs_.begin() + index, tab);
  tabOrderDidChange();
  tab->setTabIndex(index);
  tab->setOverlayController(overlayController_);
  tab->setDelegate(this);
  tab->setParent(tabContentsView_);
  // All tabs share cell (0, 0) and overlap, so only their visibility decides which one shows.
  static_cast<QGridLayout*>(tabContentsView_->layout())->addWidget(tab, 0, 0);
  if (NZOverlayTabView* handle = tab->tabView()) {
    handle->setParent(tabBarView_);
    handle->show();
  }
  resetTabBarViewWidth();
  // Tabs after the new one move one place on.
  renumberTabs();
  // The new tab takes the focus away from every other tab.
  setFocusToTab(tab);
}

NZOverlayTabContentView* HXOverlayContainerViewController::takeTab(NZOverlayTabContentView* tab) {
  const auto it = std::find(tabs_.begin(), tabs_.end(), tab);
  if (it == tabs_.end()) return nullptr;
  const auto position = it - tabs_.begin();
  // Focus goes to the left neighbour, or to the right one when the tab is first. Removing the
  // first of 3 tabs focuses the old second. The only tab leaves nothing to focus.
  if (tab == focusedTab()) {
    NZOverlayTabContentView* neighbour = nullptr;
    if (position > 0) {
      neighbour = tabs_[position - 1];
    } else if (position + 1 < tabCount()) {
      neighbour = tabs_[position + 1];
    }
    if (neighbour != nullptr) setFocusToTab(neighbour);
  }
  if (NZOverlayTabView* handle = tab->tabView()) {
    handle->hide();
    // Handle and tab lose their parents, so destroying this container does not delete them; the
    // caller holds the tab.
    handle->setParent(nullptr);
  }
  tabContentsView_->layout()->removeWidget(tab);
  tab->hide();
  tab->setParent(nullptr);
  // The detached tab no longer points at this container.
  tab->setDelegate(nullptr);
  tabs_.erase(tabs_.begin() + position);
  tabOrderDidChange();
  resetTabBarViewWidth();
  renumberTabs();
  return tab;
}

void HXOverlayContainerViewController::removeTab(NZOverlayTabContentView* tab) {
  // Later: the tab may be the caller (its close button).
  if (NZOverlayTabContentView* taken = takeTab(tab)) taken->deleteLater();
}

void HXOverlayContainerViewController::setFocusToTab(NZOverlayTabContentView* tab) {
  // Every tab is cleared first, then the given one is set; null leaves none set.
  for (NZOverlayTabContentView* each : tabs_) each->setIsFocused(false);
  if (tab != nullptr) tab->setIsFocused(true);
}

NZOverlayTabContentView* HXOverlayContainerViewController::focusedTab() const {
  for (NZOverlayTabContentView* tab : tabs_) {
    // Tabs are scanned in order, so if several are visible the leftmost is returned.
    if (!tab->isHidden()) return tab;
  }
  return nullptr;
}

void HXOverlayContainerViewController::moveTabToIndex(NZOverlayTabContentView* tab, int index) {
  const auto it = std::find(tabs_.begin(), tabs_.end(), tab);
  if (it == tabs_.end() || index < 0) return;
  const int from = static_cast<int>(it - tabs_.begin());
  if (from == index) return;
  // The index counts positions after the tab is taken out: with A B C D, moving A to 2 gives B C A
  // D.
  tabs_.erase(it);
  if (index >= tabCount()) {
    tabs_.push_back(tab);
  } else {
    tabs_.insert(tabs_.begin() + index, tab);
  }
  tabOrderDidChange();
  // Handles are not moved here; reDrawAllTabs places them.
  renumberTabs();
}

void HXOverlayContainerViewController::reDrawAllTabs() {
  for (size_t i = 0; i < tabs_.size(); ++i) {
    NZOverlayTabView* handle = tabs_[i]->tabView();
    // A handle being dragged keeps the place the drag gives it.
    if (handle == nullptr || handle->isBeingDragged()) continue;
    handle->setParent(tabBarView_);
    handle->updatePositionForIndex(static_cast<int>(i));
    handle->show();
  }
}

void HXOverlayContainerViewController::resetTabBarViewWidth() {
  // The width is kWidth per tab plus the 21-pixel slack, or the visible width if larger, so the
  // strip always fills the area.
  const int width = std::max(NZOverlayTabView::kWidth * tabCount() + kTabBarSlack, scrollView_->width());
  tabBarView_->setGeometry(tabBarView_->x(), tabBarView_->y(), width, kTabBarHeight);
  // The fake document gets the same width so both scroll ranges match; x and y are kept as they
  // are.
  fakeDocumentView_->setGeometry(fakeDocumentView_->x(), fakeDocumentView_->y(), width, 1);
}

void HXOverlayContainerViewController::renumberTabs() {
  // Indices run from 0 in tabs_ order.
  for (size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->setTabIndex(static_cast<int>(i));
}

// The base does nothing; subclasses give the add button its action by overriding this.
void HXOverlayContainerViewController::addFormButtonClicked() {}
