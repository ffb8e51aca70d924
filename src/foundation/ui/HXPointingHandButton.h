// A push button that shows the pointing-hand cursor over it. GUI thread only.
#pragma once

#include <QPushButton>

class HXPointingHandButton : public QPushButton {
  Q_OBJECT

 public:
  explicit HXPointingHandButton(const QString& title = QString(), QWidget* parent = nullptr)
      : QPushButton(title, parent) {
    setCursor(Qt::PointingHandCursor);
  }
};
