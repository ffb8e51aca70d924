/*
 * Lays out and draws one toggle tab. layout depends only on the tab's size, paddings, title
 * height, badge text size and margin. currentGeometry feeds it the live font metrics and
 * notification text. paintEvent draws the state's picture first, then the bubble and its count,
 * then the elided title on top. A click flips the check state and reports the tab to its delegate.
 */
#include "foundation/ui/HXTab.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "foundation/ui/HXTabDelegate.h"
#include "foundation/ui/HXTabImage.h"

namespace {
const QColor kUnselectedTitle(211, 211, 211);
}  // namespace

HXTab::Geometry HXTab::layout(QSizeF bounds, double hp, double vp, double titleHeight, std::optional<QSizeF> badge,
                              double m) {
  const double W = bounds.width() - 2 * hp;
  const double H = bounds.height() - 2 * vp;
  Geometry g;
  if (!badge) {
    g.title = QRectF(hp, vp + (H - titleHeight) / 2, W, titleHeight);
    return g;
  }
  const double w = badge->width(), h = badge->height();
  // A circle while the count is narrow; wider counts widen it.
  const double B = w > 8 ? H + w - 8 : H;
  const double x = hp + W - B;
  // The bubble box is B wide at the right end of the padded width, inset by m on each side, with
  // its top at m from the tab's top edge.
  g.bubble = QRectF(x + m, m, B - 2 * m, H - 2 * m);
  // A radius of half the inset height makes both short ends fully round.
  g.cornerRadius = (H - 2 * m) / 2;
  g.badgeText = QRectF(x, vp + (H - h) / 2, B, h);
  // The title gives up the bubble's width, so it centres in the space left of the badge.
  g.title = QRectF(hp, vp + (H - titleHeight) / 2, W - B, titleHeight);
  return g;
}

HXTab::HXTab(const QString& title, HXTabDelegate* delegate, QWidget* parent)
    : QAbstractButton(parent),
      delegate_(delegate),
      titleFont_("Lucida Grande", -1),
      notificationFont_("Lucida Grande", -1),
      notificationColor_(7, 64, 87) {
  titleFont_.setPixelSize(14);
  notificationFont_.setPixelSize(10);
  setCheckable(true);
  setText(title);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (delegate_) delegate_->chatTabPressed(this);
  });
}

HXTab::~HXTab() = default;

QColor HXTab::titleColor() const { return isChecked() ? QColor(Qt::white) : kUnselectedTitle; }

void HXTab::setNotificationValue(unsigned value) {
  // Values above 99 are stored as 99, so 150 shows "99". Zero yields an empty notification, and
  // layout then gets no badge size.
  notificationValue_ = std::min(value, kMaxNotificationValue);
  setNotification(notificationValue_ == 0 ? QString() : QString::number(notificationValue_));
}

void HXTab::setNotification(const QString& text) {
  notification_ = text;
  update();
}

void HXTab::setState(bool on) {
  setChecked(on);
  update();
}

void HXTab::setImage(std::shared_ptr<const HXTabImage> image) {
  image_ = std::move(image);
  update();
}

void HXTab::setAlternateImage(std::shared_ptr<const HXTabImage> image) {
  alternateImage_ = std::move(image);
  update();
}

void HXTab::nextCheckState() { setChecked(!isChecked()); }

HXTab::Geometry HXTab::currentGeometry() const {
  const double titleHeight = QFontMetricsF(titleFont_).height();
  std::optional<QSizeF> badge;
  if (!notification_.isEmpty()) {
    const QFontMetricsF metrics(notificationFont_);
    badge = QSizeF(metrics.horizontalAdvance(notification_), metrics.height());
  }
  return layout(size(), horizontalPadding_, verticalPadding_, titleHeight, badge, notificationBubbleMargin_);
}

void HXTab::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A checked tab draws image_ and an unchecked one alternateImage_; a null picture draws nothing
  // behind the title.
  if (const auto& picture = isChecked() ? image_ : alternateImage_) picture->draw(p, rect());
  const Geometry g = currentGeometry();
  if (g.bubble) {
    p.save();
    QPainterPath bubble;
    bubble.addRoundedRect(*g.bubble, g.cornerRadius, g.cornerRadius);
    p.fillPath(bubble, notificationColor_);
    p.setPen(QPen(Qt::white, 1));
    p.drawPath(bubble);
    p.restore();
    p.setFont(notificationFont_);
    p.setPen(Qt::white);
    p.drawText(*g.badgeText, Qt::AlignCenter, notification_);
  }
  p.setFont(titleFont_);
  p.setPen(titleColor());
  // The title is elided to the width of its rectangle, which is narrower while a badge shows.
  const QString title = QFontMetricsF(titleFont_).elidedText(text(), Qt::ElideRight, g.title.width());
  p.drawText(g.title, Qt::AlignCenter, title);
}
