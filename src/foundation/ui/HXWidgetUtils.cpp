/*
 * Gives check boxes the standard font, colour and shadow, and loads named images from the
 * resources folder beside the executable into labels. Both helpers do nothing and report nothing
 * useful for a null widget.
 */
#include "foundation/ui/HXWidgetUtils.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPixmap>

#include "foundation/HXUtils.h"
#include "platform/Log.h"

void HXWidgetUtils::setStandardCheckboxFormat(QAbstractButton* button) {
  if (!button) return;
  QFont font("LucidaGrande");
  font.setPointSizeF(12);
  button->setFont(font);
  button->setStyleSheet("color: rgba(230, 230, 230, 255); text-align: left;");
  // The button is the effect's parent, and setGraphicsEffect hands ownership to the button, so the
  // effect goes away with the button.
  auto* shadow = new QGraphicsDropShadowEffect(button);
  shadow->setColor(QColor::fromRgbF(0.2f, 0.2f, 0.2f, 0.5f));
  // Qt's y axis points down, so 1.1 places the shadow slightly below the text.
  shadow->setOffset(1, 1.1);  // y grows downwards here
  shadow->setBlurRadius(0);
  button->setGraphicsEffect(shadow);
}

bool HXWidgetUtils::loadResourceImageWithImageView(QLabel* imageView, const std::string& imageName) {
  // A name containing '/' is refused so that the lookup cannot leave the resources folder; an
  // empty name is refused as well.
  if (!imageView || imageName.empty() || imageName.find('/') != std::string::npos) return false;
  const QString base = QString::fromStdString(HXUtils::bundlePath()) + "/resources/" +
                       QString::fromStdString(imageName);
  // The exact name is tried first and then the name with ".png" appended, so "logo" finds
  // "logo.png".
  for (const QString& candidate : {base, base + ".png"}) {
    if (!QFileInfo(candidate).isFile()) continue;
    QPixmap pixmap(candidate);
    // A file that exists but cannot be decoded does not end the search; the next candidate is
    // tried instead.
    if (pixmap.isNull()) continue;
    imageView->setPixmap(pixmap);
    return true;
  }
  HXLogWarning("Image [{}] not found", imageName);
  return false;
}
