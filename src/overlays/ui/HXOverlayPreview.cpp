/*
 * Draws one overlay's page image at its canvas position inside the preview tab and lets the user
 * select, drag, pin, lock, close or reset it. Canvas frames use a bottom-left origin in canvas
 * units. superviewRectFor scales them by previewScale_ (parent height divided by canvas height)
 * and flips y into widget coordinates. A press records the start, moves write a clamped frame back
 * through the delegate, and a release either saves the position or toggles selection.
 * configureButtons recomputes the four corner buttons and the cursor from hover, drag and delegate
 * state.
 */
#include "overlays/ui/HXOverlayPreview.h"

#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "capture/HXBaseDevice.h"
#include "overlays/NZOverlayPosition.h"
#include "overlays/ui/HXOverlayPipPlaceholderView.h"
#include "overlays/ui/HXOverlayPreviewButton.h"
#include "overlays/ui/HXOverlayPreviewDelegate.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/NZOverlayFormViewTab.h"
#include "platform/Log.h"

namespace {

HXOverlayPreviewButton* makeButton(QWidget* parent, const char* idle, const char* hover, const char* toolTip) {
  // The initial 20 by 20 rect is temporary; placeButtons positions every button once the frame is
  // known.
  auto* button = new HXOverlayPreviewButton(QRect(0, 0, 20, 20), parent);
  button->setIdleImage(HXOverlayPreviewButton::imageNamed(idle));
  button->setHoverImage(HXOverlayPreviewButton::imageNamed(hover));
  button->setToolTip(QString::fromUtf8(toolTip));
  return button;
}

}  // namespace

HXOverlayPreview::HXOverlayPreview(HXOverlayPreviewDelegate* delegate, QWidget* superview)
    : HXCustomView(superview), delegate_(delegate) {
  setMouseTracking(true);

  pipPlaceholder_ = new HXOverlayPipPlaceholderView(this);
  pipPlaceholder_->hide();
  pipPlaceholder_->setAttribute(Qt::WA_TransparentForMouseEvents, true);

  closeButton_ = makeButton(this, "close_normal", "close_hover", kCloseToolTip);
  lockButton_ = makeButton(this, "unlock_normal", "unlock_hover", kLockToolTip);
  lockButton_->setAltIdleImage(HXOverlayPreviewButton::imageNamed("lock_normal"));
  lockButton_->setAltHoverImage(HXOverlayPreviewButton::imageNamed("lock_hover"));
  lockButton_->setCheckable(true);
  // The lock starts checked when the delegate's overlay is already permanent.
  lockButton_->setChecked(delegate_->isPermanent());
  pinButton_ = makeButton(this, "unpinned_normal", "unpinned_hover", kPinToolTip);
  pinButton_->setAltIdleImage(HXOverlayPreviewButton::imageNamed("pinned_normal"));
  pinButton_->setAltHoverImage(HXOverlayPreviewButton::imageNamed("pinned_hover"));
  pinButton_->setCheckable(true);
  pinButton_->setChecked(isPinned_);
  homeButton_ = makeButton(this, "home_normal", "home_hover", kHomeToolTip);

  connect(closeButton_, &QPushButton::clicked, this, &HXOverlayPreview::closePressed);
  connect(lockButton_, &QPushButton::clicked, this, &HXOverlayPreview::lockPressed);
  connect(pinButton_, &QPushButton::clicked, this, &HXOverlayPreview::pinPressed);
  connect(homeButton_, &QPushButton::clicked, this, &HXOverlayPreview::homePressed);

  // The placeholder names the form's picture-in-picture source.
  if (auto* formPage = dynamic_cast<NZOverlayFormViewTab*>(delegate_->form())) {
    // The name is refreshed each time the form's picture-in-picture device changes. No device
    // gives an empty name, which the placeholder shows as "none".
    const auto showSource = [this, formPage] {
      const auto device = formPage->pipSourceDevice();
      pipPlaceholder_->setSourceName(device ? QString::fromStdString(device->name()) : QString());
    };
    showSource();
    connect(formPage, &NZOverlayFormViewTab::pipSourceDeviceChanged, this, showSource);
  }

  // Watching the parent lets a later resize of the preview tab rescale the frame.
  if (superview) superview->installEventFilter(this);
  layOutInSuperview();
  show();
}

HXOverlayPreview::~HXOverlayPreview() = default;

void HXOverlayPreview::layOutInSuperview() {
  QWidget* superview = parentWidget();
  if (superview == nullptr) return;
  const float scale = static_cast<float>(superview->height()) / NZOverlayPosition::kCanvasHeight;
  // Zero height falls back to 1, so the divisions during a drag never divide by zero. Example: a
  // 540-pixel parent with a canvas height of 1080 gives 0.5.
  previewScale_ = scale > 0 ? scale : 1.0f;
  updatePreviewFrame(delegate_->overlayFrame());
}

bool HXOverlayPreview::eventFilter(QObject* watched, QEvent* event) {
  // The preview tab is laid out after the frame is inserted: the scale follows its size.
  if (watched == parentWidget() && event->type() == QEvent::Resize && !dragging_) layOutInSuperview();
  return HXCustomView::eventFilter(watched, event);
}

QRectF HXOverlayPreview::superviewRectFor(const Rect2D& canvas) const {
  const double superHeight = parentWidget() ? parentWidget()->height() : 0;
  const double s = previewScale_;
  // Example at scale 0.5 in a 540-pixel parent: a frame at y 100 with height 200 has its top at
  // 540 - 300 × 0.5 = 390.
  return QRectF(canvas.origin.x * s, superHeight - (canvas.origin.y + canvas.size.height) * s, canvas.size.width * s,
                canvas.size.height * s);
}

void HXOverlayPreview::updatePreviewFrame(const Rect2D& frame) {
  setGeometry(superviewRectFor(frame).toRect());
  placeButtons();
  // Applied again because the scale may have changed since the picture-in-picture frame was last
  // set.
  updatePipFrame(pipFrame_);
  update();
}

void HXOverlayPreview::placeButtons() {
  const int w = width();
  const int size = static_cast<int>(kButtonSize);
  int k = 1;
  for (HXOverlayPreviewButton* button : {closeButton_, lockButton_, pinButton_, homeButton_}) {
    // Close sits at the right edge, then lock, pin and home leftwards. With width 100 and size 20
    // they land at x 80, 60, 40 and 20.
    button->setGeometry(w - k * size, 0, size, size);  // along the top edge, from the right
    ++k;
  }
}

void HXOverlayPreview::updatePipFrame(const Rect2D& frame) {
  pipFrame_ = frame;
  const double s = previewScale_;
  // Flips against this view's height, so the picture-in-picture frame is relative to the overlay,
  // not to the canvas.
  pipPlaceholder_->setGeometry(QRectF(frame.origin.x * s, height() - (frame.origin.y + frame.size.height) * s,
                                      frame.size.width * s, frame.size.height * s)
                                   .toRect());
}

void HXOverlayPreview::updatePipActive(bool active) { pipPlaceholder_->setVisible(active); }

void HXOverlayPreview::setPageImage(QImage image) {
  pageImage_ = std::move(image);
  update();
}

void HXOverlayPreview::configureButtons(QPointF point) {
  hover_ = rect().contains(point.toPoint());
  configureButtons();
}

void HXOverlayPreview::configureButtons() {
  const bool selected = delegate_->isSelected();
  const bool movable = delegate_->isMovable();
  const bool awayFromHome = delegate_->overlayFrame() != delegate_->overlayDefaultFrame();
  const bool shown = hover_ && !dragging_;
  closeButton_->setVisible(shown);
  lockButton_->setVisible(shown && selected);
  pinButton_->setVisible(shown && selected && movable);
  // Home only appears when the frame differs from the default and the overlay is not pinned.
  homeButton_->setVisible(shown && selected && movable && awayFromHome && !isPinned_);

  if (dragging_) {
    setCursor(Qt::ClosedHandCursor);
  } else if (selected && movable && !isPinned_) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  update();
}

bool HXOverlayPreview::areaIsDragging() const {
  HXOverlayViewController* area = delegate_->overlayController();
  return area != nullptr && area->isDragging();
}

void HXOverlayPreview::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || areaIsDragging()) {
    event->ignore();  // right clicks and tab drags belong to what lies under the frame
    return;
  }
  const QRectF frame = superviewRectFor(delegate_->overlayFrame());
  // Stored in parent coordinates, so moving this view during the drag does not shift the reference
  // point.
  dragPoint_ = mapToParent(event->position());
  dragViewPosition_ = frame.topLeft();
  dragViewSize_ = frame.size();
  clicked_ = true;
  event->accept();
}

void HXOverlayPreview::mouseMoveEvent(QMouseEvent* event) {
  // (-1, -1) means no press started here, which is how release resets it. Such moves only update
  // hover.
  if (!(event->buttons() & Qt::LeftButton) || dragPoint_ == QPointF(-1, -1)) {
    configureButtons(event->position());
    event->ignore();
    return;
  }
  // Any move with the button held cancels the click toggle, even when the overlay cannot move.
  clicked_ = false;
  event->accept();
  if (!delegate_->isSelected() || isPinned_ || parentWidget() == nullptr) return;
  dragging_ = true;
  configureButtons();

  const QPointF p = mapToParent(event->position());
  // A preview wider than the canvas's proportions still keeps the overlay on the canvas.
  const float superWidth =
      std::min(static_cast<float>(parentWidget()->width()), NZOverlayPosition::kCanvasWidth * previewScale_);
  const float superHeight = static_cast<float>(parentWidget()->height());
  const float w = static_cast<float>(dragViewSize_.width()), h = static_cast<float>(dragViewSize_.height());
  const float vx = static_cast<float>(dragViewPosition_.x()), vy = static_cast<float>(dragViewPosition_.y());
  float dx = static_cast<float>(p.x() - dragPoint_.x());
  // Clamps each axis to the visible canvas. Example: superWidth 960, vx 800, w 100 and dx 100
  // gives 1000 > 960, so dx becomes 60.
  if (vx + w + dx > superWidth) {
    dx = superWidth - vx - w;
  } else if (vx + dx < 0) {
    dx = -vx;
  }
  float dy = static_cast<float>(p.y() - dragPoint_.y());
  if (vy + h + dy > superHeight) {
    dy = superHeight - vy - h;
  } else if (vy + dy < 0) {
    dy = -vy;
  }
  // Back to canvas units (bottom-left origin); a drag never changes the size.
  Rect2D frame = delegate_->overlayFrame();
  frame.origin.x = (vx + dx) / previewScale_;
  // Flips back from the top edge to the bottom-left origin. The drag-start size h keeps the height
  // unchanged.
  frame.origin.y = (superHeight - (vy + dy) - h) / previewScale_;
  delegate_->setOverlayFrame(frame);
}

void HXOverlayPreview::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // Only a real drag saves. A press and release without movement toggles selection instead.
  if (dragging_) {
    delegate_->savePosition();
  } else if (clicked_) {
    delegate_->setIsSelected(!delegate_->isSelected());
  }
  clicked_ = false;
  dragging_ = false;
  // Resetting the sentinels makes later moves without a press only update hover.
  dragPoint_ = QPointF(-1, -1);
  dragViewPosition_ = QPointF(-1, -1);
  configureButtons(event->position());
  event->accept();
}

void HXOverlayPreview::enterEvent(QEnterEvent* event) {
  configureButtons(event->position());
  HXCustomView::enterEvent(event);
}

void HXOverlayPreview::leaveEvent(QEvent* event) {
  hover_ = false;
  configureButtons();
  HXCustomView::leaveEvent(event);
}

void HXOverlayPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!pageImage_.isNull()) painter.drawImage(QRectF(rect()), pageImage_);
  if (delegate_->isSelected()) {
    painter.setPen(QPen(Qt::red, 2));
    painter.setBrush(Qt::NoBrush);
    // A 2-pixel pen inset by 1 keeps the red border fully inside the view.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
}

void HXOverlayPreview::closePressed() {
  HXLogInfo("{}", "closePressed");
  delegate_->closeOverlay();
}

void HXOverlayPreview::lockPressed() { delegate_->setIsPermanent(lockButton_->isChecked()); }

void HXOverlayPreview::pinPressed() {
  isPinned_ = pinButton_->isChecked();
  configureButtons();
}

void HXOverlayPreview::homePressed() {
  delegate_->setOverlayFrame(delegate_->overlayDefaultFrame());
  delegate_->savePosition();
  // The frame has just moved under the cursor, so hover is recomputed from the cursor's current
  // position.
  configureButtons(mapFromGlobal(QCursor::pos().toPointF()));
}
