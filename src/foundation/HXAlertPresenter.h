// The way code outside the user interface asks the operator something: an abstract
// presenter that the widget library installs at start-up. Any thread may call
// shared() and the operations; implementations show their dialogs on the main thread
// and never block the caller.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class HXAlertPresenter {
 public:
  virtual ~HXAlertPresenter() = default;

  // A message alert with an "OK" button, on the main window when there is one.
  virtual void showAlert(const std::string& title, const std::string& body) = 0;
  // A modal folder chooser; `done` runs on the main thread with the chosen folder,
  // or nullopt when the operator cancelled.
  virtual void chooseDirectory(std::function<void(std::optional<std::string>)> done) = 0;

  // The installed presenter, or null without a user interface (tests, tools).
  static std::shared_ptr<HXAlertPresenter> shared();
  static void setShared(std::shared_ptr<HXAlertPresenter> presenter);
};
