/*
 * Lays out one library row: a select box, a fixed 128 by 72 thumbnail, a text column and a delete
 * button. The text column holds the title with its "New" badge, the wrapped description, a line of
 * section, owner and date, and a hidden progress bar. Both buttons report to the delegate with the
 * value of the row field at click time. The table must keep row current, and a null delegate
 * silences the buttons.
 */
#include "overlays/ui/HXOverlayCellView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "overlays/ui/HXOverlayCellViewDelegate.h"

HXOverlayCellView::HXOverlayCellView(QWidget* parent) : QFrame(parent) {
  // The object name matches the "#OverlayCell" selector below, so the dark background and border
  // apply to this frame and not to its children.
  setObjectName(kIdentifier);
  setStyleSheet(
      "#OverlayCell { background: #2b2b2b; border-bottom: 1px solid #3a3a3a; }"
      "QLabel { color: #d8d8d8; } QLabel#title { color: white; font-weight: bold; font-size: 14px; }"
      "QLabel#new { color: #1e1e1e; background: #f0b400; border-radius: 3px; padding: 1px 4px; font-weight: bold; }");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 8, 6);
  selectButton = new QCheckBox(this);
  selectButton->setAccessibleName("Select");
  row->addWidget(selectButton);
  thumbnail = new QLabel(this);
  thumbnail->setFixedSize(128, 72);
  thumbnail->setScaledContents(true);
  thumbnail->setStyleSheet("background: #1a1a1a;");
  row->addWidget(thumbnail);
  auto* text = new QVBoxLayout;
  auto* titleRow = new QHBoxLayout;
  titleField = new QLabel(this);
  // The names "title" and "new" select the QLabel#title and QLabel#new rules of the style sheet.
  titleField->setObjectName("title");
  indicateNewLabel = new QLabel("New", this);
  indicateNewLabel->setObjectName("new");
  titleRow->addWidget(titleField);
  titleRow->addWidget(indicateNewLabel);
  titleRow->addStretch();
  text->addLayout(titleRow);
  descriptionField = new QLabel(this);
  descriptionField->setWordWrap(true);
  text->addWidget(descriptionField);
  auto* facts = new QHBoxLayout;
  sectionField = new QLabel(this);
  ownerField = new QLabel(this);
  lastModifiedField = new QLabel(this);
  for (auto* field : {sectionField, ownerField, lastModifiedField}) facts->addWidget(field);
  facts->addStretch();
  text->addLayout(facts);
  progressIndicator = new QProgressBar(this);
  // The range 0 to 100 means the bar takes a percentage.
  progressIndicator->setRange(0, 100);
  progressIndicator->setTextVisible(false);
  progressIndicator->setMaximumHeight(6);
  progressIndicator->hide();
  text->addWidget(progressIndicator);
  row->addLayout(text, 1);
  deleteButton = new QPushButton("Delete", this);
  row->addWidget(deleteButton);
  connect(selectButton, &QCheckBox::clicked, this, [this] {
    // this->row is required because the layout pointer named row shadows the member in this
    // constructor.
    if (delegate) delegate->overlaySelectedAtRow(this->row);
  });
  connect(deleteButton, &QPushButton::clicked, this, [this] {
    if (delegate) delegate->deleteButtonPressedAtRow(this->row);
  });
}
