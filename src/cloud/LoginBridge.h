// Publishes the last web sign-in object that obtained tokens, for the parts that need
// the ID token later. Any thread.
#pragma once

#include <memory>
#include <mutex>

#include "platform/Mutex.h"

class LoginView;

class LoginBridge {
 public:
  static LoginBridge& shared();

  std::shared_ptr<LoginView> loginView() const;
  void setLoginView(std::shared_ptr<LoginView> view);

 private:
  LoginBridge() = default;
  mutable Mutex mutex_;
  std::shared_ptr<LoginView> loginView_ GUARDED_BY(mutex_);
};
