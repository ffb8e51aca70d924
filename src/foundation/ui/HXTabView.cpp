/*
 * Keeps two lists indexed alike: items_ (view, label, identifier), mirrored in the stacked content
 * widget, and tabs_, the buttons in the strip. selected_ indexes both lists and is -1 with no
 * items. Item calls change the stack and the tabs together, by index when inserting and by label
 * when removing. Tab calls change tabs_ alone. updateTabs positions the tabs through HXTabLayout
 * and hands out pictures. The colour setters replace pictures with drawn fills.
 */
#include "foundation/ui/HXTabView.h"

#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QStackedWidget>

#include <algorithm>
#include <cstring>

#include "foundation/HXTabLayout.h"
#include "foundation/ui/HXBackgroundView.h"
#include "foundation/ui/HXTab.h"
#include "foundation/ui/HXTabImage.h"
#include "foundation/ui/HXTabViewDelegate.h"

namespace {

// This size is given to the default pictures, and to colour fills that replace a missing picture.
const QSizeF kDefaultImageSize(100, 21);
constexpr double kEdgeWidth = 2;

// A replacement keeps the old picture's size, or 100 by 21 when there was none.
QSizeF sizeOr(const std::shared_ptr<const HXTabImage>& image) { return image ? image->size() : kDefaultImageSize; }

std::shared_ptr<const HXTabImage> filled(QSizeF size, QColor color) {
  return std::make_shared<HXTabImage>(size, [color](QPainter& p, const QRectF& r) { p.fillRect(r, color); });
}

}  // namespace

std::shared_ptr<const HXTabImage> HXTabView::imageNamed(const char* name) {
  // A dark segment; the bordered one closes with a lighter line on its right.
  const bool border = std::strcmp(name, kSegmentWithBorder) == 0;
  return std::make_shared<HXTabImage>(kDefaultImageSize, [border](QPainter& p, const QRectF& r) {
    p.fillRect(r, QColor(38, 38, 38));
    // The line is 1 wide at the right edge and inset 4 at top and bottom, so on a rectangle 21
    // high it is 13 high.
    if (border) p.fillRect(QRectF(r.right() - 1, r.top() + 4, 1, r.height() - 8), QColor(90, 90, 90));
  });
}

HXTabView::HXTabView(QWidget* parent) : QWidget(parent) { initializeViews(); }

HXTabView::~HXTabView() = default;

void HXTabView::initializeViews() {
  // Both states start with the same picture, so selection shows only in the title colour until a
  // picture or colour setter changes one.
  leftCenterTabImage_ = leftCenterTabAltImage_ = imageNamed(kSegmentWithBorder);
  rightTabImage_ = rightTabAltImage_ = imageNamed(kSegmentWithoutBorder);
  tabContainer_ = new HXBackgroundView(QColor::fromRgbF(26 / 255.0, 26 / 255.0, 26 / 255.0, 1), this);
  tabContainer_->setObjectName("tabContainer");
  content_ = new QStackedWidget(this);
  content_->setObjectName("tabContent");
  placeViews();
}

void HXTabView::placeViews() {
  // The strip sits below the vertical margin and spans the width minus both horizontal margins.
  tabContainer_->setGeometry(QRectF(tabContainerHorizontalMargin, tabContainerVerticalMargin,
                                    width() - 2 * tabContainerHorizontalMargin, tabContainerHeight)
                                 .toRect());
  content_->setGeometry(contentRect().toRect());
}

void HXTabView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeViews();
  updateTabs();
}

QSizeF HXTabView::minimumTabViewSize() const {
  return {2 * tabContainerHorizontalMargin, 2 * tabContainerVerticalMargin + tabContainerHeight};
}

QRectF HXTabView::contentRect() const {
  // Example: with zero margins and a strip height of 25, a view 300 high gets content from y 25,
  // 275 high. The content margin is kept on the left, right and bottom.
  const double top = 2 * tabContainerVerticalMargin + tabContainerHeight;
  return {tabContentMargin, top, width() - 2 * tabContentMargin,
          height() - 2 * tabContainerVerticalMargin - tabContainerHeight - tabContentMargin};
}

// ---------------------------------------------------------------- items

HXTab* HXTabView::addTabViewItem(QWidget* view, const QString& label, const QString& identifier) {
  return insertTabViewItem(view, label, identifier, numberOfTabViewItems());
}

HXTab* HXTabView::insertTabViewItem(QWidget* view, const QString& label, const QString& identifier, int index) {
  // Indexes are clamped, so -1 inserts first and any index past the end appends.
  index = std::clamp(index, 0, numberOfTabViewItems());
  items_.insert(items_.begin() + index, Item{view, label, identifier});
  content_->insertWidget(index, view);
  // An insert at or before the selection shifts it so the same view stays selected. The first
  // insert into an empty view lifts -1 to 0.
  if (selected_ >= index) ++selected_;
  if (selected_ < 0) selected_ = 0;  // the first item shows, as in a platform tab view
  content_->setCurrentIndex(selected_);
  // The tab goes in at the item's index, so tab i shows item i's label.
  return addTabWithTitle(label, index);
}

void HXTabView::removeTabViewItem(QWidget* view) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.view == view; });
  if (it == items_.end()) return;
  const int index = static_cast<int>(it - items_.begin());
  // The label is copied before the erase because the tab is found again by title.
  const QString label = it->label;
  items_.erase(it);
  content_->removeWidget(view);
  // Removing the selected item selects the item that took its place, or the new last one. Example:
  // three items, remove selected index 2 and min(2, 1) selects 1. Removing the only item leaves
  // -1.
  if (selected_ == index)
    selected_ = items_.empty() ? -1 : std::min(index, numberOfTabViewItems() - 1);
  else if (selected_ > index)
    --selected_;
  if (selected_ >= 0) content_->setCurrentIndex(selected_);
  // Every tab carrying this label goes, including tabs of other items with the same label.
  removeTabWithTitle(label);
  // Check states are set again by index, now that the tab list is shorter.
  if (selected_ >= 0) setSelectedTabIndex(selected_);
}

QWidget* HXTabView::selectedTabViewItem() const { return selected_ >= 0 ? items_[selected_].view : nullptr; }

void HXTabView::selectTabViewItem(QWidget* view) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.view == view; });
  if (it != items_.end()) selectTabViewItemAtIndex(static_cast<int>(it - items_.begin()));
}

void HXTabView::selectTabViewItemAtIndex(int index) {
  // Out-of-range indexes are ignored, and the selection stays as it was.
  if (index < 0 || index >= numberOfTabViewItems()) return;
  selected_ = index;
  content_->setCurrentIndex(index);
  setSelectedTabIndex(index);
}

void HXTabView::selectTabViewItemWithIdentifier(const QString& identifier) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.identifier == identifier; });
  if (it != items_.end()) selectTabViewItemAtIndex(static_cast<int>(it - items_.begin()));
}

// ---------------------------------------------------------------- tabs

HXTab* HXTabView::addTabWithTitle(const QString& title) { return addTabWithTitle(title, static_cast<int>(tabs_.size())); }

HXTab* HXTabView::addTabWithTitle(const QString& title, int index) {
  index = std::clamp(index, 0, static_cast<int>(tabs_.size()));
  auto* tab = new HXTab(title, this, tabContainer_);
  tabs_.insert(tabs_.begin() + index, tab);
  tab->show();
  updateTabs();
  return tab;
}

void HXTabView::removeTabWithTitle(const QString& title) {
  for (auto it = tabs_.begin(); it != tabs_.end();) {
    if ((*it)->text() == title) {
      (*it)->deleteLater();
      (*it)->hide();
      // erase returns the following element, so the loop goes on without skipping or advancing
      // twice.
      it = tabs_.erase(it);
    } else {
      ++it;
    }
  }
  updateTabs();
}

void HXTabView::removeTabAtIndex(int index) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
  // Hidden at once, because deleteLater frees the tab only after control returns to the event
  // loop.
  tabs_[index]->hide();
  tabs_[index]->deleteLater();
  tabs_.erase(tabs_.begin() + index);
  updateTabs();
}

void HXTabView::setSelectedTab(HXTab* tab) {
  // At most one tab ends checked, and none when tab is not in the list.
  for (HXTab* t : tabs_) t->setState(t == tab);
}

void HXTabView::setSelectedTabIndex(int index) {
  // An out-of-range index unchecks every tab.
  for (size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->setState(static_cast<int>(i) == index);
}

void HXTabView::setEnabled(bool enabled) {
  // Only the tab buttons change; the view itself and its content keep their enabled state.
  for (HXTab* t : tabs_) t->setEnabled(enabled);
}

void HXTabView::setEnabled(bool enabled, int index) {
  if (index >= 0 && index < static_cast<int>(tabs_.size())) tabs_[index]->setEnabled(enabled);
}

void HXTabView::chatTabPressed(HXTab* tab) {
  auto it = std::find(tabs_.begin(), tabs_.end(), tab);
  if (it == tabs_.end()) return;
  // The previous tab is read by the item selection index before it moves. It is null with no
  // selection, or when that index is past the tabs.
  HXTab* old = selected_ >= 0 && selected_ < static_cast<int>(tabs_.size()) ? tabs_[selected_] : nullptr;
  const int index = static_cast<int>(it - tabs_.begin());
  // A tab with a matching item selects that item's view too. A tab beyond the items only resets
  // the check states.
  if (index < numberOfTabViewItems())
    selectTabViewItemAtIndex(index);
  else
    setSelectedTab(tab);
  // The delegate hears of every click, including one on the selected tab, where old equals tab.
  if (delegate_) delegate_->didSelectNewTab(tab, old);
}

void HXTabView::updateTabs() {
  // A hidden view gets its resize event only when shown: the strip follows the size now.
  placeViews();
  HXTabLayout::Strip strip;
  // The strip size is read from the container placeViews just set.
  strip.width = static_cast<float>(tabContainer_->width());
  strip.height = static_cast<float>(tabContainer_->height());
  strip.horizontalPadding = tabContainerHorizontalPadding;
  strip.verticalPadding = tabContainerVerticalPadding;
  strip.tabWidth = tabWidth;
  strip.alignment = tabAlignment;
  const auto frames = HXTabLayout::frames(strip, static_cast<int>(tabs_.size()));
  // The last tab takes the right pair only when both right pictures are set. Otherwise it uses the
  // left and centre pair, and a single tab counts as the last.
  const bool rightImages = rightTabImage_ && rightTabAltImage_;
  for (size_t i = 0; i < tabs_.size(); ++i) {
    HXTab* tab = tabs_[i];
    tab->setHorizontalPadding(tabHorizontalPadding);
    tab->setVerticalPadding(tabVerticalPadding);
    const auto& f = frames[i];
    tab->setGeometry(QRectF(f.x, f.y, f.width, f.height).toRect());
    const bool last = i + 1 == tabs_.size();
    tab->setImage(last && rightImages ? rightTabImage_ : leftCenterTabImage_);
    tab->setAlternateImage(last && rightImages ? rightTabAltImage_ : leftCenterTabAltImage_);
  }
}

// ---------------------------------------------------------------- pictures

void HXTabView::setLeftCenterTabImage(std::shared_ptr<const HXTabImage> image) {
  leftCenterTabImage_ = std::move(image);
  updateTabs();
}

void HXTabView::setLeftCenterTabAltImage(std::shared_ptr<const HXTabImage> image) {
  leftCenterTabAltImage_ = std::move(image);
  updateTabs();
}

void HXTabView::setRightTabImage(std::shared_ptr<const HXTabImage> image) {
  rightTabImage_ = std::move(image);
  updateTabs();
}

void HXTabView::setRightTabAltImage(std::shared_ptr<const HXTabImage> image) {
  rightTabAltImage_ = std::move(image);
  updateTabs();
}

void HXTabView::setSelectedTabColor(const QColor& color) {
  selectedTabColor_ = color;
  // Only the selected pictures change, keeping their sizes. The tabs hold the old pictures until
  // the next updateTabs, for example on a resize.
  leftCenterTabImage_ = filled(sizeOr(leftCenterTabImage_), color);
  rightTabImage_ = filled(sizeOr(rightTabImage_), color);
}

void HXTabView::setUnSelectedTabColor(const QColor& color) {
  unSelectedTabColor_ = color;
  // The QPointer lets each drawing read the view's selected colour at paint time. Once the view is
  // gone, the drawing falls back to its own colour.
  QPointer<HXTabView> self(this);
  auto edged = [self, color](QSizeF size, bool bothEdges) {
    return std::make_shared<HXTabImage>(size, [self, color, bothEdges](QPainter& p, const QRectF& r) {
      p.fillRect(r, color);
      // The selected colour of the moment of drawing.
      const QColor edge = self ? self->selectedTabColor_ : color;
      // Every unselected picture gets a left edge 2 wide.
      p.fillRect(QRectF(r.left(), r.top(), kEdgeWidth, r.height()), edge);
      if (bothEdges) p.fillRect(QRectF(r.right() - kEdgeWidth + 1, r.top(), kEdgeWidth, r.height()), edge);
    });
  };
  leftCenterTabAltImage_ = edged(sizeOr(leftCenterTabAltImage_), false);
  // The last tab's unselected picture is edged on both sides.
  rightTabAltImage_ = edged(sizeOr(rightTabAltImage_), true);
  updateTabs();
}
