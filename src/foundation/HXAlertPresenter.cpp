/*
 * Holds the installed presenter in one mutex-guarded shared pointer; shared() hands out a copy,
 * which keeps the presenter alive while in use.
 */
#include "foundation/HXAlertPresenter.h"

#include "platform/Mutex.h"

#include <mutex>

namespace {
Mutex gMutex;
std::shared_ptr<HXAlertPresenter> gPresenter;  // guarded by gMutex
}  // namespace

std::shared_ptr<HXAlertPresenter> HXAlertPresenter::shared() {
  MutexLock lock(gMutex);
  return gPresenter;
}

void HXAlertPresenter::setShared(std::shared_ptr<HXAlertPresenter> presenter) {
  MutexLock lock(gMutex);
  gPresenter = std::move(presenter);
}
