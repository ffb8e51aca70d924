// A view that fills itself with one colour, or draws nothing while it has none.
// GUI thread only.
#pragma once

#include <QColor>
#include <optional>

#include "foundation/ui/HXCustomView.h"

class HXBackgroundView : public HXCustomView {
  Q_OBJECT

 public:
  explicit HXBackgroundView(QWidget* parent = nullptr) : HXCustomView(parent) {}
  HXBackgroundView(QColor color, QWidget* parent) : HXCustomView(parent), backgroundColor_(color) {}

  std::optional<QColor> backgroundColor() const { return backgroundColor_; }
  // Stores the colour and redraws.
  void setBackgroundColor(std::optional<QColor> color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QColor> backgroundColor_;
};
