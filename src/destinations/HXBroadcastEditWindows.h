// The cloud's create, edit and finish pages of a broadcast, as the user interface shows
// them: at most one window of each kind; showing an open kind only brings it forward.
// Installed on the own cloud destination by the user interface. Main queue only.
#pragma once

#include <string>

class HXBroadcastEditWindows {
 public:
  enum class Kind { Create, Edit, Finish };

  virtual ~HXBroadcastEditWindows() = default;
  // Opens `url` in a new window of `kind`, or brings the open one forward (not reloaded).
  virtual void showBroadcastPage(Kind kind, const std::string& url) = 0;
  virtual void closeAll() = 0;
};
