// The registry of streaming destinations and the single owner of the streaming status:
// creates the services once, builds the selectable list at login, restores and switches
// the current service, and applies every status change on the main queue. Any thread;
// the status is written on the main queue only (updateStreamingStatus hands it there).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "destinations/HXStreamingService.h"
#include "foundation/HXPropertyObservers.h"
#include "foundation/StreamingServiceDirectory.h"
#include "platform/Mutex.h"

class HXFacebookStreamingService;
class HXMainWindowProtocol;
class HXOfflineStreamingService;
class HXPeriscopeStreamingService;
class HXRTMPStreamingService;
class HXTessaryStreamingService;

// Streaming status values.
enum HXStreamingStatus : int32_t {
  HXStreamingStatusInitialize = 0,
  HXStreamingStatusTestingBandwidth = 1,
  HXStreamingStatusTestingBandwidthError = 2,
  HXStreamingStatusReady = 3,
  HXStreamingStatusStarting = 4,
  HXStreamingStatusPrebroadcastTest = 5,
  HXStreamingStatusCountdownToStreaming = 6,
  HXStreamingStatusStartingGoLive = 7,
  HXStreamingStatusVerifyingLive = 8,
  HXStreamingStatusStreamingToEvent = 9,
  HXStreamingStatusStopping = 10,
  HXStreamingStatusError = 11,
};

class HXStreamingServiceManager : public StreamingServiceDirectory,
                                  public std::enable_shared_from_this<HXStreamingServiceManager> {
 public:
  using Environment = HXStreamingService::Environment;  // `manager` is ignored
  using ServiceList = std::vector<std::shared_ptr<HXStreamingService>>;

  // The process registry, created once (thread-safe) and installed as the engine's
  // directory of streaming services.
  static HXStreamingServiceManager& sharedManager();
  // Environment for sharedManager(); only before its first use (answers false after).
  static bool setSharedEnvironment(Environment environment);
  // A registry of its own (tests, tools); not installed anywhere.
  static std::shared_ptr<HXStreamingServiceManager> create(Environment environment);

  ~HXStreamingServiceManager() override;
  HXStreamingServiceManager(const HXStreamingServiceManager&) = delete;
  HXStreamingServiceManager& operator=(const HXStreamingServiceManager&) = delete;

  // The log name of a status ("HXStreamingStatusReady", ...); "" outside 0...11.
  static std::string statusName(int32_t status);

  // --- Services.
  // Builds the selectable list on the main queue and restores the last service.
  void initializeServices(bool offline);
  void loadDefaultStreamingService();
  void loadOfflineStreamingService();
  void setStreamingService(std::shared_ptr<HXStreamingService> service);
  std::shared_ptr<HXStreamingService> streamingService() const;
  ServiceList streamingServices() const;
  std::shared_ptr<HXRTMPStreamingService> rtmpStreamingService() const { return rtmpStreamingService_; }
  std::shared_ptr<HXTessaryStreamingService> tessaryStreamingService() const { return tessaryStreamingService_; }
  std::shared_ptr<HXOfflineStreamingService> offlineStreamingService() const { return offlineStreamingService_; }
  std::shared_ptr<HXFacebookStreamingService> facebookStreamingService() const { return facebookStreamingService_; }
  // Nothing fills the Periscope slot.
  std::shared_ptr<HXPeriscopeStreamingService> periscopeStreamingService() const { return nullptr; }
  bool isOfflineService() const;

  // --- Status.
  // Hands the change to the main queue and returns at once.
  void updateStreamingStatus(int32_t status);
  // Applies a status; belongs on the main queue (logged as an error elsewhere).
  void setStreamingStatus(int32_t status);
  int32_t streamingStatus() const { return streamingStatus_.load(); }
  bool streamStateActive() const override;
  bool streamStateActiveOrError() const;
  bool streamStateActiveOrSpeedTest() const;
  // The current service's text for the current status; none without a service.
  std::optional<std::string> streamingStatusString() const;

  // --- The production window, installed by the application.
  void setMainWindow(std::weak_ptr<HXMainWindowProtocol> window);
  std::shared_ptr<HXMainWindowProtocol> mainWindow() const;

  // Observers of "streamingStatus" (also told as "streamStateActive",
  // "streamStateActiveOrError", "streamStateActiveOrSpeedTest") and "streamingService"
  // (also "isOfflineService"); they run after the change.
  HXPropertyObservers::Token addPropertyObserver(std::string property, std::function<void()> handler);
  void removePropertyObserver(HXPropertyObservers::Token token);

  const Environment& environment() const { return env_; }

  // StreamingServiceDirectory
  std::shared_ptr<StreamingServiceProtocol> currentStreamingService() const override;

 private:
  explicit HXStreamingServiceManager(Environment environment);
  void createServices();
  void applyStreamingService(std::shared_ptr<HXStreamingService> service);

  Environment env_;
  std::shared_ptr<HXRTMPStreamingService> rtmpStreamingService_;
  std::shared_ptr<HXTessaryStreamingService> tessaryStreamingService_;
  std::shared_ptr<HXOfflineStreamingService> offlineStreamingService_;
  std::shared_ptr<HXFacebookStreamingService> facebookStreamingService_;

  std::atomic<int32_t> streamingStatus_{HXStreamingStatusInitialize};
  mutable Mutex mutex_;
  ServiceList streamingServices_ GUARDED_BY(mutex_);
  std::shared_ptr<HXStreamingService> streamingService_ GUARDED_BY(mutex_);
  std::weak_ptr<HXMainWindowProtocol> mainWindow_ GUARDED_BY(mutex_);
  HXPropertyObservers observers_;
};
