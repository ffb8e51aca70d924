// What a clip player tells the panel that shows it. Calls come on the player's threads
// (transport caller, refresh thread); an implementer moves to the main queue itself
// before touching views.
#pragma once

#include <string>

class HXAVPlayerViewDelegate {
 public:
  virtual ~HXAVPlayerViewDelegate() = default;
  // 20 times a second while a clip is held.
  virtual void onPlayerTimeChange() = 0;
  virtual void onPlayerStateChange() = 0;
  virtual void onPlayerReset() = 0;
  // A problem the operator must see (title, message); the default ignores it.
  virtual void showError(const std::string& /*title*/, const std::string& /*message*/) {}
};
