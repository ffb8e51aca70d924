/*
 * Ties a tab's content view to its handle. The content view makes the handle, places it for its
 * index, points it back at itself and deletes it when destroyed. It also passes focus on to the
 * handle, which in turn hides or shows this view.
 */
#include "overlays/ui/NZOverlayTabContentView.h"

#include "overlays/ui/NZOverlayTabView.h"

NZOverlayTabContentView::NZOverlayTabContentView(const QRect& frame, QWidget* parent)
    : NZOverlayTabContentView(frame, false, nullptr, parent) {}

NZOverlayTabContentView::NZOverlayTabContentView(const QRect& frame, bool withSaveMenu,
                                                 NZOverlayTabContentViewDelegate* delegate, QWidget* parent)
    : QLabel(parent), delegate_(delegate) {
  setGeometry(frame);
  // Made without a parent, at the first tab's place, x 0.
  tabView_ = new NZOverlayTabView(QRect(0, 0, NZOverlayTabView::kWidth, NZOverlayTabView::kHeight), withSaveMenu);
  tabView_->updatePositionForIndex(tabIndex_);
  tabView_->setTab(this);
}

NZOverlayTabContentView::~NZOverlayTabContentView() { delete tabView_.data(); }

NZOverlayTabView* NZOverlayTabContentView::tabView() const { return tabView_.data(); }

void NZOverlayTabContentView::setIsFocused(bool focused) {
  isFocused_ = focused;
  if (tabView_) tabView_->setIsFocused(focused);
}

void NZOverlayTabContentView::setTabIndex(int index) {
  tabIndex_ = index;
  // A dragged handle is left where the drag has it; the index is still stored for a later call.
  if (tabView_ && !tabView_->isBeingDragged()) tabView_->updatePositionForIndex(index);
}

// Empty here; the subclasses that need these calls give them their meaning.
void NZOverlayTabContentView::tabViewDidReceiveClose(NZOverlayTabView*) {}
void NZOverlayTabContentView::tabViewDidReceiveSave(NZOverlayTabView*) {}
void NZOverlayTabContentView::tabViewDidReceiveFocus(NZOverlayTabView*) {}
void NZOverlayTabContentView::tabDidChangeTitle(NZOverlayTabView*) {}
