/*
 * Drags tab handles in the overlay area. Event filters on the area, both tab bars and their
 * handles catch left-button moves and releases. The first move over a handle lifts it: it is
 * reparented to the area, centred on the pointer and the mouse is grabbed. Later moves reach the
 * area, shift the handle, pick and outline a drop target, and reorder the tab within its own bar.
 * On release, a form tab dropped on the preview side opens its page through openInPreviewTab_ and
 * returns to its first index. Drag state is cleared at the end of each drop.
 */
#include "overlays/ui/HXOverlayTabDragging.h"

#include <QChildEvent>
#include <QFrame>
#include <QMouseEvent>

#include <optional>

#include "overlays/ui/HXOverlayContainerViewController.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/NZOverlayFormProtocol.h"
#include "overlays/ui/NZOverlayFormViewTab.h"
#include "overlays/ui/NZOverlayPreviewTab.h"
#include "overlays/ui/NZOverlayPreviewTabContainer.h"
#include "overlays/ui/NZOverlayTabContentView.h"
#include "overlays/ui/NZOverlayTabView.h"

namespace {

// The highlight border width in pixels, inserted into the style sheet.
constexpr int kBorderWidth = 3;

// Counts the container itself and any of its descendants. A null on either side gives false.
bool isInside(const QWidget* view, const QWidget* container) {
  return view != nullptr && container != nullptr && (view == container || container->isAncestorOf(view));
}

}  // namespace

HXOverlayTabDragging::HXOverlayTabDragging(HXOverlayViewController* controller)
    : QObject(controller), controller_(controller) {
  // A tab that is neither a form page nor a form-protocol view is ignored by this default.
  openInPreviewTab_ = [this](NZOverlayTabContentView* formTab, NZOverlayPreviewTab* previewTab) {
    if (auto* formPage = qobject_cast<NZOverlayFormViewTab*>(formTab)) {
      // The form places its page in the current preview tab: the one it was dropped on.
      controller_->previewTabContainer()->setFocusToTab(previewTab);
      formPage->placeOverlay(std::nullopt, true);
    } else if (auto* form = dynamic_cast<NZOverlayFormProtocol*>(formTab)) {
      previewTab->addOverlay(std::nullopt, form);
    }
  };
  // The highlight is mouse-transparent, so the pointer passes through it to the views below.
  highlight_ = new QFrame(controller_);
  highlight_->setObjectName(QStringLiteral("tabDropHighlight"));
  highlight_->setStyleSheet(
      QStringLiteral("#tabDropHighlight { border: %1px solid rgb(10, 86, 134); background: transparent; }")
          .arg(kBorderWidth));
  highlight_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  highlight_->hide();
  // The area's filter ignores its own ChildAdded events. Once the mouse is grabbed, it receives
  // every move and release of the drag.
  controller_->installEventFilter(this);
  watchTabBar(controller_->formTabContainer()->tabBarView());
  watchTabBar(controller_->previewTabContainer()->tabBarView());
}

// Handles already in the bar get the filter here. Ones added later get it through ChildAdded.
void HXOverlayTabDragging::watchTabBar(QWidget* bar) {
  bar->installEventFilter(this);
  for (QObject* child : bar->children()) {
    if (qobject_cast<NZOverlayTabView*>(child)) child->installEventFilter(this);
  }
}

bool HXOverlayTabDragging::eventFilter(QObject* watched, QEvent* event) {
  // Returns false, so the bar still handles its own child events.
  if (event->type() == QEvent::ChildAdded) {
    // A handle joins a tab bar (new, or back from a drag).
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (qobject_cast<NZOverlayTabView*>(child) && watched != controller_) child->installEventFilter(this);
    return false;
  }
  // Every event other than a move or a release passes through untouched.
  if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonRelease) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  // The global position is mapped into the area, so events from a handle, a bar or the area share
  // one coordinate space.
  const QPoint point = controller_->mapFromGlobal(mouse->globalPosition()).toPoint();
  auto* tabView = qobject_cast<NZOverlayTabView*>(watched);
  if (event->type() == QEvent::MouseMove) {
    // A drag can only start from a handle. A handle whose title is being edited keeps its mouse
    // moves for the text. Moves that are handled return true, so the handle or bar underneath does
    // not also act on them.
    if (!(mouse->buttons() & Qt::LeftButton)) return false;
    if (!isDragging_ && tabView == nullptr) return false;
    if (tabView != nullptr && tabView->isEditingTitle()) return false;
    mouseDragged(point, tabView);
    return true;
  }
  // A release is consumed only for the left button while a drag runs.
  if (mouse->button() != Qt::LeftButton || !isDragging_) return false;
  mouseUp(point);
  return true;
}

// Anything dragged that is not a preview tab counts as a form tab. No tab gives false.
bool HXOverlayTabDragging::draggingFormTab() const {
  return draggingTab_ != nullptr && qobject_cast<NZOverlayPreviewTab*>(draggingTab_.data()) == nullptr;
}

HXOverlayContainerViewController* HXOverlayTabDragging::ownContainer() const {
  if (draggingTabView_ == nullptr) return nullptr;
  return draggingFormTab() ? controller_->formTabContainer()
                           : static_cast<HXOverlayContainerViewController*>(controller_->previewTabContainer());
}

// The first call with a pressed handle lifts it. Later calls move, highlight and reorder.
void HXOverlayTabDragging::mouseDragged(QPoint point, NZOverlayTabView* pressedTabView) {
  if (!isDragging_) {
    if (pressedTabView == nullptr || pressedTabView->tab() == nullptr) return;
    startDragging(pressedTabView);
  }
  // The QPointers become null when the tab or handle is destroyed, and the drag then ends through
  // mouseUp.
  if (draggingTabView_ == nullptr || draggingTab_ == nullptr) {
    mouseUp(point);  // the tab went away under the drag
    return;
  }
  // The handle moves by the pointer's change. For example, last (100, 40) and now (112, 38) shift
  // it by (12, -2).
  offsetLocationBy(point - lastDragLocation_);
  lastDragLocation_ = point;

  QWidget* target = getRelevantDragOverView(point);
  highlightRelevantView(target);

  HXOverlayContainerViewController* container = ownContainer();
  // Reordering happens only while the pointer is over the dragged tab's own bar. A form tab over
  // the preview side is only highlighted.
  if (target == nullptr || target != container->tabBarView()) return;
  QWidget* bar = container->tabBarView();
  // The index is remembered even when it is past the last tab. With 3 tabs, index 5 is stored but
  // moves nothing, so returning to index 5 also does nothing.
  const int index = NZOverlayTabView::tabIndexForPosition(bar->mapFrom(controller_, QPointF(point)));
  if (index == draggingTabIndex_) return;
  draggingTabIndex_ = index;
  if (index < container->tabCount()) {
    container->moveTabToIndex(draggingTab_, index);
    container->reDrawAllTabs();
  }
}

// Both calls are skipped when no form page or preview tab is focused.
void HXOverlayTabDragging::freezeContents(bool frozen) {
  if (auto* form = qobject_cast<NZOverlayFormViewTab*>(controller_->formTabContainer()->focusedTab())) {
    form->temporarilyDisableWebView(frozen);
  }
  if (NZOverlayPreviewTab* preview = controller_->previewTabContainer()->focusedPreviewTab()) {
    preview->temporarilyDisableView(frozen);
  }
}

// The first delta is measured from the handle's own origin, which centres the handle on the
// pointer. For example, a 120 x 30 handle at (200, 10) is placed at (140, -5). A pointer at (230,
// 20) then shifts it by (30, 10) to (170, 5), centred at (230, 20).
void HXOverlayTabDragging::startDragging(NZOverlayTabView* tabView) {
  freezeContents(true);
  const QPoint origin = tabView->mapTo(controller_, QPoint(0, 0));
  lastDragLocation_ = origin;
  location_ = origin - QPoint(tabView->width() / 2, tabView->height() / 2);
  tabView->setParent(controller_);
  tabView->move(location_);
  tabView->show();
  tabView->raise();
  draggingTab_ = tabView->tab();
  draggingTabView_ = tabView;
  isDragging_ = true;
  tabView->setIsBeingDragged(true);
  // Both indices start at the tab's current place. The initial one is used to put a form tab back
  // after a drop.
  draggingTabIndex_ = initialDraggingTabIndex_ = draggingTab_->tabIndex();
  // The rest of the drag reaches the area wherever the mouse goes.
  controller_->grabMouse();
}

void HXOverlayTabDragging::offsetLocationBy(QPoint offset) {
  location_ += offset;
  if (draggingTabView_) draggingTabView_->move(location_);
}

// The result is cached per widget under the pointer. A preview tab only ever targets the preview
// bar. A form tab targets the form bar or the form container on its own side. On the preview side
// it targets the bar itself (new tab), a handle (that tab) or the container (focused tab).
// Anywhere else gives null.
QWidget* HXOverlayTabDragging::getRelevantDragOverView(QPoint point) {
  QWidget* hit = controller_->childAt(point);
  // A null hit is never served from the cache.
  if (hit != nullptr && hit == lastDragOverView_) return lastRelevantDragOverView_;
  lastDragOverView_ = hit;
  QWidget* relevant = nullptr;
  HXOverlayContainerViewController* forms = controller_->formTabContainer();
  NZOverlayPreviewTabContainer* previews = controller_->previewTabContainer();
  if (!draggingFormTab()) {
    if (isInside(hit, previews)) relevant = previews->tabBarView();
  } else if (isInside(hit, forms)) {
    relevant = isInside(hit, forms->tabBarView()) ? forms->tabBarView() : static_cast<QWidget*>(forms);
  } else if (isInside(hit, previews)) {
    if (hit == previews->tabBarView()) {
      relevant = previews->tabBarView();
    } else {
      relevant = previews;
      // Walks up from the hit widget while still inside the preview bar, looking for the handle
      // that contains it. A bar child outside every handle keeps the container as the target.
      for (QWidget* view = hit; view != nullptr && isInside(view, previews->tabBarView());
           view = view->parentWidget()) {
        if (qobject_cast<NZOverlayTabView*>(view)) {
          relevant = view;
          break;
        }
      }
    }
  }
  lastRelevantDragOverView_ = relevant;
  return relevant;
}

// The same non-null view is not redrawn. Null hides the frame. The frame covers the view's
// rectangle in area coordinates, and the dragged handle is then raised above it.
void HXOverlayTabDragging::highlightRelevantView(QWidget* view) {
  if (view == borderedView_ && view != nullptr) return;
  borderedView_ = view;
  if (view == nullptr) {
    highlight_->hide();
    return;
  }
  highlight_->setGeometry(QRect(view->mapTo(controller_, QPoint(0, 0)), view->size()));
  highlight_->show();
  highlight_->raise();
  if (draggingTabView_) draggingTabView_->raise();
}

// Calls when no drag runs do nothing. Otherwise the grab ends, the frozen pages resume, and both
// bars redraw before the drop is resolved.
void HXOverlayTabDragging::mouseUp(QPoint point) {
  if (!isDragging_) return;
  isDragging_ = false;
  controller_->releaseMouse();
  if (draggingTabView_) draggingTabView_->setIsBeingDragged(false);
  freezeContents(false);
  HXOverlayContainerViewController* forms = controller_->formTabContainer();
  NZOverlayPreviewTabContainer* previews = controller_->previewTabContainer();
  forms->reDrawAllTabs();
  previews->reDrawAllTabs();

  // With the tab gone, there is no drop target.
  QWidget* target = draggingTab_ ? getRelevantDragOverView(point) : nullptr;
  if (draggingFormTab() && target != nullptr && target != forms && target != forms->tabBarView()) {
    NZOverlayPreviewTab* previewTab = nullptr;
    // Preview bar gives a new preview tab. A handle gives its tab, or nothing if that tab is not a
    // preview tab. The preview container gives the focused preview tab, or a new one when none is
    // focused.
    if (target == previews->tabBarView()) {
      previewTab = previews->addPreviewTab();
    } else if (auto* tabView = qobject_cast<NZOverlayTabView*>(target)) {
      previewTab = qobject_cast<NZOverlayPreviewTab*>(tabView->tab());
    } else if (target == previews) {
      previewTab = previews->focusedPreviewTab();
      if (previewTab == nullptr) previewTab = previews->addPreviewTab();
    }
    if (previewTab != nullptr) openInPreviewTab_(draggingTab_, previewTab);
    // After any drop on the preview side, the form tab goes back to the index it had when it was
    // lifted.
    forms->moveTabToIndex(draggingTab_, initialDraggingTabIndex_);
    forms->reDrawAllTabs();
  }

  // Clears the outline and every drag reference, so the next press starts fresh.
  highlightRelevantView(nullptr);
  draggingTab_ = nullptr;
  draggingTabView_ = nullptr;
  lastRelevantDragOverView_ = nullptr;
  lastDragOverView_ = nullptr;
}
