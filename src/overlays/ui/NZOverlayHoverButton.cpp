/*
 * Keeps the button's icon in step with two pixmaps and a hover flag: the setters and the enter and
 * leave handlers each update their piece of state, then call showImage, which shows the hover
 * pixmap while hovered and the idle one otherwise.
 */
#include "overlays/ui/NZOverlayHoverButton.h"

#include <QEnterEvent>

NZOverlayHoverButton::NZOverlayHoverButton(const QRect& frame, QWidget* parent) : QPushButton(parent) {
  setGeometry(frame);
  setFlat(true);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
  // The icon fills the whole frame.
  setIconSize(frame.size());
  setAttribute(Qt::WA_Hover, true);
}

void NZOverlayHoverButton::setIdleImage(QPixmap image) {
  idleImage_ = std::move(image);
  showImage();
}

void NZOverlayHoverButton::setHoverImage(QPixmap image) {
  hoverImage_ = std::move(image);
  showImage();
}

void NZOverlayHoverButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  showImage();
  QPushButton::enterEvent(event);
}

void NZOverlayHoverButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  showImage();
  QPushButton::leaveEvent(event);
}

void NZOverlayHoverButton::showImage() { setIcon(QIcon(hovered_ ? hoverImage_ : idleImage_)); }
