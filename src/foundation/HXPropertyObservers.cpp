/*
 * Keeps watchers in a list and calls them outside the lock. Entries are shared pointers, so a
 * notification's snapshot keeps removed entries alive until it finishes.
 */
#include "foundation/HXPropertyObservers.h"

#include <algorithm>

HXPropertyObservers::Token HXPropertyObservers::add(std::string property, Handler handler) {
  MutexLock lock(mutex_);
  // Tokens count up from 1 under the lock, so each one is unique.
  auto entry = std::make_shared<Entry>(Entry{next_++, std::move(property), std::move(handler)});
  entries_.push_back(entry);
  return entry->token;
}

void HXPropertyObservers::remove(Token token) {
  MutexLock lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const auto& e) { return e->token == token; });
  // An unknown or already removed token is ignored.
  if (it == entries_.end()) return;
  (*it)->removed = true;
  entries_.erase(it);
}

void HXPropertyObservers::notify(std::string_view property) const {
  std::vector<std::shared_ptr<Entry>> targets;
  {
    MutexLock lock(mutex_);
    for (const auto& e : entries_)
      if (e->property.empty() || e->property == property) targets.push_back(e);
  }
  for (const auto& e : targets) {
    {
      MutexLock lock(mutex_);
      if (e->removed) continue;
    }
    // The handler runs without the lock, so it may call add or remove; one that is already running
    // is not stopped.
    e->handler();
  }
}
