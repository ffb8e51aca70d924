// The single row of an empty library table: a message such as "No Overlays to Open".
// GUI thread only.
#pragma once

#include <QFrame>

class QLabel;

class HXOverlayDummyCellView : public QFrame {
  Q_OBJECT

 public:
  static constexpr const char* kIdentifier = "OverlayDummyCell";

  explicit HXOverlayDummyCellView(QWidget* parent = nullptr);

  QLabel* messageField = nullptr;
};
