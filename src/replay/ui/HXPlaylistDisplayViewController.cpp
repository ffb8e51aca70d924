/*
 * Keeps the builder's clip strip as row widgets inside a scroll area whose document widget
 * (scrollSubView_) is sized by hand. items_ holds raw pointers in display order, while the rows
 * themselves are owned by Qt through their parent, the document widget. positionAllVideos gives
 * each row its index and moves it to index × kRowPitch, with the add row last. Mouse events from
 * the rows and from empty document space pass through eventFilter into mouseDown, mouseDragged and
 * mouseUp, all in document coordinates. Double clicks and add-row requests are posted on the
 * notification center.
 */
#include "replay/ui/HXPlaylistDisplayViewController.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/HXSharedUtils.h"
#include "foundation/HXUtils.h"
#include "foundation/ui/HXBackgroundView.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "replay/ui/HXPlaylistItemViewController.h"

namespace {

// HXUtils gives float channels, which fromRgbF takes as they are, with alpha left opaque.
QColor colorOf(const char* hex) {
  const HXColor c = HXUtils::colorFromHex(hex);
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue));
}

}  // namespace

HXPlaylistDisplayViewController::HXPlaylistDisplayViewController(NotificationCenter* center, QWidget* parent)
    : HXViewController("HXPlaylistDisplayView", parent),
      center_(center ? *center : NotificationCenter::defaultCenter()) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, colorOf("#1A1A1A"));
  setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  itemScrollView_ = new QScrollArea(this);
  itemScrollView_->setObjectName("itemScrollView");
  itemScrollView_->setFrameShape(QFrame::NoFrame);
  itemScrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Not resizable, so updateScrollerFrameSize alone decides the document size.
  itemScrollView_->setWidgetResizable(false);
  itemScrollView_->viewport()->setAutoFillBackground(false);
  layout->addWidget(itemScrollView_);
  scrollSubView_ = new QWidget();
  scrollSubView_->setObjectName("scrollSubView");
  // Filtering the document widget lets presses on empty space reach mouseDown, which then clears
  // the selection.
  scrollSubView_->installEventFilter(this);
  itemScrollView_->setWidget(scrollSubView_);

  // Ownership passes to the Qt parent. This must happen before positionAllVideos below, because
  // that call dereferences placeholderItem_.
  placeholderItem_ = HXPlaylistItemViewController::createPlaceholder(this, scrollSubView_).release();
  placeholderItem_->show();

  dragLabel_ = new QLabel(scrollSubView_);
  dragLabel_->setObjectName("dragLabel");
  dragLabel_->setStyleSheet("background: rgb(60,62,63); color: white; padding: 2px 6px;");
  auto* opacity = new QGraphicsOpacityEffect(dragLabel_);
  opacity->setOpacity(0.85);
  dragLabel_->setGraphicsEffect(opacity);
  dragLabel_->hide();
  // A 2-pixel line inside the document, so it scrolls with the rows and takes document
  // coordinates.
  dropHighlight_ = new HXBackgroundView(QColor(Qt::green), scrollSubView_);
  dropHighlight_->setObjectName("dropHighlight");
  dropHighlight_->setGeometry(0, 0, width(), 2);
  dropHighlight_->hide();

  dragTimer_ = new QTimer(this);
  dragTimer_->setInterval(kDragTickMs);
  connect(dragTimer_, &QTimer::timeout, this, [this] { dragScrollTick(); });
  // While dragging, scrolling moves the rows under a still pointer.
  connect(itemScrollView_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (dragStarted_) placeDragViews(documentPointOfLastMouse());
  });
  positionAllVideos();
}

HXPlaylistDisplayViewController::~HXPlaylistDisplayViewController() = default;

void HXPlaylistDisplayViewController::addVideos(const std::vector<std::string>& urls,
                                                std::function<void()> completion) {
  QPointer<HXPlaylistDisplayViewController> self(this);
  // Deferred to the event loop. The QPointer drops the call if the strip is destroyed first.
  QTimer::singleShot(0, this, [self, urls, completion = std::move(completion)] {
    if (!self) return;
    // create may return null for an unreadable clip, and addItem then logs it and skips it.
    for (const std::string& url : urls) self->addItem(HXPlaylistItemViewController::create(url, self, nullptr));
    // addItem leaves totalItems_ and concatValid_ alone, so this refreshes the count and emits
    // itemsChanged once for the whole batch.
    self->setItems(self->items_);
    if (completion) completion();
  });
}

void HXPlaylistDisplayViewController::addItem(std::unique_ptr<HXPlaylistItemViewController> item) {
  if (!item) {
    HXLogError("{}", kItemFailedMessage);
    return;
  }
  // From here the Qt parent owns the row. The filter sends its mouse events to eventFilter.
  HXPlaylistItemViewController* row = item.release();
  row->setParent(scrollSubView_);
  row->installEventFilter(this);
  items_.push_back(row);
  // Totals only grow here. totalItems_ waits for a later setItems call.
  totalDuration_ += static_cast<float>(row->durationSeconds());
  totalNumBytes_ += row->numBytes();
  row->show();
  positionAllVideos();
}

void HXPlaylistDisplayViewController::removeVideo(HXPlaylistItemViewController* item) {
  const int index = indexOf(item);
  if (index < 0) return;
  // Clearing the selection first unselects the row and ends any drag before the row goes.
  setSelectedItem(nullptr);
  totalDuration_ -= static_cast<float>(item->durationSeconds());
  totalNumBytes_ -= item->numBytes();
  item->hide();
  // The row may be inside its own button's click.
  item->deleteLater();
  // A copy is passed to setItems so the count is refreshed and itemsChanged fires.
  auto items = items_;
  items.erase(items.begin() + index);
  setItems(std::move(items));
  positionAllVideos();
}

void HXPlaylistDisplayViewController::removeAllVideos() {
  setSelectedItem(nullptr);
  for (auto* item : items_) {
    item->hide();
    item->deleteLater();
  }
  setItems({});
  positionAllVideos();
}

void HXPlaylistDisplayViewController::setItems(std::vector<HXPlaylistItemViewController*> items) {
  items_ = std::move(items);
  setTotalItems(items_.size());
  emit itemsChanged();
}

void HXPlaylistDisplayViewController::setTotalItems(uint64_t count) {
  totalItems_ = count;
  // Joining clips needs at least two: a count of 1 gives false and 2 gives true.
  concatValid_ = count > 1;
  // At zero the totals are reset, so float leftovers from repeated subtractions cannot linger.
  if (count == 0) {
    totalDuration_ = 0;
    totalNumBytes_ = 0;
  }
}

std::vector<std::string> HXPlaylistDisplayViewController::URLs() const {
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const auto* item : items_) out.push_back(item->URL());
  return out;
}

bool HXPlaylistDisplayViewController::containsIssues() const {
  return std::any_of(items_.begin(), items_.end(), [](const auto* i) { return i->containsIssues(); });
}

std::string HXPlaylistDisplayViewController::formattedTotalDuration() const {
  // Zero skips the formatter and gives a fixed string.
  if (totalDuration_ == 0) return "00:00:00.000";
  return HXSharedUtils::formattedTimeStringFromSeconds(totalDuration_, true);
}

std::string HXPlaylistDisplayViewController::formattedTotalNumBytes() const {
  // The C locale keeps the text the same whatever the user's locale. SI units use powers of 1000,
  // so 1,500,000 bytes reads "1.5 MB".
  return QLocale::c()
      .formattedDataSize(static_cast<qint64>(totalNumBytes_), 1, QLocale::DataSizeSIFormat)
      .toStdString();
}

// Gives -1 for null or for a row not in the list, which callers use as "no move".
int HXPlaylistDisplayViewController::indexOf(const HXPlaylistItemViewController* item) const {
  const auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void HXPlaylistDisplayViewController::swapVideos(HXPlaylistItemViewController* a, HXPlaylistItemViewController* b) {
  const int ia = indexOf(a);
  const int ib = indexOf(b);
  if (ia < 0 || ib < 0) return;
  // Only the two rows swap places and move; no full relayout is needed.
  std::swap(items_[static_cast<size_t>(ia)], items_[static_cast<size_t>(ib)]);
  a->setIndex(ib);
  b->setIndex(ia);
  positionVideo(a);
  positionVideo(b);
}

void HXPlaylistDisplayViewController::moveUpVideo(HXPlaylistItemViewController* item) {
  // A row's own up and down requests select it first, so the highlight follows the moved row.
  setSelectedItem(item);
  const int index = indexOf(item);
  if (index > 0) swapVideos(item, items_[static_cast<size_t>(index - 1)]);
}

void HXPlaylistDisplayViewController::moveDownVideo(HXPlaylistItemViewController* item) {
  setSelectedItem(item);
  const int index = indexOf(item);
  if (index >= 0 && index + 1 < static_cast<int>(items_.size()))
    swapVideos(item, items_[static_cast<size_t>(index + 1)]);
}

void HXPlaylistDisplayViewController::moveSelectedItemUp() {
  if (!selectedItem_) return;
  moveUpVideo(selectedItem_);
  updateScrollerViewForItem(selectedItem_);
}

void HXPlaylistDisplayViewController::moveSelectedItemDown() {
  if (!selectedItem_) return;
  moveDownVideo(selectedItem_);
  updateScrollerViewForItem(selectedItem_);
}

void HXPlaylistDisplayViewController::moveSelectorUp() {
  // With no selection, indexOf gives -1 and the selector stays put.
  const int index = indexOf(selectedItem_);
  if (index > 0) {
    setSelectedItem(items_[static_cast<size_t>(index - 1)]);
    updateScrollerViewForItem(selectedItem_);
  }
}

void HXPlaylistDisplayViewController::moveSelectorDown() {
  const int index = indexOf(selectedItem_);
  // This relies on totalItems_ matching items_.size(), which setItems keeps true.
  if (index >= 0 && index + 1 < static_cast<int>(totalItems_)) {
    setSelectedItem(items_[static_cast<size_t>(index + 1)]);
    updateScrollerViewForItem(selectedItem_);
  }
}

void HXPlaylistDisplayViewController::setSelectedItem(HXPlaylistItemViewController* item) {
  // Setting the same row again returns early and so does not cancel a running drag. Any real
  // change ends the drag.
  if (item == selectedItem_) return;
  if (selectedItem_) selectedItem_->unselect();
  selectedItem_ = item;
  if (selectedItem_) selectedItem_->select();
  setDragStarted(false);
}

void HXPlaylistDisplayViewController::positionAllVideos() {
  // The document is resized first so positionVideo reads its new width.
  updateScrollerFrameSize();
  for (size_t i = 0; i < items_.size(); ++i) {
    items_[i]->setIndex(static_cast<int64_t>(i));
    positionVideo(items_[i]);
  }
  // The add row always takes the index after the last clip, e.g. 3 for three clips.
  placeholderItem_->setIndex(static_cast<int64_t>(items_.size()));
  positionVideo(placeholderItem_);
}

void HXPlaylistDisplayViewController::positionVideo(HXPlaylistItemViewController* item) {
  // Rows span the list; item 0 is the top row and the add row follows the last.
  const int width = scrollSubView_->width();
  item->setFixedWidth(std::max(width, 1));
  // The y value is index × 32, so index 3 sits at y 96.
  item->move(width - item->width(), static_cast<int>(item->index()) * kRowPitch);
}

void HXPlaylistDisplayViewController::updateScrollerFrameSize() {
  // positioningIndex counts the add row, so 3 clips give 4 rows and 128 px. The document is never
  // shorter than the viewport, so empty space below still takes clicks. scrollable_ allows drag
  // scrolling only when the rows overflow.
  const int contentHeight = static_cast<int>(positioningIndex()) * kRowPitch;
  const QSize visible = itemScrollView_->viewport()->size();
  scrollable_ = contentHeight > visible.height();
  scrollSubView_->resize(visible.width(), std::max(contentHeight, visible.height()));
  dropHighlight_->setFixedWidth(visible.width());
}

void HXPlaylistDisplayViewController::updateScrollerViewForItem(HXPlaylistItemViewController* item) {
  if (!item) return;
  const int top = static_cast<int>(item->index()) * kRowPitch;
  QScrollBar* bar = itemScrollView_->verticalScrollBar();
  const int visibleTop = bar->value();
  const int visibleHeight = itemScrollView_->viewport()->height();
  const int rowHeight = item->height();
  // A row that is even partly visible causes no scroll. Otherwise the row is aligned to the top or
  // the bottom edge. Example: a row with top 320 and height 32, with 0..300 in view, gives
  // 320+32−300 = 52.
  if (top + rowHeight > visibleTop && top < visibleTop + visibleHeight) return;
  bar->setValue(top < visibleTop ? top : top + rowHeight - visibleHeight);
}

void HXPlaylistDisplayViewController::resizeEvent(QResizeEvent* event) {
  HXViewController::resizeEvent(event);
  positionAllVideos();
}

HXPlaylistItemViewController* HXPlaylistDisplayViewController::findItemByPoint(QPoint point) const {
  // The add row is not in items_, so a point on it gives null.
  for (auto* item : items_)
    if (item->geometry().contains(point)) return item;
  return nullptr;
}

int HXPlaylistDisplayViewController::insertIndex(int movingIndex, int targetIndex, double pointY, double targetTop,
                                                 double targetHeight, bool compensateForRemove) {
  // Example: moving row 1, target 3 with top 96 and height 32, pointY 100. The middle is 112, so
  // the result is 3. With compensation it becomes 2, because removing row 1 shifts the later rows
  // up.
  if (targetIndex < 0 || targetIndex == movingIndex) return -1;
  const double mid = targetTop + targetHeight / 2;
  int index = pointY < mid ? targetIndex : targetIndex + 1;
  if (compensateForRemove && movingIndex < targetIndex) --index;
  return index;
}

bool HXPlaylistDisplayViewController::dropChangesOrder(int insertIndex, int movingIndex) {
  // Landing at movingIndex or movingIndex+1 leaves the row where it is. For row 2, indices 2 and 3
  // change nothing.
  return insertIndex != -1 && insertIndex != movingIndex && insertIndex != movingIndex + 1;
}

std::optional<double> HXPlaylistDisplayViewController::dragScrollTarget(double pointerY, double visibleTop,
                                                                        double visibleHeight, double documentHeight) {
  // Example: visible 0..300 and pointer at 290. The look-ahead point 322 is outside the view, so
  // the target is 22, clamped to [0, documentHeight−300]. A pointer at 200 gives 232, which is in
  // view, so the result is nullopt.
  const double mid = visibleTop + visibleHeight / 2;
  const bool below = pointerY > mid;
  // Look one row ahead of the pointer.
  const double y = pointerY + (below ? kRowPitch : -kRowPitch);
  if (y >= visibleTop && y < visibleTop + visibleHeight) return std::nullopt;
  const double target = below ? y - visibleHeight : y;
  return std::clamp(target, 0.0, std::max(0.0, documentHeight - visibleHeight));
}

void HXPlaylistDisplayViewController::setDragStarted(bool started) {
  if (started == dragStarted_) return;
  dragStarted_ = started;
  // Raising keeps the label and the line above rows that were created later. The line only appears
  // once placeDragViews finds a useful drop.
  if (started) {
    dragTimer_->start();
    dragLabel_->show();
    dragLabel_->raise();
    dropHighlight_->raise();
  } else {
    dragTimer_->stop();
    dragLabel_->hide();
    dropHighlight_->hide();
  }
}

void HXPlaylistDisplayViewController::mouseDown(QPoint point) {
  // A press on empty space or on the add row clears the selection, so the drag that follows does
  // nothing. The label text is set now so it is ready when a drag starts.
  setSelectedItem(findItemByPoint(point));
  if (selectedItem_) {
    dragLabel_->setText(QString::fromStdString(selectedItem_->filename()));
    dragLabel_->adjustSize();
  }
}

void HXPlaylistDisplayViewController::mouseDragged(QPoint point) {
  if (!selectedItem_) return;
  setDragStarted(true);
  // Stored in viewport terms so that documentPointOfLastMouse adds the current scroll again. A
  // timer scroll then moves the pointer's document position over the rows.
  lastMousePos_ = point - QPoint(0, itemScrollView_->verticalScrollBar()->value());
  placeDragViews(point);
  setCursor(Qt::DragCopyCursor);
}

QPoint HXPlaylistDisplayViewController::documentPointOfLastMouse() const {
  return lastMousePos_ + QPoint(0, itemScrollView_->verticalScrollBar()->value());
}

void HXPlaylistDisplayViewController::placeDragViews(QPoint point) {
  if (!selectedItem_) return;
  dragLabel_->move(point.x() + 15, point.y() + 9);
  HXPlaylistItemViewController* target = findItemByPoint(point);
  const int moving = indexOf(selectedItem_);
  const int targetIndex = indexOf(target);
  // No compensation here, because the line is drawn against the layout as it is now, before any
  // removal.
  const int index = target ? insertIndex(moving, targetIndex, point.y(), target->y(), target->height(), false) : -1;
  if (!dropChangesOrder(index, moving)) {
    dropHighlight_->hide();
    return;
  }
  // The line goes on the target's top edge or on the next row's top, lifted 1 px. A target at y 64
  // gives 63, or 95 when dropping after it.
  const int y = (index == targetIndex ? target->y() : target->y() + kRowPitch) - 1;
  dropHighlight_->move(selectedItem_->x(), y);
  dropHighlight_->show();
}

bool HXPlaylistDisplayViewController::dropLineVisible() const { return !dropHighlight_->isHidden(); }

int HXPlaylistDisplayViewController::dropLineY() const { return dropHighlight_->y(); }

void HXPlaylistDisplayViewController::mouseUp(QPoint point, int clickCount) {
  if (!selectedItem_) return;
  // eventFilter has already selected the row under a double click, so the notification refers to
  // it.
  if (clickCount == 2) {
    center_.post(kDoubleClickNotification);
  } else if (dragStarted_) {
    setDragStarted(false);
    HXPlaylistItemViewController* target = findItemByPoint(point);
    const int moving = indexOf(selectedItem_);
    // Compensated, because the moving row is erased before insertion. Example: moving row 1 to the
    // lower half of row 3 gives 4−1 = 3, which lands it just after the old row 3. Dropping on
    // itself, on the add row or on empty space gives -1.
    const int index = target ? insertIndex(moving, indexOf(target), point.y(), target->y(), target->height(), true)
                             : -1;
    if (index != -1) {
      auto items = items_;
      items.erase(items.begin() + moving);
      // The count is unchanged, so setItems and itemsChanged are not needed; only the rows move.
      items.insert(items.begin() + std::clamp(index, 0, static_cast<int>(items.size())), selectedItem_);
      items_ = std::move(items);
      positionAllVideos();
    }
  }
  unsetCursor();
}

void HXPlaylistDisplayViewController::dragScrollTick() {
  // When every row fits there is nothing to scroll.
  if (!dragStarted_ || !scrollable_) return;
  QScrollBar* bar = itemScrollView_->verticalScrollBar();
  const auto target = dragScrollTarget(documentPointOfLastMouse().y(), bar->value(),
                                       itemScrollView_->viewport()->height(), scrollSubView_->height());
  if (target) bar->setValue(static_cast<int>(*target));
}

bool HXPlaylistDisplayViewController::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick)
    return HXViewController::eventFilter(watched, event);
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  // Only the left button's press and release, and moves with the left button held, are taken.
  // Anything else is passed on unconsumed.
  if (mouse->button() != Qt::LeftButton && !(mouse->buttons() & Qt::LeftButton)) return false;
  // Mapping to the document widget puts row and empty-space events in one coordinate frame.
  const QPoint point = widget->mapTo(scrollSubView_, mouse->position().toPoint());
  switch (type) {
    case QEvent::MouseButtonPress:
      mouseDown(point);
      break;
    case QEvent::MouseMove:
      mouseDragged(point);
      break;
    case QEvent::MouseButtonDblClick:
      // This makes sure the row under the pointer is selected, since mouseUp ignores clicks when
      // nothing is selected.
      setSelectedItem(findItemByPoint(point));
      mouseUp(point, 2);
      break;
    default:
      mouseUp(point, 1);
      break;
  }
  // The event is consumed, so the row does not also handle it.
  return true;
}

void HXPlaylistDisplayViewController::removeVideoRequest(HXPlaylistItemViewController* item) {
  if (item) removeVideo(item);
}
void HXPlaylistDisplayViewController::moveUpVideoRequest(HXPlaylistItemViewController* item) {
  if (item) moveUpVideo(item);
}
void HXPlaylistDisplayViewController::moveDownVideoRequest(HXPlaylistItemViewController* item) {
  if (item) moveDownVideo(item);
}
void HXPlaylistDisplayViewController::showFileDialogRequest(HXPlaylistItemViewController*) {
  // The strip opens no dialog itself; it only posts the request, and the row argument is not used.
  center_.post(kOpenFileDialogNotification);
}
