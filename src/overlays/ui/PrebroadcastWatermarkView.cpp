/*
 * Builds the pre-broadcast banner: a bold title and a wrapped explanation, both centred, over a
 * painted translucent rounded panel with a frame. The widget itself stays transparent around the
 * panel.
 */
#include "overlays/ui/PrebroadcastWatermarkView.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

PrebroadcastWatermarkView::PrebroadcastWatermarkView(QWidget* parent) : HXCustomView(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Fixed at 560 x 110, so the layout can neither grow nor shrink it.
  setFixedSize(kWidth, 110);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 10, 18, 10);
  auto* title = new QLabel(tr("PRE-BROADCAST TEST"), this);
  prebroadcastLabel_ = new QLabel(tr("This stream is not public yet. Viewers will see it once you go live."), this);
  prebroadcastLabel_->setWordWrap(true);
  for (auto* label : {title, prebroadcastLabel_}) {
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  }
  QFont font = title->font();
  // Title at 30 pixels bold; the same font at 16 pixels, not bold, is then used for the text.
  font.setPixelSize(30);
  font.setBold(true);
  title->setFont(font);
  font.setPixelSize(16);
  font.setBold(false);
  prebroadcastLabel_->setFont(font);
  layout->addWidget(title);
  layout->addWidget(prebroadcastLabel_);
}

void PrebroadcastWatermarkView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(230, 60, 50), 4));
  p.setBrush(QColor(0, 0, 0, 190));
  // Inset by 2, half of the 4-point pen, so the outer edge of the frame stays inside the widget
  // and is not clipped.
  p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
}
