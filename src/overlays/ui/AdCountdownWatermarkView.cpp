/*
 * Builds the fixed-size countdown badge: the caption on the left takes the spare width and the
 * countdown sits right-aligned beside it, both white on transparent labels. paintEvent lays the
 * near-opaque black under them.
 */
#include "overlays/ui/AdCountdownWatermarkView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

AdCountdownWatermarkView::AdCountdownWatermarkView(QWidget* parent) : HXCustomView(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  // A height of 44 less 4 pixels of margin above and below leaves 36 pixels for the 22-pixel bold
  // countdown.
  setFixedSize(kWidth, 44);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(14, 4, 14, 4);
  auto* title = new QLabel(tr("Ad break ends in"), this);
  countdown_ = new QLabel(QStringLiteral(" 0:00"), this);
  for (auto* label : {title, countdown_}) label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  QFont font = title->font();
  font.setPixelSize(16);
  title->setFont(font);
  font.setPixelSize(22);
  font.setBold(true);
  // The monospace hint keeps the digits the same width as the time changes.
  font.setStyleHint(QFont::Monospace);
  font.setFamily(QStringLiteral("monospace"));
  countdown_->setFont(font);
  countdown_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(title, 1);
  layout->addWidget(countdown_);
}

void AdCountdownWatermarkView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // 0.9 * 255 = 229.5, which qRound makes 230.
  p.fillRect(rect(), QColor(0, 0, 0, qRound(0.9 * 255)));
}
