/*
 * An image-only push button for an overlay frame's corners, drawn from up to four pixmaps: an idle
 * and hover pair, plus an alt pair that is used while the button is checkable and checked.
 * imageNamed paints those pictures in code from a "symbol_state" name onto a 40-unit canvas. Enter
 * and leave events flip the hover flag and repaint. paintEvent then draws whichever pixmap
 * shownImage picks, scaled to the button.
 */
#include "overlays/ui/HXOverlayPreviewButton.h"

#include <QPainter>
#include <QPainterPath>

#include <string>

namespace {

constexpr int kArtSize = 40;  // drawn at twice the button's size for sharp scaling

// Coordinates are in the 40 x 40 art space of imageNamed. A symbol it does not know adds nothing
// over the background.
void drawSymbol(QPainter& p, std::string_view symbol) {
  const QColor ink(Qt::white);
  p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (symbol == "close") {
    p.drawLine(QPointF(13, 13), QPointF(27, 27));
    p.drawLine(QPointF(27, 13), QPointF(13, 27));
  } else if (symbol == "lock" || symbol == "unlock") {
    p.setBrush(ink);
    p.drawRect(QRectF(12, 19, 16, 11));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(15, 19);
    shackle.lineTo(15, 14);
    // Adds the shackle's top half circle, running from its left end over the top to (25, 13).
    shackle.arcTo(QRectF(15, 8, 10, 10), 180, -180);
    // Only "lock" brings the right leg back down into the body. "unlock" leaves it open.
    if (symbol == "lock") shackle.lineTo(25, 19);
    p.drawPath(shackle);
  } else if (symbol == "pinned" || symbol == "unpinned") {
    p.setBrush(ink);
    p.drawEllipse(QRectF(14, 9, 12, 12));
    p.drawLine(QPointF(20, 21), QPointF(20, 31));
    if (symbol == "unpinned") {
      p.setPen(QPen(QColor(220, 40, 40), 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(10, 30), QPointF(30, 10));
    }
  } else if (symbol == "home") {
    QPainterPath roof;
    roof.moveTo(10, 20);
    roof.lineTo(20, 11);
    roof.lineTo(30, 20);
    p.drawPath(roof);
    p.drawRect(QRectF(14, 20, 12, 10));
  }
}

}  // namespace

// The button takes no keyboard focus, so a click does not pull focus from the preview. WA_Hover
// makes the widget receive hover updates.
HXOverlayPreviewButton::HXOverlayPreviewButton(const QRect& frame, QWidget* parent) : QPushButton(parent) {
  setGeometry(frame);
  setFlat(true);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  setAttribute(Qt::WA_Hover, true);
}

// The name is split at its last underscore, so "unpinned_hover" gives symbol "unpinned" and state
// "hover". A name with no underscore, another state or an unlisted symbol returns a null pixmap.
// Each call paints a new pixmap.
QPixmap HXOverlayPreviewButton::imageNamed(std::string_view name) {
  const auto underscore = name.rfind('_');
  if (underscore == std::string_view::npos) return {};
  const std::string_view symbol = name.substr(0, underscore);
  const std::string_view state = name.substr(underscore + 1);
  if (state != "normal" && state != "hover") return {};
  if (symbol != "close" && symbol != "lock" && symbol != "unlock" && symbol != "pinned" && symbol != "unpinned" &&
      symbol != "home") {
    return {};
  }
  QPixmap pixmap(kArtSize, kArtSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const bool hover = state == "hover";
  // The close button is red, 230 instead of 190 on hover. The others are blue, 50% lighter on
  // hover, since lighter(100) returns the colour unchanged.
  const QColor fill =
      symbol == "close" ? QColor(hover ? 230 : 190, 45, 45) : QColor(10, 86, 134).lighter(hover ? 150 : 100);
  p.setPen(QPen(QColor(255, 255, 255, 200), 2));
  p.setBrush(fill);
  // The background is inset by one unit, so the 2-wide outline stays inside the 40-unit pixmap.
  p.drawRoundedRect(QRectF(1, 1, kArtSize - 2, kArtSize - 2), 8, 8);
  drawSymbol(p, symbol);
  return pixmap;
}

void HXOverlayPreviewButton::setIdleImage(QPixmap image) {
  idleImage_ = std::move(image);
  update();
}
void HXOverlayPreviewButton::setHoverImage(QPixmap image) {
  hoverImage_ = std::move(image);
  update();
}
void HXOverlayPreviewButton::setAltIdleImage(QPixmap image) {
  altIdleImage_ = std::move(image);
  update();
}
void HXOverlayPreviewButton::setAltHoverImage(QPixmap image) {
  altHoverImage_ = std::move(image);
  update();
}

// The base handler still runs after the flag changes.
void HXOverlayPreviewButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QPushButton::enterEvent(event);
}

void HXOverlayPreviewButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QPushButton::leaveEvent(event);
}

// A missing hover image falls back to the idle image of the same pair. For example, checked and
// hovered with no alt hover image shows the alt idle image. The alt pair never falls back to the
// normal pair.
const QPixmap& HXOverlayPreviewButton::shownImage() const {
  const bool alt = isCheckable() && isChecked();
  if (alt) return hovered_ && !altHoverImage_.isNull() ? altHoverImage_ : altIdleImage_;
  return hovered_ && !hoverImage_.isNull() ? hoverImage_ : idleImage_;
}

void HXOverlayPreviewButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPixmap& image = shownImage();
  // A null pixmap draws nothing, leaving the flat button empty. The 40-unit art is drawn at half
  // size on a 20-point button.
  if (!image.isNull()) p.drawPixmap(rect(), image);  // fills both axes
}
