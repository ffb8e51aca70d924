/*
 * On a press, clears keyboard focus in its window, then passes the event to the background view.
 */
#include "foundation/ui/HXTopContentView.h"

#include <QMouseEvent>

void HXTopContentView::mousePressEvent(QMouseEvent* event) {
  if (auto* focused = window()->focusWidget()) focused->clearFocus();
  HXBackgroundView::mousePressEvent(event);
}
