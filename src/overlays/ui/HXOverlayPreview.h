// An overlay's frame on the preview tab: the page copy drawn at the preview's scale,
// four corner buttons (close, lock, pin, home) and the picture-in-picture placeholder.
// A click selects the overlay, a drag moves a selected, unpinned overlay within the
// preview. It keeps no placement of its own: it reads it from its page and reports
// every change back through the delegate. Every new frame starts pinned. Main thread.
#pragma once

#include <QImage>
#include <QPointF>

#include "foundation/ui/HXCustomView.h"
#include "platform/Geometry.h"

class HXOverlayPipPlaceholderView;
class HXOverlayPreviewButton;
class HXOverlayPreviewDelegate;

class HXOverlayPreview : public HXCustomView {
  Q_OBJECT

 public:
  static constexpr float kButtonSize = 20.0f;
  static constexpr const char* kCloseToolTip = "Click here to close this overlay.";
  static constexpr const char* kLockToolTip =
      "Clicking here will lock/unlock this overlay.  When locked, the overlay will not clear from output.";
  static constexpr const char* kPinToolTip =
      "Clicking here will pin/unpin this overlay.  When unpinned, the overlay can be repositioned.";
  static constexpr const char* kHomeToolTip = "Click here to return this overlay to its original position.";

  // `delegate` outlives the frame. The frame sets itself up in `superview` (the preview
  // tab, laid out as the 1280 x 720 canvas).
  HXOverlayPreview(HXOverlayPreviewDelegate* delegate, QWidget* superview);
  ~HXOverlayPreview() override;

  HXOverlayPreviewDelegate* delegate() const { return delegate_; }
  // Preview points per canvas unit.
  float previewScale() const { return previewScale_; }
  bool isPinned() const { return isPinned_; }
  bool isDragging() const { return dragging_; }
  bool hover() const { return hover_; }

  // The page copy as last rendered.
  void setPageImage(QImage image);
  void configureButtons();
  // `point` in this frame's coordinates.
  void configureButtons(QPointF point);
  // Canvas units.
  void updatePreviewFrame(const Rect2D& frame);
  // Canvas units, relative to the overlay's origin (bottom left).
  void updatePipFrame(const Rect2D& frame);
  void updatePipActive(bool active);

  void closePressed();
  void lockPressed();
  void pinPressed();
  void homePressed();

  HXOverlayPreviewButton* closeButton() const { return closeButton_; }
  HXOverlayPreviewButton* lockButton() const { return lockButton_; }
  HXOverlayPreviewButton* pinButton() const { return pinButton_; }
  HXOverlayPreviewButton* homeButton() const { return homeButton_; }
  HXOverlayPipPlaceholderView* pipPlaceholder() const { return pipPlaceholder_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void layOutInSuperview();
  void placeButtons();
  bool areaIsDragging() const;
  // The frame's rectangle in the superview (top-left origin) for a canvas rectangle.
  QRectF superviewRectFor(const Rect2D& canvas) const;

  HXOverlayPreviewDelegate* delegate_;
  HXOverlayPreviewButton* closeButton_ = nullptr;
  HXOverlayPreviewButton* lockButton_ = nullptr;
  HXOverlayPreviewButton* pinButton_ = nullptr;
  HXOverlayPreviewButton* homeButton_ = nullptr;
  HXOverlayPipPlaceholderView* pipPlaceholder_ = nullptr;
  QImage pageImage_;
  Rect2D pipFrame_;
  float previewScale_ = 1.0f;
  bool hover_ = false;
  bool isPinned_ = true;
  bool clicked_ = false;
  bool dragging_ = false;
  // Superview coordinates; (-1, -1): none.
  QPointF dragPoint_{-1, -1};
  QPointF dragViewPosition_{-1, -1};
  QSizeF dragViewSize_;
};
