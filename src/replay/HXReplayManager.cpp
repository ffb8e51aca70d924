/*
 * Owns the six replay channels and the settings, replay-time budget and replay-server switch they
 * share. Construction builds the channels, subscribes to the critical-disk-space notification and
 * observes each channel's enable, duration and server flags. Each change is routed through
 * channelChanged, which refreshes the active state, clamps camera durations to the memory budget
 * or rewrites "replayStatus.json". Settings are read lazily from the defaults into atomic fields
 * and written back through HXCacheUtils. Every collaborator accessor prefers the injected Options
 * member and falls back to the application's shared instance.
 */
#include "replay/HXReplayManager.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <vector>

#include "capture/HXCameraConstants.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXPropertyObservers.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "foundation/HXUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/DurableFile.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "replay/HXEncodedReplayObject.h"
#include "replay/HXNginXUtils.h"
#include "replay/HXReplayObject.h"

namespace fs = std::filesystem;

namespace {
// Slot layout of channels_: 0 to 3 are the camera channels, 4 is the channel with audio and
// highlight capture switched off, and 5 is the encoded live channel; camera loops run while i <
// kCameraChannels.
constexpr int kCameraChannels = 4;
constexpr int kClockIndex = 4;
constexpr int kLiveIndex = 5;
}  // namespace

namespace {
// Function-local statics, so the mutex and options exist on first use whatever the static
// initialisation order; the mutex guards both sharedCreated and sharedOptions().
Mutex& sharedOptionsMutex() {
  static Mutex mutex;
  return mutex;
}
bool sharedCreated = false;
HXReplayManager::Options& sharedOptions() {
  static HXReplayManager::Options options;
  return options;
}
}  // namespace

HXReplayManager& HXReplayManager::sharedManager() {
  // The lambda runs once under C++ static-initialisation rules; sharedCreated is set under the
  // lock that setSharedOptions takes, so options offered after this point are refused instead of
  // silently ignored.
  static HXReplayManager* instance = [] {
    Options options;
    {
      MutexLock lock(sharedOptionsMutex());
      sharedCreated = true;
      options = sharedOptions();
    }
    // Released on purpose: the shared manager is never destroyed.
    return create(std::move(options)).release();  // lives for the process
  }();
  return *instance;
}

bool HXReplayManager::setSharedOptions(Options options) {
  MutexLock lock(sharedOptionsMutex());
  // False once sharedManager() has copied the options; the manager it built keeps the earlier
  // ones.
  if (sharedCreated) return false;
  sharedOptions() = std::move(options);
  return true;
}

std::unique_ptr<HXReplayManager> HXReplayManager::create(Options options) {
  // start() runs only after construction because each channel's start calls back into this manager
  // for its centre and settings.
  std::unique_ptr<HXReplayManager> manager(new HXReplayManager(std::move(options)));
  manager->start();
  return manager;
}

HXReplayManager::HXReplayManager(Options options)
    : options_(std::move(options)), observers_(std::make_shared<HXPropertyObservers>()) {}

HXReplayManager::~HXReplayManager() {
  // The observer goes first because onDiskFull captures this; the channels' serial queues are then
  // drained, since their queued tasks reach the manager through their reference to it.
  diskSpaceObserver_ = ScopedObserver();
  for (auto& channel : channels_)
    if (channel) channel->waitForReplayQueue();
}

void HXReplayManager::start() {
  // Zero means "not computed", so maxReplayTime() derives the budget again.
  maxReplayTime_.store(0.0f);
  for (int i = 0; i < kCameraChannels; ++i)
    channels_[i] = HXReplayObject::create(HXCameraConstants::SourceString(i + 1), *this);
  channels_[kClockIndex] = HXReplayObject::create(HXCameraConstants::SourceString(9), *this);
  channels_[kClockIndex]->setDisableAudioOverride(true);
  channels_[kClockIndex]->setDisableHighlightReplayOverride(true);
  channels_[kLiveIndex] = HXEncodedReplayObject::create(HXCameraConstants::SourceString(21), *this);

  // Weak so the delayed task does nothing if the live channel is gone by the time it fires.
  std::weak_ptr<HXReplayObject> live = channels_[kLiveIndex];
  DispatchQueue::main()->after(options_.liveChannelSupportDelay, [live] {
    if (auto channel = live.lock()) channel->setSupportsReplay(true);
  });

  // A nearly full disk ends every replay; the server keeps running.
  const auto onDiskFull = [this](const Notification&) {
    // Live first, then cameras, then slot 4; setReplayEnabled(false) is refused by a channel that
    // is processing a capture.
    for (int i : {kLiveIndex, 0, 1, 2, 3, kClockIndex}) channels_[i]->setReplayEnabled(false);
  };
  diskSpaceObserver_ =
      ScopedObserver(center(), center().addObserver("CriticalDiskSpaceNotification", nullptr, onDiskFull));
  // Slots 0 to 4 are observed; the live channel is not. Only cameras report duration, because only
  // they share the memory budget.
  for (int i = 0; i <= kClockIndex; ++i) {
    HXReplayObject* channel = channels_[i].get();
    channel->observers().add("replayEnabled", [this, channel] { channelChanged(*channel, "replayEnabled"); });
    if (i < kCameraChannels)
      channel->observers().add("replayDuration", [this, channel] { channelChanged(*channel, "replayDuration"); });
    channel->observers().add("replayServerEnabled",
                             [this, channel] { channelChanged(*channel, "replayServerEnabled"); });
  }
  // Lets any observer read the initial budget string.
  refreshBindings();
}

void HXReplayManager::refreshBindings() {
  // The lambda holds its own shared_ptr to the observers, so it stays valid if the manager is
  // destroyed first.
  DispatchQueue::main()->async([observers = observers_] { observers->notify("replaySecondsAvailableString"); });
}

void HXReplayManager::refreshReplayBindings() {
  std::vector<std::weak_ptr<HXReplayObject>> channels;
  // Slot 4 is left out of this refresh.
  for (int i : {0, 1, 2, 3, kLiveIndex}) channels.push_back(channels_[i]);
  DispatchQueue::main()->async([channels = std::move(channels)] {
    for (const auto& weak : channels)
      if (auto channel = weak.lock()) channel->setSupportsReplay(channel->supportsReplay());
  });
}

std::shared_ptr<HXEncodedReplayObject> HXReplayManager::replayLive() const {
  return std::static_pointer_cast<HXEncodedReplayObject>(channels_[kLiveIndex]);
}

std::shared_ptr<HXReplayObject> HXReplayManager::replayObjectForDeviceName(const std::string& name) const {
  // First channel whose name matches; nullptr when none does.
  for (const auto& channel : channels_)
    if (channel->name() == name) return channel;
  return nullptr;
}

std::shared_ptr<LiveReplayDelegate> HXReplayManager::liveReplayDelegate() const { return replayLive(); }

void HXReplayManager::postAudioFrame(const std::shared_ptr<SampleData>& block) {
  for (int i = 0; i < kCameraChannels; ++i)
    if (channels_[i]->replayEnabled()) channels_[i]->addAudioFrame(block);
}

void HXReplayManager::checkFinishedState() {
  // Returns while any camera or the live channel is still writing, so only the last one to finish
  // causes the post; slot 4 is not consulted.
  for (int i : {0, 1, 2, 3, kLiveIndex})
    if (channels_[i]->processingReplay()) return;
  center().post("ReplayFinished");
}

int32_t HXReplayManager::replayDevicesConfigured() const {
  int32_t count = 0;
  // Ranges 0 to 5: enabled cameras plus the live channel, never slot 4.
  for (int i = 0; i < kCameraChannels; ++i) count += channels_[i]->replayEnabled() ? 1 : 0;
  return count + (channels_[kLiveIndex]->replayEnabled() ? 1 : 0);
}

float HXReplayManager::maxReplayTime() {
  // Real-time encoding keeps no raw frames in memory, so no budget applies.
  if (enableRealtimeEncoding()) return 9999.0f;
  if (const float stored = maxReplayTime_.load(); stored != 0.0f) return stored;
  const uint64_t memory = options_.physicalMemoryBytes
                              ? options_.physicalMemoryBytes()
                              : HXSystemProfileUtils::sharedManager()->physicalMemoryBytes();
  // Below 3.5 GiB (7 × 512 MiB) the budget is 0 and is not stored, so it is recomputed on each
  // call; this guard also keeps the unsigned subtraction below from wrapping.
  if ((memory >> 29) < 7) return 0.0f;
  const auto mib = static_cast<float>((memory >> 20) - 2048);
  // Worked example: 16 GiB is 16384 MiB; (16384 − 2048) × 0.75 / 240 = 44.8, rounded to 45
  // seconds.
  const float budget = std::round(mib * 3.0f * 0.25f / 240.0f);
  maxReplayTime_.store(budget);
  return budget;
}

float HXReplayManager::replayTimeConsumed() const {
  float sum = 0.0f;
  for (int i = 0; i < kCameraChannels; ++i)
    if (channels_[i]->replayEnabled()) sum += channels_[i]->replayDuration();
  return sum;
}

float HXReplayManager::replayTimeAvailable(const HXReplayObject& channel) {
  // The live channel keeps encoded packets, so it is exempt from the budget.
  if (&channel == channels_[kLiveIndex].get()) return 99999.0f;
  float others = 0.0f;
  for (int i = 0; i < kCameraChannels; ++i)
    if (channels_[i].get() != &channel && channels_[i]->replayEnabled()) others += channels_[i]->replayDuration();
  // Budget minus every other enabled camera's duration; this can be negative when the others
  // already exceed it.
  return maxReplayTime() - others;
}

std::string HXReplayManager::replaySecondsAvailableString() {
  if (enableRealtimeEncoding()) return "NA";
  const float max = maxReplayTime();
  char text[64];
  // With a budget of 45 and 30 seconds consumed, this gives "15.0 of 45.0".
  std::snprintf(text, sizeof text, "%0.01f of %0.01f", static_cast<double>(max - replayTimeConsumed()),
                static_cast<double>(max));
  return text;
}

std::string HXReplayManager::replayStatusURLString() const { return replayServer().statURL(HXUtils::getIPAddress()); }

bool HXReplayManager::manyProcessors() const {
  const int32_t cores = options_.logicalProcessors ? options_.logicalProcessors()
                                                   : HXSystemProfileUtils::sharedManager()->numVirtualCores();
  // Eight or more cores make resolution, frame rate, threading and real-time encoding default to
  // on.
  return cores >= 8;
}

bool HXReplayManager::cachedBool(std::atomic<bool>& field, const char* key, bool fallback) {
  // A cached true short-circuits; a false value is read from the defaults again on every call.
  if (field.load()) return true;
  const auto stored = HXCacheUtils::loadFromCache(defaults(), key);
  // Accepts a stored boolean or a number (non-zero is true); anything else, including a missing
  // key, gives the fallback.
  const bool value = stored.is_boolean() ? stored.get<bool>() : stored.is_number() ? stored.get<double>() != 0 : fallback;
  field.store(value);
  return value;
}

void HXReplayManager::setCachedBool(std::atomic<bool>& field, const char* key, bool value) {
  HXCacheUtils::save(defaults(), value, key);
  field.store(value);
}

bool HXReplayManager::preferFullResolution() { return cachedBool(preferFullResolution_, kFullResolutionKey, manyProcessors()); }
void HXReplayManager::setPreferFullResolution(bool v) { setCachedBool(preferFullResolution_, kFullResolutionKey, v); }
bool HXReplayManager::preferFullFrameRate() { return cachedBool(preferFullFrameRate_, kFullFrameRateKey, manyProcessors()); }
void HXReplayManager::setPreferFullFrameRate(bool v) { setCachedBool(preferFullFrameRate_, kFullFrameRateKey, v); }
bool HXReplayManager::enableThreading() { return cachedBool(enableThreading_, kThreadingKey, manyProcessors()); }
void HXReplayManager::setEnableThreading(bool v) { setCachedBool(enableThreading_, kThreadingKey, v); }
bool HXReplayManager::enableHighCompression() { return cachedBool(enableHighCompression_, kHighCompressionKey, true); }
void HXReplayManager::setEnableHighCompression(bool v) { setCachedBool(enableHighCompression_, kHighCompressionKey, v); }
bool HXReplayManager::enableRealtimeEncoding() { return cachedBool(enableRealtimeEncoding_, kRealtimeKey, manyProcessors()); }

void HXReplayManager::setEnableRealtimeEncoding(bool v) {
  setCachedBool(enableRealtimeEncoding_, kRealtimeKey, v);
  // Each camera channel re-reads its stored duration for the new mode and caps it at the new
  // maximum.
  for (int i = 0; i < kCameraChannels; ++i)
    channels_[i]->setMaxReplayDuration(v ? HXReplayObject::kRealtimeMaxDuration : HXReplayObject::kRawMaxDuration);
  // The server needs real-time encoding (setEnableReplayServer turns it on), so turning real-time
  // off also stops the server; that call does not re-enter here.
  if (!v && enableReplayServer()) setEnableReplayServer(false);
}

float HXReplayManager::replayRate() {
  // Zero means "not loaded"; a missing or non-numeric stored value gives 1.0.
  if (const float rate = replayRate_.load(); rate != 0.0f) return rate;
  const auto stored = HXCacheUtils::loadFromCache(defaults(), kRateKey);
  const float rate = stored.is_number() ? stored.get<float>() : 1.0f;
  replayRate_.store(rate);
  return rate;
}

void HXReplayManager::setReplayRate(float rate) {
  HXCacheUtils::save(defaults(), rate, kRateKey);
  replayRate_.store(rate);
}

std::string HXReplayManager::configuredReplayPath() {
  MutexLock lock(mutex_);
  // Loaded from the defaults once under mutex_; later changes to the stored value by other writers
  // are not seen.
  if (configuredReplayPath_) return *configuredReplayPath_;
  const auto stored = HXCacheUtils::loadFromCache(defaults(), kPathKey);
  configuredReplayPath_ = stored.is_string() ? stored.get<std::string>() : HXUtils::userReplayClipsRootPath();
  return *configuredReplayPath_;
}

void HXReplayManager::setConfiguredReplayPath(const std::optional<std::string>& path) {
  if (!path) {
    // Only the stored key is cleared; a path already loaded in memory stays in use for this
    // manager.
    HXCacheUtils::clearCache(defaults(), kPathKey);
    return;
  }
  HXCacheUtils::save(defaults(), *path, kPathKey);
  MutexLock lock(mutex_);
  configuredReplayPath_ = *path;
}

std::string HXReplayManager::replayServerIP() const {
  MutexLock lock(mutex_);
  return replayServerIP_.value_or("");
}

void HXReplayManager::setEnableReplayServer(bool enable) {
  // The server is started or stopped only on a real change; the IP is taken again on each change.
  if (enable != enableReplayServer_.load()) {
    if (enable) {
      // First use: our start/stop program is put in place (or fetched) before the start.
      if (!replayServer().binaryExists()) replayServer().setupAndUpdate(std::nullopt);
      replayServer().startServer();
    } else {
      replayServer().stopServer();
    }
    enableReplayServer_.store(enable);
    MutexLock lock(mutex_);
    replayServerIP_ = HXUtils::getIPAddress();
  }
  // Disabling always clears the IP, even when the server was already off.
  if (!enable) {
    MutexLock lock(mutex_);
    replayServerIP_ = "";
    return;
  }
  // Turning the server on forces real-time encoding on; that setter does not call back here when
  // enabling.
  if (!enableRealtimeEncoding_.load()) setEnableRealtimeEncoding(true);
}

void HXReplayManager::refreshActive() {
  bool active = false;
  // Active means any camera or slot 4 is enabled; the live channel does not count.
  for (int i = 0; i < kCameraChannels && !active; ++i) active = channels_[i]->replayEnabled();
  if (!active) active = channels_[kClockIndex]->replayEnabled();
  replayActive_.store(active);
  HXLogInfo("Replay is [{}]", active ? "active" : "inactive");
}

void HXReplayManager::channelChanged(HXReplayObject& channel, const std::string& key) {
  if (key == "replayEnabled") {
    refreshActive();
    refreshBindings();
  } else if (key == "replayDuration") {
    // A camera's duration is clamped to what the others leave of the budget; in real-time mode no
    // clamp applies.
    if (!enableRealtimeEncoding()) {
      const float available = replayTimeAvailable(channel);
      if (channel.replayDuration() > available) {
        std::weak_ptr<HXReplayObject> weak = channel.weak_from_this();
        // Deferred to the main queue through a weak pointer; the resulting setReplayDuration fires
        // "replayDuration" again, finds the duration equal to what is available and stops there.
        DispatchQueue::main()->async([weak, available] {
          if (auto c = weak.lock()) c->setReplayDuration(available);
        });
      }
    }
    refreshBindings();
  } else if (key == "replayServerEnabled") {
    updateReplayServerStatusFile();
  }
}

void HXReplayManager::updateReplayServerStatusFile() {
  // ReplayBusObject is 1 only while replay is active and the server is enabled.
  nlohmann::json status = {{"ReplayBusObject", replayActive() && enableReplayServer() ? 1 : 0}};
  const char* paths[] = {"/Replay1", "/Replay2", "/Replay3", "/Replay4", "/ReplayClock"};
  // One entry per slot 0 to 4; the live channel has no entry.
  for (int i = 0; i <= kClockIndex; ++i) status[paths[i]] = channels_[i]->currentStatus();
  std::string text;
  try {
    // dump throws on strings that are not valid UTF-8; the file is then left unchanged.
    text = status.dump(2);
  } catch (const nlohmann::json::exception& e) {
    HXLogError("Replay status not written: {}", e.what());
    return;
  }
  const std::string folder = HXUtils::safeCreatePath(hlsFolder());
  // An empty result means the folder could not be made; nothing is written and nothing is logged.
  if (folder.empty()) return;
  std::string error;
  if (!DurableFile::write(fs::path(folder) / "replayStatus.json", text, error))
    HXLogError("Replay status not written: {}", error);
}

UserDefaults& HXReplayManager::defaults() const {
  // Each accessor below takes the injected Options member when set, otherwise the application's
  // shared instance.
  return options_.defaults ? *options_.defaults : UserDefaults::standardUserDefaults();
}

NotificationCenter& HXReplayManager::center() const {
  return options_.center ? *options_.center : NotificationCenter::defaultCenter();
}

double HXReplayManager::masterClockSeconds() const {
  if (options_.masterClockSeconds) return options_.masterClockSeconds();
  const auto clock = HXAVClockReference::sharedManager();
  // Without an injected function or a shared clock the time is 0.
  return clock ? clock->getMasterClockSeconds() : 0.0;
}

std::optional<std::string> HXReplayManager::liveStreamTime() const {
  return options_.liveStreamTime ? options_.liveStreamTime() : std::nullopt;
}

std::string HXReplayManager::replayClipsPath() {
  const auto title = options_.broadcastTitle ? options_.broadcastTitle() : std::nullopt;
  return HXUtils::streamReplayClipsPath(configuredReplayPath(), title);
}

bool HXReplayManager::audioHasActiveSource() const {
  return options_.audioHasActiveSource ? options_.audioHasActiveSource() : true;
}

HXSize HXReplayManager::renderedVideoSize() const {
  // Only a positive width selects the injected size; its height is not checked.
  if (options_.renderedVideoSize.width() > 0) return options_.renderedVideoSize;
  return HXSettings::sharedManager().renderedVideoSize();
}

HXNginXUtils& HXReplayManager::replayServer() const {
  return options_.replayServer ? *options_.replayServer : HXNginXUtils::sharedManager();
}

std::string HXReplayManager::hlsFolder() const {
  if (!options_.hlsFolder.empty()) return options_.hlsFolder;
  // Precedence: an explicit folder, then the injected server's folder, then the default path.
  return options_.replayServer ? options_.replayServer->hlsFolder() : HXUtils::defaultReplayServerHLSPath();
}
