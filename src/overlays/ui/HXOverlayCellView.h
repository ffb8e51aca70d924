// One row of a library table: the entry's thumbnail, title, description, section,
// owner and date, a select box that marks it for the tab's action, a progress bar for
// its transfer, a "New" label and a delete button. GUI thread only.
#pragma once

#include <QFrame>

#include <cstdint>

class HXOverlayCellViewDelegate;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

class HXOverlayCellView : public QFrame {
  Q_OBJECT

 public:
  static constexpr const char* kIdentifier = "OverlayCell";

  explicit HXOverlayCellView(QWidget* parent = nullptr);

  HXOverlayCellViewDelegate* delegate = nullptr;
  int64_t row = 0;

  QLabel* indicateNewLabel = nullptr;
  QCheckBox* selectButton = nullptr;
  QPushButton* deleteButton = nullptr;
  QLabel* titleField = nullptr;
  QLabel* descriptionField = nullptr;
  QLabel* lastModifiedField = nullptr;
  QLabel* ownerField = nullptr;
  QLabel* sectionField = nullptr;
  QProgressBar* progressIndicator = nullptr;
  QLabel* thumbnail = nullptr;
};
