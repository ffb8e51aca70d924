/*
 * Shows the registry's streaming destinations, the current destination's sites and broadcasts, and
 * buttons that forward create, edit and remove to the current service. The constructor installs
 * broadcast windows on the RTMP, offline and cloud services and subscribes to registry properties.
 * observeService() keeps a second set of subscriptions on whichever service is current. Each
 * property change goes through reloadLater() to the main queue, where reload() rebuilds all three
 * lists and the button states from scratch. The choose methods map a picked row back to the
 * service's list and write the choice to the service or registry.
 */
#include "app/ui/HXDestinationPanel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/HXEngine.h"
#include "destinations/HXOfflineStreamingService.h"
#include "destinations/HXRTMPStreamingService.h"
#include "destinations/HXStreamingServiceManager.h"
#include "destinations/HXTessaryStreamingService.h"
#include "destinations/ui/HXBroadcastPageWindows.h"
#include "destinations/ui/HXOfflineDestinationWindows.h"
#include "destinations/ui/HXRtmpDestinationWindows.h"
#include "foundation/HXUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "cloud/HXSiteProtocol.h"
#include "transport/HXBaseBroadcast.h"

HXDestinationPanel::HXDestinationPanel(std::shared_ptr<HXEngine> engine, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)) {
  setObjectName("destinationPanel");
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setHorizontalSpacing(8);
  serviceChooser_ = new QComboBox(this);
  serviceChooser_->setObjectName("serviceChooser");
  serviceChooser_->setToolTip("The streaming destination");
  broadcastChooser_ = new QComboBox(this);
  broadcastChooser_->setObjectName("broadcastChooser");
  broadcastChooser_->setToolTip("The broadcast to go live to");
  // Grid rows: 0 is the destination, 1 the site, 2 the broadcast, and 3 the command buttons across
  // both columns. Column 1 takes the spare width.
  layout->addWidget(new QLabel("Destination", this), 0, 0);
  layout->addWidget(serviceChooser_, 0, 1);
  // The sites of a destination that has them (the own cloud platform's).
  siteChooser_ = new QComboBox(this);
  siteChooser_->setObjectName("siteChooser");
  siteChooser_->setToolTip("The site whose broadcasts are listed");
  siteLabel_ = new QLabel("Site", this);
  layout->addWidget(siteLabel_, 1, 0);
  layout->addWidget(siteChooser_, 1, 1);
  layout->addWidget(new QLabel("Broadcast", this), 2, 0);
  layout->addWidget(broadcastChooser_, 2, 1);
  layout->setColumnStretch(1, 1);
  auto* commands = new QHBoxLayout();
  createButton_ = new QPushButton("NEW", this);
  createButton_->setObjectName("createBroadcastButton");
  createButton_->setToolTip("Create a broadcast for this destination");
  editButton_ = new QPushButton("EDIT", this);
  editButton_->setObjectName("editBroadcastButton");
  editButton_->setToolTip("Edit the selected broadcast");
  removeButton_ = new QPushButton("REMOVE", this);
  removeButton_->setObjectName("removeBroadcastButton");
  removeButton_->setToolTip("Keep or remove the selected broadcast");
  commands->addWidget(createButton_);
  commands->addWidget(editButton_);
  commands->addWidget(removeButton_);
  layout->addLayout(commands, 3, 0, 1, 2);

  auto& registry = engine_->serviceManager();
  // Windows are made only for the services the registry has. The panel keeps its own shared
  // pointer to each, so the destructor can tell whether the service still holds them.
  if (auto rtmp = registry.rtmpStreamingService()) {
    rtmpWindows_ = std::make_shared<HXRtmpDestinationWindows>(rtmp, rtmp->presetName(), &engine_->presets());
    rtmp->setBroadcastWindows(rtmpWindows_);
  }
  if (auto offline = registry.offlineStreamingService()) {
    offlineWindows_ =
        std::make_shared<HXOfflineDestinationWindows>(offline, HXUtils::userOfflineStreamPath(), &engine_->presets());
    offline->setBroadcastWindows(offlineWindows_);
  }
  if (auto cloud = registry.tessaryStreamingService()) {
    cloudPageWindows_ = std::make_shared<HXBroadcastPageWindows>(cloud);
    cloud->setBroadcastEditWindows(cloudPageWindows_);
  }

  connect(serviceChooser_, qOverload<int>(&QComboBox::activated), this, [this] { chooseService(); });
  connect(broadcastChooser_, qOverload<int>(&QComboBox::activated), this, [this] { chooseBroadcast(); });
  connect(siteChooser_, qOverload<int>(&QComboBox::activated), this, [this] { chooseSite(); });
  connect(createButton_, &QPushButton::clicked, this, [this] {
    // Each button acts on whatever service is current at click time, and does nothing when there
    // is none.
    if (auto s = engine_->serviceManager().streamingService()) s->createBroadcast();
  });
  connect(editButton_, &QPushButton::clicked, this, [this] {
    if (auto s = engine_->serviceManager().streamingService()) s->editBroadcast();
  });
  connect(removeButton_, &QPushButton::clicked, this, [this] {
    if (auto s = engine_->serviceManager().streamingService()) s->finishBroadcast();
  });
  // The tokens are kept so the destructor can remove these observers.
  for (const char* property : {"streamingService", "streamingServices", "streamingStatus"})
    registryTokens_.push_back(registry.addPropertyObserver(property, [this] { reloadLater(); }));
  reload();
}

HXDestinationPanel::~HXDestinationPanel() {
  auto& registry = engine_->serviceManager();
  // The observers are removed first, so their callbacks, which capture this, stop before the panel
  // goes.
  for (auto token : registryTokens_) registry.removePropertyObserver(token);
  if (auto service = observed_.lock())
    for (auto token : serviceTokens_) service->removePropertyObserver(token);
  // The windows go with the panel; the services no longer reach them.
  if (auto rtmp = registry.rtmpStreamingService(); rtmp && rtmp->broadcastWindows() == rtmpWindows_)
    rtmp->setBroadcastWindows(nullptr);
  // A service loses its windows only if they are still the ones this panel installed. Windows set
  // since then by another panel stay in place.
  if (auto offline = registry.offlineStreamingService(); offline && offline->broadcastWindows() == offlineWindows_)
    offline->setBroadcastWindows(nullptr);
  if (auto cloud = registry.tessaryStreamingService(); cloud && cloud->broadcastEditWindows() == cloudPageWindows_)
    cloud->setBroadcastEditWindows(nullptr);
}

void HXDestinationPanel::reloadLater() {
  // Observers run on the changing thread; the panel is read on the main queue.
  QPointer<HXDestinationPanel> self(this);
  // The QPointer lets a reload queued before the panel was destroyed find it null and do nothing.
  // Several changes in a row queue several reloads.
  DispatchQueue::main()->async([self] {
    if (self) self->reload();
  });
}

// Moves the service subscriptions to the current service when it changed. Tokens go back to the
// previous service only if it is still alive, and none are kept when there is no current service.
// The weak pointer does not keep a replaced service alive.
void HXDestinationPanel::observeService() {
  auto current = engine_->serviceManager().streamingService();
  auto previous = observed_.lock();
  if (previous == current) return;
  if (previous)
    for (auto token : serviceTokens_) previous->removePropertyObserver(token);
  serviceTokens_.clear();
  observed_ = current;
  if (!current) return;
  for (const char* property :
       {"broadcasts", "selectedBroadcast", "createBroadcastEnabled", "sites", "selectedSite", "siteSelectable"})
    serviceTokens_.push_back(current->addPropertyObserver(property, [this] { reloadLater(); }));
}

void HXDestinationPanel::reload() {
  // A reload started while one is running returns at once, so the lists are never rebuilt over a
  // half-built state.
  if (reloading_) return;
  reloading_ = true;
  auto& registry = engine_->serviceManager();
  observeService();
  auto current = registry.streamingService();
  // While the stream is active, every chooser and command is disabled, though the lists are still
  // filled.
  const bool active = registry.streamStateActive();

  serviceChooser_->clear();
  for (const auto& service : registry.streamingServices()) {
    serviceChooser_->addItem(QString::fromStdString(service->name()));
    if (service == current) serviceChooser_->setCurrentIndex(serviceChooser_->count() - 1);
  }
  // With a single destination the chooser is disabled, since there is nothing to switch to.
  serviceChooser_->setEnabled(!active && serviceChooser_->count() > 1);

  siteChooser_->clear();
  const bool sitesShown = current && current->siteSelectable();
  if (sitesShown) {
    const auto site = current->selectedSite();
    for (const auto& entry : current->sites().value_or(HXStreamingService::SiteList{})) {
      // Null sites get no row. chooseSite() skips them the same way, so row numbers stay aligned
      // with its filtered list.
      if (!entry) continue;
      siteChooser_->addItem(QString::fromStdString(entry->title()));
      if (entry == site) siteChooser_->setCurrentIndex(siteChooser_->count() - 1);
    }
  }
  siteLabel_->setVisible(sitesShown);
  siteChooser_->setVisible(sitesShown);
  siteChooser_->setEnabled(!active && siteChooser_->count() > 1);

  broadcastChooser_->clear();
  bool hasSelection = false;
  if (current) {
    auto selected = current->selectedBroadcast();
    for (const auto& broadcast : current->broadcasts().value_or(HXStreamingService::BroadcastList{})) {
      broadcastChooser_->addItem(QString::fromStdString(broadcast->title().value_or("")));
      if (broadcast == selected) {
        broadcastChooser_->setCurrentIndex(broadcastChooser_->count() - 1);
        hasSelection = true;
      }
    }
    // With no selected broadcast, row 0 holds the service's default text and the real broadcasts
    // move down one row. chooseBroadcast() allows for that offset.
    if (!hasSelection) {
      broadcastChooser_->insertItem(0, QString::fromStdString(current->defaultBroadcastTextString()));
      broadcastChooser_->setCurrentIndex(0);
    }
  }
  broadcastChooser_->setEnabled(!active && current && broadcastChooser_->count() > 1);
  // Visibility comes from the service. The enabled state comes from the stream state and the
  // selection: edit and remove need a selected broadcast, create only needs a service.
  createButton_->setVisible(current && !current->createBroadcastHidden());
  editButton_->setVisible(current && !current->editBroadcastHidden());
  removeButton_->setVisible(current && !current->finishBroadcastHidden());
  createButton_->setEnabled(!active && current);
  editButton_->setEnabled(!active && hasSelection);
  removeButton_->setEnabled(!active && hasSelection);
  reloading_ = false;
}

void HXDestinationPanel::chooseService() {
  auto& registry = engine_->serviceManager();
  const auto services = registry.streamingServices();
  const int index = serviceChooser_->currentIndex();
  // Rows follow the registry's list order, as reload() adds them. An index outside the list, as
  // when the list changed since the last reload, is ignored.
  if (index < 0 || index >= static_cast<int>(services.size())) return;
  HXLogInfo("Destination chosen: {}", services[index]->name());
  registry.setStreamingService(services[index]);
  // Reloading at once shows the new destination's sites and broadcasts without waiting for the
  // queued reload.
  reload();
}

void HXDestinationPanel::chooseSite() {
  auto current = engine_->serviceManager().streamingService();
  if (!current) return;
  std::vector<std::shared_ptr<HXSiteProtocol>> list;
  for (const auto& entry : current->sites().value_or(HXStreamingService::SiteList{}))
    if (entry) list.push_back(entry);
  const int index = siteChooser_->currentIndex();
  // The row index matches the null-free list built above, the same filtering reload() applies.
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  HXLogInfo("Site chosen: {}", list[index]->title());
  current->setSelectedSite(list[index]);
}

void HXDestinationPanel::chooseBroadcast() {
  auto current = engine_->serviceManager().streamingService();
  if (!current) return;
  const auto list = current->broadcasts().value_or(HXStreamingService::BroadcastList{});
  // Without a selection the first row is the prompt.
  const int offset = broadcastChooser_->count() > static_cast<int>(list.size()) ? 1 : 0;
  const int index = broadcastChooser_->currentIndex() - offset;
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  current->setSelectedBroadcast(list[index]);
}
