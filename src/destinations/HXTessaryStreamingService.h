// The own cloud platform destination: the account's sites and broadcasts from the cloud,
// the go-live road of a broadcast (start request, test stream, verification of the cloud
// state, countdown to live, go-live request, end countdown, stop confirmation), stream
// metadata, ad inserts, the cloud event log and the resumed-broadcast profile cache.
// Any thread, as its base: its own state is guarded by mutex_ (taken after the base's
// lock is released, never around a call out); countdown ticks and cloud answers arrive
// on the main queue, the verification re-checks and the stop confirmation on workers.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "destinations/HXBroadcastEditWindows.h"
#include "destinations/HXStreamingService.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

class HXClockTimer;
class NZAPIOperation;
class NZBroadcast;
class NZSiteEndpoints;
struct NZAPIError;

class HXTessaryStreamingService : public HXStreamingService {
 public:
  static constexpr const char* kDisplaySectionKey = "com.corvanetech.Strevio.CorvaneService.DisplaySection";
  static constexpr const char* kDisplayTestModeKey = "com.corvanetech.Strevio.CorvaneService.DisplayTestMode";
  static constexpr double kStartTimeoutSec = 30;
  static constexpr double kGoLiveTimeoutSec = 30;
  static constexpr double kDefaultSegmentBufferSec = 5.0;
  static constexpr int32_t kStartCountdown = 4;
  static constexpr int32_t kEndCountdown = 4;
  static constexpr std::chrono::seconds kRecheckDelay{2};
  static constexpr std::chrono::seconds kVerifyingAge{15};
  static constexpr std::chrono::seconds kStartFailAge{90};
  static constexpr std::chrono::seconds kGoLiveInvalidAge{120};
  static constexpr std::chrono::seconds kStopConfirmLimit{300};
  static constexpr std::chrono::seconds kStopPoll{1};
  // A stop check with no answer by then counts as an error (a refresh that is never sent
  // would otherwise hold the stop handling for good).
  static constexpr std::chrono::seconds kStopCheckTimeout{30};

  explicit HXTessaryStreamingService(Environment environment);
  ~HXTessaryStreamingService() override;

  // --- Overrides of the base.
  void activateStreamingService() override;
  void deactivateStreamingService() override;
  bool isAuthenticated() const override;
  std::optional<std::string> authenticatedUsername() const override;
  void signIn(std::function<void(bool)> completion) override;
  void updateSites() override;
  void setSelectedSite(std::shared_ptr<HXSiteProtocol> site) override;
  // Loads the selected site's broadcasts; `update.identifier` is selected when listed.
  void updateBroadcasts(const BroadcastUpdate& update) override;
  void setSelectedBroadcast(std::shared_ptr<HXBaseBroadcast> broadcast) override;
  void createBroadcast() override;
  void editBroadcast() override;
  void finishBroadcast() override;
  bool displayTestWatermark() const override;
  void setDisplayTestWatermark(bool value) override;
  std::string defaultSiteTextString() const override { return "Site Not Configured"; }
  std::string defaultBroadcastTextString() const override { return "Create Or Select A Broadcast"; }
  std::string stringForServiceStatus(int32_t status) const override;
  void startTestMode() override;
  void startStream() override;
  void stopStream() override;
  void recorderStopAction() override;
  void streamEventOccurred(const std::string& title, const std::string& description, uint32_t level) override;
  float insertMetadataType(const nlohmann::json& type, const nlohmann::json& event, const nlohmann::json& offset,
                           const nlohmann::json& test, const nlohmann::json& duration, const nlohmann::json& forced,
                           const nlohmann::json& data) override;
  using HXStreamingService::insertMetadataType;
  void insertAdWithDuration(float duration, float cuePoint, float contentSkip) override;

  // --- Own operations.
  bool displaySectionName() const;
  void setDisplaySectionName(bool value);
  // Posts the broadcast's details request; `success` gets the answer. Both optional.
  void refreshBroadcastDetails(const std::shared_ptr<HXBaseBroadcast>& broadcast,
                               std::function<void(const nlohmann::json&)> success, std::function<void()> failure);
  void logCMSEvent(const std::string& title, const std::string& description, uint32_t level);
  // Replaces the start answer's profiles and master indexes by those cached for the
  // selected broadcast on a live start; writes the cache on a test or first start.
  void checkAndLoadCachedStreamSettings(nlohmann::json& startAnswer);
  // "<folder>/<identifier>.json"; none when the identifier is not a safe file name.
  std::optional<std::filesystem::path> profileCachePath(const nlohmann::json& identifier) const;
  // The folder of the profile cache files (default: the application support "tmp").
  void setProfileCacheFolder(std::filesystem::path folder);

  void setBroadcastEditWindows(std::shared_ptr<HXBroadcastEditWindows> windows);
  std::shared_ptr<HXBroadcastEditWindows> broadcastEditWindows() const;
  // The cloud client whose sign-in (cookies) and trusted certificates the page windows
  // share.
  NZAPI& pageClient() const { return api(); }
  // The broadcast a cloud page works on, from its answer's header "NZ-Broadcast-id" (0
  // without one). A web view cannot read answer headers, so the page is fetched once
  // more through the cloud client, whose cookies carry the sign-in. `completion` runs on
  // the client's completion queue.
  void pageBroadcastIdentifier(const std::string& url, std::function<void(int64_t)> completion);
  // A broadcast page window closed after working on `identifier`: the list reloads and
  // selects it (none: the list reloads and keeps its selection).
  void broadcastPageClosed(std::optional<int64_t> identifier);

  // Go-live sequence steps (public for the stream's other parties and the tests).
  void stopTestStreamAndCountdownToLive();
  void startBroadcast();
  void startEventStream();
  void verifyStreamState(bool testMode);
  void startCountdownToLive();
  void transitionStreamToLive();
  void goLive();
  void startStreamEndCountdown();
  // The go-live metadata countdown: "streamStart" at offsets 0, -1, -2 and -3, one a
  // second; at 0 the master clock marks the go-live and a chunked-upload broadcast's
  // thumbnails start a new range.
  void startGoLiveMetadata();
  void sendGoLiveMetadata();
  // Waits (blocking the calling worker) until the cloud reports the stop, forcing it
  // after the time limit; `completion` gets success. A stream started meanwhile (the
  // countdown to live after a test stream, say) ends the wait: the cloud then reports the
  // new stream, which must not be stopped; `completion` is not called. `generation`: the
  // stream's, when the stop was decided before this call (default: the current one).
  void stopBroadcast(std::function<void(bool)> completion, std::optional<uint64_t> generation = std::nullopt);
  void verifyStreamStopped(std::function<void(bool stopped, bool error)> completion);

  bool streamStartedWithTestMode() const { return streamStartedWithTestMode_.load(); }
  bool waitingForGoLive() const { return waitingForGoLive_.load(); }
  int32_t streamGoLiveCountdown() const;
  // Cloud requests sent and not yet answered.
  int outstandingRequests() const { return outstanding_.load(); }

 private:
  std::shared_ptr<NZSiteEndpoints> siteEndpoints() const;
  std::shared_ptr<NZBroadcast> selectedCloudBroadcast() const;
  // The request helpers count outstanding requests and log transport failures as
  // "<what>" then the formatted error.
  void post(const std::string& url, double timeoutSec, const nlohmann::json& body, const std::string& what,
            std::function<void(const nlohmann::json&)> success, std::function<void(const std::string&)> failure);
  void get(const std::string& url, const std::string& what, std::function<void(const nlohmann::json&)> success,
           std::function<void(const std::string&)> failure);
  // The answer and error handlers both helpers give the client; counts the request.
  using AnswerHandler = std::function<void(const NZAPIOperation&, const nlohmann::json&)>;
  using ErrorHandler = std::function<void(const NZAPIOperation&, const NZAPIError&)>;
  std::pair<AnswerHandler, ErrorHandler> countedHandlers(
      const std::string& what, std::function<void(const nlohmann::json&)> success,
      std::function<void(const std::string&)> failure);
  static std::string formattedTransportError(const NZAPIOperation& op, const NZAPIError& error);
  nlohmann::json startDictionary() const;
  void countingDownToLive();
  void countdownToStreamEnd();
  void countdownToLive();
  void startStreamCountdown();
  void startEventFailed(const std::string& text);
  void goLiveEventFailed(const std::string& text);
  void stopEventFailed(const std::string& text);
  void scheduleRecheck(bool testMode, bool firstPass);
  void finishStop(bool stopped, bool error, const std::function<void(bool)>& completion);
  double secondsSinceCheck() const;

  std::atomic<bool> streamStartedWithTestMode_{false};
  std::atomic<bool> waitingForGoLive_{false};
  std::atomic<int> outstanding_{0};
  // Moves on whenever a stream starts (test, countdown to live, live); a stop check of an
  // earlier stream ends when it moved.
  std::atomic<uint64_t> streamGeneration_{0};
  void beginStreamGeneration();

  mutable Mutex mutex_;
  int32_t lastMetadataCountdown_ GUARDED_BY(mutex_) = 0;
  std::optional<std::string> lastMetaDataEvent_ GUARDED_BY(mutex_);
  int32_t streamStartCountdown_ GUARDED_BY(mutex_) = 0;
  int32_t streamGoLiveCountdown_ GUARDED_BY(mutex_) = 0;
  int32_t streamEndCountdown_ GUARDED_BY(mutex_) = 0;
  std::optional<Clock::TimePoint> streamStateCheckDate_ GUARDED_BY(mutex_);
  // Set when the operator asked the test stream to end for the go-live: only that stop
  // leads to the countdown to live.
  bool goLiveFromTestRequested_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<HXClockTimer> streamStartTimer_ GUARDED_BY(mutex_);
  std::shared_ptr<HXClockTimer> streamGoLiveTimer_ GUARDED_BY(mutex_);
  std::shared_ptr<HXClockTimer> streamEndTimer_ GUARDED_BY(mutex_);
  std::optional<std::filesystem::path> profileCacheFolder_ GUARDED_BY(mutex_);
  std::shared_ptr<HXBroadcastEditWindows> windows_ GUARDED_BY(mutex_);
  ScopedObserver goLiveObserver_ GUARDED_BY(mutex_);
};
