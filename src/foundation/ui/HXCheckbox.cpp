/*
 * Unlike HXButton, the setters write straight into the fields and redraw on the calling thread,
 * and drawButtonText never restores defaults: an unset title simply draws as empty text.
 */
#include "foundation/ui/HXCheckbox.h"

#include "foundation/ui/HXTitleStyle.h"

HXCheckbox::HXCheckbox(const QString& title, QWidget* parent) : QCheckBox(title, parent) {
  titleText_ = title.toStdString();
  setup();
  connect(this, &QCheckBox::toggled, this, [this](bool) { drawButtonText(); });
}

void HXCheckbox::setup() {
  textColor_ = HXTitleStyle::defaultTextColor();
  fontName_ = HXTitleStyle::kFontRegular;
  fontSize_ = kDefaultFontSize;
  // Turns unset titles into empty ones but keeps any already given, so the constructor's title
  // survives.
  titleText_ = titleText_.value_or("");
  titleAlternateText_ = titleAlternateText_.value_or("");
  drawButtonText();
}

void HXCheckbox::setTitle(std::optional<std::string> title) {
  titleText_ = std::move(title);
  drawButtonText();
}

void HXCheckbox::setAlternateTitle(std::optional<std::string> title) {
  titleAlternateText_ = std::move(title);
  drawButtonText();
}

void HXCheckbox::setFontSize(float size) {
  fontSize_ = size;
  drawButtonText();
}

void HXCheckbox::drawButtonText() {
  HXTitleStyle::apply(this, fontName_, fontSize_, textColor_, Qt::AlignLeft);
  const bool alternate = isChecked() && titleAlternateText_ && !titleAlternateText_->empty();
  QCheckBox::setText(QString::fromStdString(alternate ? *titleAlternateText_ : titleText_.value_or("")));
}
