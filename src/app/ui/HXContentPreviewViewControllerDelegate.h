// Told of a click on a content preview (a popover closes on it, say). GUI thread only.
#pragma once

class QMouseEvent;

class HXContentPreviewViewControllerDelegate {
 public:
  virtual ~HXContentPreviewViewControllerDelegate() = default;
  virtual void mouseDown(QMouseEvent* event) = 0;
};
