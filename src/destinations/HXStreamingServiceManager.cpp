/*
 * Builds and owns the destination services of a registry, keeps the selectable list and the
 * current service under one mutex, and holds the streaming status in an atomic. sharedManager
 * makes the single process registry from an environment that setSharedEnvironment may store
 * beforehand, and create points the environment's manager at the registry before the services copy
 * it. initializeServices publishes the list on the main queue and then restores a current service
 * through setStreamingService, which deactivates the old service before activating the new one.
 * Status changes go from updateStreamingStatus to setStreamingStatus on the main queue, which
 * notifies observers and switches the current service's site and broadcast selectability.
 */
#include "destinations/HXStreamingServiceManager.h"

#include <fmt/format.h>

#include "destinations/HXFacebookStreamingService.h"
#include "destinations/HXMainWindowProtocol.h"
#include "destinations/HXOfflineStreamingService.h"
#include "destinations/HXRTMPStreamingService.h"
#include "destinations/HXTessaryStreamingService.h"
#include "foundation/HXSettings.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace {

// Function-local statics are initialised on first use in a thread-safe way, so they work no matter
// in which order translation units initialise.
Mutex& sharedEnvironmentMutex() {
  static Mutex mutex;
  return mutex;
}
HXStreamingServiceManager::Environment& sharedEnvironment() {
  static HXStreamingServiceManager::Environment environment;
  return environment;
}
// Set once sharedManager begins building the registry; from then on setSharedEnvironment refuses
// new environments.
bool& sharedCreated() {
  static bool created = false;
  return created;
}

}  // namespace

HXStreamingServiceManager& HXStreamingServiceManager::sharedManager() {
  // Lives for the process, like the recorder its services observe: no destruction at exit.
  static std::shared_ptr<HXStreamingServiceManager>* manager = [] {
    // Copies the stored environment and marks it used under the same lock, so a concurrent
    // setSharedEnvironment either lands before the copy or gets false.
    Environment environment;
    {
      MutexLock lock(sharedEnvironmentMutex());
      sharedCreated() = true;
      environment = sharedEnvironment();
    }
    // Allocated on the heap and never deleted, so the registry survives static destruction;
    // installing it makes it the directory the engine asks for the current service.
    auto* created = new std::shared_ptr<HXStreamingServiceManager>(create(std::move(environment)));
    StreamingServiceDirectory::install(*created);
    return created;
  }();
  return **manager;
}

bool HXStreamingServiceManager::setSharedEnvironment(Environment environment) {
  MutexLock lock(sharedEnvironmentMutex());
  // Once building has started, a new environment could no longer take effect, so the stored one
  // stays and the caller learns it through false.
  if (sharedCreated()) return false;
  sharedEnvironment() = std::move(environment);
  return true;
}

std::shared_ptr<HXStreamingServiceManager> HXStreamingServiceManager::create(Environment environment) {
  // The constructor is private, so std::make_shared cannot reach it and the object is wrapped by
  // hand.
  auto manager = std::shared_ptr<HXStreamingServiceManager>(new HXStreamingServiceManager(std::move(environment)));
  // Must come before createServices: each service copies env_, so every service's manager() then
  // resolves to this registry, whatever the caller passed.
  manager->env_.manager = manager.get();
  manager->createServices();
  return manager;
}

HXStreamingServiceManager::HXStreamingServiceManager(Environment environment) : env_(std::move(environment)) {
  // Set before the services copy env_, so they inherit this queue; other empty fields stay empty
  // in the copies.
  if (!env_.mainQueue) env_.mainQueue = DispatchQueue::main();
}

HXStreamingServiceManager::~HXStreamingServiceManager() {
  // Deactivate so that the current service stops observing the recorder.
  std::shared_ptr<HXStreamingService> current;
  {
    MutexLock lock(mutex_);
    // The service is moved out under the lock and deactivated after it is released, so its
    // deactivation never runs while this mutex is held.
    current = std::move(streamingService_);
  }
  if (current) current->deactivateStreamingService();
}

void HXStreamingServiceManager::createServices() {
  rtmpStreamingService_ = std::make_shared<HXRTMPStreamingService>(env_);
  tessaryStreamingService_ = std::make_shared<HXTessaryStreamingService>(env_);
  offlineStreamingService_ = std::make_shared<HXOfflineStreamingService>(env_);
  facebookStreamingService_ = std::make_shared<HXFacebookStreamingService>(env_);
}

std::string HXStreamingServiceManager::statusName(int32_t status) {
  // Indexed by the HXStreamingStatus value, so the order must match the enum from 0 to 11.
  static const char* const kNames[] = {
      "HXStreamingStatusInitialize",           "HXStreamingStatusTestingBandwidth",
      "HXStreamingStatusTestingBandwidthError", "HXStreamingStatusReady",
      "HXStreamingStatusStarting",             "HXStreamingStatusPrebroadcastTest",
      "HXStreamingStatusCountdownToStreaming", "HXStreamingStatusStartingGoLive",
      "HXStreamingStatusVerifyingLive",        "HXStreamingStatusStreamingToEvent",
      "HXStreamingStatusStopping",             "HXStreamingStatusError"};
  // For example -1 or 12 gives "".
  return status >= 0 && status <= HXStreamingStatusError ? kNames[status] : std::string();
}

// ---- services ---------------------------------------------------------------------------

void HXStreamingServiceManager::initializeServices(bool offline) {
  // The weak capture lets the block do nothing when the registry is gone before the main queue
  // runs it.
  env_.mainQueue->async([weak = weak_from_this(), offline] {
    auto self = weak.lock();
    if (!self) return;
    ServiceList list;
    if (offline) {
      // The Facebook service is created but is in neither list.
      list = {self->offlineStreamingService_};
    } else {
      list = {self->tessaryStreamingService_, self->rtmpStreamingService_, self->offlineStreamingService_};
    }
    {
      MutexLock lock(self->mutex_);
      self->streamingServices_ = list;
    }
    self->observers_.notify("streamingServices");
    // Runs after the list is stored, because the restore searches streamingServices().
    self->loadDefaultStreamingService();
    std::string names;
    // Joins the names as "A, B, C" for the log line.
    for (const auto& service : list) names += (names.empty() ? "" : ", ") + service->name();
    HXLogInfo("Streaming services: [{}]", names);
  });
}

void HXStreamingServiceManager::loadDefaultStreamingService() {
  HXSettings& settings = env_.settings ? *env_.settings : HXSettings::sharedManager();
  if (settings.currentSessionIsOffline()) {
    setStreamingService(offlineStreamingService_);
    return;
  }
  const std::string last = settings.lastStreamingService();
  std::shared_ptr<HXStreamingService> match;
  // Matches the remembered name against each listed service's name; no match leaves `match` null.
  for (const auto& service : streamingServices()) {
    if (service->name() == last) {
      match = service;
      break;
    }
  }
  // With no match this first sets null, which deactivates the previous service and stores no last
  // name; the check below then switches to the Tessary service, which is also chosen when the
  // remembered name was the offline service's.
  setStreamingService(match);
  const auto current = streamingService();
  if (!current || current == offlineStreamingService_) setStreamingService(tessaryStreamingService_);
}

void HXStreamingServiceManager::loadOfflineStreamingService() { setStreamingService(offlineStreamingService_); }

void HXStreamingServiceManager::setStreamingService(std::shared_ptr<HXStreamingService> service) {
  std::shared_ptr<HXStreamingService> previous;
  {
    MutexLock lock(mutex_);
    previous = streamingService_;
  }
  // The previous service is deactivated before the new one is stored and activated, so it stops
  // observing the recorder first.
  if (previous) previous->deactivateStreamingService();
  {
    MutexLock lock(mutex_);
    streamingService_ = service;
  }
  // Observers and the splash notification run before the new service is activated.
  observers_.notify("streamingService");
  observers_.notify("isOfflineService");
  NotificationCenter& center = env_.notificationCenter ? *env_.notificationCenter : NotificationCenter::defaultCenter();
  center.post("hxSplashUriChangeNotification");
  if (service) {
    service->activateStreamingService();
    HXLogInfo("{}: {}", "-[HXStreamingServiceManager setStreamingService:]", service->name());
  } else {
    HXLogInfo("{}: NULL", "-[HXStreamingServiceManager setStreamingService:]");
  }
  // The offline service is never remembered, so an online login restores the last real
  // destination; a null service clears the stored name.
  if (service != offlineStreamingService_) {
    HXSettings& settings = env_.settings ? *env_.settings : HXSettings::sharedManager();
    settings.setLastStreamingService(service ? std::optional<std::string>(service->name()) : std::nullopt);
  }
  // The button refresh is always queued, even when called on the main queue, so it runs after this
  // call returns.
  env_.mainQueue->async([weak = weak_from_this()] {
    if (auto self = weak.lock())
      if (auto window = self->mainWindow()) window->updateStreamAndPreTestButtons();
  });
}

std::shared_ptr<HXStreamingService> HXStreamingServiceManager::streamingService() const {
  MutexLock lock(mutex_);
  return streamingService_;
}

HXStreamingServiceManager::ServiceList HXStreamingServiceManager::streamingServices() const {
  MutexLock lock(mutex_);
  return streamingServices_;
}

bool HXStreamingServiceManager::isOfflineService() const {
  const auto current = streamingService();
  // Identity comparison; a null current service is not offline.
  return current && current == offlineStreamingService_;
}

std::shared_ptr<StreamingServiceProtocol> HXStreamingServiceManager::currentStreamingService() const {
  return streamingService();
}

// ---- status -----------------------------------------------------------------------------

void HXStreamingServiceManager::updateStreamingStatus(int32_t status) {
  env_.mainQueue->async([weak = weak_from_this(), status] {
    if (auto self = weak.lock()) self->setStreamingStatus(status);
  });
}

void HXStreamingServiceManager::setStreamingStatus(int32_t status) {
  // Stored before the notifications so that observers reading streamingStatus see the new value.
  streamingStatus_.store(status);
  const bool onMain = env_.mainQueue->isCurrent();
  HXLogInfo("StreamingStatus changed: {} isMainThread: [{}]", statusName(status), onMain ? 1 : 0);
  // Only logged; the change is still applied from any thread.
  if (!onMain) HXLogError("Streaming status must be called from main thread");
  for (const char* property : {"streamingStatus", "streamStateActive", "streamStateActiveOrError",
                               "streamStateActiveOrSpeedTest", "streamingStatusString"})
    observers_.notify(property);
  if (const auto service = streamingService()) {
    // Statuses 4 through 10 lock both pickers; otherwise the management bits decide, e.g. bits 3
    // make sites and broadcasts selectable, bits 2 only broadcasts.
    if (streamStateActive()) {
      service->setSiteSelectable(false);
      service->setBroadcastSelectable(false);
    } else {
      const int32_t bits = service->broadcastManagementSupport();
      service->setSiteSelectable((bits & HXStreamingService::kManageSites) != 0);
      service->setBroadcastSelectable((bits & HXStreamingService::kManageBroadcasts) != 0);
    }
  }
}

bool HXStreamingServiceManager::streamStateActive() const {
  const int32_t s = streamingStatus();
  // Starting (4) through Stopping (10); Error (11) is counted only by streamStateActiveOrError.
  return s >= HXStreamingStatusStarting && s <= HXStreamingStatusStopping;
}

bool HXStreamingServiceManager::streamStateActiveOrError() const {
  const int32_t s = streamingStatus();
  return s >= HXStreamingStatusStarting && s <= HXStreamingStatusError;
}

bool HXStreamingServiceManager::streamStateActiveOrSpeedTest() const {
  // Only the running test (1) counts, not its error state (2).
  return streamingStatus() == HXStreamingStatusTestingBandwidth || streamStateActive();
}

std::optional<std::string> HXStreamingServiceManager::streamingStatusString() const {
  const auto service = streamingService();
  if (!service) return std::nullopt;
  // The wording comes from the service, so each destination's override decides the text.
  return service->stringForServiceStatus(streamingStatus());
}

// ---- main window and observers ----------------------------------------------------------

void HXStreamingServiceManager::setMainWindow(std::weak_ptr<HXMainWindowProtocol> window) {
  MutexLock lock(mutex_);
  mainWindow_ = std::move(window);
}

std::shared_ptr<HXMainWindowProtocol> HXStreamingServiceManager::mainWindow() const {
  MutexLock lock(mutex_);
  // Null once the window is gone or none was installed.
  return mainWindow_.lock();
}

HXPropertyObservers::Token HXStreamingServiceManager::addPropertyObserver(std::string property,
                                                                          std::function<void()> handler) {
  return observers_.add(std::move(property), std::move(handler));
}

void HXStreamingServiceManager::removePropertyObserver(HXPropertyObservers::Token token) { observers_.remove(token); }
