// The styled check box: its title in the shared title style, left-aligned, light grey,
// regular at 11 points. Unlike HXButton its setters work at once. GUI thread only.
#pragma once

#include <QCheckBox>
#include <QColor>

#include <optional>
#include <string>

class HXCheckbox : public QCheckBox {
  Q_OBJECT

 public:
  static constexpr float kDefaultFontSize = 11;

  explicit HXCheckbox(const QString& title = QString(), QWidget* parent = nullptr);

  void setup();
  void setTitle(std::optional<std::string> title);
  void setAlternateTitle(std::optional<std::string> title);
  void setFontSize(float size);
  void drawButtonText();

  QColor textColor() const { return textColor_; }
  const std::string& fontName() const { return fontName_; }
  float fontSize() const { return fontSize_; }
  const std::optional<std::string>& titleText() const { return titleText_; }
  const std::optional<std::string>& titleAlternateText() const { return titleAlternateText_; }

 private:
  QColor textColor_;
  std::string fontName_;
  float fontSize_ = kDefaultFontSize;
  std::optional<std::string> titleText_;
  std::optional<std::string> titleAlternateText_;
};
