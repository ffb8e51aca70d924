/*
 * Builds a window with a margin-free vertical layout, moves the given view into it as a child,
 * takes the view's title when it has one, and fixes the view and the window to one size.
 */
#include "capture/ui/HXDeviceConfigWindow.h"

#include <QVBoxLayout>

HXDeviceConfigWindow::HXDeviceConfigWindow(QWidget* viewController, NotificationCenter* center)
    : HXWindowController("HXDeviceConfigWindow", nullptr, center), viewController_(viewController) {
  setWindowTitle("Device Settings");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // With no view the window stays empty, titled "Device Settings", with no fixed size.
  if (!viewController) return;
  if (!viewController->windowTitle().isEmpty()) setWindowTitle(viewController->windowTitle());
  // Sized once, to the view as it was given: the window cannot be resized.
  const QSize size = viewController->testAttribute(Qt::WA_Resized) ? viewController->size() : viewController->sizeHint();
  viewController->setParent(this);
  layout->addWidget(viewController);
  viewController->setFixedSize(size);
  setFixedSize(size);
}

HXDeviceConfigWindow::~HXDeviceConfigWindow() = default;
