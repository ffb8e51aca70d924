/*
 * Lays out the custom destination's panel in the service pane, a wrapped explanation above a
 * left-aligned create button, and turns a click into a create request on the destination.
 */
#include "destinations/ui/HXRtmpStreamingServiceViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "destinations/HXRTMPStreamingService.h"

HXRtmpStreamingServiceViewController::HXRtmpStreamingServiceViewController(
    std::weak_ptr<HXRTMPStreamingService> service, QWidget* parent)
    : HXViewController("HXRtmpStreamingServiceViewController", parent), service_(std::move(service)) {
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      "Stream to your own RTMP or RTMPS server, or send MPEG-TS over UDP or SRT. Create a broadcast with the "
      "server address, stream name or key and, when the server asks for them, a user name and password.",
      this);
  text->setWordWrap(true);
  layout->addWidget(text);
  createButton_ = new QPushButton("Create Broadcast...", this);
  createButton_->setObjectName("createButton");
  layout->addWidget(createButton_, 0, Qt::AlignLeft);
  // The stretch takes the spare height, so the text and button stay at the top.
  layout->addStretch(1);
  connect(createButton_, &QPushButton::clicked, this, [this] { createButtonPressed(); });
}

// The destination is held weakly; once it is gone the click does nothing rather than keeping it
// alive.
void HXRtmpStreamingServiceViewController::createButtonPressed() {
  if (auto service = service_.lock()) service->createBroadcast();
}
