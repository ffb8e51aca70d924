// The dark top band of the main windows (red 41, green 42, blue 43); a click on it
// ends text editing in its window. GUI thread only.
#pragma once

#include "foundation/ui/HXBackgroundView.h"

class HXTopContentView : public HXBackgroundView {
  Q_OBJECT

 public:
  explicit HXTopContentView(QWidget* parent = nullptr) : HXBackgroundView(QColor(41, 42, 43), parent) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};
