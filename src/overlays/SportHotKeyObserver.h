// Lets one form page answer the sport hot keys: while it lives it observes every sport
// notification and hands the page the matching script to evaluate. A form page makes
// one at set-up and drops it at release, so a hot key reaches every open form page.
// Owner thread: the thread of the page (the main thread), on which `evaluate` runs.
//
// Use from a form page:
//   observer_ = std::make_unique<SportHotKeyObserver>(NotificationCenter::defaultCenter(),
//       [this](const std::string& script) { page->evaluate(script); }, DispatchQueue::main());
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"

class DispatchQueue;

class SportHotKeyObserver {
 public:
  using Evaluate = std::function<void(const std::string& script)>;

  // `queue`: where `evaluate` runs; null: the posting thread.
  SportHotKeyObserver(NotificationCenter& center, Evaluate evaluate, std::shared_ptr<DispatchQueue> queue);
  ~SportHotKeyObserver();
  SportHotKeyObserver(const SportHotKeyObserver&) = delete;
  SportHotKeyObserver& operator=(const SportHotKeyObserver&) = delete;

 private:
  // Cleared at destruction, so a delivery already queued finds no page to call.
  std::shared_ptr<Evaluate> evaluate_;
  std::vector<ScopedObserver> observers_;
};
