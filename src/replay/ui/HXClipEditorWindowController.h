// The clips window (clips, replays, ads), arriving with the replay channels and clips.
// Until then it opens as a window that says so. GUI thread only.
#pragma once

#include "foundation/ui/HXPendingWindowController.h"

class HXClipEditorWindowController : public HXPendingWindowController {
 public:
  explicit HXClipEditorWindowController(QWidget* parent = nullptr)
      : HXPendingWindowController("HXClipEditorWindowController", "Clips", "the replay channels and clips", parent) {}
};
