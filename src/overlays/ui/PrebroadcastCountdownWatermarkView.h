// A countdown to the start of the broadcast in the pre-broadcast notice's style. Kept
// for the kind it belongs to; the watermark manager does not make it. GUI thread only.
#pragma once

#include "foundation/ui/HXCustomView.h"

class QLabel;

class PrebroadcastCountdownWatermarkView : public HXCustomView {
  Q_OBJECT

 public:
  explicit PrebroadcastCountdownWatermarkView(QWidget* parent = nullptr);
  QLabel* countdownLabel() const { return countdownLabel_; }

 private:
  QLabel* countdownLabel_;
};
