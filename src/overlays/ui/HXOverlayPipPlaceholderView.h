// Marks where an overlay page shows its picture-in-picture window: a white box with the
// source's name ("none" without a source), fitted to the box up to 40 points and hidden
// when it would not fit at all. Main thread.
#pragma once

#include <QString>

#include "foundation/ui/HXCustomView.h"

class QLabel;

class HXOverlayPipPlaceholderView : public HXCustomView {
  Q_OBJECT

 public:
  static constexpr double kMaxFontSize = 40.0;

  explicit HXOverlayPipPlaceholderView(QWidget* parent = nullptr);

  // The source's name; empty: "none".
  void setSourceName(const QString& name);
  QLabel* label() const { return label_; }
  void updateLabelSizeAndPosition();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void computeBasis();

  QLabel* label_ = nullptr;
  QSizeF basisSize_;  // label text size per point of font size
  double basisAspectRatio_ = 1.0;
};
