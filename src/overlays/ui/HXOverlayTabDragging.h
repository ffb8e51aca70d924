// Tab dragging in the overlay area: a form tab is reordered within the form tab bar or
// dropped onto the preview (its output page opens in a new preview tab, the current one
// or the preview tab it lands on); a preview tab is reordered within its bar. The lifted
// handle follows the mouse above the area and the drop target under the pointer is
// outlined. It watches the handles in both tab bars; while a drag runs it holds the
// mouse for the area. Main thread.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>

class HXOverlayContainerViewController;
class HXOverlayViewController;
class NZOverlayPreviewTab;
class NZOverlayTabContentView;
class NZOverlayTabView;
class QFrame;
class QWidget;

class HXOverlayTabDragging : public QObject {
  Q_OBJECT

 public:
  // Opens the form tab's output page in the preview tab.
  using OpenInPreviewTab = std::function<void(NZOverlayTabContentView* formTab, NZOverlayPreviewTab* previewTab)>;

  explicit HXOverlayTabDragging(HXOverlayViewController* controller);

  // Default: the form tab's own page (when the tab is a form), none otherwise.
  void setOpenInPreviewTab(OpenInPreviewTab open) { openInPreviewTab_ = std::move(open); }

  bool isDragging() const { return isDragging_; }
  NZOverlayTabContentView* draggingTab() const { return draggingTab_; }
  int draggingTabIndex() const { return draggingTabIndex_; }
  // The drop target drawn with the highlight border, or null.
  QWidget* borderedView() const { return borderedView_; }
  QFrame* highlight() const { return highlight_; }

  // The mouse at `point` (the area's coordinates) with the left button down; the first
  // such event over a tab handle lifts it.
  void mouseDragged(QPoint point, NZOverlayTabView* pressedTabView);
  void mouseUp(QPoint point);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchTabBar(QWidget* bar);
  // The focused form page and preview tab hold still under a drag.
  void freezeContents(bool frozen);
  void startDragging(NZOverlayTabView* tabView);
  QWidget* getRelevantDragOverView(QPoint point);
  void highlightRelevantView(QWidget* view);
  void offsetLocationBy(QPoint offset);
  bool draggingFormTab() const;
  HXOverlayContainerViewController* ownContainer() const;

  HXOverlayViewController* controller_;
  OpenInPreviewTab openInPreviewTab_;
  QPointer<NZOverlayTabContentView> draggingTab_;
  QPointer<NZOverlayTabView> draggingTabView_;
  bool isDragging_ = false;
  QPoint lastDragLocation_;
  QPoint location_;
  int initialDraggingTabIndex_ = 0;
  int draggingTabIndex_ = 0;
  QPointer<QWidget> lastDragOverView_;
  QPointer<QWidget> lastRelevantDragOverView_;
  QPointer<QWidget> borderedView_;
  QFrame* highlight_ = nullptr;  // child of the area, above everything while shown
};
