/*
 * Builds the service pane and keeps it in step with the registry. The pop-up lists the registry's
 * destinations in registry order, and picking one makes it the current destination and reloads.
 * Observers on the registry's streamingService and streamingServices properties post a reload to
 * the main queue, so changes made elsewhere, on any thread, redraw the pane. reload refills the
 * pop-up, swaps the hosted destination view and sets which buttons are enabled. The observers are
 * registered in the constructor and removed in the destructor by their tokens.
 */
#include "destinations/ui/HXStreamingServiceViewController.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "destinations/HXRTMPStreamingService.h"
#include "destinations/HXStreamingServiceManager.h"
#include "destinations/ui/HXRtmpStreamingServiceViewController.h"
#include "destinations/ui/HXTessaryStreamingServiceViewController.h"
#include "destinations/HXTessaryStreamingService.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

HXStreamingServiceViewController::HXStreamingServiceViewController(HXStreamingServiceManager& serviceManager,
                                                                   QWidget* parent)
    : HXViewController("HXStreamingServiceViewController", parent), serviceManager_(serviceManager) {
  setMinimumSize(520, 300);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  popUp_ = new QComboBox(this);
  popUp_->setObjectName("streamingServicePopUpButton");
  form->addRow("Streaming Service", popUp_);
  layout->addLayout(form);
  container_ = new QWidget(this);
  container_->setObjectName("streamingServiceViewContainer");
  auto* hosted = new QVBoxLayout(container_);
  hosted->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(container_, 1);
  auto* buttons = new QHBoxLayout();
  refreshButton_ = new QPushButton("Refresh Broadcasts", this);
  refreshButton_->setObjectName("refreshBroadcastsButton");
  createButton_ = new QPushButton("Create Broadcast", this);
  createButton_->setObjectName("createBroadcastButton");
  buttons->addStretch(1);
  buttons->addWidget(refreshButton_);
  buttons->addWidget(createButton_);
  layout->addLayout(buttons);

  // activated fires only on a user choice, not on the setCurrentIndex inside reload, so reloading
  // never feeds back here. The index is checked against a fresh copy of the list, since the list
  // may have changed after the pop-up was filled.
  connect(popUp_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    const auto services = serviceManager_.streamingServices();
    if (index < 0 || index >= static_cast<int>(services.size())) return;
    serviceManager_.setStreamingService(services[index]);
    reload();
  });
  connect(createButton_, &QPushButton::clicked, this, [this] { createBroadcastButtonPressed(); });
  connect(refreshButton_, &QPushButton::clicked, this, [this] { refreshBroadcastsButtonPressed(); });
  // The queued reload may run after the pane is gone; the guarded pointer is null by then and the
  // reload is skipped.
  QPointer<HXStreamingServiceViewController> self(this);
  for (const char* property : {"streamingService", "streamingServices"})
    tokens_.push_back(serviceManager_.addPropertyObserver(property, [self] {
      DispatchQueue::main()->async([self] {
        if (self) self->reload();
      });
    }));
  reload();
}

HXStreamingServiceViewController::~HXStreamingServiceViewController() {
  // Unregisters from the registry, which is only referenced here and may outlive this pane, so
  // that it stops calling into it.
  for (auto token : tokens_) serviceManager_.removePropertyObserver(token);
}

// Each kind of view is built once, parented to the container and reused on later swaps. The cloud
// view's sign-in line is refreshed each time it is picked. A destination that is neither kind gets
// no view and leaves the container empty.
QWidget* HXStreamingServiceViewController::viewForService(const std::shared_ptr<HXStreamingService>& service) {
  if (auto cloud = std::dynamic_pointer_cast<HXTessaryStreamingService>(service)) {
    if (!cloudView_) cloudView_ = new HXTessaryStreamingServiceViewController(cloud, nullptr, container_);
    cloudView_->updateSignIn();
    return cloudView_;
  }
  auto rtmp = std::dynamic_pointer_cast<HXRTMPStreamingService>(service);
  if (!rtmp) return nullptr;
  if (!rtmpView_) rtmpView_ = new HXRtmpStreamingServiceViewController(rtmp, container_);
  return rtmpView_;
}

void HXStreamingServiceViewController::reload() {
  // A reload started while another is running returns at once instead of rebuilding the pop-up
  // twice.
  if (reloading_) return;
  reloading_ = true;
  const auto current = serviceManager_.streamingService();
  popUp_->clear();
  int selected = -1;  // a current service outside the list shows no entry
  for (const auto& service : serviceManager_.streamingServices()) {
    popUp_->addItem(QString::fromStdString(service->name()));
    // Rows are matched by object identity, not by name, so two destinations with the same name
    // still select the right row.
    if (service == current) selected = popUp_->count() - 1;
  }
  popUp_->setCurrentIndex(selected);
  QWidget* next = viewForService(current);
  // Only a changed view is swapped. The old one is taken out of the layout and hidden, not
  // deleted, so it can come back later.
  if (next != serviceView_) {
    if (serviceView_) {
      container_->layout()->removeWidget(serviceView_);
      serviceView_->hide();
    }
    serviceView_ = next;
    if (serviceView_) {
      container_->layout()->addWidget(serviceView_);
      serviceView_->show();
    }
  }
  // Create needs a destination that does not hide creation, while refresh needs only a
  // destination; with no current destination both are off.
  createButton_->setEnabled(current && !current->createBroadcastHidden());
  refreshButton_->setEnabled(current != nullptr);
  reloading_ = false;
}

void HXStreamingServiceViewController::createBroadcastButtonPressed() {
  if (auto service = serviceManager_.streamingService()) service->createBroadcast();
}

void HXStreamingServiceViewController::refreshBroadcastsButtonPressed() {
  if (serviceManager_.streamingStatus() == HXStreamingStatusError)
    serviceManager_.setStreamingStatus(HXStreamingStatusReady);
  if (auto service = serviceManager_.streamingService()) service->updateBroadcasts({});
}
