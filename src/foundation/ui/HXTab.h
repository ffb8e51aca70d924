// One tab of an HXTabView's strip: a toggle button that draws its state's picture, the
// title centred and, with a non-zero count, a badge bubble at its right end. GUI thread
// only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

#include <memory>
#include <optional>

class HXTabDelegate;
class HXTabImage;

class HXTab : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr unsigned kMaxNotificationValue = 99;

  // Where a tab draws, in its own coordinates.
  struct Geometry {
    QRectF title;
    std::optional<QRectF> bubble;     // the rounded rectangle, margin applied
    std::optional<QRectF> badgeText;  // where the count is drawn
    double cornerRadius = 0;
  };
  // bounds: the tab's size; paddings; T: the title's height; badge: the count's text
  // size, none without a badge; m: the bubble margin.
  static Geometry layout(QSizeF bounds, double horizontalPadding, double verticalPadding, double titleHeight,
                         std::optional<QSizeF> badge, double margin);

  HXTab(const QString& title, HXTabDelegate* delegate, QWidget* parent = nullptr);
  ~HXTab() override;

  HXTabDelegate* delegate() const { return delegate_; }
  void setDelegate(HXTabDelegate* delegate) { delegate_ = delegate; }
  double horizontalPadding() const { return horizontalPadding_; }
  void setHorizontalPadding(double v) { horizontalPadding_ = v; }
  double verticalPadding() const { return verticalPadding_; }
  void setVerticalPadding(double v) { verticalPadding_ = v; }
  QFont titleFont() const { return titleFont_; }
  QFont notificationFont() const { return notificationFont_; }
  // White when selected, light grey otherwise.
  QColor titleColor() const;
  QColor notificationColor() const { return notificationColor_; }
  void setNotificationColor(QColor c) { notificationColor_ = c; update(); }
  double notificationBubbleMargin() const { return notificationBubbleMargin_; }
  void setNotificationBubbleMargin(double m) { notificationBubbleMargin_ = m; update(); }

  unsigned notificationValue() const { return notificationValue_; }
  // At most 99; 0 hides the badge.
  void setNotificationValue(unsigned value);
  QString notification() const { return notification_; }
  void setNotification(const QString& text);

  // The button state: on for the selected tab.
  void setState(bool on);
  bool state() const { return isChecked(); }

  std::shared_ptr<const HXTabImage> image() const { return image_; }
  std::shared_ptr<const HXTabImage> alternateImage() const { return alternateImage_; }
  void setImage(std::shared_ptr<const HXTabImage> image);
  void setAlternateImage(std::shared_ptr<const HXTabImage> image);

  // Where the parts go at the tab's present size and texts.
  Geometry currentGeometry() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A click toggles first, then the owner's selection sets the states again.
  void nextCheckState() override;

 private:
  HXTabDelegate* delegate_;
  double horizontalPadding_ = 0;
  double verticalPadding_ = 0;
  QFont titleFont_;
  QFont notificationFont_;
  QColor notificationColor_;
  double notificationBubbleMargin_ = 4;
  unsigned notificationValue_ = 0;
  QString notification_;
  std::shared_ptr<const HXTabImage> image_;
  std::shared_ptr<const HXTabImage> alternateImage_;
};
