/*
 * Lays out one centred label reading " 0:00" that fills the view; nothing here changes its text.
 */
#include "overlays/ui/PrebroadcastCountdownWatermarkView.h"

#include <QLabel>
#include <QVBoxLayout>

PrebroadcastCountdownWatermarkView::PrebroadcastCountdownWatermarkView(QWidget* parent) : HXCustomView(parent) {
  auto* layout = new QVBoxLayout(this);
  countdownLabel_ = new QLabel(QStringLiteral(" 0:00"), this);
  countdownLabel_->setAlignment(Qt::AlignCenter);
  layout->addWidget(countdownLabel_);
}
