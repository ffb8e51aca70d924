// The custom destination's own view in the service pane: what it streams to and the
// button that opens its create window. GUI thread only.
#pragma once

#include <memory>

#include "foundation/ui/HXViewController.h"

class HXRTMPStreamingService;
class QPushButton;

class HXRtmpStreamingServiceViewController : public HXViewController {
  Q_OBJECT

 public:
  explicit HXRtmpStreamingServiceViewController(std::weak_ptr<HXRTMPStreamingService> service,
                                                QWidget* parent = nullptr);

  std::shared_ptr<HXRTMPStreamingService> rtmpStreamingService() const { return service_.lock(); }
  // The service's create window.
  void createButtonPressed();
  QPushButton* createButton() const { return createButton_; }

 private:
  std::weak_ptr<HXRTMPStreamingService> service_;
  QPushButton* createButton_;
};
