/*
 * Asks whether a custom destination's broadcast stays in the list after its stream. Keep just
 * closes. Remove shows a confirmation sheet whose answer comes back through
 * removeConfirmationAlert; on Confirm, that removes the broadcast from the service and reloads its
 * broadcasts before closing.
 */
#include "destinations/ui/HXRtmpBroadcastFinishWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "destinations/HXRTMPStreamingService.h"
#include "destinations/HXRtmpBroadcast.h"
#include "destinations/ui/HXWindowSheet.h"
#include "platform/Log.h"

HXRtmpBroadcastFinishWindowController::HXRtmpBroadcastFinishWindowController(
    std::weak_ptr<HXRTMPStreamingService> service, QWidget* parent)
    : HXWindowController("HXRtmpBroadcastFinishWindowController", parent), service_(std::move(service)) {
  auto* layout = new QVBoxLayout(this);
  messageLabel_ = new QLabel("Keep this broadcast for another stream, or remove it from the list?", this);
  messageLabel_->setWordWrap(true);
  layout->addWidget(messageLabel_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  removeButton_ = new QPushButton("Remove", this);
  removeButton_->setObjectName("removeButton");
  keepButton_ = new QPushButton("Keep", this);
  keepButton_->setObjectName("keepButton");
  keepButton_->setDefault(true);
  buttons->addWidget(removeButton_);
  buttons->addWidget(keepButton_);
  layout->addLayout(buttons);
  connect(keepButton_, &QPushButton::clicked, this, [this] { keepPressed(); });
  connect(removeButton_, &QPushButton::clicked, this, [this] { removePressed(); });
}

void HXRtmpBroadcastFinishWindowController::showFinishWindowForBroadcast(std::shared_ptr<HXRtmpBroadcast> broadcast) {
  // A null broadcast leaves the window hidden and the previous broadcast in place.
  if (!broadcast) return;
  broadcast_ = std::move(broadcast);
  setWindowTitle(QString::fromStdString("Finish '" + broadcast_->title().value_or("") + "'"));
  showWindow();
}

void HXRtmpBroadcastFinishWindowController::keepPressed() { close(); }

void HXRtmpBroadcastFinishWindowController::removePressed() {
  if (!broadcast_) return;
  // The sheet answers later. The QPointer turns null if the window is deleted meanwhile, and the
  // answer is then dropped.
  QPointer<HXRtmpBroadcastFinishWindowController> self(this);
  HXWindowSheet{"Removing broadcast:\n'" + broadcast_->title().value_or("") +
                    "'\nThis cannot be undone.  Please confirm this request.",
                "",
                {"Confirm", "Cancel"}}
      .present(this, [self](int response) {
        if (self) self->removeConfirmationAlert(response);
      });
}

void HXRtmpBroadcastFinishWindowController::removeConfirmationAlert(int response) {
  // Only the first button, Confirm, removes the broadcast; any other response just logs and leaves
  // the window open.
  if (response != HXWindowSheet::kFirstButton) {
    HXLogInfo("Delete request cancelled");
    return;
  }
  HXLogInfo("Delete request confirmed");
  auto service = service_.lock();
  // A gone service removes nothing, yet the window still forgets the broadcast and closes.
  if (service && broadcast_) {
    service->removeBroadcast(broadcast_);
    service->updateBroadcasts({});
  }
  broadcast_.reset();
  close();
}
