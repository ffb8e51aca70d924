/*
 * Draws the overlay area's pictures in code and hands them out by name. imageNamed maps each known
 * name to one of the painters below. Each painter returns a new pixmap on a transparent
 * background, except the checkerboard, which is drawn once and kept.
 */
#include "overlays/ui/NZOverlayTabArtwork.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QPixmap tab(bool focused) {
  QPixmap pixmap(85, 28);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The rectangle starts at y 2.5 and is 30 high, so it reaches 32.5 in a 28-high pixmap. Its
  // lower corners fall outside, and only the top corners show rounded.
  shape.addRoundedRect(QRectF(0.5, 2.5, 84, 30), 4, 4);
  p.setPen(QColor(90, 90, 90));
  p.setBrush(focused ? QColor(67, 67, 67) : QColor(34, 34, 34));
  p.drawPath(shape);
  return pixmap;
}

QPixmap closeCross(bool hover) {
  QPixmap pixmap(12, 12);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  if (hover) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 60, 60));
    p.drawEllipse(QRectF(0, 0, 12, 12));
  }
  p.setPen(QPen(hover ? Qt::white : QColor(170, 170, 170), 1.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(3.5, 3.5), QPointF(8.5, 8.5));
  p.drawLine(QPointF(8.5, 3.5), QPointF(3.5, 8.5));
  return pixmap;
}

// 20 x 20 squares on a 1280 x 720 picture: transparency shows as the usual checkerboard.
QPixmap checkerBoard() {
  QPixmap pixmap(1280, 720);
  pixmap.fill(QColor(204, 204, 204));
  QPainter p(&pixmap);
  for (int y = 0; y < 720; y += 20) {
    // Rows alternate their start, 0 then 20, stepping 40, so dark squares sit on every other
    // square of each row.
    for (int x = (y / 20 % 2) * 20; x < 1280; x += 40) p.fillRect(x, y, 20, 20, QColor(153, 153, 153));
  }
  return pixmap;
}

}  // namespace

QPixmap NZOverlayTabArtwork::imageNamed(std::string_view name) {
  if (name == "tab") return tab(false);
  if (name == "tab_focused") return tab(true);
  if (name == "close_tab.png") return closeCross(false);
  if (name == "close_tab_hover.png") return closeCross(true);
  if (name == "720-20pxCheckerBoard.png") {
    // Built on the first request and kept; every later call returns the same picture.
    static const QPixmap board = checkerBoard();
    return board;
  }
  return {};
}
