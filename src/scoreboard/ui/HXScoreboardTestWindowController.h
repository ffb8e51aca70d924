// The window that plays a scoreboard test file, arriving with the scoreboard data sources.
// Until then it opens as a window that says so. GUI thread only.
#pragma once

#include "foundation/ui/HXPendingWindowController.h"

class HXScoreboardTestWindowController : public HXPendingWindowController {
 public:
  explicit HXScoreboardTestWindowController(QWidget* parent = nullptr)
      : HXPendingWindowController("HXScoreboardTestWindowController", "Scoreboard Test", "the scoreboard data sources", parent) {}
};
