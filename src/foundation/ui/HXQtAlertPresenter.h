// The widget implementation of HXAlertPresenter: alerts and folder choosers for code
// outside the user interface, shown on the main window (or application-modal before
// there is one). Any thread.
#pragma once

#include <functional>

#include "foundation/HXAlertPresenter.h"

class QWidget;

class HXQtAlertPresenter : public HXAlertPresenter {
 public:
  // `owner` answers the main window on the main thread, or null.
  explicit HXQtAlertPresenter(std::function<QWidget*()> owner) : owner_(std::move(owner)) {}
  // Makes a presenter the shared one.
  static void install(std::function<QWidget*()> owner);

  void showAlert(const std::string& title, const std::string& body) override;
  void chooseDirectory(std::function<void(std::optional<std::string>)> done) override;

 private:
  std::function<QWidget*()> owner_;
};
