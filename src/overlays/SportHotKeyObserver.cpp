/*
 * Subscribes one callback per sport-table entry; each callback holds its script by value and the
 * evaluator only weakly.
 */
#include "overlays/SportHotKeyObserver.h"

#include "overlays/SportHotKeyScripts.h"

SportHotKeyObserver::SportHotKeyObserver(NotificationCenter& center, Evaluate evaluate,
                                         std::shared_ptr<DispatchQueue> queue)
    : evaluate_(std::make_shared<Evaluate>(std::move(evaluate))) {
  std::weak_ptr<Evaluate> weak = evaluate_;
  for (const auto& entry : SportHotKeyScripts::table()) {
    const std::string script = entry.script;
    auto token = center.addObserver(
        entry.notification, nullptr,
        [weak, script](const Notification&) {
          if (auto evaluate = weak.lock(); evaluate && *evaluate) (*evaluate)(script);
        },
        queue);
    observers_.emplace_back(center, token);
  }
}

// Observers are dropped first, then the evaluator; a delivery still queued then fails to lock the
// weak pointer and calls nothing.
SportHotKeyObserver::~SportHotKeyObserver() {
  observers_.clear();
  evaluate_.reset();
}
