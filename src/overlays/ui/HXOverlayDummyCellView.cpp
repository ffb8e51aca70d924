/*
 * Builds a framed row with one centered grey label. Callers set the label's text through the
 * public messageField after construction.
 */
#include "overlays/ui/HXOverlayDummyCellView.h"

#include <QLabel>
#include <QVBoxLayout>

HXOverlayDummyCellView::HXOverlayDummyCellView(QWidget* parent) : QFrame(parent) {
  setObjectName(kIdentifier);
  auto* layout = new QVBoxLayout(this);
  messageField = new QLabel(this);
  messageField->setAlignment(Qt::AlignCenter);
  messageField->setStyleSheet("color: #a0a0a0; font-size: 14px; padding: 24px;");
  layout->addWidget(messageField);
}
