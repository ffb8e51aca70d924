/*
 * Colour and right padding go into one style sheet that replaces any earlier one; the font size is
 * only stored.
 */
#include "foundation/ui/HXPopUpButton.h"

HXPopUpButton::HXPopUpButton(QWidget* parent) : QComboBox(parent) {
  setTextColor(Qt::white);
  setFontSize(kDefaultFontSize);
}

void HXPopUpButton::setTextColor(const QColor& color) {
  textColor_ = color;
  setStyleSheet(QString("QComboBox { color: %1; padding-right: %2px; }").arg(color.name()).arg(kHandleRoom));
}
