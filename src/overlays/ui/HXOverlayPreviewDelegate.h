// What an overlay frame on the preview needs of its live page: the page keeps the
// placement (in canvas units) and the switches; the frame reports every change back.
// The live overlay page implements it. Main thread.
#pragma once

#include "platform/Geometry.h"

class HXOverlayViewController;
class NZOverlayFormProtocol;

class HXOverlayPreviewDelegate {
 public:
  virtual ~HXOverlayPreviewDelegate() = default;

  virtual void closeOverlay() = 0;
  // Writes the position file.
  virtual void savePosition() = 0;
  // The overlay area (its tab drags make the frame ignore the mouse); may be null.
  virtual HXOverlayViewController* overlayController() const = 0;
  // The operator form page that drives the page (its picture-in-picture source is
  // shown on the frame); may be null.
  virtual NZOverlayFormProtocol* form() const = 0;
  virtual bool isSelected() const = 0;
  virtual void setIsSelected(bool selected) = 0;
  virtual bool isMovable() const = 0;
  virtual bool isPermanent() const = 0;
  // Writes the position file when the value changes.
  virtual void setIsPermanent(bool permanent) = 0;
  virtual Rect2D overlayFrame() const = 0;
  // Moves the page (and calls the frame's updatePreviewFrame).
  virtual void setOverlayFrame(const Rect2D& frame) = 0;
  virtual Rect2D overlayDefaultFrame() const = 0;
};
