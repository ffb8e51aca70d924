/*
 * Base window behaviour: a top-level widget named after its layout that observes the close-down
 * notification and shows itself in front when asked. The observer is held in a scoped member, so
 * it is removed together with the window. Key presses go to the hot key router.
 */
#include "foundation/ui/HXWindowController.h"

#include <QKeyEvent>

#include "foundation/ui/HXHotKeyRouter.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

HXWindowController::HXWindowController(std::string windowNibName, QWidget* parent, NotificationCenter* center)
    : QWidget(parent, Qt::Window), windowNibName_(std::move(windowNibName)) {
  setObjectName(QString::fromStdString(windowNibName_));
  // A null center falls back to the process default. The same center object is used both to add
  // the observer and to remove it later.
  auto& c = center ? *center : NotificationCenter::defaultCenter();
  // Delivered on the main queue, where the widget lives; the observer goes with the window.
  willCloseObserver_ = ScopedObserver(
      c, c.addObserver(kApplicationWillClose, nullptr, [this](const Notification&) { applicationWillClose(); },
                       DispatchQueue::main()));
}

HXWindowController::~HXWindowController() = default;

void HXWindowController::showWindow() {
  show();
  raise();
  activateWindow();
}

void HXWindowController::applicationWillClose() {
  HXLogInfo("Closing {}", windowNibName_);
  // close() also works on a hidden window, so windows that were never shown still get the close
  // handling at shutdown.
  close();
}

void HXWindowController::keyPressEvent(QKeyEvent* event) {
  HXHotKeyRouter::keyPressed(event);
  event->accept();
}
