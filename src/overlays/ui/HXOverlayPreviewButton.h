// A corner button of an overlay frame: image only, with a hover image; a toggle shows
// its "alt" pair while it is on. Main thread.
#pragma once

#include <QPixmap>
#include <QPushButton>

#include <string_view>

class HXOverlayPreviewButton : public QPushButton {
  Q_OBJECT

 public:
  explicit HXOverlayPreviewButton(const QRect& frame, QWidget* parent = nullptr);

  // The frame buttons' pictures by name ("close_normal", "lock_hover", ...), drawn in
  // code; a null pixmap for a name it does not know.
  static QPixmap imageNamed(std::string_view name);

  void setIdleImage(QPixmap image);
  void setHoverImage(QPixmap image);
  void setAltIdleImage(QPixmap image);
  void setAltHoverImage(QPixmap image);
  bool isHovered() const { return hovered_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  const QPixmap& shownImage() const;

  QPixmap idleImage_;
  QPixmap hoverImage_;
  QPixmap altIdleImage_;
  QPixmap altHoverImage_;
  bool hovered_ = false;
};
