/*
 * Draws a 14-pixel circle in the current fill colour with a black outline. A looping two-second
 * animation moves the fill from the start colour to black at its midpoint and back, repainting on
 * each value. Each start method records its mode and restarts the blink, and clearStatus stops it
 * and returns to grey.
 */
#include "app/ui/HXStreamStatusView.h"

#include <QPainter>
#include <QVariantAnimation>

HXStreamStatusView::HXStreamStatusView(QWidget* parent) : QWidget(parent) {
  setObjectName("statusView");
  setFixedSize(14, 14);
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(2000);  // one second to black and one back
  animation_->setLoopCount(-1);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    fill_ = v.value<QColor>();
    update();
  });
}

void HXStreamStatusView::blink(const QColor& colour) {
  // The animation is stopped before its key values change, so a running loop restarts from the new
  // colour.
  animation_->stop();
  animation_->setStartValue(colour);
  animation_->setKeyValueAt(0.5, QColor(Qt::black));
  animation_->setEndValue(colour);
  fill_ = colour;
  animation_->start();
  update();
}

void HXStreamStatusView::startPrebroadcastStatus() {
  mode_ = Mode::Prebroadcast;
  blink(Qt::yellow);
}

void HXStreamStatusView::startReadyStatus() {
  mode_ = Mode::Ready;
  blink(Qt::red);
}

void HXStreamStatusView::clearStatus() {
  mode_ = Mode::Clear;
  animation_->stop();
  fill_ = Qt::gray;
  update();
}

void HXStreamStatusView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(fill_);
  p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
