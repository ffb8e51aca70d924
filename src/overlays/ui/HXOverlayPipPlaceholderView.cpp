/*
 * Sizes a centered label to fill a white box. Each name is measured once at a 1000-point font,
 * which gives its size per point of font. On each resize, the view takes the largest font at which
 * the label fits both the width and the height, subtracts two points and caps the result at
 * kMaxFontSize.
 */
#include "overlays/ui/HXOverlayPipPlaceholderView.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace {

constexpr double kBasisFontSize = 1000.0;

QFont labelFont(double pointSize) {
  QFont font(QStringLiteral("Lucida Grande"));
  font.setBold(true);
  font.setPointSizeF(pointSize);
  return font;
}

}  // namespace

HXOverlayPipPlaceholderView::HXOverlayPipPlaceholderView(QWidget* parent) : HXCustomView(parent) {
  label_ = new QLabel(QStringLiteral("none"), this);
  label_->setAlignment(Qt::AlignCenter);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  computeBasis();
  updateLabelSizeAndPosition();
}

void HXOverlayPipPlaceholderView::setSourceName(const QString& name) {
  label_->setText(name.isEmpty() ? QStringLiteral("none") : name);
  computeBasis();
  updateLabelSizeAndPosition();
}

void HXOverlayPipPlaceholderView::computeBasis() {
  const QFontMetricsF metrics(labelFont(kBasisFontSize));
  const QSizeF measured = metrics.size(Qt::TextSingleLine, label_->text());
  // The floor of 1 keeps both sizes non-zero, so the ratio and the divisions in
  // updateLabelSizeAndPosition never divide by zero.
  basisSize_ = QSizeF(std::max(measured.width(), 1.0) / kBasisFontSize,
                      std::max(measured.height(), 1.0) / kBasisFontSize);
  basisAspectRatio_ = basisSize_.width() / basisSize_.height();
}

void HXOverlayPipPlaceholderView::updateLabelSizeAndPosition() {
  const double w = width(), h = height();
  double fit = 0;
  // Whichever side limits the fit decides. Example: basis 0.6 by 0.2 per point (ratio 3) in a 24
  // by 60 box, where 3 is greater than 0.4, gives fit = 24 / 0.6 = 40 and a font of 38.
  if (w > 0 && h > 0) fit = basisAspectRatio_ > w / h ? w / basisSize_.width() : h / basisSize_.height();
  const double fontSize = std::clamp(fit - 2, 0.0, kMaxFontSize);
  // A box with no size, or too small for a font above 0, hides the label instead of drawing it.
  if (fontSize <= 0) {
    label_->hide();
    return;
  }
  const double labelHeight = basisSize_.height() * fontSize;
  label_->setFont(labelFont(fontSize));
  label_->setGeometry(0, static_cast<int>((h - labelHeight) / 2), static_cast<int>(w),
                      static_cast<int>(labelHeight + 0.5));
  label_->show();
}

void HXOverlayPipPlaceholderView::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), Qt::white);
}

void HXOverlayPipPlaceholderView::resizeEvent(QResizeEvent* event) {
  HXCustomView::resizeEvent(event);
  updateLabelSizeAndPosition();
}
