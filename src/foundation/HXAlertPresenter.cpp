#include "foundation/HXAlertPresenter.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::shared_ptr<HXAlertPresenter> gPresenter;  // guarded by gMutex
}  // namespace

std::shared_ptr<HXAlertPresenter> HXAlertPresenter::shared() {
  std::lock_guard lock(gMutex);
  return gPresenter;
}

void HXAlertPresenter::setShared(std::shared_ptr<HXAlertPresenter> presenter) {
  std::lock_guard lock(gMutex);
  gPresenter = std::move(presenter);
}
