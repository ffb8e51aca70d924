// The remote host window (session name, start/stop, found remotes), arriving with the remote control bus.
// Until then it opens as a window that says so. GUI thread only.
#pragma once

#include "foundation/ui/HXPendingWindowController.h"

class HXRemoteHostWindowController : public HXPendingWindowController {
 public:
  explicit HXRemoteHostWindowController(QWidget* parent = nullptr)
      : HXPendingWindowController("HXRemoteHostWindowController", "Remote Host", "the remote control bus", parent) {}
};
