#include "destinations/HXStreamingService.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "cloud/HXSiteProtocol.h"
#include "cloud/NZAPI.h"
#include "cloud/NZBroadcast.h"
#include "cloud/NZBroadcastDetails.h"
#include "destinations/HXFakeSite.h"
#include "destinations/HXMainWindowProtocol.h"
#include "destinations/HXStreamStatusModel.h"
#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXSettings.h"
#include "foundation/HXUtils.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "transport/HXBaseBroadcast.h"
#include "transport/Recorder.h"

namespace {

HXStreamingService::Environment withDefaults(HXStreamingService::Environment env) {
  if (!env.mainQueue) env.mainQueue = DispatchQueue::main();
  if (!env.startQueue) env.startQueue = DispatchQueue::global(DispatchQueue::QoS::Background);
  if (!env.clock) env.clock = Clock::system();
  return env;
}

std::string identifierText(const nlohmann::json& identifier) {
  if (identifier.is_null()) return "(null)";
  if (identifier.is_string()) return identifier.get<std::string>();
  return identifier.dump();
}

template <class List, class T>
bool contains(const List& list, const std::shared_ptr<T>& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::string HXStreamingService::nameForType(int32_t type) {
  switch (type) {
    case kTypeRecordToFile: return "Record To File";
    case kTypeGenericRTMP: return "Generic (RTMP/UDP)";
    case kTypeCloud: return "Brisca";
    case kTypeYouTube: return "YouTube";
    case kTypeTheCube: return "The Cube";
    case kTypeStretchInternet: return "Stretch Internet";
    case kTypeFacebook: return "Facebook";
    case kTypePeriscope: return "Periscope - Beta";
    default: return {};
  }
}

std::string HXStreamingService::baseStringForServiceStatus(int32_t status) {
  switch (status) {
    case HXStreamingStatusReady: return "Ready";
    case HXStreamingStatusStarting: return "Initializing Stream...";
    case HXStreamingStatusPrebroadcastTest: return "Prebroadcast Test Stream Started";
    case HXStreamingStatusCountdownToStreaming: return "Stream Count Down...";
    case HXStreamingStatusStartingGoLive: return "Transition to Live...";
    case HXStreamingStatusVerifyingLive: return "Verifying Live...";
    case HXStreamingStatusStreamingToEvent: return "Streaming Live";
    case HXStreamingStatusStopping: return "Stopping stream.  Please wait.";
    case HXStreamingStatusError: return "ERROR: Check Network and Refresh Broadcasts";
    default: return "Stream Status Undefined";
  }
}

HXStreamingService::HXStreamingService(Environment environment) : env_(withDefaults(std::move(environment))) {}

HXStreamingService::~HXStreamingService() {
  std::optional<uint64_t> token;
  {
    MutexLock lock(mutex_);
    token = recorderObserver_;
  }
  if (token) recorder().removeStateObserver(*token);
}

// ---- collaborators ----------------------------------------------------------------------

HXStreamingServiceManager& HXStreamingService::manager() const {
  return env_.manager ? *env_.manager : HXStreamingServiceManager::sharedManager();
}
Recorder& HXStreamingService::recorder() const { return env_.recorder ? *env_.recorder : Recorder::sharedManager(); }
HXSettings& HXStreamingService::settings() const {
  return env_.settings ? *env_.settings : HXSettings::sharedManager();
}
UserDefaults& HXStreamingService::userDefaults() const {
  return env_.defaults ? *env_.defaults : UserDefaults::standardUserDefaults();
}
NotificationCenter& HXStreamingService::notificationCenter() const {
  return env_.notificationCenter ? *env_.notificationCenter : NotificationCenter::defaultCenter();
}
NZAPI& HXStreamingService::api() const { return env_.api ? *env_.api : NZAPI::sharedManager(); }
Keychain& HXStreamingService::keychain() const {
  return env_.keychain ? *env_.keychain : Keychain::standardKeychain();
}

void HXStreamingService::onMain(std::function<void(HXStreamingService&)> work) {
  env_.mainQueue->async([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void HXStreamingService::withMainWindow(std::function<void(HXMainWindowProtocol&)> work) {
  onMain([work = std::move(work)](HXStreamingService& self) {
    if (auto window = self.manager().mainWindow()) work(*window);
  });
}

// ---- plain fields -----------------------------------------------------------------------

#define HX_LOCKED_GETTER(Type, getter, field) \
  Type HXStreamingService::getter() const {   \
    MutexLock lock(mutex_);             \
    return field;                             \
  }
HX_LOCKED_GETTER(int32_t, type, type_)
HX_LOCKED_GETTER(std::shared_ptr<HXBaseBroadcast>, selectedBroadcast, selectedBroadcast_)
HX_LOCKED_GETTER(bool, supportsRTMPTunneling, supportsRTMPTunneling_)
HX_LOCKED_GETTER(std::optional<HXStreamingService::SiteList>, sites, sites_)
HX_LOCKED_GETTER(std::shared_ptr<HXSiteProtocol>, selectedSite, selectedSite_)
HX_LOCKED_GETTER(std::optional<HXStreamingService::BroadcastList>, broadcasts, broadcasts_)
HX_LOCKED_GETTER(bool, siteSelectable, siteSelectable_)
HX_LOCKED_GETTER(bool, broadcastSelectable, broadcastSelectable_)
HX_LOCKED_GETTER(int32_t, broadcastManagementSupport, broadcastManagementSupport_)
HX_LOCKED_GETTER(int32_t, adSupport, adSupport_)
HX_LOCKED_GETTER(bool, chatEnabled, chatEnabled_)
HX_LOCKED_GETTER(bool, updatingBroadcast, updatingBroadcast_)
HX_LOCKED_GETTER(bool, showFinishBroadcast, showFinishBroadcast_)
HX_LOCKED_GETTER(std::optional<HXColor>, serviceStateColor, serviceStateColor_)
HX_LOCKED_GETTER(size_t, queuedEventCount, eventQueue_.size())
HX_LOCKED_GETTER(bool, observesRecorder, recorderObserver_.has_value())
#undef HX_LOCKED_GETTER

// Stores a field and tells observers of `property` (and of the derived states).
#define HX_NOTIFYING_SETTER(Type, setter, field, property) \
  void HXStreamingService::setter(Type value) {            \
    {                                                      \
      MutexLock lock(mutex_);                        \
      field = value;                                       \
    }                                                      \
    notifyPropertyChanged(property);                       \
  }
HX_NOTIFYING_SETTER(bool, setSiteSelectable, siteSelectable_, "siteSelectable")
HX_NOTIFYING_SETTER(bool, setBroadcastSelectable, broadcastSelectable_, "broadcastSelectable")
HX_NOTIFYING_SETTER(bool, setUpdatingBroadcast, updatingBroadcast_, "updatingBroadcast")
HX_NOTIFYING_SETTER(bool, setShowFinishBroadcast, showFinishBroadcast_, "showFinishBroadcast")
HX_NOTIFYING_SETTER(int32_t, setType, type_, "type")
HX_NOTIFYING_SETTER(int32_t, setBroadcastManagementSupport, broadcastManagementSupport_, "broadcastManagementSupport")
HX_NOTIFYING_SETTER(int32_t, setAdSupport, adSupport_, "adSupport")
HX_NOTIFYING_SETTER(bool, setChatEnabled, chatEnabled_, "chatEnabled")
HX_NOTIFYING_SETTER(bool, setSupportsRTMPTunneling, supportsRTMPTunneling_, "supportsRTMPTunneling")
#undef HX_NOTIFYING_SETTER

void HXStreamingService::setServiceStateColor(HXColor color) {
  MutexLock lock(mutex_);
  serviceStateColor_ = color;
}

std::string HXStreamingService::name() const { return nameForType(type()); }

void HXStreamingService::setDisplayTestWatermark(bool value) { (void)value; }

void HXStreamingService::signIn(std::function<void(bool)> completion) { (void)completion; }

bool HXStreamingService::isActiveService() const { return manager().streamingService().get() == this; }

std::string HXStreamingService::selectedSiteCacheKey() const {
  return fmt::format("com.corvanetech.Strevio.lastSelectedSite.{}", name());
}

HXPropertyObservers::Token HXStreamingService::addPropertyObserver(std::string property,
                                                                   std::function<void()> handler) {
  return observers_.add(std::move(property), std::move(handler));
}

void HXStreamingService::removePropertyObserver(HXPropertyObservers::Token token) { observers_.remove(token); }

// ---- sites ------------------------------------------------------------------------------

HXStreamingService::SiteList HXStreamingService::defaultSiteArray() {
  const std::string title = defaultSiteTextString();
  MutexLock lock(mutex_);
  if (!defaultSiteArray_) defaultSiteArray_ = SiteList{std::make_shared<HXFakeSite>(title)};
  return *defaultSiteArray_;
}

void HXStreamingService::setSites(SiteList sites) {
  HXLogInfo("Binding sites: {} thread: {}", sites.size(), env_.mainQueue->isCurrent() ? 1 : 0);
  if (sites.empty()) {
    auto placeholder = defaultSiteArray();
    {
      MutexLock lock(mutex_);
      sites_ = placeholder;
    }
    notifyPropertyChanged("sites");
    setSelectedSite(placeholder.front());
    return;
  }
  std::shared_ptr<HXSiteProtocol> current;
  {
    MutexLock lock(mutex_);
    sites_ = sites;
    current = selectedSite_;
  }
  notifyPropertyChanged("sites");
  if (current && contains(sites, current)) return;

  std::shared_ptr<HXSiteProtocol> choice;
  const nlohmann::json cached = HXCacheUtils::loadFromCache(userDefaults(), selectedSiteCacheKey());
  if (!cached.is_null()) {
    const std::string wanted = identifierText(cached);
    for (const auto& site : sites) {
      if (site && identifierText(site->identifier()) == wanted) {
        choice = site;
        break;
      }
    }
  }
  setSelectedSite(choice ? choice : sites.front());
  setSiteSelectable((broadcastManagementSupport() & kManageSites) != 0);
}

void HXStreamingService::storeSelectedSite(std::shared_ptr<HXSiteProtocol> site) {
  {
    MutexLock lock(mutex_);
    selectedSite_ = site;
  }
  notifyPropertyChanged("selectedSite");
  notifyPropertyChanged("createBroadcastEnabled");
}

void HXStreamingService::setSelectedSite(std::shared_ptr<HXSiteProtocol> site) {
  if (!manager().streamStateActiveOrError()) {
    storeSelectedSite(site);
    if (site) HXCacheUtils::save(userDefaults(), site->identifier(), selectedSiteCacheKey());
    updateBroadcasts({});
    return;
  }
  // A stream is active or failed: the choice snaps back.
  if (site != selectedSite()) {
    onMain([](HXStreamingService& self) { self.storeSelectedSite(self.selectedSite()); });
  }
}

// ---- broadcasts -------------------------------------------------------------------------

void HXStreamingService::updateBroadcasts(const BroadcastUpdate& update) {
  if (!update.broadcast) return;
  setBroadcasts({update.broadcast});
  manager().updateStreamingStatus(HXStreamingStatusReady);
}

void HXStreamingService::setBroadcasts(BroadcastList broadcasts) {
  const bool empty = broadcasts.empty();
  {
    MutexLock lock(mutex_);
    broadcasts_ = std::move(broadcasts);
  }
  HXLogInfo("Setting broadcasts: {}", empty ? 0 : this->broadcasts()->size());
  notifyPropertyChanged("broadcasts");
  if (!empty) {
    if (!manager().streamStateActiveOrError()) {
      HXLogInfo("Broadcast IS selectable");
      setBroadcastSelectable(true);
    }
    selectAvailableBroadcast();
  } else {
    HXLogInfo("Broadcast is NOT selectable");
    setBroadcastSelectable(false);
    setSelectedBroadcast(nullptr);
  }
}

void HXStreamingService::selectAvailableBroadcast() {
  onMain([](HXStreamingService& self) {
    const auto list = self.broadcasts();
    if (!list || list->empty()) return;
    const auto current = self.selectedBroadcast();
    self.setSelectedBroadcast(current && contains(*list, current) ? current : list->front());
  });
}

void HXStreamingService::setSelectedBroadcast(std::shared_ptr<HXBaseBroadcast> broadcast) {
  {
    MutexLock lock(mutex_);
    selectedBroadcast_ = broadcast;
  }
  HXLogInfo("{}: {}", "-[HXStreamingService setSelectedBroadcast:]", env_.mainQueue->isCurrent() ? 1 : 0);
  notifyPropertyChanged("selectedBroadcast");
  HXStreamStatusModel::sharedModel().setStreamingTimeString("00:00:00");
  withMainWindow([](HXMainWindowProtocol& window) { window.updateStreamAndPreTestButtons(); });
  broadcastUpdated();
  const auto list = broadcasts();
  if (broadcast && list && !contains(*list, broadcast)) selectAvailableBroadcast();
}

void HXStreamingService::broadcastUpdated() {
  const auto broadcast = selectedBroadcast();
  auto self = shared_from_this();
  auto& center = notificationCenter();

  nlohmann::json splash;
  if (auto cloud = std::dynamic_pointer_cast<NZBroadcast>(broadcast)) {
    if (const auto& details = cloud->details()) {
      const nlohmann::json image = details->splash_image();
      if (image.is_string() && !image.get<std::string>().empty()) splash = {{"splashUrl", image}};
    }
  }
  center.post("hxSplashUriChangeNotification", self, splash);

  const auto profile = broadcast ? broadcast->maxBitrateEncoderProfile() : nullptr;
  center.post("EncoderConfigUpdate", self,
              profile ? nlohmann::json{{"encoderConfig", profile->createEncoderDictionary()}} : nlohmann::json());
  nlohmann::json info;
  if (profile && !profile->descript().is_null()) info = {{"encoderDescription", profile->descript()}};
  center.post("BroadcastInfoUpdate", self, info);
}

// ---- enabled and hidden states ----------------------------------------------------------

bool HXStreamingService::createBroadcastEnabled() {
  bool enabled;
  {
    MutexLock lock(mutex_);
    enabled = siteSelectable_ ? (selectedSite_ && !selectedSite_->identifier().is_null()) : true;
  }
  if (manager().streamStateActive()) enabled = false;
  MutexLock lock(mutex_);
  createBroadcastEnabled_ = enabled;
  return enabled;
}

bool HXStreamingService::editBroadcastEnabled() {
  createBroadcastEnabled();
  MutexLock lock(mutex_);
  return createBroadcastEnabled_ && selectedBroadcast_;
}

bool HXStreamingService::finishBroadcastEnabled() { return editBroadcastEnabled(); }

bool HXStreamingService::createBroadcastHidden() const { return (broadcastManagementSupport() & kManageCreate) == 0; }
bool HXStreamingService::editBroadcastHidden() const { return (broadcastManagementSupport() & kManageEdit) == 0; }
bool HXStreamingService::finishBroadcastHidden() const { return (broadcastManagementSupport() & kManageFinish) == 0; }

bool HXStreamingService::supportsBroadcastManagement() const {
  return !(createBroadcastHidden() && editBroadcastHidden() && finishBroadcastHidden());
}

// ---- activation -------------------------------------------------------------------------

void HXStreamingService::activateStreamingService() {
  HXLogInfo("{}: [{}]", "-[HXStreamingService activateStreamingService]", name());
  bool observe = false;
  std::optional<SiteList> current;
  {
    MutexLock lock(mutex_);
    observe = !recorderObserver_;
    current = sites_;
  }
  if (!current) {
    current = defaultSiteArray();
    MutexLock lock(mutex_);
    sites_ = current;
  }
  if (observe) {
    const auto token = recorder().addStateObserver([weak = weak_from_this()](RecorderState) {
      if (auto self = weak.lock()) self->recorderStopAction();
    });
    MutexLock lock(mutex_);
    recorderObserver_ = token;
  }
  setSites(*current);
}

void HXStreamingService::deactivateStreamingService() {
  HXLogInfo("{}: [{}] [{}]", "-[HXStreamingService deactivateStreamingService]", name(),
            env_.mainQueue->isCurrent() ? 1 : 0);
  std::optional<uint64_t> token;
  {
    MutexLock lock(mutex_);
    token = recorderObserver_;
    recorderObserver_.reset();
  }
  if (token) recorder().removeStateObserver(*token);
}

// ---- start and stop ---------------------------------------------------------------------

void HXStreamingService::startStream() {
  env_.startQueue->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // The recorder reports success once the output is open (connected, or the
    // recording's file created): only then does the status say streaming.
    self->recorder().startWithSuccessBlock(
        [self] {
          if (self->manager().streamingStatus() == HXStreamingStatusError) return;
          self->manager().updateStreamingStatus(HXStreamingStatusStreamingToEvent);
          self->withMainWindow([](HXMainWindowProtocol& window) { window.startStreamingTimer(); });
        },
        [] { HXLogError("Start failure notification should have been sent by recorder"); });
  });
}

void HXStreamingService::stopStream() {
  const int32_t status = manager().streamingStatus();
  bool error = true;
  if (selectedBroadcast()) {
    if (status == HXStreamingStatusStreamingToEvent || status == HXStreamingStatusVerifyingLive) {
      manager().updateStreamingStatus(HXStreamingStatusStopping);
      error = false;
    } else {
      HXLogError("{}: Stop failed due to invalid state: {}", "-[HXStreamingService stopStream]",
                 HXStreamingServiceManager::statusName(status));
    }
  } else {
    HXLogError("{}: Stop failed due to no broadcast selected", "-[HXStreamingService stopStream]");
  }
  stopStreamingWithError(error);
}

void HXStreamingService::stopStreamingWithError(bool error) {
  withMainWindow([](HXMainWindowProtocol& window) { window.killStreamingTimer(); });
  if (recorder().recorderState() != Recorder::kStopped) recorder().stopWithError(error);
  if (!error) withMainWindow([](HXMainWindowProtocol& window) { window.showUploadWindow(); });
}

void HXStreamingService::stopStreamingTestWithError(bool error) {
  if (recorder().recorderState() != Recorder::kStopped) recorder().stopWithError(error);
}

void HXStreamingService::recorderStopAction() {
  if (recorder().recorderState() != Recorder::kStopped) return;
  {
    MutexLock lock(mutex_);
    eventQueue_.clear();
  }
  if (manager().streamingStatus() == HXStreamingStatusStopping) {
    const std::string banner = showFinishBroadcast() ? "Streaming stopped" : "Prebroadcast streaming stopped";
    withMainWindow([banner](HXMainWindowProtocol& window) {
      window.updateMessageBanner(banner, HXMainWindowProtocol::kLevelInfo, false);
    });
  }
  notificationCenter().post("StreamEndNotification");
  manager().updateStreamingStatus(HXStreamingStatusReady);
}

// ---- stream events ----------------------------------------------------------------------

void HXStreamingService::streamEventOccurred(const std::string& title, const std::string& description,
                                             uint32_t level) {
  HXLogInfo("Stream event received. Message: {}, Description: {}, Level: {}", title, description, level);
  if (level != kLevelError) return;
  manager().updateStreamingStatus(HXStreamingStatusError);
  stopStreamingWithError(true);
  if (auto presenter = HXAlertPresenter::shared()) presenter->showAlert(title, description);
}

void HXStreamingService::queueStreamEvent(HXStreamEventObject event) {
  MutexLock lock(mutex_);
  eventQueue_.push_back(std::move(event));
}

void HXStreamingService::clearQueuedEvents() {
  MutexLock lock(mutex_);
  eventQueue_.clear();
}

void HXStreamingService::checkQueuedEvents(float streamTimeSeconds) {
  HXStreamEventObject due;
  {
    MutexLock lock(mutex_);
    if (eventQueue_.empty() || streamTimeSeconds <= eventQueue_.front().eventTriggerTime) return;
    due = std::move(eventQueue_.front());
    eventQueue_.pop_front();
  }
  HXLogInfo("start queued event: {}", due.eventName);
  if (due.eventBlock) due.eventBlock();
}

// ---- ads, metadata, texts ---------------------------------------------------------------

void HXStreamingService::insertAdWithDuration(float duration, float cuePoint, float contentSkip) {
  (void)duration, (void)cuePoint, (void)contentSkip;
}

float HXStreamingService::insertMetadataType(const nlohmann::json& type, const nlohmann::json& event,
                                             const nlohmann::json& offset, const nlohmann::json& test,
                                             const nlohmann::json& duration, const nlohmann::json& forced,
                                             const nlohmann::json& data) {
  (void)type, (void)event, (void)offset, (void)test, (void)duration, (void)forced, (void)data;
  return 0;
}

float HXStreamingService::insertMetadataType(const nlohmann::json& type, const nlohmann::json& event,
                                             const nlohmann::json& offset) {
  return insertMetadataType(type, event, offset, nullptr, nullptr, nullptr, nullptr);
}

float HXStreamingService::insertMetadataType(const nlohmann::json& type, const nlohmann::json& event,
                                             const nlohmann::json& offset, const nlohmann::json& test) {
  return insertMetadataType(type, event, offset, test, nullptr, nullptr, nullptr);
}

HXStreamingService::ServiceState HXStreamingService::serviceStateString() {
  ServiceState state;
  if (settings().currentSessionIsOffline()) {
    state = {"Valid network connection required", HXColor{1, 0, 0, 1}};
  } else if (isAuthenticated()) {
    state = {fmt::format("Signed in as {}", authenticatedUsername().value_or("(null)")), HXUtils::brandColor()};
  } else {
    state = {"Authentication required", HXColor{1, 0.5, 0, 1}};
  }
  setServiceStateColor(state.color);
  return state;
}

std::string HXStreamingService::stringForServiceStatus(int32_t status) const {
  return baseStringForServiceStatus(status);
}
