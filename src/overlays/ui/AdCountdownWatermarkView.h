// The ad-break countdown burnt into the program: "Ad break" over the minutes and seconds
// left, white on black at 0.9 alpha, 270 points wide. Rendered off screen by the
// watermark manager, never shown in a window. GUI thread only.
#pragma once

#include "foundation/ui/HXCustomView.h"

class QLabel;

class AdCountdownWatermarkView : public HXCustomView {
  Q_OBJECT

 public:
  static constexpr int kWidth = 270;
  explicit AdCountdownWatermarkView(QWidget* parent = nullptr);
  // The text field the manager fills with " 1:00".
  QLabel* countdown() const { return countdown_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* countdown_;
};
