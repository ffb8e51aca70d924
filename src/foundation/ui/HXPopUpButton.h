// The styled pop-up menu button: white title at 14 points with a handle image kept at
// its right end; the title is drawn 10 points narrower than the frame to leave the
// handle its room. GUI thread only.
#pragma once

#include <QColor>
#include <QComboBox>

class HXPopUpButton : public QComboBox {
  Q_OBJECT

 public:
  static constexpr float kDefaultFontSize = 14;
  static constexpr int kHandleRoom = 10;

  explicit HXPopUpButton(QWidget* parent = nullptr);

  void setTextColor(const QColor& color);
  QColor textColor() const { return textColor_; }
  // Stored only; drawing keeps the layout's font.
  void setFontSize(float size) { fontSize_ = size; }
  float fontSize() const { return fontSize_; }
  // Where the title is drawn inside `frame`.
  static QRect titleRect(const QRect& frame) { return frame.adjusted(0, 0, -kHandleRoom, 0); }

 private:
  QColor textColor_ = Qt::white;
  float fontSize_ = kDefaultFontSize;
};
