// The playlist strip of the playlist builder: the playlist's clips as rows 32 points
// apart from the top, with the add row below the last, their total duration and size,
// selection, removal, reordering by dragging (with a drop line and scrolling while the
// pointer is held past the visible rows) and by the builder's keys. It hands the
// clips in display order to the builder. GUI thread only.
#pragma once

#include <QPoint>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ui/HXViewController.h"
#include "replay/ui/HXPlaylistItemDelegate.h"

class HXBackgroundView;
class HXPlaylistItemViewController;
class NotificationCenter;
class QLabel;
class QScrollArea;
class QTimer;

class HXPlaylistDisplayViewController : public HXViewController, public HXPlaylistItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kRowPitch = 32;
  static constexpr int kDragTickMs = 50;
  static constexpr const char* kDoubleClickNotification = "HXPlaylistDisplayViewController.doubleClick";
  static constexpr const char* kOpenFileDialogNotification = "HXPlaylistDisplayViewController.openFileDialog";
  static constexpr const char* kItemFailedMessage = "A playlist item failed to load";

  // `center` null: the default notification center.
  explicit HXPlaylistDisplayViewController(NotificationCenter* center = nullptr, QWidget* parent = nullptr);
  ~HXPlaylistDisplayViewController() override;

  // Later on this thread's event loop: one row per readable clip (others are logged and
  // left out), then the count is refreshed and `completion` runs.
  void addVideos(const std::vector<std::string>& urls, std::function<void()> completion);
  // Appends a row (null: logged and ignored) and adds it to the totals.
  void addItem(std::unique_ptr<HXPlaylistItemViewController> item);
  void removeVideo(HXPlaylistItemViewController* item);
  void removeAllVideos();
  void moveUpVideo(HXPlaylistItemViewController* item);
  void moveDownVideo(HXPlaylistItemViewController* item);
  void moveSelectedItemUp();
  void moveSelectedItemDown();
  void moveSelectorUp();
  void moveSelectorDown();

  HXPlaylistItemViewController* selectedItem() const { return selectedItem_; }
  void setSelectedItem(HXPlaylistItemViewController* item);

  const std::vector<HXPlaylistItemViewController*>& items() const { return items_; }
  std::vector<std::string> URLs() const;
  bool containsIssues() const;
  uint64_t totalItems() const { return totalItems_; }
  float totalDuration() const { return totalDuration_; }
  float totalNumBytes() const { return totalNumBytes_; }
  std::string formattedTotalDuration() const;
  std::string formattedTotalNumBytes() const;
  bool concatValid() const { return concatValid_; }
  // Rows including the add row.
  int64_t positioningIndex() const { return static_cast<int64_t>(items_.size()) + 1; }
  bool scrollable() const { return scrollable_; }
  HXPlaylistItemViewController* placeholderItem() const { return placeholderItem_; }

  // Places every row (and sizes the document) again.
  void positionAllVideos();

  // Row dragging in document coordinates; the mouse events of the rows come here.
  void mouseDown(QPoint point);
  void mouseDragged(QPoint point);
  void mouseUp(QPoint point, int clickCount);
  bool dragStarted() const { return dragStarted_; }
  bool dropLineVisible() const;
  int dropLineY() const;
  // One drag-scroll step (the drag timer calls it every 0.05 s).
  void dragScrollTick();
  QScrollArea* itemScrollView() const { return itemScrollView_; }
  QWidget* scrollSubView() const { return scrollSubView_; }

  // The row under a document point; null on empty space and on the add row.
  HXPlaylistItemViewController* findItemByPoint(QPoint point) const;

  // Where a dragged row lands: -1 without a target or on itself; else the target's
  // index when `pointY` is above the target row's middle, else the one after. With
  // `compensateForRemove`, one less when the moving row is above the target (it leaves
  // its place first).
  static int insertIndex(int movingIndex, int targetIndex, double pointY, double targetTop, double targetHeight,
                         bool compensateForRemove);
  // Whether an insert index would change anything for the row at `movingIndex`.
  static bool dropChangesOrder(int insertIndex, int movingIndex);
  // The scroll position (top of the visible part) that brings the row beyond the
  // pointer into view, or nullopt when it is in view already.
  static std::optional<double> dragScrollTarget(double pointerY, double visibleTop, double visibleHeight,
                                                double documentHeight);

 signals:
  // After every refresh of the item count (adding, removing).
  void itemsChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  // HXPlaylistItemDelegate
  void removeVideoRequest(HXPlaylistItemViewController* item) override;
  void moveUpVideoRequest(HXPlaylistItemViewController* item) override;
  void moveDownVideoRequest(HXPlaylistItemViewController* item) override;
  void showFileDialogRequest(HXPlaylistItemViewController* item) override;

 private:
  void setItems(std::vector<HXPlaylistItemViewController*> items);
  void setTotalItems(uint64_t count);
  void swapVideos(HXPlaylistItemViewController* a, HXPlaylistItemViewController* b);
  void positionVideo(HXPlaylistItemViewController* item);
  void updateScrollerFrameSize();
  void updateScrollerViewForItem(HXPlaylistItemViewController* item);
  void setDragStarted(bool started);
  void placeDragViews(QPoint point);
  int indexOf(const HXPlaylistItemViewController* item) const;
  QPoint documentPointOfLastMouse() const;

  NotificationCenter& center_;
  std::vector<HXPlaylistItemViewController*> items_;
  HXPlaylistItemViewController* selectedItem_ = nullptr;
  HXPlaylistItemViewController* placeholderItem_ = nullptr;
  uint64_t totalItems_ = 0;
  float totalDuration_ = 0;
  float totalNumBytes_ = 0;
  bool concatValid_ = false;
  bool dragStarted_ = false;
  bool scrollable_ = false;
  QPoint lastMousePos_;  // viewport coordinates, so that scrolling moves it over the rows
  QTimer* dragTimer_ = nullptr;
  QLabel* dragLabel_ = nullptr;
  HXBackgroundView* dropHighlight_ = nullptr;
  QScrollArea* itemScrollView_ = nullptr;
  QWidget* scrollSubView_ = nullptr;
};
