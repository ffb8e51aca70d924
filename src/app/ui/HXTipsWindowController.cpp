/*
 * Shows a paged list of tips in a black window with Previous, Next and Close buttons and a
 * don't-show-again box. showWindow rebuilds the tip texts, putting the brand name into the support
 * tip, and resets to the first tip. The Next and Previous handlers keep tipIndex_ inside the list
 * and refresh the text and the button states. The checkbox writes straight to the settings, and
 * changeEvent pins the window on top once it loses activation.
 */
#include "app/ui/HXTipsWindowController.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/HXSettings.h"
#include "platform/Log.h"

HXTipsWindowController::HXTipsWindowController(HXSettings* settings, std::string brandName, QWidget* parent)
    : HXWindowController("HXTipsWindowController", parent), settings_(settings), brandName_(std::move(brandName)) {
  setWindowTitle("Tips");
  setAutoFillBackground(true);
  setStyleSheet(
      "HXTipsWindowController { background: black; } QLabel { color: white; background: transparent; }"
      "QCheckBox { color: white; } QPushButton { min-width: 90px; padding: 4px 10px; }");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  auto* heading = new QLabel("Tips", this);
  heading->setStyleSheet("font-size: 18px; font-weight: bold; color: white;");
  layout->addWidget(heading);
  tfTips_ = new QLabel(this);
  tfTips_->setWordWrap(true);
  tfTips_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  tfTips_->setStyleSheet("font-size: 14px; color: white;");
  tfTips_->setMinimumHeight(170);
  layout->addWidget(tfTips_, 1);
  auto* row = new QHBoxLayout();
  btnDontShowAgain_ = new QCheckBox("Don't show tips again", this);
  row->addWidget(btnDontShowAgain_);
  row->addStretch(1);
  btnPrevious_ = new QPushButton("Previous", this);
  btnNext_ = new QPushButton("Next", this);
  btnClose_ = new QPushButton("Close", this);
  for (auto* b : {btnPrevious_, btnNext_, btnClose_}) row->addWidget(b);
  layout->addLayout(row);
  connect(btnNext_, &QPushButton::clicked, this, [this] { btnNextPressed(); });
  connect(btnPrevious_, &QPushButton::clicked, this, [this] { btnPreviousPressed(); });
  connect(btnClose_, &QPushButton::clicked, this, [this] { btnClosePressed(); });
  connect(btnDontShowAgain_, &QCheckBox::clicked, this, [this] { btnDontShowAgainPressed(); });
  resize(560, 300);
}

HXSettings& HXTipsWindowController::settings() const {
  // Uses the injected settings when there are any, otherwise the shared instance, chosen again on
  // each call.
  return settings_ ? *settings_ : HXSettings::sharedManager();
}

void HXTipsWindowController::showWindow() {
  HXWindowController::showWindow();
  // The list is rebuilt on every show, so the brand name is always in the support tip and paging
  // restarts at the first tip.
  tipsArray_ = {
      "Test Mode is now enabled for all sites when streaming a live event.\n\nTest Mode aims to increase the overall "
      "broadcast quality by allowing content producers to test a live stream without the need to separately "
      "schedule a test event.",
      "To use Test Mode simply start your event by pressing the \"TEST\" button in the top right.  The event will be "
      "viewable on your site admin page using a browser.\n\nAfter confirming everything is working correctly, "
      "transition to live by pressing the \"LIVE\" button.  The \"Countdown to Live\" duration can be configured in "
      "the Strevio->Preferences->General menu.",
      "Local Ads may be enabled depending on your site settings.\n\nSelecting a Local Ad will open the Video Clip "
      "editor and allow you to load the ads you are interested in using for your broadcast.\n\nOnce the Local Ad is "
      "selected and the selected ad break duration is longer than your local ad duration you can play the ad by "
      "selecting \"FIRE AD\".  The difference between your Local Ad duration and your selected ad break duration "
      "is filled with randomly assigned national ads.",
      "To contact support, click Help -> " + brandName_ + " Support"};
  tipIndex_ = 0;
  updateButtons();
  showTip();
  // The box is read from the settings on each show rather than kept from an earlier visit.
  btnDontShowAgain_->setChecked(settings().dontShowTips());
}

void HXTipsWindowController::showTip() {
  // An out-of-range index leaves the previous text in place.
  if (tipIndex_ >= 0 && tipIndex_ < static_cast<int>(tipsArray_.size()))
    tfTips_->setText(QString::fromStdString(tipsArray_[static_cast<std::size_t>(tipIndex_)]));
}

void HXTipsWindowController::updateButtons() {
  // With four tips, last is 3: index 0 disables Previous and index 3 disables Next. An empty list
  // gives a last of -1 and turns both off.
  const int last = static_cast<int>(tipsArray_.size()) - 1;
  btnNext_->setEnabled(tipIndex_ < last);
  btnPrevious_->setEnabled(tipIndex_ > 0);
}

void HXTipsWindowController::btnNextPressed() {
  // These guards keep the index inside the list even when a handler is called directly while its
  // button is disabled.
  if (tipIndex_ >= static_cast<int>(tipsArray_.size()) - 1) return;
  ++tipIndex_;
  showTip();
  updateButtons();
}

void HXTipsWindowController::btnPreviousPressed() {
  if (tipIndex_ <= 0) return;
  --tipIndex_;
  showTip();
  updateButtons();
}

void HXTipsWindowController::btnDontShowAgainPressed() {
  settings().setDontShowTips(btnDontShowAgain_->isChecked());
  // The log reads the value back from the settings and prints it as 1 or 0.
  HXLogInfo("Show Tips: {}", settings().dontShowTips() ? 1 : 0);
}

void HXTipsWindowController::btnClosePressed() {
  HXLogInfo("Tips Window: Close Pressed");
  close();
}

void HXTipsWindowController::changeEvent(QEvent* event) {
  // Once the main window is active again, the tips stay above it.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() &&
      !(windowFlags() & Qt::WindowStaysOnTopHint)) {
    // Changing a window flag hides the window, so show() follows it; the flag check above limits
    // this to the first loss of activation.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
  }
  HXWindowController::changeEvent(event);
}
