// A small black window that pages through four tips (test mode, local ads, support) and
// stores the operator's don't-show-again choice in the settings. GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "foundation/ui/HXWindowController.h"

class HXSettings;
class QCheckBox;
class QLabel;
class QPushButton;

class HXTipsWindowController : public HXWindowController {
  Q_OBJECT

 public:
  // `settings` null: HXSettings::sharedManager(); `brandName` names the support menu.
  explicit HXTipsWindowController(HXSettings* settings = nullptr, std::string brandName = "Strevio",
                                  QWidget* parent = nullptr);

  // Starts again at the first tip.
  void showWindow() override;
  void btnNextPressed();
  void btnPreviousPressed();
  void btnDontShowAgainPressed();
  void btnClosePressed();

  int tipIndex() const { return tipIndex_; }
  const std::vector<std::string>& tipsArray() const { return tipsArray_; }
  QLabel* tipField() const { return tfTips_; }
  QPushButton* nextButton() const { return btnNext_; }
  QPushButton* previousButton() const { return btnPrevious_; }
  QCheckBox* dontShowAgainBox() const { return btnDontShowAgain_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  HXSettings& settings() const;
  void showTip();
  void updateButtons();

  HXSettings* settings_;
  std::string brandName_;
  std::vector<std::string> tipsArray_;
  int tipIndex_ = 0;
  QLabel* tfTips_;
  QPushButton* btnNext_;
  QPushButton* btnPrevious_;
  QPushButton* btnClose_;
  QCheckBox* btnDontShowAgain_;
};
