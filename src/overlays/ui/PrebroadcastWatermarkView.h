// The pre-broadcast notice burnt into the program while a test broadcast runs: a framed
// banner 560 points wide saying that viewers do not see this yet. Rendered off screen by
// the watermark manager. GUI thread only.
#pragma once

#include "foundation/ui/HXCustomView.h"

class QLabel;

class PrebroadcastWatermarkView : public HXCustomView {
  Q_OBJECT

 public:
  static constexpr int kWidth = 560;
  explicit PrebroadcastWatermarkView(QWidget* parent = nullptr);
  QLabel* prebroadcastLabel() const { return prebroadcastLabel_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* prebroadcastLabel_;
};
