#include "foundation/ui/HXTitleStyle.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QWidget>

QFont HXTitleStyle::font(const std::string& name, float size) {
  QFont f(kStandInFamily);
  // A size of zero or below falls back to 12 points.
  f.setPointSizeF(size > 0 ? size : 12);
  const std::string bold = "-Bold";
  // Suffix test: "LucidaGrande-Bold" is bold, while "LucidaGrande" and any name shorter than the
  // suffix are not.
  f.setBold(name.size() >= bold.size() && name.compare(name.size() - bold.size(), bold.size(), bold) == 0);
  return f;
}

void HXTitleStyle::apply(QWidget* widget, const std::string& fontName, float fontSize, const QColor& color,
                         Qt::Alignment alignment) {
  if (!widget) return;
  widget->setFont(font(fontName, fontSize));
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
  // Only labels take the alignment, always with vertical centring added.
  if (auto* label = qobject_cast<QLabel*>(widget)) label->setAlignment(alignment | Qt::AlignVCenter);
  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(widget->graphicsEffect());
  // An existing drop shadow is reused, so repeated calls adjust one effect instead of adding more.
  if (!shadow) {
    shadow = new QGraphicsDropShadowEffect(widget);
    widget->setGraphicsEffect(shadow);
  }
  shadow->setColor(QColor::fromRgbF(0.2f, 0.2f, 0.2f, 0.5f));
  shadow->setOffset(1.0, 1.1);
  shadow->setBlurRadius(0);
}
