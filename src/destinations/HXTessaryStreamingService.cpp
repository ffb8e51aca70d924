/*
 * Runs a cloud broadcast destination through its whole life: it loads the account's sites and a
 * site's broadcasts from the cloud endpoints, starts a test or live stream by posting a start
 * request and starting the recorder, and then polls the broadcast's details until the cloud state
 * confirms it. Countdowns to live, go-live metadata and the end of a stream run on one-second
 * timers on the main queue. Stopping waits for the recorder, then polls the cloud until it reports
 * a stop, and sends an explicit stop request if the time limit passes first. mutex_ guards the
 * timers, countdown values, check date and edit windows. The atomic streamGeneration_ lets a newer
 * start end an older stop check, and outstanding_ counts requests still waiting for an answer.
 */
#include "destinations/HXTessaryStreamingService.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

#include "cloud/NZAPI.h"
#include "cloud/NZAPIOperation.h"
#include "cloud/NZBroadcast.h"
#include "cloud/NZBroadcastDetails.h"
#include "cloud/NZBroadcastIndex.h"
#include "cloud/NZErrorInfo.h"
#include "cloud/NZLoginEndpoints.h"
#include "cloud/NZLoginInfo.h"
#include "cloud/NZSiteEndpoints.h"
#include "cloud/NZSiteInfo.h"
#include "cloud/NZStartInfo.h"
#include "cloud/NZStreamInfo.h"
#include "destinations/HXClockTimer.h"
#include "destinations/HXMainWindowProtocol.h"
#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXSettings.h"
#include "foundation/HXStreamStats.h"
#include "foundation/HXSystemProfileUtils.h"
#include "foundation/HXUrl.h"
#include "foundation/HXUtils.h"
#include "foundation/NZSubtitleInfo.h"
#include "mixer/HXMixerProtocol.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "transport/Recorder.h"
#include "transport/ThumbnailUploaderProtocol.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Renders a JSON value for logs, file names and identifier comparisons. null becomes "(null)", a
// string comes out without quotes, and anything else is dumped, so the identifier 42 and the
// identifier "42" both give the text 42.
std::string text(const json& value) {
  if (value.is_null()) return "(null)";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::string statusName(int32_t status) { return HXStreamingServiceManager::statusName(status); }

// Depends on the order of the status constants: every status from Starting to Stopping, both
// included, counts as active. insertMetadataType uses it to drop metadata outside a running
// stream.
bool isActiveStatus(int32_t status) {
  return status >= HXStreamingStatusStarting && status <= HXStreamingStatusStopping;
}

// Takes a timer out of its field; the caller invalidates it outside the lock.
void invalidate(std::shared_ptr<HXClockTimer> timer) {
  // A null pointer is skipped, so callers can pass whatever they moved out of a field, even when
  // no timer was running.
  if (timer) timer->invalidate();
}

}  // namespace

// Declares what this destination supports: the cloud type, managing sites and creating, editing
// and finishing broadcasts, ads, chat and RTMP tunnelling.
HXTessaryStreamingService::HXTessaryStreamingService(Environment environment)
    : HXStreamingService(std::move(environment)) {
  setType(kTypeCloud);
  setBroadcastManagementSupport(kManageSites | kManageBroadcasts | kManageCreate | kManageEdit | kManageFinish);
  setAdSupport(7);
  setChatEnabled(true);
  setSupportsRTMPTunneling(true);
}

// The three timers are moved out under the lock and invalidated after it is released. Their
// callbacks hold only weak pointers, so a tick that is already queued finds nothing to lock.
HXTessaryStreamingService::~HXTessaryStreamingService() {
  std::shared_ptr<HXClockTimer> timers[3];
  {
    MutexLock lock(mutex_);
    timers[0] = std::move(streamStartTimer_);
    timers[1] = std::move(streamGoLiveTimer_);
    timers[2] = std::move(streamEndTimer_);
  }
  for (auto& t : timers) invalidate(t);
}

// ---- account ----------------------------------------------------------------------------

bool HXTessaryStreamingService::isAuthenticated() const { return settings().loginResponse() != nullptr; }

std::optional<std::string> HXTessaryStreamingService::authenticatedUsername() const { return settings().username(); }

// Sign-in itself happens elsewhere, so this reports success at once. A null completion is allowed.
void HXTessaryStreamingService::signIn(std::function<void(bool)> completion) {
  // Signing in happens in the login window.
  if (completion) completion(true);
}

// Shows the watermark when nothing is cached. The setter stores 1 or 0, and the stored value is
// read back through boolValue.
bool HXTessaryStreamingService::displayTestWatermark() const {
  const json cached = HXCacheUtils::loadFromCache(userDefaults(), kDisplayTestModeKey);
  return cached.is_null() ? true : NZBaseDictionary::boolValue(cached);
}

void HXTessaryStreamingService::setDisplayTestWatermark(bool value) {
  HXCacheUtils::save(userDefaults(), json(value ? 1 : 0), kDisplayTestModeKey);
}

// Defaults to true in the same way. updateBroadcasts reads it and passes it to every cloud
// broadcast in a fresh list.
bool HXTessaryStreamingService::displaySectionName() const {
  const json cached = HXCacheUtils::loadFromCache(userDefaults(), kDisplaySectionKey);
  return cached.is_null() ? true : NZBaseDictionary::boolValue(cached);
}

void HXTessaryStreamingService::setDisplaySectionName(bool value) {
  HXCacheUtils::save(userDefaults(), json(value ? 1 : 0), kDisplaySectionKey);
}

// Both go-live statuses show the same text. Every other status falls back to the base class text.
std::string HXTessaryStreamingService::stringForServiceStatus(int32_t status) const {
  switch (status) {
    case HXStreamingStatusStartingGoLive:
    case HXStreamingStatusVerifyingLive: return "Stream Is Live...";
    default: return baseStringForServiceStatus(status);
  }
}

// The base class activates first. Then observers are told that isAuthenticated may have changed,
// and the site list is reloaded before the go-live observation is set up.
void HXTessaryStreamingService::activateStreamingService() {
  HXStreamingService::activateStreamingService();
  notifyPropertyChanged("isAuthenticated");
  updateSites();
  // "FirstGoLiveSegmentUploaded" would come from a chunked-upload muxer, which this
  // system does not have; the observation is kept so that one can post it.
  auto token = notificationCenter().addObserver(
      "FirstGoLiveSegmentUploaded", nullptr, [weak = weak_from_this()](const Notification&) {
        // The weak pointer comes from weak_from_this on the base class. It is cast back because
        // this object is the one that registered it, and a notification that arrives after
        // destruction does nothing.
        if (auto self = std::static_pointer_cast<HXTessaryStreamingService>(weak.lock())) self->goLive();
      });
  MutexLock lock(mutex_);
  // The observation is kept until deactivateStreamingService moves it out again.
  goLiveObserver_ = ScopedObserver(notificationCenter(), token);
}

// The edit windows are closed on the main queue from a snapshot taken under the lock. The go-live
// observation is moved into a local variable, so it is released outside the lock when this method
// returns.
void HXTessaryStreamingService::deactivateStreamingService() {
  HXStreamingService::deactivateStreamingService();
  std::shared_ptr<HXBroadcastEditWindows> windows;
  {
    MutexLock lock(mutex_);
    windows = windows_;
  }
  if (windows) {
    // Only the shared pointer is captured, so the windows stay alive until the queued close has
    // run.
    onMain([windows](HXStreamingService&) { windows->closeAll(); });
  }
  ScopedObserver observer;
  {
    MutexLock lock(mutex_);
    observer = std::move(goLiveObserver_);
  }
}

void HXTessaryStreamingService::setBroadcastEditWindows(std::shared_ptr<HXBroadcastEditWindows> windows) {
  MutexLock lock(mutex_);
  windows_ = std::move(windows);
}

std::shared_ptr<HXBroadcastEditWindows> HXTessaryStreamingService::broadcastEditWindows() const {
  MutexLock lock(mutex_);
  return windows_;
}

// Fetches a broadcast web page only to read its NZ-Broadcast-id header. The header is parsed as
// JSON and used only if it is an integer: "42" gives 42, while a missing header, text or a
// fraction gives 0. Since the page arrives as a failed request, both handlers read the header in
// the same way.
void HXTessaryStreamingService::pageBroadcastIdentifier(const std::string& url,
                                                        std::function<void(int64_t)> completion) {
  auto read = [completion](const NZAPIOperation& op) {
    int64_t identifier = 0;
    if (const auto header = op.responseHeader("NZ-Broadcast-id")) {
      const json value = json::parse(*header, nullptr, false);
      if (value.is_number_integer()) identifier = value.get<int64_t>();
    }
    if (completion) completion(identifier);
  };
  // Counted here and counted down in whichever handler runs. Neither runs its body once the
  // service is gone.
  ++outstanding_;
  auto weak = weak_from_this();
  // A page is HTML: the client reports it as a failure, with the answer's headers.
  api().GET(
      url, nullptr,
      [this, weak, read](const NZAPIOperation& op, const json&) {
        // this is used only after the weak pointer proves the object still exists.
        if (!weak.lock()) return;
        read(op);
        --outstanding_;
      },
      [this, weak, read](const NZAPIOperation& op, const NZAPIError&) {
        if (!weak.lock()) return;
        read(op);
        --outstanding_;
      });
}

// With no identifier, the list is simply reloaded. Otherwise the identifier goes in as decimal
// text, the same form that text() gives each listed broadcast's identifier, so updateBroadcasts
// can find and select it.
void HXTessaryStreamingService::broadcastPageClosed(std::optional<int64_t> identifier) {
  if (!identifier) return updateBroadcasts({});
  updateBroadcasts({nullptr, std::to_string(*identifier)});
}

// ---- requests ---------------------------------------------------------------------------

std::string HXTessaryStreamingService::formattedTransportError(const NZAPIOperation& op, const NZAPIError& error) {
  // Prefers the error record carried in the response body. It falls back to a record built from
  // the transport error when there is no body, the body has no record, or the record's code is -1,
  // so there is always a record to format.
  auto record = NZAPI::responseError(op.responseObject());
  const json object = op.responseObject();
  if (object.is_null() || !record || NZBaseDictionary::integerValue(record->code()) == -1)
    record = NZAPI::responseError(error);
  return record->formattedError();
}

// Builds the answer and error handlers for one request. outstanding_ goes up once here and down
// once in whichever handler runs, after the caller's callback. On error, the label and the
// formatted error are logged before failure is called, and either callback may be null.
std::pair<HXTessaryStreamingService::AnswerHandler, HXTessaryStreamingService::ErrorHandler>
HXTessaryStreamingService::countedHandlers(
    const std::string& what, std::function<void(const json&)> success,
    std::function<void(const std::string&)> failure) {
  ++outstanding_;
  auto weak = weak_from_this();
  // Counted until the answer has been handled: the request's work is done then.
  AnswerHandler onAnswer = [this, weak, success](const NZAPIOperation&, const json& answer) {
    auto self = weak.lock();
    if (!self) return;
    if (success) success(answer);
    --outstanding_;
  };
  ErrorHandler onError = [this, weak, what, failure](const NZAPIOperation& op, const NZAPIError& error) {
    auto self = weak.lock();
    if (!self) return;
    const std::string formatted = formattedTransportError(op, error);
    HXLogError("{}", what);
    HXLogError("{}", formatted);
    if (failure) failure(formatted);
    --outstanding_;
  };
  return {std::move(onAnswer), std::move(onError)};
}

// A POST with the counted handlers. timeoutSec goes straight to the API client.
void HXTessaryStreamingService::post(const std::string& url, double timeoutSec, const json& body,
                                     const std::string& what, std::function<void(const json&)> success,
                                     std::function<void(const std::string&)> failure) {
  auto [onAnswer, onError] = countedHandlers(what, std::move(success), std::move(failure));
  api().POST(url, timeoutSec, body, std::move(onAnswer), std::move(onError));
}

// A GET with the counted handlers. The second argument to GET is always null here.
void HXTessaryStreamingService::get(const std::string& url, const std::string& what,
                                    std::function<void(const json&)> success,
                                    std::function<void(const std::string&)> failure) {
  auto [onAnswer, onError] = countedHandlers(what, std::move(success), std::move(failure));
  api().GET(url, nullptr, std::move(onAnswer), std::move(onError));
}

// Null when no site is selected or the selected site is not a cloud site. Every request here
// checks this first.
std::shared_ptr<NZSiteEndpoints> HXTessaryStreamingService::siteEndpoints() const {
  auto site = std::dynamic_pointer_cast<NZSiteInfo>(selectedSite());
  return site ? site->endpoints() : nullptr;
}

std::shared_ptr<NZBroadcast> HXTessaryStreamingService::selectedCloudBroadcast() const {
  return std::dynamic_pointer_cast<NZBroadcast>(selectedBroadcast());
}

// ---- sites and broadcasts ---------------------------------------------------------------

void HXTessaryStreamingService::updateSites() {
  // The list is cleared before the request is sent, so a missing login, a URL that is not a string
  // or a failed request all leave an empty list rather than a stale one.
  setSites({});
  const auto login = settings().loginResponse();
  if (!login || !login->endpoints()) return;
  const json url = login->endpoints()->sites_index();
  if (!url.is_string()) return;
  get(
      url.get<std::string>(), "Failed to get site",
      [this, login](const json& answer) {
        // Sites are built from the answer by the login that was current when the request was sent.
        SiteList sites;
        for (auto& site : login->sitesFromDictionary(answer)) sites.push_back(site);
        setSites(std::move(sites));
      },
      [](const std::string& error) { HXLogError("Failed to get site [{}]", error); });
}

// The base class always records the choice. The log line is written only while no stream is active
// or in error and the site has an identifier.
void HXTessaryStreamingService::setSelectedSite(std::shared_ptr<HXSiteProtocol> site) {
  HXStreamingService::setSelectedSite(site);
  if (manager().streamStateActiveOrError() || !site || site->identifier().is_null()) return;
  if (auto info = std::dynamic_pointer_cast<NZSiteInfo>(site)) {
    HXLogInfo("Site selected: [{}]", info->title());
  }
}

// Clears the list first, then needs authentication, a site with an identifier and a string index
// URL. An error record in the answer only logs and leaves the list empty. update.identifier names
// the broadcast to pick from the new list.
void HXTessaryStreamingService::updateBroadcasts(const BroadcastUpdate& update) {
  setBroadcasts({});
  const auto site = selectedSite();
  const auto endpoints = siteEndpoints();
  if (!isAuthenticated() || !site || site->identifier().is_null() || !endpoints) return;
  const json url = endpoints->broadcast_index();
  if (!url.is_string()) return;
  const std::optional<std::string> wanted = update.identifier;
  get(url.get<std::string>(), "CMS error requesting events", [this, wanted](const json& answer) {
    if (auto error = NZAPI::responseError(answer)) {
      HXLogError("CMS error requesting events: {}", text(error->message()));
      return;
    }
    const auto index = NZBroadcastIndex::create(answer);
    BroadcastList list;
    if (index)
      for (const auto& b : index->broadcasts()) list.push_back(b);
    std::shared_ptr<HXBaseBroadcast> found;
    if (wanted) {
      // Compared as text, so a numeric cloud identifier matches its decimal string. With
      // duplicates, the last match wins.
      for (const auto& b : list)
        if (text(b->identifier()) == *wanted) found = b;
      if (found && isActiveService()) {
        withMainWindow([](HXMainWindowProtocol& window) {
          window.updateMessageBanner("Broadcast Saved", HXMainWindowProtocol::kLevelInfo, false);
        });
      } else if (!found) {
        HXLogInfo("broadcastID [{}] not found in event list.", *wanted);
      }
    }
    // The selection never changes while a stream is active, even when the wanted broadcast was
    // found.
    if (!manager().streamStateActive() && found) setSelectedBroadcast(found);
    // Counted before the list is moved into setBroadcasts, which leaves the local list empty.
    const size_t count = list.size();
    const bool section = displaySectionName();
    for (const auto& b : list)
      if (auto cloud = std::dynamic_pointer_cast<NZBroadcast>(b)) cloud->setDisplaySectionWithTitle(section);
    setBroadcasts(std::move(list));
    HXLogInfo("UpdateBroadcasts returned [{}] broadcasts.", count);
  }, nullptr);
}

// The base class stores the choice at once. Then the details are fetched: success stores the same
// broadcast again so observers see the new details, and a failed request clears the selection.
// Nothing is fetched while a stream is active or in error.
void HXTessaryStreamingService::setSelectedBroadcast(std::shared_ptr<HXBaseBroadcast> broadcast) {
  HXStreamingService::setSelectedBroadcast(broadcast);
  if (manager().streamStateActiveOrError() || !broadcast) return;
  refreshBroadcastDetails(
      broadcast,
      [this, broadcast](const json& answer) {
        HXLogInfo("cmsBroadcastStatus: [{}]", text(answer.value("status", json())));
        // Observers see the refreshed details.
        HXStreamingService::setSelectedBroadcast(broadcast);
      },
      [this] { HXStreamingService::setSelectedBroadcast(nullptr); });
}

// Posts the broadcast's id to the details endpoint and merges the answer into the broadcast before
// success runs. A null broadcast calls failure at once. The updating flag is set before the
// request and cleared in both handlers.
void HXTessaryStreamingService::refreshBroadcastDetails(const std::shared_ptr<HXBaseBroadcast>& broadcast,
                                                        std::function<void(const json&)> success,
                                                        std::function<void()> failure) {
  if (!broadcast) {
    HXLogError("called refreshBroadcastDetails without a selected broadcast");
    if (failure) failure();
    return;
  }
  const auto site = selectedSite();
  const auto endpoints = siteEndpoints();
  if (!site || site->identifier().is_null() || !endpoints || !endpoints->broadcast_details().is_string()) {
    HXLogError("Valid site not currently selected");
    return;
  }
  setUpdatingBroadcast(true);
  HXLogInfo("Requesting broadcast details for event: [{}]", text(broadcast->identifier()));
  post(
      endpoints->broadcast_details().get<std::string>(), 0, json{{"id", broadcast->identifier()}},
      "CMS error requesting event details",
      [this, broadcast, success](const json& answer) {
        // Cleared before the error check, so the flag drops even when the answer carries an error
        // record.
        setUpdatingBroadcast(false);
        if (auto error = NZAPI::responseError(answer)) {
          HXLogError("CMS error requesting event details: {}", error->formattedError());
          return;
        }
        if (auto cloud = std::dynamic_pointer_cast<NZBroadcast>(broadcast)) cloud->updateDetails(answer);
        // The stream and pre-test buttons depend on the refreshed details, so they are updated
        // before the caller's callback runs.
        withMainWindow([](HXMainWindowProtocol& window) { window.updateStreamAndPreTestButtons(); });
        if (success) success(answer);
      },
      [this, failure](const std::string&) {
        setUpdatingBroadcast(false);
        if (failure) failure();
      });
}

// ---- broadcast web pages ----------------------------------------------------------------

void HXTessaryStreamingService::createBroadcast() {
  // A new broadcast is opened as id 0 on the edit page. The windows are read on the main queue,
  // and when none are set only the URL is logged, masked.
  if (!isAuthenticated()) return;
  const auto endpoints = siteEndpoints();
  if (!endpoints || !endpoints->broadcast_webedit().is_string()) return;
  const std::string url =
      HXUrl::appendToUrl(endpoints->broadcast_webedit().get<std::string>(), HXUrl::paramaterKey("id", "0"));
  onMain([url](HXStreamingService& base) {
    auto& self = static_cast<HXTessaryStreamingService&>(base);
    std::shared_ptr<HXBroadcastEditWindows> windows;
    {
      MutexLock lock(self.mutex_);
      windows = self.windows_;
    }
    if (windows)
      windows->showBroadcastPage(HXBroadcastEditWindows::Kind::Create, url);
    else
      HXLogInfo("No broadcast page windows for: {}", HXUrl::maskedForLog(url));
  });
}

// Opens the edit page for the selected broadcast, with its identifier as text in the id parameter.
void HXTessaryStreamingService::editBroadcast() {
  const auto endpoints = siteEndpoints();
  const auto broadcast = selectedBroadcast();
  if (!endpoints || !broadcast || !endpoints->broadcast_webedit().is_string()) return;
  const std::string url = HXUrl::appendToUrl(endpoints->broadcast_webedit().get<std::string>(),
                                             HXUrl::paramaterKey("id", text(broadcast->identifier())));
  onMain([url](HXStreamingService& base) {
    auto& self = static_cast<HXTessaryStreamingService&>(base);
    std::shared_ptr<HXBroadcastEditWindows> windows;
    {
      MutexLock lock(self.mutex_);
      windows = self.windows_;
    }
    if (windows)
      windows->showBroadcastPage(HXBroadcastEditWindows::Kind::Edit, url);
    else
      HXLogInfo("No broadcast page windows for: {}", HXUrl::maskedForLog(url));
  });
}

// Everything is read on the main queue, because finishStop can call this from the global queue
// that stopBroadcast runs on.
void HXTessaryStreamingService::finishBroadcast() {
  onMain([](HXStreamingService& base) {
    auto& self = static_cast<HXTessaryStreamingService&>(base);
    const auto endpoints = self.siteEndpoints();
    const auto broadcast = self.selectedBroadcast();
    if (!endpoints || !broadcast || !endpoints->broadcast_webafter().is_string()) return;
    const std::string url = HXUrl::appendToUrl(endpoints->broadcast_webafter().get<std::string>(),
                                               HXUrl::paramaterKey("id", text(broadcast->identifier())));
    std::shared_ptr<HXBroadcastEditWindows> windows;
    {
      MutexLock lock(self.mutex_);
      windows = self.windows_;
    }
    if (windows)
      windows->showBroadcastPage(HXBroadcastEditWindows::Kind::Finish, url);
    else
      HXLogInfo("No broadcast page windows for: {}", HXUrl::maskedForLog(url));
  });
}

// ---- starting ---------------------------------------------------------------------------

void HXTessaryStreamingService::startTestMode() {
  // Starts only from Ready. The test flag is set before startBroadcast builds the start body,
  // which reads it.
  if (!selectedBroadcast()) return startEventFailed("Start test mode failed. No broadcast selected.");
  const int32_t status = manager().streamingStatus();
  if (status != HXStreamingStatusReady)
    return startEventFailed("Start test mode failed. Invalid streaming state: " + statusName(status));
  manager().updateStreamingStatus(HXStreamingStatusStarting);
  streamStartedWithTestMode_ = true;
  beginStreamGeneration();
  startBroadcast();
}

// Each new generation ends a running stopBroadcast loop at its next check. Waking the clock makes
// any waits in progress re-test their predicates right away instead of after a full poll.
void HXTessaryStreamingService::beginStreamGeneration() {
  ++streamGeneration_;
  clock()->wake();
}

// From Ready this is a fresh live start. From StartingGoLive it repeats the start request as live,
// with no new generation, because transitionStreamToLive already began one. From a pre-broadcast
// test it stops the test and counts down to live instead.
void HXTessaryStreamingService::startStream() {
  if (!selectedBroadcast()) return startEventFailed("Start stream failed. No broadcast selected.");
  const int32_t status = manager().streamingStatus();
  switch (status) {
    case HXStreamingStatusReady:
      manager().updateStreamingStatus(HXStreamingStatusStarting);
      streamStartedWithTestMode_ = false;
      beginStreamGeneration();
      startBroadcast();
      break;
    case HXStreamingStatusStartingGoLive:
      streamStartedWithTestMode_ = false;
      startBroadcast();
      break;
    case HXStreamingStatusPrebroadcastTest: stopTestStreamAndCountdownToLive(); break;
    default: startEventFailed("Start stream failed. Invalid streaming state: " + statusName(status));
  }
}

// Builds the start request body. high_frame_rate is 1 when the target frame rate rounds to 30 or
// more: 29.97 rounds to 30 and gives 1, while 29.4 gives 0. The id is null when no broadcast is
// selected.
json HXTessaryStreamingService::startDictionary() const {
  auto& s = settings();
  const auto broadcast = selectedBroadcast();
  json capabilities = {
      {"max_video_height", s.configuredMaxVideoSize().height()},
      {"automatic_settings", s.advanced().enableAutomaticEncodingSettings()},
      {"high_frame_rate", std::round(s.targetFrameRate()) >= 30 ? 1 : 0},
      {"max_video_profiles", 1},
  };
  const int64_t upSpeed = s.streamStats()->detectedNetworkUploadSpeed();
  // The measured upload speed is sent only when it is positive and the bandwidth test is enforced.
  if (upSpeed > 0 && s.enforceBandwidthTest()) {
    capabilities["up_speed"] = upSpeed;
    // 1048576 is 2 to the power of 20, so 5242880 shows as "5.00 Mbps".
    capabilities["up_speed_user_friendly"] =
        fmt::format("{:.2f} Mbps", static_cast<float>(upSpeed) / 1048576.0f);
  }
  const auto profile = HXSystemProfileUtils::sharedManager();
  json body = {
      {"id", broadcast ? broadcast->identifier() : json()},
      {"test_mode", streamStartedWithTestMode_.load()},
      {"platform", s.platform()},
      {"build", s.buildVersion()},
      {"product_code", s.productCode()},
      {"capabilities", capabilities},
      {"vorn_uuid", s.vornInstanceUUID()},
      {"gpu_model", profile ? profile->gpuModelString() : std::string()},
  };
  // The subtitle rendition goes with a captioned broadcast once caption data was seen.
  if (const auto subtitles = s.subtitles(); subtitles && broadcast && broadcast->configuredForCC() &&
                                            s.closedCaptionDataDetected())
    body["subtitles"] = json::array({subtitles->toDictionary()});
  return body;
}

// Posts the start body with kStartTimeoutSec. An error record or a failed request ends in
// startEventFailed. A good answer is stored on the broadcast and leads to startEventStream.
void HXTessaryStreamingService::startBroadcast() {
  const auto endpoints = siteEndpoints();
  if (!endpoints || !endpoints->broadcast_start().is_string())
    return startEventFailed("Start stream failed. No broadcast selected.");
  const json body = startDictionary();
  HXLogInfo("Stream start dictionary: {}", HXUtils::filterDictionary(body).dump());
  post(
      endpoints->broadcast_start().get<std::string>(), kStartTimeoutSec, body, "CMS error starting broadcast",
      [this](const json& answer) {
        if (auto error = NZAPI::responseError(answer)) {
          HXLogError("CMS error starting broadcast: {}", text(error->message()));
          return startEventFailed(error->formattedError());
        }
        json copy = answer;
        // The answer carries the uploaders' passwords, keys and secrets: never logged.
        HXLogInfo("Start Return Dictionary: {}", HXUtils::filterDictionary(copy).dump());
        // The test flag is written into the start info so it travels with it.
        copy["StreamStartedWithTestMode"] = streamStartedWithTestMode_.load();
        // May replace the answer's profiles and master indexes with cached ones before the
        // broadcast stores the start info.
        checkAndLoadCachedStreamSettings(copy);
        auto broadcast = selectedCloudBroadcast();
        // Checked again because the selection may have changed while the request was running.
        if (!broadcast) return startEventFailed("Start stream failed. No broadcast selected.");
        broadcast->updateStartInfo(copy);
        startEventStream();
      },
      [this](const std::string& formatted) { startEventFailed(formatted); });
}

// Takes its settings from the stored start info: the resume and go-live times go into the stream
// stats, and the segment buffer length comes from tsDuration, or kDefaultSegmentBufferSec when
// that is not a number. The keep-alive ping starts only with a string endpoint and an interval.
// The recorder is started on startQueue, and its success block sets up verification.
void HXTessaryStreamingService::startEventStream() {
  const auto broadcast = selectedCloudBroadcast();
  const auto info = broadcast ? broadcast->startInfo() : nullptr;
  if (!info) return startEventFailed("Streaming failed to start");
  HXLogInfo("{}", info->toString());
  auto& s = settings();
  s.streamStats()->setStreamStartOffset(NZBaseDictionary::doubleValue(info->resumeTime()));
  s.streamStats()->setStreamGoLiveTime(NZBaseDictionary::doubleValue(info->goLiveTime()));
  const auto stream = info->streamInfo();
  const bool hasTs = stream && stream->tsDuration().is_number();
  s.setSegmentBufferLength(hasTs ? stream->tsDuration().get<double>() : kDefaultSegmentBufferSec);
  if (stream && stream->keepAlive().is_string() && !stream->keepAliveInterval().is_null()) {
    HXLogInfo("Start keepalive timer with endpoint: {} and interval: {}", stream->keepAlive().get<std::string>(),
              text(stream->keepAliveInterval()));
    api().startKeepAlivePingWithEndpoint(stream->keepAlive().get<std::string>(),
                                         NZBaseDictionary::doubleValue(stream->keepAliveInterval()));
  }
  auto weak = weak_from_this();
  startQueue()->async([weak] {
    auto base = weak.lock();
    if (!base) return;
    auto self = std::static_pointer_cast<HXTessaryStreamingService>(base);
    self->recorder().startWithSuccessBlock(
        [weak] {
          auto base = weak.lock();
          if (!base) return;
          auto self = std::static_pointer_cast<HXTessaryStreamingService>(base);
          // A stream that is already in error by the time the recorder starts gets no banner and
          // no verification.
          if (self->manager().streamingStatus() == HXStreamingStatusError) return;
          const bool test = self->streamStartedWithTestMode_.load();
          const std::string banner = test ? "Verifying Test Transition..." : "Verifying Live Transition...";
          self->withMainWindow([banner](HXMainWindowProtocol& window) {
            window.updateMessageBanner(banner, HXMainWindowProtocol::kLevelProgress, true);
          });
          {
            MutexLock lock(self->mutex_);
            // Cleared so that the first verifyStreamState pass sets the date, which makes the
            // elapsed time count from the recorder's start.
            self->streamStateCheckDate_.reset();
          }
          self->queueStreamEvent({0, [weak, test] {
                                    if (auto b = weak.lock())
                                      std::static_pointer_cast<HXTessaryStreamingService>(b)->verifyStreamState(test);
                                  },
                                  "verifyStreamState:"});
          self->withMainWindow([](HXMainWindowProtocol& window) { window.startStreamingTimer(); });
          // The start countdown timer has to be scheduled on the main queue.
          self->onMain([](HXStreamingService& b) { static_cast<HXTessaryStreamingService&>(b).startStreamCountdown(); });
          const auto profile = self->selectedBroadcast() ? self->selectedBroadcast()->maxBitrateEncoderProfile()
                                                         : nullptr;
          self->streamEventOccurred(
              "Stream Started",
              fmt::format("\nStreaming Profile:\n - {} {}", profile ? text(profile->descript()) : std::string("(null)"),
                          self->vornStreamInfo()),
              HXMainWindowProtocol::kLevelInfo);
        },
        [] { HXLogInfo("Stream Start failed.  Failure event should have been sent by recorder"); });
  });
}

// Returns 0 while no check is running. Otherwise it returns seconds since the first pass, read
// under the lock.
double HXTessaryStreamingService::secondsSinceCheck() const {
  std::optional<Clock::TimePoint> since;
  {
    MutexLock lock(mutex_);
    since = streamStateCheckDate_;
  }
  if (!since) return 0;
  return std::chrono::duration<double>(clock()->now() - *since).count();
}

// One verification pass. The first pass records the start time. The check stops if the local
// status is Ready, Stopping or Error. Otherwise the thresholds are tested in order: past
// kVerifyingAge the status shows VerifyingLive; past kStartFailAge the start fails, unless it is
// waiting for go-live; past kGoLiveInvalidAge while waiting for go-live, the invalid-state event
// is raised. A matching cloud state ends the checks, and anything else schedules another pass.
void HXTessaryStreamingService::verifyStreamState(bool testMode) {
  bool firstPass = false;
  {
    MutexLock lock(mutex_);
    if (!streamStateCheckDate_) {
      streamStateCheckDate_ = clock()->now();
      firstPass = true;
    }
  }
  const int32_t status = manager().streamingStatus();
  if (status == HXStreamingStatusReady || status == HXStreamingStatusStopping || status == HXStreamingStatusError) {
    HXLogInfo("Stopping CMS state check because Vorn state is [{}]", statusName(status));
    MutexLock lock(mutex_);
    // Clearing the date lets a later verification start its own count.
    streamStateCheckDate_.reset();
    return;
  }
  const auto broadcast = selectedCloudBroadcast();
  const json cmsState = broadcast && broadcast->details() ? broadcast->details()->status() : json();
  const double elapsed = secondsSinceCheck();
  HXLogInfo("Checking CMS state. Elapsed: [{:f}] CMS state: [{}] Vorn state: [{}]", elapsed, text(cmsState),
            statusName(status));
  if (elapsed > std::chrono::duration<double>(kVerifyingAge).count())
    manager().updateStreamingStatus(HXStreamingStatusVerifyingLive);
  if (elapsed > std::chrono::duration<double>(kStartFailAge).count() && !waitingForGoLive_) {
    HXLogWarning("Stopping stream due to CMS state [{}], Vorn state: [{}]", text(cmsState), statusName(status));
    {
      MutexLock lock(mutex_);
      streamStateCheckDate_.reset();
    }
    return startEventFailed("Streaming failed to start");
  }
  if (elapsed > std::chrono::duration<double>(kGoLiveInvalidAge).count() && waitingForGoLive_) {
    HXLogWarning("CMS state never reached a valid state after go-live request");
    onMain([](HXStreamingService& base) {
      auto& self = static_cast<HXTessaryStreamingService&>(base);
      {
        MutexLock lock(self.mutex_);
        self.streamStateCheckDate_.reset();
      }
      self.streamEventOccurred("Stream State Invalid",
                               "Strevio has not detected a proper stream state change.  Please restart broadcast.",
                               HXMainWindowProtocol::kLevelError);
    });
    return;
  }
  // An empty or missing state is not a confirmation: the cloud may simply not have seen
  // the stream yet, so the checks go on until the time limit.
  const std::string state = cmsState.is_string() ? cmsState.get<std::string>() : std::string();
  // A test stream needs "testing" and a live stream needs "streaming". A test stream whose state
  // reads "streaming" is not confirmed.
  const bool verified = (testMode && state == "testing") || (!testMode && state == "streaming");
  if (verified) {
    HXLogInfo("CMS state [{}] is OK.", state);
    {
      MutexLock lock(mutex_);
      streamStateCheckDate_.reset();
    }
    // A confirmed test becomes PrebroadcastTest and a confirmed live stream becomes
    // StreamingToEvent.
    manager().updateStreamingStatus(testMode ? HXStreamingStatusPrebroadcastTest : HXStreamingStatusStreamingToEvent);
    withMainWindow([](HXMainWindowProtocol& window) { window.updateStreamAndPreTestButtons(); });
    return;
  }
  scheduleRecheck(testMode, firstPass);
}

// The next pass runs on startQueue. Every pass except the first sleeps kRecheckDelay there first,
// which blocks that queue. Then it refreshes the details of the broadcast selected when the
// recheck was scheduled, and queues the next pass whether or not the refresh worked.
void HXTessaryStreamingService::scheduleRecheck(bool testMode, bool firstPass) {
  const auto broadcast = selectedBroadcast();
  auto weak = weak_from_this();
  startQueue()->async([weak, broadcast, testMode, firstPass] {
    auto base = weak.lock();
    if (!base) return;
    auto self = std::static_pointer_cast<HXTessaryStreamingService>(base);
    if (!firstPass) self->clock()->sleepFor(kRecheckDelay);
    auto next = [weak, testMode] {
      if (auto b = weak.lock()) std::static_pointer_cast<HXTessaryStreamingService>(b)->verifyStreamState(testMode);
    };
    if (!self->selectedSite() || self->selectedSite()->identifier().is_null() || !broadcast) {
      // No request can be sent: the next pass runs (and ends at the time limit).
      return self->startQueue()->async(next);
    }
    self->refreshBroadcastDetails(
        broadcast,
        [weak, next](const json& answer) {
          HXLogInfo("cmsBroadcastStatus: [{}]", text(answer.value("status", json())));
          if (auto b = weak.lock()) std::static_pointer_cast<HXTessaryStreamingService>(b)->startQueue()->async(next);
        },
        [weak, next] {
          if (auto b = weak.lock()) std::static_pointer_cast<HXTessaryStreamingService>(b)->startQueue()->async(next);
        });
  });
}

// ---- countdowns and go-live ---------------------------------------------------------------

void HXTessaryStreamingService::stopTestStreamAndCountdownToLive() {
  if (!selectedBroadcast()) return stopEventFailed("Stop stream failed. No broadcast selected.");
  const int32_t status = manager().streamingStatus();
  if (status != HXStreamingStatusPrebroadcastTest)
    return stopEventFailed("Stop stream failed. Invalid streaming state: " + statusName(status));
  setShowFinishBroadcast(false);
  {
    MutexLock lock(mutex_);
    // Read and cleared by recorderStopAction. Only this path sets it.
    goLiveFromTestRequested_ = true;
  }
  withMainWindow([](HXMainWindowProtocol& window) {
    window.updateMessageBanner("Prebroadcast streaming stopped", HXMainWindowProtocol::kLevelInfo, false);
  });
  stopStreamingTestWithError(true);
}

int32_t HXTessaryStreamingService::streamGoLiveCountdown() const {
  MutexLock lock(mutex_);
  return streamGoLiveCountdown_;
}

// Sets the countdown to the configured duration and starts a new generation. If a one-second timer
// already exists, only the value is reset, so two timers never tick the same countdown. The timer
// is shared with the go-live metadata.
void HXTessaryStreamingService::startCountdownToLive() {
  manager().updateStreamingStatus(HXStreamingStatusCountdownToStreaming);
  beginStreamGeneration();
  auto weak = weak_from_this();
  MutexLock lock(mutex_);
  streamGoLiveCountdown_ = settings().countdownToLiveDuration();
  if (!streamGoLiveTimer_) {
    streamGoLiveTimer_ = HXClockTimer::scheduledTimer(clock(), std::chrono::seconds(1), mainQueue(), [weak] {
      if (auto b = weak.lock()) std::static_pointer_cast<HXTessaryStreamingService>(b)->countingDownToLive();
    });
  }
}

// Logs the value before decrementing it. With a duration of 3, the ticks log 3, 2 and 1, and the
// third tick reaches 0 and goes live.
void HXTessaryStreamingService::countingDownToLive() {
  int32_t remaining;
  {
    MutexLock lock(mutex_);
    HXLogInfo("Countdown to live is: {}", static_cast<uint32_t>(streamGoLiveCountdown_));
    remaining = --streamGoLiveCountdown_;
  }
  if (remaining < 1) transitionStreamToLive();
}

// Stops the countdown timer, then sets waitingForGoLive_ so that verifyStreamState applies the
// go-live time limit rather than the start limit. Only protocol 1 sends go-live now; other
// protocols go straight to verification.
void HXTessaryStreamingService::transitionStreamToLive() {
  manager().updateStreamingStatus(HXStreamingStatusStartingGoLive);
  beginStreamGeneration();
  std::shared_ptr<HXClockTimer> timer;
  {
    MutexLock lock(mutex_);
    timer = std::move(streamGoLiveTimer_);
  }
  invalidate(timer);
  waitingForGoLive_ = true;
  const auto broadcast = selectedBroadcast();
  if (broadcast && broadcast->protocol() == 1) {
    goLive();
  } else {
    // The cloud's chunked upload would go live once its first live segment is up
    // ("FirstGoLiveSegmentUploaded"); nothing here uploads segments, so the
    // verification below runs to its time limit and reports the invalid state.
    verifyStreamState(false);
  }
}

// Posts the broadcast id and instance UUID to the go-live endpoint with kGoLiveTimeoutSec.
// Failures stop the go-live timer and raise an error event. For protocol 1, a good answer resets
// the check date and calls startStream, which in StartingGoLive sends the start request again as
// live.
void HXTessaryStreamingService::goLive() {
  HXLogInfo("Go Live Notification Received");
  HXLogInfo("Sending GO Live to CMS");
  const auto endpoints = siteEndpoints();
  const auto broadcast = selectedBroadcast();
  if (!endpoints || !broadcast || !endpoints->broadcast_golive().is_string())
    return goLiveEventFailed("Go live failed. No broadcast selected.");
  post(
      endpoints->broadcast_golive().get<std::string>(), kGoLiveTimeoutSec,
      json{{"id", broadcast->identifier()}, {"vorn_uuid", settings().vornInstanceUUID()}}, "CMS error going live",
      [this](const json& answer) {
        if (auto error = NZAPI::responseError(answer)) {
          HXLogError("CMS error going live: {}", text(error->message()));
          return goLiveEventFailed(error->formattedError());
        }
        const auto b = selectedBroadcast();
        if (b && b->protocol() == 1) {
          {
            MutexLock lock(mutex_);
            streamStateCheckDate_.reset();
          }
          startStream();
        }
      },
      [this](const std::string& formatted) { goLiveEventFailed(formatted); });
}

// Resets the value to 0 even when a timer is already running, then returns without sending
// anything. Otherwise it schedules the timer and sends the first value at once rather than a
// second later.
void HXTessaryStreamingService::startGoLiveMetadata() {
  auto weak = weak_from_this();
  {
    MutexLock lock(mutex_);
    streamGoLiveCountdown_ = 0;
    if (streamGoLiveTimer_) return;
    streamGoLiveTimer_ = HXClockTimer::scheduledTimer(clock(), std::chrono::seconds(1), mainQueue(), [weak] {
      if (auto b = weak.lock()) std::static_pointer_cast<HXTessaryStreamingService>(b)->sendGoLiveMetadata();
    });
  }
  sendGoLiveMetadata();
}

// Sends the current value as streamStart countdown metadata. At 0 it marks go-live on the clock
// reference and, for protocol 2, uploads the preview at the stream time in whole seconds: 600000
// at timescale 60000 gives 10. The value then drops by one, and the timer stops after sending -3,
// so the values 0, -1, -2 and -3 go out.
void HXTessaryStreamingService::sendGoLiveMetadata() {
  int32_t value;
  {
    MutexLock lock(mutex_);
    value = streamGoLiveCountdown_;
  }
  insertMetadataType("countdown", "streamStart", value, false);
  HXLogInfo("golive: {}", value);
  if (value == 0) {
    const auto clockReference = HXAVClockReference::sharedManager();
    if (clockReference) clockReference->markStreamGoLive();
    const auto broadcast = selectedBroadcast();
    const auto thumbnailer = recorder().thumbnailer();
    if (clockReference && broadcast && broadcast->protocol() == 2 && thumbnailer) {
      const MediaTime total = clockReference->getMasterTotalStreamClockForTimescale(60000);
      thumbnailer->uploadPreviewSetJson(total.timescale ? static_cast<int32_t>(total.value / total.timescale) : 0, 0);
    }
  }
  std::shared_ptr<HXClockTimer> done;
  {
    MutexLock lock(mutex_);
    if (--streamGoLiveCountdown_ < -3) done = std::move(streamGoLiveTimer_);
  }
  invalidate(done);
}

// The start countdown only counts and logs. When a timer already exists, only its value is reset.
void HXTessaryStreamingService::startStreamCountdown() {
  auto weak = weak_from_this();
  MutexLock lock(mutex_);
  streamStartCountdown_ = kStartCountdown;
  if (!streamStartTimer_) {
    streamStartTimer_ = HXClockTimer::scheduledTimer(clock(), std::chrono::seconds(1), mainQueue(), [weak] {
      if (auto b = weak.lock()) std::static_pointer_cast<HXTessaryStreamingService>(b)->countdownToLive();
    });
  }
}

// Stops the timer when the value reaches -1, so a start value of 3 ticks four times: 2, 1, 0 and
// -1.
void HXTessaryStreamingService::countdownToLive() {
  std::shared_ptr<HXClockTimer> done;
  {
    MutexLock lock(mutex_);
    --streamStartCountdown_;
    HXLogInfo("Stream Start Countdown: {}", streamStartCountdown_);
    if (streamStartCountdown_ <= -1) done = std::move(streamStartTimer_);
  }
  invalidate(done);
}

// ---- stopping ---------------------------------------------------------------------------

void HXTessaryStreamingService::stopStream() {
  if (!selectedBroadcast()) return stopEventFailed("Stop stream failed. No broadcast selected.");
  const int32_t status = manager().streamingStatus();
  switch (status) {
    case HXStreamingStatusPrebroadcastTest:
      setShowFinishBroadcast(false);
      manager().updateStreamingStatus(HXStreamingStatusStopping);
      stopStreamingWithError(false);
      break;
    case HXStreamingStatusVerifyingLive:
    case HXStreamingStatusStreamingToEvent:
      setShowFinishBroadcast(true);
      manager().updateStreamingStatus(HXStreamingStatusStopping);
      startStreamEndCountdown();
      break;
    default: stopEventFailed("Stop stream failed. Invalid streaming state: " + statusName(status));
  }
}

// The fade to black starts before the countdown. countdownToStreamEnd ends it after stopping.
void HXTessaryStreamingService::startStreamEndCountdown() {
  if (auto mixer = videoMixer()) mixer->startFadeToBlack();
  auto weak = weak_from_this();
  MutexLock lock(mutex_);
  streamEndCountdown_ = kEndCountdown;
  if (!streamEndTimer_) {
    streamEndTimer_ = HXClockTimer::scheduledTimer(clock(), std::chrono::seconds(1), mainQueue(), [weak] {
      if (auto b = weak.lock()) std::static_pointer_cast<HXTessaryStreamingService>(b)->countdownToStreamEnd();
    });
  }
}

// Each tick sends streamEnd metadata at offset 0. The duplicate check in insertMetadataType drops
// repeats of the same offset and event, so only the first tick's send reaches the recorder. The
// recorder is stopped when the value reaches -1, which is kEndCountdown plus one ticks after the
// start.
void HXTessaryStreamingService::countdownToStreamEnd() {
  insertMetadataType("countdown", "streamEnd", 0);
  std::shared_ptr<HXClockTimer> done;
  {
    MutexLock lock(mutex_);
    --streamEndCountdown_;
    if (streamEndCountdown_ == -1) done = std::move(streamEndTimer_);
  }
  if (done) {
    invalidate(done);
    stopStreamingWithError(false);
    if (auto mixer = videoMixer()) mixer->endFadeToBlack();
  }
}

// Runs only when the recorder reports it has stopped. Queued events are cleared, and the cloud
// stop check runs on a global queue because stopBroadcast blocks. The end notification is posted,
// and then either the countdown to live begins or the status returns to Ready.
void HXTessaryStreamingService::recorderStopAction() {
  if (recorder().recorderState() != Recorder::kStopped) return;
  streamEventOccurred("initiateStop", "vorn initiated stream stop", HXMainWindowProtocol::kLevelInfo);
  clearQueuedEvents();
  const bool finish = showFinishBroadcast();
  bool goLiveRequested;
  {
    MutexLock lock(mutex_);
    goLiveRequested = goLiveFromTestRequested_;
    // Cleared as soon as it is read, so a later stop does not go live again.
    goLiveFromTestRequested_ = false;
  }
  auto weak = weak_from_this();
  // Taken here: the countdown to live below may start before the check does.
  const uint64_t generation = streamGeneration_.load();
  DispatchQueue::global(DispatchQueue::QoS::Default)->async([weak, generation] {
    auto base = weak.lock();
    if (!base) return;
    auto self = std::static_pointer_cast<HXTessaryStreamingService>(base);
    self->stopBroadcast([weak](bool success) {
      auto base = weak.lock();
      if (!base) return;
      auto self = std::static_pointer_cast<HXTessaryStreamingService>(base);
      if (!success) {
        // The cloud client's last request tells whether the network or the broadcast failed.
        const bool unreachable = self->api().networkReachabilityStatus() <= 0;
        if (auto presenter = HXAlertPresenter::shared())
          presenter->showAlert("Error Encountered Stopping Broadcast",
                               unreachable ? "Network Error: Check your network connection."
                                           : "Please check the status of your broadcast.  Contact support for "
                                             "questions.");
        HXLogError("Something went wrong stopping a broadcast, CMS might have had an invalid state.");
      }
      // Refreshes the details after a failed stop as well. A selection that is null by now only
      // logs an error there.
      self->refreshBroadcastDetails(self->selectedBroadcast(), nullptr, nullptr);
      // Go-live waiting ends with the stop, so the next verification uses the start time limit
      // again.
      self->waitingForGoLive_ = false;
    }, generation);
  });
  const std::string banner = finish ? "Streaming stopped" : "Prebroadcast streaming stopped";
  withMainWindow([banner](HXMainWindowProtocol& window) {
    window.updateMessageBanner(banner, HXMainWindowProtocol::kLevelInfo, false);
  });
  notificationCenter().post("StreamEndNotification");
  const int32_t status = manager().streamingStatus();
  // Only the stop the operator asked for on the way to live leads to the countdown; a
  // test stream that ended by itself (a failure, say) does not go live.
  if (status == HXStreamingStatusPrebroadcastTest && !finish && goLiveRequested) {
    // A duration below 1 skips the countdown and goes live at once.
    const int32_t duration = settings().countdownToLiveDuration();
    if (duration < 1) {
      HXLogInfo("Transitioning stream to live, countdown to live duration is {}", duration);
      onMain([](HXStreamingService& b) { static_cast<HXTessaryStreamingService&>(b).transitionStreamToLive(); });
    } else {
      HXLogInfo("Starting Countdown to Live from Stop Test Stream");
      onMain([](HXStreamingService& b) { static_cast<HXTessaryStreamingService&>(b).startCountdownToLive(); });
    }
  } else {
    manager().updateStreamingStatus(HXStreamingStatusReady);
  }
}

// Blocks the calling thread. It polls verifyStreamStopped until the cloud reports a stop or an
// error, giving each check kStopCheckTimeout and pausing kStopPoll between checks. After
// kStopConfirmLimit it posts an explicit stop. If the generation moves on, it returns without
// calling completion. The keep-alive ping stops first.
void HXTessaryStreamingService::stopBroadcast(std::function<void(bool)> completion,
                                              std::optional<uint64_t> ofGeneration) {
  api().stopKeepAlivePing();
  const auto clk = clock();
  const auto started = clk->now();
  // Shared with the callback, because an answer may arrive after this loop has given up on it. The
  // flags are written and read under the mutex.
  struct Answer {
    Mutex mutex;
    bool answered GUARDED_BY(mutex) = false;
    bool stopped GUARDED_BY(mutex) = false;
    bool error GUARDED_BY(mutex) = false;
  };
  // Without an explicit generation, it compares against the generation current when the call
  // starts.
  const uint64_t generation = ofGeneration.value_or(streamGeneration_.load());
  auto moved = [this, generation] { return streamGeneration_.load() != generation; };
  auto superseded = [&moved] {
    if (!moved()) return false;
    HXLogInfo("Stop check ended: a new stream is starting");
    return true;
  };
  bool stopped = false;
  bool error = false;
  bool checked = false;
  for (;;) {
    if (superseded()) return;
    if (clk->now() - started >= kStopConfirmLimit) {
      HXLogError("Broadcast isn't stopped after {} seconds, trying to force stop",
                 static_cast<int>(kStopConfirmLimit.count()));
      break;
    }
    HXLogInfo("Making sure broadcast is stopped.");
    auto answer = std::make_shared<Answer>();
    // The callback wakes the clock, so the wait below ends as soon as the answer arrives instead
    // of at the end of the poll.
    verifyStreamStopped([answer, clk](bool s, bool e) {
      {
        MutexLock lock(answer->mutex);
        answer->answered = true;
        answer->stopped = s;
        answer->error = e;
      }
      clk->wake();
    });
    const auto checkStarted = clk->now();
    auto answered = [answer] {
      MutexLock lock(answer->mutex);
      return answer->answered;
    };
    while (!answered()) {
      if (superseded()) return;
      // An unanswered check is marked as an error, which ends the outer loop and reports a failed
      // stop.
      if (clk->now() - checkStarted >= kStopCheckTimeout) {
        HXLogError("Stop check not answered after {} seconds", static_cast<int>(kStopCheckTimeout.count()));
        MutexLock lock(answer->mutex);
        answer->answered = true;
        answer->stopped = false;
        answer->error = true;
        break;
      }
      if (!clk->waitFor(kStopPoll, answered)) HXLogInfo("Waiting: {}", mainQueue()->isCurrent() ? 1 : 0);
    }
    {
      MutexLock lock(answer->mutex);
      stopped = answer->stopped;
      error = answer->error;
    }
    checked = true;
    if (stopped || error) break;
    // The next check a poll later: a quick answer does not make the checks run back to
    // back.
    clk->waitFor(kStopPoll, moved);
  }
  // checked is false only when the limit passed before any check ran. Then an explicit stop
  // request is sent as well.
  if (checked && (stopped || error)) {
    streamEventOccurred("stopBroadcast", "Strevio detected stream stop.", HXMainWindowProtocol::kLevelInfo);
    return finishStop(stopped, error, completion);
  }
  streamEventOccurred("stopBroadcast", "Stop not detected, stopping manually.", HXMainWindowProtocol::kLevelInfo);
  const auto endpoints = siteEndpoints();
  const auto broadcast = selectedBroadcast();
  // Without a broadcast or stop endpoint, the stop cannot be sent and ends as failed.
  if (!endpoints || !broadcast || !endpoints->broadcast_stop().is_string()) return finishStop(false, true, completion);
  const std::string url = endpoints->broadcast_stop().get<std::string>();
  HXLogInfo("stopBroadcast: {}", HXUrl::maskedForLog(url));
  auto weak = weak_from_this();
  // Finishes through a weak pointer, because the request may answer after the service is gone.
  auto then = [weak, completion](bool s, bool e) {
    if (auto b = weak.lock()) std::static_pointer_cast<HXTessaryStreamingService>(b)->finishStop(s, e, completion);
  };
  post(
      url, 0, json{{"id", broadcast->identifier()}, {"vorn_uuid", settings().vornInstanceUUID()}},
      "CMS error stopping broadcast",
      [this, then](const json& answer) {
        if (auto error = NZAPI::responseError(answer)) {
          HXLogError("CMS error stopping broadcast: {}", error->formattedError());
          // Refused: the stop handling still ends, as failed.
          return then(false, true);
        }
        HXLogInfo("Stream Stopped with CMS: {}", HXUtils::filterDictionary(answer).dump());
        // After an accepted stop, the outcome comes from one more details check. A failed request
        // is checked the same way.
        verifyStreamStopped(then);
      },
      [this, then](const std::string&) { verifyStreamStopped(then); });
}

// Success means stopped and no error. The finish page opens only after a successful stop of a live
// stream, since only stopStream's live path turns the flag on, and the flag is cleared first so
// the page opens once.
void HXTessaryStreamingService::finishStop(bool stopped, bool error, const std::function<void(bool)>& completion) {
  if (stopped && !error && showFinishBroadcast()) {
    setShowFinishBroadcast(false);
    finishBroadcast();
  }
  if (completion) completion(stopped && !error);
}

// Maps the cloud state: "stopped" and "test" count as stopped, "streaming" and "testing" as still
// running, and any other state, including empty, as an error. "ended", for example, reports an
// error.
void HXTessaryStreamingService::verifyStreamStopped(std::function<void(bool stopped, bool error)> completion) {
  const auto broadcast = selectedBroadcast();
  const auto site = selectedSite();
  if (!broadcast || !site || site->identifier().is_null() || !siteEndpoints()) {
    // Nothing can be asked: an error at once rather than a check that never answers.
    HXLogError("Failed getting broadcast details");
    if (completion) completion(false, true);
    return;
  }
  const auto started = clock()->now();
  refreshBroadcastDetails(
      broadcast,
      [this, completion, started](const json& answer) {
        const json status = answer.value("status", json());
        const std::string s = status.is_string() ? status.get<std::string>() : std::string();
        HXLogInfo("Checking CMS state. Elapsed: [{:f}] CMS state: [{}] Vorn state: [{}]",
                  std::chrono::duration<double>(clock()->now() - started).count(), text(status),
                  statusName(manager().streamingStatus()));
        const bool stopped = s == "stopped" || s == "test";
        const bool error = !stopped && s != "streaming" && s != "testing";
        if (completion) completion(stopped, error);
      },
      [completion] {
        HXLogError("Failed getting broadcast details");
        if (completion) completion(false, true);
      });
}

// ---- events -----------------------------------------------------------------------------

void HXTessaryStreamingService::startEventFailed(const std::string& t) {
  // An error level, so streamEventOccurred also stops the keep-alive ping.
  streamEventOccurred("Start Failure", t, HXMainWindowProtocol::kLevelError);
}

// Also stops streamGoLiveTimer_, which serves both the countdown to live and the go-live metadata.
void HXTessaryStreamingService::goLiveEventFailed(const std::string& t) {
  std::shared_ptr<HXClockTimer> timer;
  {
    MutexLock lock(mutex_);
    timer = std::move(streamGoLiveTimer_);
  }
  invalidate(timer);
  streamEventOccurred("Go Live Failed", t, HXMainWindowProtocol::kLevelError);
}

void HXTessaryStreamingService::stopEventFailed(const std::string& t) {
  streamEventOccurred("Stop Failed: Check Broadcast State", t, HXMainWindowProtocol::kLevelError);
}

// The base class handles the event first, and then it is sent to the cloud log. Every error-level
// event also stops the keep-alive ping.
void HXTessaryStreamingService::streamEventOccurred(const std::string& title, const std::string& description,
                                                    uint32_t level) {
  HXStreamingService::streamEventOccurred(title, description, level);
  logCMSEvent(title, description, level);
  if (level == HXMainWindowProtocol::kLevelError) api().stopKeepAlivePing();
}

// Level 0 goes to the error log endpoint, level 1 to the warning endpoint, and every other level
// to the event endpoint. The message is "title - description". Nothing is sent without a selected
// broadcast and endpoints, or when the chosen URL is not a string.
void HXTessaryStreamingService::logCMSEvent(const std::string& title, const std::string& description,
                                            uint32_t level) {
  const auto broadcast = selectedBroadcast();
  const auto endpoints = siteEndpoints();
  if (!broadcast || !endpoints) return;
  const json url = level == 0   ? endpoints->broadcast_logerror()
                   : level == 1 ? endpoints->broadcast_logwarning()
                                : endpoints->broadcast_logevent();
  if (!url.is_string()) return;
  const std::string message = fmt::format("{} - {}", title, description);
  post(
      url.get<std::string>(), 0, json{{"id", broadcast->identifier()}, {"message", message}},
      "CMS error logging the event: " + message,
      [message](const json& answer) {
        if (auto error = NZAPI::responseError(answer)) {
          HXLogError("CMS error posting cms message: {}", message);
          HXLogError("{}", error->formattedError());
        }
      },
      nullptr);
}

// ---- metadata and ads -------------------------------------------------------------------

float HXTessaryStreamingService::insertMetadataType(const json& type, const json& event, const json& offset,
                                                    const json& test, const json& duration, const json& forced,
                                                    const json& data) {
  // For countdown metadata, the offset is rounded up to a whole number (2.3 becomes 3), and a
  // repeat of the last offset and event returns 0 without sending. The last values are stored
  // before the status check, so metadata dropped for status still counts as sent.
  json offsetValue = offset;
  if (type == "countdown") {
    const int32_t whole = offset.is_number() ? static_cast<int32_t>(std::ceil(offset.get<double>())) : 0;
    const std::optional<std::string> name =
        event.is_string() ? std::optional<std::string>(event.get<std::string>()) : std::nullopt;
    MutexLock lock(mutex_);
    if (whole == lastMetadataCountdown_ && name == lastMetaDataEvent_) return 0;
    lastMetadataCountdown_ = whole;
    lastMetaDataEvent_ = name;
    offsetValue = whole;
  }
  // Nothing is sent outside an active stream. Ad break start and end go only while streaming live.
  const int32_t status = manager().streamingStatus();
  if (!isActiveStatus(status)) return 0;
  if ((event == "adBreakStart" || event == "adBreakEnd") && status != HXStreamingStatusStreamingToEvent) {
    HXLogInfo("Rejecting ad metadata: {} : {}", text(event), text(offsetValue));
    return 0;
  }
  // Null fields are left out of the object, which is sent to the recorder as the pair
  // onTessaryData and the object. The recorder's result is returned.
  json object = json::object();
  if (!type.is_null()) object["type"] = type;
  if (!event.is_null()) object["event"] = event;
  if (!offsetValue.is_null()) object["offset"] = offsetValue;
  if (!test.is_null()) object["test"] = test;
  if (!duration.is_null()) object["duration"] = duration;
  if (!forced.is_null()) object["forced"] = forced;
  if (!data.is_null()) object["data"] = data;
  return recorder().adhocAMFPacket(json::array({"onTessaryData", object}));
}

// Only while streaming live. The cue point is shifted by the stream start offset, so a cue at 30
// with an offset of 120 is sent as 150.
void HXTessaryStreamingService::insertAdWithDuration(float duration, float cuePoint, float contentSkip) {
  if (manager().streamingStatus() != HXStreamingStatusStreamingToEvent) {
    HXLogError("{}: Invalid streaming state", "-[HXTessaryStreamingService insertAdWithDuration:cuePoint:contentSkip:]");
    return;
  }
  const auto endpoints = siteEndpoints();
  const auto broadcast = selectedBroadcast();
  if (!endpoints || !broadcast || !endpoints->broadcast_insertad().is_string()) return;
  const float cue = static_cast<float>(static_cast<double>(cuePoint) + settings().streamStats()->streamStartOffset());
  post(
      endpoints->broadcast_insertad().get<std::string>(), 0,
      json{{"id", broadcast->identifier()}, {"duration", duration}, {"cuepoint", cue}, {"content_skip", contentSkip}},
      "CMS error inserting an ad",
      [](const json& answer) {
        if (auto error = NZAPI::responseError(answer)) {
          HXLogError("Error inserting ad: {}", text(error->message()));
          return;
        }
        HXLogInfo("Ad Break Sent to CMS:{}", HXUtils::filterDictionary(answer).dump());
      },
      nullptr);
}

// ---- profile cache ----------------------------------------------------------------------

void HXTessaryStreamingService::setProfileCacheFolder(fs::path folder) {
  MutexLock lock(mutex_);
  profileCacheFolder_ = std::move(folder);
}

// Returns a cache file path only for identifiers whose text is 1 to 128 letters, digits, '-', '_'
// or '.', and not "." or "..". For example, "evt_42" and the number 42 become evt_42.json and
// 42.json, while "../x" is rejected. The folder defaults to the application's temp path.
std::optional<fs::path> HXTessaryStreamingService::profileCachePath(const json& identifier) const {
  if (identifier.is_null()) return std::nullopt;
  const std::string name = text(identifier);
  // The identifier comes from the cloud: only a plain file name may become a path.
  if (name.empty() || name.size() > 128 || name == "." || name == "..") return std::nullopt;
  for (const char c : name) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    if (!ok) return std::nullopt;
  }
  fs::path folder;
  {
    MutexLock lock(mutex_);
    if (profileCacheFolder_) folder = *profileCacheFolder_;
  }
  if (folder.empty()) folder = HXUtils::applicationTempPath();
  return folder / (name + ".json");
}

// A test start, or a first start with no cache file, writes the answer's profiles to the file. A
// later start reads the file back into the answer. A live start after a test on the same broadcast
// therefore reuses the profiles the test received.
void HXTessaryStreamingService::checkAndLoadCachedStreamSettings(json& startAnswer) {
  const auto broadcast = selectedBroadcast();
  const json identifier = broadcast ? broadcast->identifier() : json();
  const auto path = profileCachePath(identifier);
  if (!path) {
    HXLogWarning("Not caching profiles for broadcast id [{}]: not a plain file name", text(identifier));
    return;
  }
  // When exists fails, ec holds the error and it returns false, so the cache is written again.
  std::error_code ec;
  const int64_t speed = settings().streamStats()->detectedNetworkUploadSpeed();
  if (streamStartedWithTestMode_ || !fs::exists(*path, ec)) {
    // Keys in this order; the object ends at the first missing one.
    nlohmann::ordered_json cache = nlohmann::ordered_json::object();
    if (startAnswer.contains("profiles")) {
      cache["profiles"] = startAnswer["profiles"];
      if (startAnswer.contains("master_indexes")) {
        cache["master_indexes"] = startAnswer["master_indexes"];
        // The upload speed is stored only together with both arrays.
        cache["up_speed"] = speed;
      }
    }
    // Indented by two spaces with non-ASCII characters escaped. An empty object is written when
    // the answer has no profiles.
    std::ofstream(*path) << cache.dump(2, ' ', true) << '\n';
    HXLogInfo("Caching profile and master indexes for broadcast id [{}]", text(identifier));
    return;
  }
  std::ifstream in(*path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string content = buffer.str();
  // An empty file leaves the answer unchanged. Text that does not parse becomes an empty object,
  // which fails the usability test below.
  if (content.empty()) return;
  json cache = json::parse(content, nullptr, false);
  if (!cache.is_object()) cache = json::object();
  const json profiles = cache.value("profiles", json());
  const json masters = cache.value("master_indexes", json());
  const json cachedSpeed = cache.value("up_speed", json(0));
  const double cached = NZBaseDictionary::doubleValue(cachedSpeed);
  // Warns when the current speed is below 75% of the cached one. With 8000000 cached and 5000000
  // now, 6000000 is greater than 5000000, so the operator is warned. A cache without a speed reads
  // as 0 and never warns.
  if (0.75 * cached > static_cast<double>(speed)) {
    HXLogWarning(
        "Warning resuming a stream that was started with a much higher bandwidth result.  Stream stared with [{}] bps "
        "currently [{}]",
        static_cast<int64_t>(cached), speed);
    if (auto presenter = HXAlertPresenter::shared()) {
      presenter->showAlert("",
                           "You have previously streamed to this event with a higher bandwidth. You may experience "
                           "reduced video quality or network backlogging.\n\nIf this problem persists, please stream "
                           "to a new broadcast.");
    }
  }
  // Both arrays must be non-empty with an object first, or the answer keeps its own profiles.
  const bool usable = profiles.is_array() && masters.is_array() && !profiles.empty() && !masters.empty() &&
                      profiles[0].is_object() && masters[0].is_object();
  if (usable) {
    startAnswer["profiles"] = profiles;
    startAnswer["master_indexes"] = masters;
    HXLogInfo("Using cached profile and master indexes for broadcast id [{}]", text(identifier));
    return;
  }
  HXLogInfo("Could not parse profiles from disk");
}
