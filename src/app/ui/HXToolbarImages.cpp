/*
 * Draws the toolbar icons in code instead of loading image files. Each known image name maps to a
 * drawing function that paints on a 64 by 64 canvas. imageNamed looks the name up, prepares a
 * transparent pixmap and a painter with a shared 4-pixel rounded pen in the ink colour, then runs
 * that drawing on it. Shapes drawn with that pen alone stay as outlines. A drawing that wants
 * filled dots or heads sets the ink brush itself, after any lines it must keep unfilled.
 */
#include "app/ui/HXToolbarImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <functional>
#include <map>

namespace {

// Side of the square pixmap in pixels; every drawing's coordinates assume this 0 to 64 space.
constexpr int kSize = 64;
const QColor kInk(60, 132, 210);

using Drawing = std::function<void(QPainter&)>;

// The overlapping ellipses and the base rectangle are merged into one outline by simplified().
// Winding fill keeps the overlaps filled, so the cloud has no seams or holes.
void cloud(QPainter& p) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  path.addEllipse(QRectF(8, 26, 22, 22));
  path.addEllipse(QRectF(18, 14, 28, 28));
  path.addEllipse(QRectF(34, 24, 22, 22));
  path.addRect(QRectF(19, 34, 26, 14));
  p.fillPath(path.simplified(), kInk);
}

// A plus inside the left square and a minus inside the right one.
void addRemove(QPainter& p) {
  p.drawRoundedRect(QRectF(6, 14, 24, 24), 5, 5);
  p.drawRoundedRect(QRectF(34, 26, 24, 24), 5, 5);
  p.drawLine(QPointF(18, 19), QPointF(18, 33));
  p.drawLine(QPointF(11, 26), QPointF(25, 26));
  p.drawLine(QPointF(39, 38), QPointF(53, 38));
}

void camera(QPainter& p) {
  p.drawRoundedRect(QRectF(6, 20, 38, 28), 4, 4);
  QPolygonF lens;
  lens << QPointF(44, 28) << QPointF(58, 20) << QPointF(58, 48) << QPointF(44, 40);
  p.drawPolygon(lens);
  p.drawEllipse(QRectF(14, 26, 14, 14));
}

void replay(QPainter& p) {
  // Qt arc angles are in sixteenths of a degree, so this starts at 100° and sweeps 290°, leaving a
  // gap near the top for the arrow head.
  p.drawArc(QRectF(12, 12, 40, 40), 100 * 16, 290 * 16);
  QPolygonF head;
  head << QPointF(22, 6) << QPointF(34, 13) << QPointF(22, 20);
  // The brush is set only after the arc, so the head and the play triangle come out filled.
  p.setBrush(kInk);
  p.drawPolygon(head);
  QPolygonF play;
  play << QPointF(28, 24) << QPointF(40, 32) << QPointF(28, 40);
  p.drawPolygon(play);
}

void hotKey(QPainter& p) {
  p.drawRoundedRect(QRectF(8, 12, 48, 40), 7, 7);
  QFont font = p.font();
  font.setPixelSize(20);
  font.setBold(true);
  p.setFont(font);
  p.drawText(QRectF(8, 12, 48, 40), Qt::AlignCenter, "F1");
}

void scoreboard(QPainter& p) {
  p.drawRoundedRect(QRectF(4, 14, 56, 36), 4, 4);
  p.drawLine(QPointF(32, 18), QPointF(32, 46));
  QFont font = p.font();
  font.setPixelSize(16);
  font.setBold(true);
  p.setFont(font);
  p.drawText(QRectF(4, 14, 28, 36), Qt::AlignCenter, "12");
  p.drawText(QRectF(32, 14, 28, 36), Qt::AlignCenter, "07");
}

void network(QPainter& p) {
  const QPointF top(32, 14), left(14, 48), right(50, 48);
  p.drawLine(top, left);
  p.drawLine(top, right);
  p.drawLine(left, right);
  p.setBrush(kInk);
  for (QPointF c : {top, left, right}) p.drawEllipse(c, 7, 7);
}

void hourglass(QPainter& p) {
  p.drawLine(QPointF(16, 8), QPointF(48, 8));
  p.drawLine(QPointF(16, 56), QPointF(48, 56));
  QPolygonF glass;
  glass << QPointF(20, 10) << QPointF(44, 10) << QPointF(34, 32) << QPointF(44, 54) << QPointF(20, 54)
        << QPointF(30, 32);
  p.drawPolygon(glass);
  QPolygonF sand;
  sand << QPointF(24, 52) << QPointF(40, 52) << QPointF(32, 40);
  p.setBrush(kInk);
  p.drawPolygon(sand);
}

// Walks 16 segments of π/8 each, alternating between radius 26 for a tooth and 19 for a gap. For
// example, i = 0 draws an arc chord from -π/16 to π/16 at radius 26.
void gear(QPainter& p) {
  QPainterPath path;
  const QPointF c(32, 32);
  constexpr int kTeeth = 8;
  for (int i = 0; i < kTeeth * 2; ++i) {
    const double a0 = (i - 0.5) * M_PI / kTeeth, a1 = (i + 0.5) * M_PI / kTeeth;
    const double r = i % 2 == 0 ? 26 : 19;
    const QPointF from = c + QPointF(r * std::cos(a0), r * std::sin(a0));
    const QPointF to = c + QPointF(r * std::cos(a1), r * std::sin(a1));
    if (i == 0)
      path.moveTo(from);
    else
      path.lineTo(from);
    path.lineTo(to);
  }
  path.closeSubpath();
  // The path keeps its default odd-even fill, so this circle inside the closed outline becomes a
  // hole.
  path.addEllipse(c, 8, 8);
  p.setBrush(kInk);
  p.drawPath(path);
}

void share(QPainter& p) {
  const QPointF a(46, 14), b(18, 32), c(46, 50);
  p.drawLine(a, b);
  p.drawLine(b, c);
  p.setBrush(kInk);
  for (QPointF dot : {a, b, c}) p.drawEllipse(dot, 7, 7);
}

// Built once, on first use. Lookups must match these keys exactly, including the spaces.
const std::map<std::string, Drawing>& drawings() {
  static const std::map<std::string, Drawing> all = {
      {"noun_Cloud_677869_000000", cloud},         {"noun_add remove_1179426_000000", addRemove},
      {"noun_Camera_1854980_000000", camera},      {"noun_replay_74759_000000", replay},
      {"noun_Hot_1133183_000000", hotKey},         {"noun_scoreboard_681552_000000", scoreboard},
      {"noun_Network_150161", network},            {"noun_hourglass_922671_000000", hourglass},
      {"noun_Gear_137871_000000", gear},           {"noun_Share_1736506_000000", share}};
  return all;
}

}  // namespace

QIcon HXToolbarImages::imageNamed(const std::string& name) {
  auto it = drawings().find(name);
  // An unknown name yields a null QIcon rather than a blank image.
  if (it == drawings().end()) return {};
  QPixmap pixmap(kSize, kSize);
  // A new QPixmap's contents are undefined, so it is cleared first to keep the background
  // transparent.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kInk, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  it->second(p);
  // Painting is finished before the pixmap is copied into the icon.
  p.end();
  return QIcon(pixmap);
}
