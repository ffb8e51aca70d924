// The dark grey (26) lower band of the main windows. GUI thread only.
#pragma once

#include "foundation/ui/HXBackgroundView.h"

class HXBottomContentView : public HXBackgroundView {
  Q_OBJECT

 public:
  explicit HXBottomContentView(QWidget* parent = nullptr) : HXBackgroundView(QColor(26, 26, 26), parent) {}
};
