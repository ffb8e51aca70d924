/*
 * Sets up a label with a dark palette and placeholder text. The title style and the text are
 * applied only when drawText runs, so the text and size setters take effect on the next drawText.
 */
#include "foundation/ui/HXTextField.h"

#include "foundation/ui/HXTitleStyle.h"
#include "platform/Log.h"

HXTextField::HXTextField(QWidget* parent) : QLabel(parent) { setup(); }

void HXTextField::setup() {
  fontSize_ = kDefaultFontSize;
  setTextInteractionFlags(Qt::NoTextInteraction);
  setFrameShape(QFrame::NoFrame);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor::fromRgbF(24 / 255.0f, 24 / 255.0f, 24 / 255.0f, 1.0f));
  palette.setColor(QPalette::WindowText, HXTitleStyle::defaultTextColor());
  setPalette(palette);
  textString_ = "NA";
}

void HXTextField::drawText() {
  if (!textString_) {
    HXLogWarning("drawText: text string not set");
    return;
  }
  // The colour is read back from the palette set up earlier, so each drawText reapplies the same
  // text colour.
  HXTitleStyle::apply(this, HXTitleStyle::kFontBold, fontSize_, palette().color(QPalette::WindowText), Qt::AlignCenter);
  setText(QString::fromStdString(*textString_));
}
