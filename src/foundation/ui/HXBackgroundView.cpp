/*
 * Paints only the dirty rectangle in the stored colour; with no colour, painting is left to the
 * base view.
 */
#include "foundation/ui/HXBackgroundView.h"

#include <QPaintEvent>
#include <QPainter>

void HXBackgroundView::setBackgroundColor(std::optional<QColor> color) {
  backgroundColor_ = color;
  update();
}

void HXBackgroundView::paintEvent(QPaintEvent* event) {
  if (!backgroundColor_) return HXCustomView::paintEvent(event);
  QPainter(this).fillRect(event->rect(), *backgroundColor_);
}
