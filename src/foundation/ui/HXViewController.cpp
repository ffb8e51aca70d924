/*
 * Names the widget after its layout when one is given, and hands each key press to the hot key
 * router, accepting it so it goes no further up the parent chain.
 */
#include "foundation/ui/HXViewController.h"

#include <QKeyEvent>

#include "foundation/ui/HXHotKeyRouter.h"

HXViewController::HXViewController(std::string nibName, QWidget* parent)
    : QWidget(parent), nibName_(std::move(nibName)) {
  if (!nibName_.empty()) setObjectName(QString::fromStdString(nibName_));
}

void HXViewController::keyPressEvent(QKeyEvent* event) {
  HXHotKeyRouter::keyPressed(event);
  event->accept();
}
