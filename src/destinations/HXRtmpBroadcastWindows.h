// The create/edit and keep/remove windows of the custom RTMP/UDP/SRT destination, as the
// service asks for them; the user interface implements it and installs it on the service.
// Called on the main queue only.
#pragma once

#include <memory>

class HXRtmpBroadcast;

class HXRtmpBroadcastWindows {
 public:
  virtual ~HXRtmpBroadcastWindows() = default;

  // The create/edit window with empty entries, titled for a new broadcast.
  virtual void showCreateWindow() = 0;
  // The create/edit window filled with `broadcast`, which a save replaces.
  virtual void showEditWindow(std::shared_ptr<HXRtmpBroadcast> broadcast) = 0;
  // The window that offers to keep or remove `broadcast` after a normal stop.
  virtual void showFinishWindowForBroadcast(std::shared_ptr<HXRtmpBroadcast> broadcast) = 0;
  // Closes both windows (nothing when they are not shown).
  virtual void close() = 0;
};
