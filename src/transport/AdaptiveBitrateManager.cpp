/*
 * Keeps one manager per stream name in a process-wide registry and turns upload reports into an
 * encoder bitrate scale factor. reportUploadStats finds the manager and calls addSegmentInfo,
 * which adds the report to a window of about 120 s, recomputes the averages, checks for encoder
 * overshoot and derives a new factor through scaleFactorFor. A monitor chain on one shared serial
 * queue runs updateNotification about every 10 s. It reads the backlog of the highest-bitrate
 * stream into static atomics that every manager's factor then uses. setupManager must finish
 * before a manager is shared. startMonitor starts the chain and stopMonitor ends it.
 */
#include "transport/AdaptiveBitrateManager.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

#include "encoding/EncoderManager.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXMemUsage.h"
#include "foundation/HXSettings.h"
#include "foundation/StreamingServiceDirectory.h"
#include "foundation/StreamingServiceProtocol.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "transport/HXBaseBroadcast.h"
#include "transport/HXStreamStatusNotification.h"
#include "transport/Streamer.h"
#include "platform/Clock.h"

namespace {

using namespace std::chrono_literals;

// Oldest reports are dropped once the summed stream duration exceeds this. The network warning
// repeats at most once per kWarningInterval.
constexpr double kWindowSeconds = 120.0;
constexpr auto kWarningInterval = 120s;

// Lock order: mutex, then nameMutex. The monitor's queue takes only nameMutex, so a
// registry holder may wait for that queue.
struct Registry {
  Mutex mutex;
  std::map<std::string, std::shared_ptr<AdaptiveBitrateManager>> managers GUARDED_BY(mutex);
  Mutex nameMutex;
  // Set by setupManager to the stream with the highest configured bitrate seen since
  // maxConfiguredBitrate_ was last cleared.
  std::string maxBitrateStreamName GUARDED_BY(nameMutex);
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed: streaming threads may run at exit
  return *r;
}

// All managers share this queue, so monitor checks never overlap. startMonitor and stopMonitor
// wait on it with an empty sync.
const std::shared_ptr<DispatchQueue>& notificationQueue() {
  static const std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("com.halvex.notification.queue");
  return queue;
}

}  // namespace

// Shared by all managers: only updateNotification and resetStats write the backlog, while every
// manager's scale factor and dropEncodedFrames read it.
std::atomic<float> AdaptiveBitrateManager::currentBacklogSeconds_{0.0f};
std::atomic<bool> AdaptiveBitrateManager::backlogGrowth_{false};
std::atomic<float> AdaptiveBitrateManager::maxConfiguredBitrate_{0.0f};

// ---- registry ------------------------------------------------------------------------

std::shared_ptr<AdaptiveBitrateManager> AdaptiveBitrateManager::sharedManagerInit(
    const std::shared_ptr<HXEncoderConfig>& profile, Environment environment) {
  if (!profile) return nullptr;
  auto& r = registry();
  MutexLock lock(r.mutex);
  const std::string name = profile->nameString();
  // The old manager is stopped while the registry lock is held; stopMonitor waits on the monitor
  // queue, which the lock-order rule permits. Stopping also clears maxConfiguredBitrate_, so the
  // new manager's setupManager claims the max-bitrate name for this stream.
  if (const auto it = r.managers.find(name); it != r.managers.end()) it->second->stopMonitor();
  auto manager = std::make_shared<AdaptiveBitrateManager>(std::move(environment));
  // Set up before it enters the map, so lookups never return a half-initialised manager.
  manager->setupManager(*profile);
  r.managers[name] = manager;
  return manager;
}

std::shared_ptr<AdaptiveBitrateManager> AdaptiveBitrateManager::sharedManagerInit(
    const std::shared_ptr<HXEncoderConfig>& profile) {
  return sharedManagerInit(profile, Environment());
}

std::shared_ptr<AdaptiveBitrateManager> AdaptiveBitrateManager::managerForStreamName(const std::string& streamName) {
  auto& r = registry();
  MutexLock lock(r.mutex);
  const auto it = r.managers.find(streamName);
  return it == r.managers.end() ? nullptr : it->second;
}

std::shared_ptr<AdaptiveBitrateManager> AdaptiveBitrateManager::managerForMaxBitrate() {
  return managerForStreamName(maxBitrateStreamName());
}

std::string AdaptiveBitrateManager::maxBitrateStreamName() {
  auto& r = registry();
  MutexLock lock(r.nameMutex);
  return r.maxBitrateStreamName;
}

void AdaptiveBitrateManager::reportUploadStats(const std::string& streamName, double averageEncodedBitrate,
                                               int64_t bytesWritten, double streamDurationSec, double uploadTimeSec) {
  // Reports for a stream with no registered manager are dropped.
  if (const auto manager = managerForStreamName(streamName))
    manager->addSegmentInfo(static_cast<float>(averageEncodedBitrate), bytesWritten,
                            static_cast<float>(streamDurationSec), static_cast<float>(uploadTimeSec));
}

bool AdaptiveBitrateManager::dropEncodedFramesForStream(const std::string& streamName) {
  const auto manager = managerForStreamName(streamName);
  // Unknown stream: false. The backlog is shared, so every registered stream gets the same answer.
  return manager && manager->dropEncodedFrames();
}

float AdaptiveBitrateManager::maxBacklogSeconds() {
  // Half the segment buffer plus the current backlog: a 6 s segment and a 4 s backlog give 7 s.
  return static_cast<float>(HXSettings::sharedManager().segmentBufferLength() * 0.5 +
                            static_cast<double>(currentBacklogSeconds_.load()));
}

float AdaptiveBitrateManager::estimatedUploadTime() {
  std::vector<std::shared_ptr<AdaptiveBitrateManager>> managers;
  {
    auto& r = registry();
    MutexLock lock(r.mutex);
    // Copied so that each manager's getters, which take its own lock_, run outside the registry
    // lock.
    for (const auto& [name, m] : r.managers) managers.push_back(m);
  }
  const float backlog = currentBacklogSeconds_.load();
  const double segment = HXSettings::sharedManager().segmentBufferLength();
  float t = 0;
  for (const auto& m : managers) {
    if (backlog <= 0) continue;
    // Each manager's catch-up time is its buffered seconds scaled by stream over upload bitrate.
    // With a 6 s segment, a 4 s backlog, stream 2 Mbps and upload 1 Mbps: (3 + 4) × 2 = 14 s. The
    // largest value wins, and NaN (such as 0/0) is skipped.
    const float x = static_cast<float>((segment * 0.5 + backlog) * m->avgStreamBitrate() / m->avgUploadBitrate());
    if (!std::isnan(x)) t = std::max(t, x);
  }
  const auto service = StreamingServiceDirectory::current();
  const auto broadcast = service ? service->selectedBroadcast() : nullptr;
  // RTMP adds a fixed 10 s and other protocols add one segment length, so the example above gives
  // 20 s.
  if (broadcast && broadcast->protocol() == HXBaseBroadcast::kProtocolRTMP) return t + 10.0f;
  return t + static_cast<float>(segment);
}

// ---- set-up ----------------------------------------------------------------------------

AdaptiveBitrateManager::AdaptiveBitrateManager(Environment environment)
    : env_(std::move(environment)), clock_(env_.clock ? env_.clock : Clock::system()) {}

float AdaptiveBitrateManager::calculateMinimumBitrate(const HXEncoderConfig& profile) {
  const float pixelsPerSecond = static_cast<float>(HXEncoderConfig::doubleValue(profile.width())) *
                                static_cast<float>(HXEncoderConfig::doubleValue(profile.height())) *
                                static_cast<float>(HXEncoderConfig::doubleValue(profile.frameRate()));
  // 1280×720×30 = 27,648,000 pixels/s, × 0.07 × 0.8 = 1,548,288 bps. With a recommended 1,000,000
  // the recommended value is returned instead.
  const float minimum = static_cast<float>(static_cast<double>(pixelsPerSecond) * 0.07 * 0.8);
  const float configured = static_cast<float>(HXEncoderConfig::doubleValue(profile.recommendedBitrate()));
  return minimum > configured ? configured : minimum;
}

void AdaptiveBitrateManager::setupManager(const HXEncoderConfig& profile) {
  streamName_ = profile.nameString();
  configurationBitrate_ = static_cast<float>(HXEncoderConfig::doubleValue(profile.recommendedBitrate()));
  configurationFPS_ = static_cast<float>(HXEncoderConfig::doubleValue(profile.frameRate()));
  {
    MutexLock lock(lock_);
    // Both averages start at the configured bitrate, so the first factor compares against it
    // rather than against zero.
    avgStreamBitrate_ = configurationBitrate_;
    avgEncodedBitrate_ = configurationBitrate_;
  }
  minimumTargetBitrate_ = calculateMinimumBitrate(profile);
  // Only a strictly higher bitrate takes over the max-bitrate name; an equal bitrate leaves the
  // earlier stream.
  if (configurationBitrate_ > maxConfiguredBitrate_.load()) {
    maxConfiguredBitrate_.store(configurationBitrate_);
    MutexLock lock(registry().nameMutex);
    registry().maxBitrateStreamName = streamName_;
  }
  resetStats();
}

void AdaptiveBitrateManager::resetStats() {
  MutexLock lock(lock_);
  bitrateScaleFactor_ = 1.0f;
  previousScaleFactor_ = 1.0f;
  // avgStreamBitrate_ is left as it was; the next report overwrites it.
  avgUploadBitrate_ = configurationBitrate_;
  avgEncodedBitrate_ = configurationBitrate_;
  // Static, so resetting any one manager clears the backlog that every manager sees.
  currentBacklogSeconds_.store(0.0f);
  bitrateTooHighCount_ = 0;
  uploadBitsArray_.clear();
  streamDurationArray_.clear();
  uploadTimeArray_.clear();
  encodedBitrateArray_.clear();
}

void AdaptiveBitrateManager::setStreamerRef(std::weak_ptr<Streamer> streamer) {
  MutexLock lock(lock_);
  streamerRef_ = std::move(streamer);
}

std::shared_ptr<StreamingServiceProtocol> AdaptiveBitrateManager::streamingService() const {
  return env_.streamingService ? env_.streamingService() : StreamingServiceDirectory::current();
}

double AdaptiveBitrateManager::segmentBufferLength() const {
  return env_.segmentBufferLength ? env_.segmentBufferLength() : HXSettings::sharedManager().segmentBufferLength();
}

void AdaptiveBitrateManager::raise(const std::string& title, const std::string& description, uint32_t level) const {
  // With no selected service the event is dropped.
  if (const auto service = streamingService()) service->streamEventOccurred(title, description, level);
}

float AdaptiveBitrateManager::encoderBitrateScaleFactor() const {
  MutexLock lock(lock_);
  return bitrateScaleFactor_;
}
float AdaptiveBitrateManager::avgUploadBitrate() const {
  MutexLock lock(lock_);
  return avgUploadBitrate_;
}
float AdaptiveBitrateManager::avgStreamBitrate() const {
  MutexLock lock(lock_);
  return avgStreamBitrate_;
}
float AdaptiveBitrateManager::avgEncodedBitrate() const {
  MutexLock lock(lock_);
  return avgEncodedBitrate_;
}

// ---- reports ---------------------------------------------------------------------------

void AdaptiveBitrateManager::addSegmentInfo(float encodedBitrate, int64_t bytesWritten, float streamDuration,
                                            float uploadTime) {
  // Everything below runs under lock_, so a report and a read of the factor never interleave.
  // maxBitrateStreamName takes nameMutex inside lock_.
  MutexLock lock(lock_);
  const int64_t bits = bytesWritten * 8;
  uploadBitsArray_.push_back(bits);
  streamDurationArray_.push_back(streamDuration);
  uploadTimeArray_.push_back(uploadTime);
  encodedBitrateArray_.push_back(encodedBitrate);
  // Zero duration gives 0, which checkOutputBitrateLocked treats as a normal report.
  const float measured = streamDuration > 0 ? static_cast<float>(bits) / streamDuration : 0.0f;
  checkOutputBitrateLocked(measured, encodedBitrate);
  calculateUploadStatsLocked();
  if (streamName_ == maxBitrateStreamName()) {
    const int64_t uploadBps = uploadTime > 0 ? static_cast<int64_t>(static_cast<float>(bits) / uploadTime) : 0;
    HXLogInfo("Upload Stats:[{}]:(CURRENT) target bps:[{}] upload bps:[{}] encoded bps:[{}] stream bps:[{}] "
              "duration:[{:f}]",
              streamName_, static_cast<int64_t>(configurationBitrate_), uploadBps, static_cast<int64_t>(encodedBitrate),
              static_cast<int64_t>(measured), streamDuration);
    HXLogInfo("Upload Stats:[{}]:(AVERAGES) target bps:[{}] upload bps:[{}] encoded bps:[{}] stream bps:[{}] "
              "backlog:[{:f}]",
              streamName_, static_cast<int64_t>(configurationBitrate_), static_cast<int64_t>(avgUploadBitrate_),
              static_cast<int64_t>(avgEncodedBitrate_), static_cast<int64_t>(avgStreamBitrate_),
              currentBacklogSeconds_.load());
  }
  // Runs last, so the factor uses the averages that now include this report.
  calculateEncoderBitrateScaleFactorLocked();
}

void AdaptiveBitrateManager::checkOutputBitrateLocked(float measured, float encoded) {
  const auto service = streamingService();
  const auto broadcast = service ? service->selectedBroadcast() : nullptr;
  const float threshold = broadcast && broadcast->isAudioOnly() ? 4.0f : 1.5f;
  // Written as a negated comparison so a NaN ratio (0/0) counts as normal and resets the run.
  if (!(measured / encoded > threshold)) {
    bitrateTooHighCount_ = 0;
    return;
  }
  // Post-increment means the eleventh consecutive high report warns and starts the count again.
  // Any normal report in between resets it.
  if (bitrateTooHighCount_++ < 10) return;
  HXLogError("Encoder Warning: Not honoring bit rate. measured = [{:f}] encoded = [{:f}]", measured, encoded);
  raise("Encoder Output Warning",
        fmt::format("Output bitrate too high.  output = [{:f}]kbps desired = [{:f}]kbps", measured / 1000, encoded / 1000),
        1);
  bitrateTooHighCount_ = 0;
}

void AdaptiveBitrateManager::calculateUploadStatsLocked() {
  double bits = 0, upload = 0, duration = 0, encoded = 0;
  for (size_t i = 0; i < uploadBitsArray_.size(); ++i) {
    bits += static_cast<double>(uploadBitsArray_[i]);
    upload += uploadTimeArray_[i];
    duration += streamDurationArray_[i];
    encoded += encodedBitrateArray_[i];
  }
  // Two reports of 8e6 bits, each with 2 s upload and 4 s duration, give upload 16e6/4 × 0.8 =
  // 3.2e6 and stream 16e6/8 = 2e6. Encoded is the plain mean of the reported values.
  avgUploadBitrate_ = static_cast<float>(bits / upload * 0.8);
  avgStreamBitrate_ = static_cast<float>(bits / duration);
  avgEncodedBitrate_ = static_cast<float>(encoded / static_cast<double>(encodedBitrateArray_.size()));
  // Trimming comes after averaging, so dropped samples still count in this report's averages.
  // Durations 50, 50, 50 (150 s) lose the first, leaving 100 s.
  while (duration > kWindowSeconds && !streamDurationArray_.empty()) {
    duration -= streamDurationArray_.front();
    uploadBitsArray_.erase(uploadBitsArray_.begin());
    streamDurationArray_.erase(streamDurationArray_.begin());
    uploadTimeArray_.erase(uploadTimeArray_.begin());
    encodedBitrateArray_.erase(encodedBitrateArray_.begin());
  }
}

float AdaptiveBitrateManager::scaleFactorFor(const ScaleInputs& in, bool* nonNumber) {
  const float U = in.upload, S = in.stream, E = in.encoded, C = in.configured, M = in.minimum, P = in.previous;
  const float B = in.backlogSeconds;
  const bool G = in.backlogGrowth;
  const float r = E / C;
  float f = 0;
  // Full rate when upload beats the stream bitrate and also beats the configured bitrate, or the
  // encoder is at the configured bitrate. Otherwise upload is compared with the stream bitrate
  // (when that is 1 to 1.5 times the encoded bitrate) or with the encoded bitrate, scaled by
  // encoded/configured.
  if (U > S && (U > C || E == C)) {
    f = 1.0f;
  } else {
    const float ratio = S / E;
    const float X = ratio > 1.0f && ratio < 1.5f ? S : E;
    f = (U / X) * r;
  }
  const bool highBacklog = B > 60.0f;
  if (highBacklog && G)
    f -= 0.2f;
  else if (highBacklog || G)
    f -= 0.1f;
  // A backlog or growth keeps the factor at least 0.1 below the encoder's current share of the
  // configured bitrate.
  if ((highBacklog || G) && f > r - 0.1f) f = r - 0.1f;
  if (f > 1.0f) f = 1.0f;
  if (B > 10.0f && G && f > 0.5f) f = 0.5f;
  if (C * f < M) f = M / C;
  // NaN fails every comparison above, so it reaches here unchanged and becomes 0.4.
  const bool nan = std::isnan(f);
  if (nan) f = 0.4f;
  if (nonNumber) *nonNumber = nan;
  // Under 10 s of backlog with no growth the factor never falls. With U = 1.5e6, S = E = C = 2e6
  // the candidate is 0.75, but previous 1 keeps it at 1.0. At a 10 s backlog it would truncate to
  // 0.7.
  if (B < 10.0f && !G) f = std::max(f, P);
  return std::trunc(f * 10.0f) / 10.0f;
}

void AdaptiveBitrateManager::calculateEncoderBitrateScaleFactorLocked() {
  ScaleInputs in;
  in.upload = avgUploadBitrate_;
  in.stream = avgStreamBitrate_;
  in.encoded = avgEncodedBitrate_;
  in.configured = configurationBitrate_;
  in.minimum = minimumTargetBitrate_;
  in.previous = previousScaleFactor_;
  in.backlogSeconds = currentBacklogSeconds_.load();
  in.backlogGrowth = backlogGrowth_.load();
  bool nonNumber = false;
  const float factor = scaleFactorFor(in, &nonNumber);
  if (nonNumber) HXLogError("divide by zero in bitrate calculation.  probably due to network disconnect");
  bitrateScaleFactor_ = factor;
  // Only a reduced, changed factor is posted; returning to 1.0 posts nothing.
  if (factor < 1.0f && factor != previousScaleFactor_) {
    EncoderManager::postEncoderBitrateScalerChanged(
        env_.notificationCenter ? *env_.notificationCenter : NotificationCenter::defaultCenter(), streamName_, factor);
    if (streamName_ == maxBitrateStreamName())
      HXLogError("Upload Stats:[{}]:Change bitrate scale factor:[{:f}] previous:[{:f}] backlog growth:[{}]",
                 streamName_, factor, previousScaleFactor_, in.backlogGrowth ? 1 : 0);
  }
  previousScaleFactor_ = factor;
}

// ---- monitor ---------------------------------------------------------------------------

void AdaptiveBitrateManager::postStatus(float scaler, float backlogSeconds) const {
  auto status = std::make_shared<HXStreamStatusNotification>();
  status->bitRateScaler = scaler;
  status->streamingBacklogSeconds = backlogSeconds;
  auto& center = env_.notificationCenter ? *env_.notificationCenter : NotificationCenter::defaultCenter();
  // Posted on every check, and by stopMonitor as 1.0 and 0 s, so listeners reset.
  center.post("StreamerBacklogNotification", status);
}

void AdaptiveBitrateManager::scheduleCheck(std::chrono::milliseconds delay, bool first) {
  // The task holds only a weak reference, so a destroyed manager's pending check does nothing and
  // the queue does not keep it alive.
  std::weak_ptr<AdaptiveBitrateManager> weak = weak_from_this();
  notificationQueue()->after(delay, [weak, first] {
    const auto self = weak.lock();
    if (!self) return;
    if (first) HXLogInfo("Upload Stats: Starting notification process");
    self->updateNotification();
  });
}

void AdaptiveBitrateManager::startMonitor() {
  resetStats();
  // Raising the flag and then syncing lets a check already on the queue finish before the flag is
  // cleared and a new chain starts 10 s later.
  stopNotifications_.store(true);
  notificationQueue()->sync([] {});
  stopNotifications_.store(false);
  scheduleCheck(10s, true);
}

void AdaptiveBitrateManager::stopMonitor() {
  HXLogInfo("Stopping Stream Status Notifications");
  stopNotifications_.store(true);
  // Once the sync returns, any later check finds the flag and ends without rescheduling.
  notificationQueue()->sync([] {});
  resetAndClearWarnings();
  HXLogInfo("Notifications Stopped");
}

void AdaptiveBitrateManager::resetAndClearWarnings() {
  postStatus(1.0f, 0.0f);
  // Cleared so that the next setupManager, with any positive bitrate, claims the max-bitrate name.
  maxConfiguredBitrate_.store(0.0f);
}

void AdaptiveBitrateManager::updateNotification() {
  // Returning here ends the chain, since only the end of this method reschedules.
  if (stopNotifications_.load()) return;
  const float factor = encoderBitrateScaleFactor();
  const std::string maxName = maxBitrateStreamName();
  float backlog = 0;
  if (env_.backlogForStream) {
    backlog = env_.backlogForStream(maxName);
  } else {
    std::shared_ptr<Streamer> streamer;
    {
      MutexLock lock(lock_);
      streamer = streamerRef_.lock();
    }
    // With no environment hook and no live streamer the backlog reads as 0.
    if (streamer) backlog = streamer->backlogForStream(maxName);
  }
  const float previous = currentBacklogSeconds_.load();
  // Growth needs a rise from above 20 s: 25 → 30 counts, 15 → 30 does not.
  backlogGrowth_.store(backlog > previous && previous > 20.0f);
  currentBacklogSeconds_.store(backlog);
  postStatus(factor, backlog);

  const auto now = clock_->now();
  // The first qualifying check always warns; later ones warn only after 120 s have passed.
  if ((factor < 0.75f || backlog > 60.0f) && (!notificationTime_ || now - *notificationTime_ > kWarningInterval)) {
    raise("Network Performance Warning",
          fmt::format("Backlog = [{:f}] seconds Bitrate scaled = [{:f}]", backlog, factor), 1);
    notificationTime_ = now;
  }
  // Above 300 s a level-0 error is raised and the chain ends without rescheduling.
  if (backlog > kKillStreamBacklogSec) {
    HXLogError("Streamer cannot keep up.  Killing stream!!!");
    raise("Streaming Error: Low Bandwidth", "Check network conditions, a lower stream quality may be required.", 0);
    return;
  }
  const RecorderState first = env_.recorderState ? env_.recorderState() : RecorderState::Running;
  HXLogInfo("{}", HXMemUsage::captureMemUsageGetString());
  // State is read before and after the memory log. Stopped afterwards ends the chain with a reset.
  // Stopping beforehand shortens the next check to 2 s.
  const RecorderState second = env_.recorderState ? env_.recorderState() : RecorderState::Running;
  if (second != RecorderState::Stopped)
    scheduleCheck(first == RecorderState::Stopping ? 2s : 10s, false);
  else
    resetAndClearWarnings();
}
