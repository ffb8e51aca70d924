// The styled read-only text field: light grey bold text at 12 points, centred, with the
// shared shadow, on the dark grey of the interface (24/255), without a border. It shows
// its text string only when drawText runs. GUI thread only.
#pragma once

#include <QLabel>

#include <optional>
#include <string>

class HXTextField : public QLabel {
  Q_OBJECT

 public:
  static constexpr float kDefaultFontSize = 12;

  explicit HXTextField(QWidget* parent = nullptr);

  // Applies the defaults (text string "NA") without drawing.
  void setup();
  // Shows the text string; without one it only logs "drawText: text string not set".
  void drawText();

  const std::optional<std::string>& textString() const { return textString_; }
  void setTextString(std::optional<std::string> text) { textString_ = std::move(text); }
  float fontSize() const { return fontSize_; }
  void setFontSize(float size) { fontSize_ = size; }

 private:
  std::optional<std::string> textString_;
  float fontSize_ = kDefaultFontSize;
};
