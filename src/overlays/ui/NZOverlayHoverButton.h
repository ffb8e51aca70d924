// An image-only push button that shows its hover image while the mouse is over it and
// its idle image otherwise. Main thread.
#pragma once

#include <QPixmap>
#include <QPushButton>

class NZOverlayHoverButton : public QPushButton {
  Q_OBJECT

 public:
  explicit NZOverlayHoverButton(const QRect& frame, QWidget* parent = nullptr);

  const QPixmap& idleImage() const { return idleImage_; }
  void setIdleImage(QPixmap image);
  const QPixmap& hoverImage() const { return hoverImage_; }
  void setHoverImage(QPixmap image);
  bool isHovered() const { return hovered_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void showImage();

  QPixmap idleImage_;
  QPixmap hoverImage_;
  bool hovered_ = false;
};
