// The own cloud destination's view in the service pane: who is signed in, and a help
// button that asks for the sales contact form. GUI thread only.
#pragma once

#include <memory>

#include "foundation/ui/HXViewController.h"

class HXTessaryStreamingService;
class NotificationCenter;
class QLabel;
class QPushButton;

class HXTessaryStreamingServiceViewController : public HXViewController {
  Q_OBJECT

 public:
  explicit HXTessaryStreamingServiceViewController(std::weak_ptr<HXTessaryStreamingService> service,
                                                   NotificationCenter* center = nullptr, QWidget* parent = nullptr);

  std::shared_ptr<HXTessaryStreamingService> tessaryStreamingService() const { return service_.lock(); }
  // "Signed in as <user>" or "Sign in required".
  void updateSignIn();
  // Posts "DisplayEmailSupport" with {"isSales": true}.
  void helpButtonPressed();
  QLabel* statusLabel() const { return statusLabel_; }
  QPushButton* helpButton() const { return helpButton_; }

 private:
  std::weak_ptr<HXTessaryStreamingService> service_;
  NotificationCenter* center_;
  QLabel* statusLabel_;
  QPushButton* helpButton_;
};
