// The window shown after a normal stop of a custom destination's stream: keep the
// broadcast, or remove it (after a confirmation) so the first remaining one is selected.
// GUI thread only.
#pragma once

#include <memory>

#include "foundation/ui/HXWindowController.h"

class HXRTMPStreamingService;
class HXRtmpBroadcast;
class QLabel;
class QPushButton;

class HXRtmpBroadcastFinishWindowController : public HXWindowController {
  Q_OBJECT

 public:
  explicit HXRtmpBroadcastFinishWindowController(std::weak_ptr<HXRTMPStreamingService> service,
                                                 QWidget* parent = nullptr);

  void showFinishWindowForBroadcast(std::shared_ptr<HXRtmpBroadcast> broadcast);
  void keepPressed();
  // Asks for confirmation; the answer goes to removeConfirmationAlert.
  void removePressed();
  void removeConfirmationAlert(int response);

  const std::shared_ptr<HXRtmpBroadcast>& broadcast() const { return broadcast_; }
  QPushButton* keepButton() const { return keepButton_; }
  QPushButton* removeButton() const { return removeButton_; }

 private:
  std::weak_ptr<HXRTMPStreamingService> service_;
  std::shared_ptr<HXRtmpBroadcast> broadcast_;
  QLabel* messageLabel_;
  QPushButton* keepButton_;
  QPushButton* removeButton_;
};
