// The base of every streaming destination: its sites and broadcasts with their selection,
// the generic start and stop of a stream through the recorder, the program-wide stream
// event channel, the recorder-stopped handling and the queue of timed stream events.
// Destinations override the virtual operations and call the base first where they extend
// it. Any thread: state is guarded by one lock; property observers and notifications run
// after it is released; status changes, banners and window calls go to the main queue.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "destinations/HXStreamEventObject.h"
#include "foundation/HXColor.h"
#include "foundation/HXPropertyObservers.h"
#include "foundation/StreamingServiceProtocol.h"
#include "platform/Mutex.h"

class Clock;
class DispatchQueue;
class HXEncoderConfigManager;
class HXMainWindowProtocol;
class HXMixerProtocol;
class HXSettings;
class HXSiteProtocol;
class HXStreamingServiceManager;
class Keychain;
class NotificationCenter;
class NZAPI;
class Recorder;
class UserDefaults;

class HXStreamingService : public StreamingServiceProtocol,
                           public std::enable_shared_from_this<HXStreamingService> {
 public:
  // `type` values (the service type table; 4 and 5 have no class here).
  enum : int32_t { kTypeYouTube = 3, kTypeTheCube = 4, kTypeStretchInternet = 5, kTypeFacebook = 6,
                   kTypePeriscope = 7 };
  // `broadcastManagementSupport` bits.
  enum BroadcastManagement : int32_t { kManageSites = 1, kManageBroadcasts = 2, kManageCreate = 4,
                                       kManageEdit = 8, kManageFinish = 16 };

  // Collaborators; each empty field takes the process default. The registry passes its
  // own when it creates its services.
  struct Environment {
    HXStreamingServiceManager* manager = nullptr;       // HXStreamingServiceManager::sharedManager()
    Recorder* recorder = nullptr;                       // Recorder::sharedManager()
    HXSettings* settings = nullptr;                     // HXSettings::sharedManager()
    UserDefaults* defaults = nullptr;                   // UserDefaults::standardUserDefaults()
    NotificationCenter* notificationCenter = nullptr;   // NotificationCenter::defaultCenter()
    Keychain* keychain = nullptr;                       // Keychain::standardKeychain()
    HXEncoderConfigManager* encoderConfigManager = nullptr;  // HXEncoderConfigManager::sharedManager()
    std::shared_ptr<DispatchQueue> mainQueue;           // DispatchQueue::main()
    std::shared_ptr<DispatchQueue> startQueue;          // the background-priority global queue
    NZAPI* api = nullptr;                               // NZAPI::sharedManager()
    std::shared_ptr<Clock> clock;                       // countdowns and cloud polls; Clock::system()
    // The program mixer whose fade to black a live stream's end countdown runs; empty
    // or null: no fade.
    std::function<std::shared_ptr<HXMixerProtocol>()> videoMixer;
    // The station summary (open overlays, video and audio sources with their formats)
    // added to the "Stream Started" event; empty: none.
    std::function<std::string()> vornStreamInfo;
  };

  using SiteList = std::vector<std::shared_ptr<HXSiteProtocol>>;
  using BroadcastList = std::vector<std::shared_ptr<HXBaseBroadcast>>;

  // What a broadcast reload is asked for: nothing (a plain reload), a broadcast to bind,
  // or the identifier of a stored broadcast to select.
  struct BroadcastUpdate {
    std::shared_ptr<HXBaseBroadcast> broadcast;
    std::optional<std::string> identifier;
  };

  // Text and colour of the service pane's state line.
  struct ServiceState {
    std::string text;
    HXColor color;
  };

  // The name shown for a service type ("Record To File", "Generic (RTMP/UDP)", ...);
  // empty for a number outside the table.
  static std::string nameForType(int32_t type);
  // The base status texts (3 "Ready" ... 11); "Stream Status Undefined" otherwise.
  static std::string baseStringForServiceStatus(int32_t status);

  explicit HXStreamingService(Environment environment);
  ~HXStreamingService() override;
  HXStreamingService(const HXStreamingService&) = delete;
  HXStreamingService& operator=(const HXStreamingService&) = delete;

  // --- What the engine sees.
  int32_t type() const override;
  std::string name() const override;
  std::shared_ptr<HXBaseBroadcast> selectedBroadcast() const override;
  bool supportsRTMPTunneling() const override;
  // Runs the first queued event when `streamTimeSeconds` is past its trigger time (at most
  // one per call); the base queue is empty unless a destination queues events.
  void checkQueuedEvents(float streamTimeSeconds) override;
  // Level 0: status Error, stop with error, alert. Levels 1 and 3: logged.
  void streamEventOccurred(const std::string& title, const std::string& description, uint32_t level) override;

  // --- Operations the destinations specialise.
  virtual void recorderStopAction();
  virtual void setSelectedSite(std::shared_ptr<HXSiteProtocol> site);
  virtual void setSelectedBroadcast(std::shared_ptr<HXBaseBroadcast> broadcast);
  virtual bool displayTestWatermark() const { return false; }
  virtual void setDisplayTestWatermark(bool value);
  virtual void activateStreamingService();
  virtual void deactivateStreamingService();
  virtual void signIn(std::function<void(bool)> completion);
  virtual void signOut() {}
  virtual void updateSites() {}
  // Base: a broadcast given becomes the only one and the status Ready; otherwise nothing.
  virtual void updateBroadcasts(const BroadcastUpdate& update);
  virtual void createBroadcast() {}
  virtual void editBroadcast() {}
  virtual void finishBroadcast() {}
  virtual void startTestMode() {}
  virtual void startStream();
  virtual void stopStream();
  virtual void stopStreamingWithError(bool error);
  virtual void stopStreamingTestWithError(bool error);
  virtual void insertAdWithDuration(float duration, float cuePoint, float contentSkip);
  // Timed stream metadata; the base sends nothing and answers 0.
  virtual float insertMetadataType(const nlohmann::json& type, const nlohmann::json& event,
                                   const nlohmann::json& offset, const nlohmann::json& test,
                                   const nlohmann::json& duration, const nlohmann::json& forced,
                                   const nlohmann::json& data);
  float insertMetadataType(const nlohmann::json& type, const nlohmann::json& event, const nlohmann::json& offset);
  float insertMetadataType(const nlohmann::json& type, const nlohmann::json& event, const nlohmann::json& offset,
                           const nlohmann::json& test);
  // Reading it also sets `serviceStateColor`.
  virtual ServiceState serviceStateString();
  virtual std::string stringForServiceStatus(int32_t status) const;
  virtual bool isAuthenticated() const { return false; }
  virtual std::optional<std::string> authenticatedUsername() const { return std::nullopt; }
  virtual std::string defaultSiteTextString() const { return {}; }
  virtual std::string defaultBroadcastTextString() const { return {}; }

  // --- Sites and broadcasts.
  void setSites(SiteList sites);
  void setBroadcasts(BroadcastList broadcasts);
  // Reselects on the main queue: the selected broadcast when listed, else the first.
  void selectAvailableBroadcast();
  // Posts "hxSplashUriChangeNotification", "EncoderConfigUpdate" and "BroadcastInfoUpdate".
  void broadcastUpdated();
  std::optional<SiteList> sites() const;
  std::shared_ptr<HXSiteProtocol> selectedSite() const;
  std::optional<BroadcastList> broadcasts() const;
  bool siteSelectable() const;
  void setSiteSelectable(bool value);
  bool broadcastSelectable() const;
  void setBroadcastSelectable(bool value);
  SiteList defaultSiteArray();

  // --- Enabled and hidden states of the broadcast commands.
  bool createBroadcastEnabled();
  bool editBroadcastEnabled();
  bool finishBroadcastEnabled();
  bool createBroadcastHidden() const;
  bool editBroadcastHidden() const;
  bool finishBroadcastHidden() const;
  bool supportsBroadcastManagement() const;

  // --- Other fields.
  int32_t broadcastManagementSupport() const;
  int32_t adSupport() const;
  bool chatEnabled() const;
  bool updatingBroadcast() const;
  void setUpdatingBroadcast(bool value);
  bool showFinishBroadcast() const;
  void setShowFinishBroadcast(bool value);
  std::optional<HXColor> serviceStateColor() const;
  bool isActiveService() const;
  std::string selectedSiteCacheKey() const;
  // Appends a timed event (callers queue them in due order).
  void queueStreamEvent(HXStreamEventObject event);
  size_t queuedEventCount() const;
  void clearQueuedEvents();
  // True while this service observes the recorder (between activation and deactivation).
  bool observesRecorder() const;

  // Observers of named properties ("selectedSite", "selectedBroadcast", "siteSelectable",
  // "broadcastSelectable", "createBroadcastEnabled", ...); they run after the change.
  HXPropertyObservers::Token addPropertyObserver(std::string property, std::function<void()> handler);
  void removePropertyObserver(HXPropertyObservers::Token token);

 protected:
  // Construction values of the destinations.
  void setType(int32_t type);
  void setBroadcastManagementSupport(int32_t bits);
  void setAdSupport(int32_t bits);
  void setChatEnabled(bool value);
  void setSupportsRTMPTunneling(bool value);
  // For overrides of serviceStateString.
  void setServiceStateColor(HXColor color);
  void notifyPropertyChanged(std::string_view property) const { observers_.notify(property); }

  HXStreamingServiceManager& manager() const;
  Recorder& recorder() const;
  HXSettings& settings() const;
  UserDefaults& userDefaults() const;
  NotificationCenter& notificationCenter() const;
  Keychain& keychain() const;
  // The preset store the broadcasts choose from (null: the shared store).
  HXEncoderConfigManager* encoderConfigManager() const { return env_.encoderConfigManager; }
  NZAPI& api() const;
  const std::shared_ptr<Clock>& clock() const { return env_.clock; }
  // The program mixer of the environment, or null.
  std::shared_ptr<HXMixerProtocol> videoMixer() const { return env_.videoMixer ? env_.videoMixer() : nullptr; }
  // The station summary of the environment, or "".
  std::string vornStreamInfo() const { return env_.vornStreamInfo ? env_.vornStreamInfo() : std::string(); }
  const std::shared_ptr<DispatchQueue>& mainQueue() const { return env_.mainQueue; }
  const std::shared_ptr<DispatchQueue>& startQueue() const { return env_.startQueue; }
  // Runs `work` on the main queue while this service is alive.
  void onMain(std::function<void(HXStreamingService&)> work);
  // Runs `work` with the production window on the main queue; nothing without a window.
  void withMainWindow(std::function<void(HXMainWindowProtocol&)> work);

 private:
  void storeSelectedSite(std::shared_ptr<HXSiteProtocol> site);

  const Environment env_;

  mutable Mutex mutex_;
  int32_t type_ GUARDED_BY(mutex_) = 0;
  int32_t broadcastManagementSupport_ GUARDED_BY(mutex_) = 0;
  int32_t adSupport_ GUARDED_BY(mutex_) = 5;
  bool chatEnabled_ GUARDED_BY(mutex_) = false;
  bool supportsRTMPTunneling_ GUARDED_BY(mutex_) = false;
  std::optional<SiteList> sites_ GUARDED_BY(mutex_);
  std::shared_ptr<HXSiteProtocol> selectedSite_ GUARDED_BY(mutex_);
  bool siteSelectable_ GUARDED_BY(mutex_) = false;
  std::optional<BroadcastList> broadcasts_ GUARDED_BY(mutex_);
  std::shared_ptr<HXBaseBroadcast> selectedBroadcast_ GUARDED_BY(mutex_);
  bool broadcastSelectable_ GUARDED_BY(mutex_) = false;
  bool createBroadcastEnabled_ GUARDED_BY(mutex_) = false;
  bool updatingBroadcast_ GUARDED_BY(mutex_) = false;
  bool showFinishBroadcast_ GUARDED_BY(mutex_) = false;
  std::optional<HXColor> serviceStateColor_ GUARDED_BY(mutex_);
  std::optional<SiteList> defaultSiteArray_ GUARDED_BY(mutex_);
  std::optional<uint64_t> recorderObserver_ GUARDED_BY(mutex_);
  std::deque<HXStreamEventObject> eventQueue_ GUARDED_BY(mutex_);
  HXPropertyObservers observers_;
};
