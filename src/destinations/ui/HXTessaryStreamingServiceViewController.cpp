/*
 * Shows the cloud destination's sign-in state and a help button that posts a support request on
 * the notification center. The destination is held weakly and read again on each updateSignIn, so
 * the label shows the state as of the last call; the pane makes that call each time it shows this
 * view.
 */
#include "destinations/ui/HXTessaryStreamingServiceViewController.h"

#include <nlohmann/json.hpp>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "destinations/HXTessaryStreamingService.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

HXTessaryStreamingServiceViewController::HXTessaryStreamingServiceViewController(
    std::weak_ptr<HXTessaryStreamingService> service, NotificationCenter* center, QWidget* parent)
    : HXViewController("HXTessaryStreamingServiceViewController", parent),
      service_(std::move(service)),
      center_(center ? center : &NotificationCenter::defaultCenter()) {
  auto* layout = new QVBoxLayout(this);
  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName("statusLabel");
  layout->addWidget(statusLabel_);
  auto* text = new QLabel(
      "Stream into the broadcasts of your sites. Pick a site and a broadcast, run a test stream, then go live.",
      this);
  text->setWordWrap(true);
  layout->addWidget(text);
  helpButton_ = new QPushButton("Help...", this);
  helpButton_->setObjectName("helpButton");
  layout->addWidget(helpButton_, 0, Qt::AlignLeft);
  layout->addStretch(1);
  connect(helpButton_, &QPushButton::clicked, this, [this] { helpButtonPressed(); });
  updateSignIn();
}

void HXTessaryStreamingServiceViewController::updateSignIn() {
  const auto service = service_.lock();
  // A destination that is gone reads the same as a signed-out one.
  if (service && service->isAuthenticated()) {
    // A signed-in destination with no user name still logs and shows the literal text "(null)".
    const std::string user = service->authenticatedUsername().value_or("(null)");
    HXLogInfo("Tessary user signed in as [{}]", user);
    statusLabel_->setText(QString::fromStdString("Signed in as " + user));
  } else {
    statusLabel_->setText("Sign in required");
  }
  // Schedules a repaint so the new label text shows.
  update();
}

void HXTessaryStreamingServiceViewController::helpButtonPressed() {
  center_->post("DisplayEmailSupport", nullptr, nlohmann::json{{"isSales", true}});
}
