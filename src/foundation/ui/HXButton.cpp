/*
 * Keeps two copies of each title: the platform ones hold what was given or set, the title ones
 * what setup and the setters derived, and drawButtonText picks between them by the checked state.
 * Each setter posts its work to the main queue behind a QPointer, so a button deleted before the
 * job runs is skipped. drawButtonText reruns setup when style or title is missing, and setup draws
 * again, which also resets the font size to 14.
 */
#include "foundation/ui/HXButton.h"

#include <QPointer>

#include "foundation/ui/HXTitleStyle.h"
#include "platform/DispatchQueue.h"

HXButton::HXButton(QWidget* parent) : HXButton(QString(), parent, 0) {}

HXButton::HXButton(const QString& title, QWidget* parent, float layoutFontSize) : QPushButton(title, parent) {
  platformTitle_ = title.toStdString();
  setup(layoutFontSize);
  // Redraws on every toggle so the text switches to or from the alternate title.
  connect(this, &QPushButton::toggled, this, [this](bool) { drawButtonText(); });
}

void HXButton::setup() { setup(0); }

void HXButton::setup(float layoutFontSize) {
  textColor_ = HXTitleStyle::defaultTextColor();
  fontName_ = HXTitleStyle::kFontBold;
  // Example: a layout size of 12 keeps 12; 0 or a negative size gives 14.
  fontSize_ = layoutFontSize > 0 ? layoutFontSize : kDefaultFontSize;
  titleText_ = platformTitle_.value_or("");
  // An unset alternate title becomes empty and the platform copy is set to match, so
  // drawButtonText finds both present.
  titleAlternateText_ = platformAlternateTitle_.value_or("");
  platformAlternateTitle_ = titleAlternateText_;
  setChecked(false);
  setFlat(true);  // a square bezel without border
  drawButtonText();
}

void HXButton::setTitle(std::optional<std::string> title) {
  QPointer<HXButton> self(this);
  DispatchQueue::main()->async([self, title = std::move(title)] {
    if (!self) return;
    self->platformTitle_ = title;
    self->titleText_ = title;
    self->QPushButton::setText(QString::fromStdString(title.value_or("")));
    // An unset title leaves the text empty without a redraw; the next draw then finds no title and
    // reruns setup.
    if (title) self->drawButtonText();
  });
}

void HXButton::setAlternateTitle(std::optional<std::string> title) {
  QPointer<HXButton> self(this);
  DispatchQueue::main()->async([self, title = std::move(title)] {
    if (!self) return;
    self->platformAlternateTitle_ = title;
    self->titleAlternateText_ = title;
    self->drawButtonText();
  });
}

void HXButton::setFontSize(float size) {
  QPointer<HXButton> self(this);
  DispatchQueue::main()->async([self, size] {
    if (!self) return;
    self->fontSize_ = size;
    self->drawButtonText();
  });
}

void HXButton::drawButtonText() {
  if (fontName_.empty() || fontSize_ == 0 || !textColor_.isValid() || !titleText_ || !platformAlternateTitle_) {
    setup(0);
    return;
  }
  HXTitleStyle::apply(this, fontName_, fontSize_, textColor_, Qt::AlignCenter);
  // Example: title Start with alternate Stop shows Stop while checked; an empty alternate keeps
  // Start.
  const std::optional<std::string>& shown = isChecked() && platformAlternateTitle_ && !platformAlternateTitle_->empty()
                                                ? platformAlternateTitle_
                                                : titleText_;
  if (shown) QPushButton::setText(QString::fromStdString(*shown));
}
