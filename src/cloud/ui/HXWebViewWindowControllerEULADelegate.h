// Receives the outcome of the agreement window: every EULA accepted, or declined.
// Called on the main thread.
#pragma once

class HXWebViewWindowControllerEULADelegate {
 public:
  virtual ~HXWebViewWindowControllerEULADelegate() = default;
  virtual void eulasAccepted() = 0;
  virtual void eulasDeclined() = 0;
};
