// A fixed-size window that hosts a device's own configuration view; titled after the
// view when it has a title. GUI thread only.
#pragma once

#include <QPointer>

#include "foundation/ui/HXWindowController.h"

class HXDeviceConfigWindow : public HXWindowController {
  Q_OBJECT

 public:
  // The window keeps `viewController` (it becomes the window's child).
  explicit HXDeviceConfigWindow(QWidget* viewController, NotificationCenter* center = nullptr);
  ~HXDeviceConfigWindow() override;

  QWidget* myViewController() const { return viewController_; }

 private:
  QPointer<QWidget> viewController_;
};
