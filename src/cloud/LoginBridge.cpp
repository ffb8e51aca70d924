/*
 * Holds the published sign-in object behind mutex_; the process-wide instance is created on first
 * use and never destroyed.
 */
#include "cloud/LoginBridge.h"

LoginBridge& LoginBridge::shared() {
  static LoginBridge* bridge = new LoginBridge();  // lives until exit, like the logger
  return *bridge;
}

std::shared_ptr<LoginView> LoginBridge::loginView() const {
  MutexLock lock(mutex_);
  return loginView_;
}

void LoginBridge::setLoginView(std::shared_ptr<LoginView> view) {
  MutexLock lock(mutex_);
  loginView_ = std::move(view);
}
