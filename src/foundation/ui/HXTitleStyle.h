// The one text style of the application's styled controls: the control's font at its
// size (the interface font names map to the bundled Debian DejaVu Sans, which stands in
// for the system font), its text colour, left or centred, and a soft dark shadow one
// point right and 1.1 points down. GUI thread only.
#pragma once

#include <QColor>
#include <QFont>

#include <string>

class QWidget;

class HXTitleStyle {
 public:
  static constexpr const char* kFontRegular = "LucidaGrande";
  static constexpr const char* kFontBold = "LucidaGrande-Bold";
  static constexpr const char* kStandInFamily = "DejaVu Sans";

  // Light grey text of the grey controls: white 0.9, opaque.
  static QColor defaultTextColor() { return QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f); }
  // A name ending in "-Bold" is the bold face; every name is drawn in the stand-in family.
  static QFont font(const std::string& name, float size);
  // Font, colour, alignment and shadow on `widget`.
  static void apply(QWidget* widget, const std::string& fontName, float fontSize, const QColor& color,
                    Qt::Alignment alignment);
};
