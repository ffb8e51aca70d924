// The styled push button: its title and alternate title (shown while on) in the shared
// title style, centred, light grey, bold at 14 points unless the layout gave a font
// size. Its setters may be called from any thread: they hand their work to the main
// queue, so titles set in a row appear in call order on later turns.
#pragma once

#include <QColor>
#include <QPushButton>

#include <optional>
#include <string>

class HXButton : public QPushButton {
  Q_OBJECT

 public:
  static constexpr float kDefaultFontSize = 14;

  explicit HXButton(QWidget* parent = nullptr);
  // The layout's title; a font size above 0 in `layoutFont` is kept.
  HXButton(const QString& title, QWidget* parent = nullptr, float layoutFontSize = 0);

  // Applies the defaults and takes the current titles again.
  void setup();
  void setTitle(std::optional<std::string> title);
  void setAlternateTitle(std::optional<std::string> title);
  void setFontSize(float size);
  // Restores the defaults when something is missing, then draws the titles.
  void drawButtonText();

  QColor textColor() const { return textColor_; }
  void setTextColor(const QColor& c) { textColor_ = c; }
  const std::string& fontName() const { return fontName_; }
  void setFontName(std::string name) { fontName_ = std::move(name); }
  float fontSize() const { return fontSize_; }
  const std::optional<std::string>& titleText() const { return titleText_; }
  const std::optional<std::string>& titleAlternateText() const { return titleAlternateText_; }
  // The text on the button now: the alternate title while on.
  QString shownTitle() const { return text(); }

 private:
  void setup(float layoutFontSize);

  QColor textColor_;
  std::string fontName_;
  float fontSize_ = 0;
  std::optional<std::string> titleText_;
  std::optional<std::string> titleAlternateText_;
  std::optional<std::string> platformTitle_;
  std::optional<std::string> platformAlternateTitle_;
};
