// The create/edit window of the record-to-file destination as the service sees it; the
// user interface implements it and installs it on the service. Main queue only.
#pragma once

#include <memory>

class HXBaseBroadcast;

class HXOfflineBroadcastWindows {
 public:
  virtual ~HXOfflineBroadcastWindows() = default;
  // A new recording: name, output folder and preset.
  virtual void showCreateWindow() = 0;
  // The recording's name, folder and preset, to change in place.
  virtual void showEditWindow(std::shared_ptr<HXBaseBroadcast> broadcast) = 0;
  virtual void close() = 0;
};
