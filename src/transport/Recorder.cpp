/*
 * Runs a go-live. A start builds a streaming session, its encoder manager and per-rendition
 * bitrate monitors, swaps them in under mutex_, and moves the shared state from starting to
 * running. A stop moves it to stopping and lets a background task wait for the session to go
 * inactive before marking it stopped. A feed thread takes video frames from the hand-off array
 * while running and gives each to every rendition's encoder; once it sees stopping or stopped it
 * finishes the encoders. State changes wake the feed thread and reach observers outside their
 * lock; startMutex_ serialises starts and stopMutex_ serialises stops.
 */
#include "transport/Recorder.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "encoding/EncoderManager.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXSettings.h"
#include "foundation/HXUrl.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SampleData.h"
#include "foundation/StreamingServiceDirectory.h"
#include "foundation/StreamingServiceProtocol.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "transport/AdaptiveBitrateManager.h"
#include "transport/HXBaseBroadcast.h"
#include "transport/Streamer.h"
#include "platform/Clock.h"
#include "transport/ThumbnailUploaderProtocol.h"

namespace {

using Lookup = std::function<std::shared_ptr<StreamingServiceProtocol>()>;

// An empty configured lookup falls back to the directory's current service, which is asked anew on
// every call.
Lookup serviceLookup(const Lookup& configured) {
  if (configured) return configured;
  return [] { return StreamingServiceDirectory::current(); };
}

// This mutex guards both the shared environment and the flag that says the shared recorder was
// built.
Mutex& sharedEnvironmentMutex() {
  static Mutex m;
  return m;
}
Recorder::Environment& sharedEnvironment() {
  static Recorder::Environment e;
  return e;
}
bool& sharedCreated() {
  static bool created = false;
  return created;
}

// The renditions a start feeds: all of them up to the session's limit. Beyond it the
// first ones in the dictionary's order are kept, the highest-bitrate (sync) rendition
// always among them.
std::vector<std::pair<std::string, std::shared_ptr<HXEncoderConfig>>> selectRenditions(
    const HXBaseBroadcast::ProfileMap& profiles, const std::shared_ptr<HXEncoderConfig>& syncProfile, size_t limit) {
  // Up to the limit every entry is kept in map order.
  std::vector<std::pair<std::string, std::shared_ptr<HXEncoderConfig>>> out;
  bool syncKept = !syncProfile;
  for (const auto& [name, config] : profiles) {
    if (!syncKept && config == syncProfile) syncKept = true;
    out.emplace_back(name, config);
  }
  if (out.size() <= limit) return out;
  std::vector<std::pair<std::string, std::shared_ptr<HXEncoderConfig>>> kept;
  bool syncInList = false;
  for (const auto& entry : out) syncInList = syncInList || entry.second == syncProfile;
  for (const auto& entry : out) {
    const bool isSync = entry.second == syncProfile;
    // room keeps one slot free for the sync rendition while it is still ahead. Example: limit 2,
    // order A, B, S with S as sync: A gets room 1 and is kept, B gets room 0 and is skipped, S is
    // kept, giving A, S.
    const size_t room = limit - kept.size() - ((syncInList && !isSync) ? 1 : 0);
    if (isSync) {
      kept.push_back(entry);
      syncInList = false;  // its slot is taken
    } else if (room > 0) {
      kept.push_back(entry);
    }
    if (kept.size() == limit) break;
  }
  return kept;
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

Recorder& Recorder::sharedManager() {
  // The flag is set under the same lock that setSharedEnvironment checks, so any later
  // setSharedEnvironment returns false and the recorder keeps the environment it was built with.
  static Recorder* recorder = [] {
    MutexLock lock(sharedEnvironmentMutex());
    sharedCreated() = true;
    return new Recorder(sharedEnvironment());  // lives for the process
  }();
  return *recorder;
}

bool Recorder::setSharedEnvironment(Environment environment) {
  MutexLock lock(sharedEnvironmentMutex());
  if (sharedCreated()) return false;
  sharedEnvironment() = std::move(environment);
  return true;
}

// systemd-inhibit blocks idle and sleep for as long as its child runs; `sleep infinity` never
// ends, so the block lasts until the task is terminated.
std::vector<std::string> Recorder::defaultKeepAwakeCommand() {
  return {"systemd-inhibit", "--what=idle:sleep", "--who=Strevio", "--why=Live stream in progress",
          "--mode=block", "sleep", "infinity"};
}

Recorder::Recorder(Environment environment)
    : env_(std::move(environment)),
      clock_(env_.clock ? env_.clock : Clock::system()),
      feedClock_(env_.feedClock ? env_.feedClock : Clock::createSystem()) {
  HXLogInfo("Recorder initialize");
  videoStartTime_ = MediaTime::invalid();
  audioStartTime_ = MediaTime::invalid();
}

Recorder::~Recorder() {
  // cancelled_ is set first, and idleMutex_ is taken and released before notifying, so a feed
  // thread between checking the flag and waiting cannot miss the wake.
  cancelled_.store(true);
  {
    MutexLock lock(idleMutex_);
  }
  idleCv_.notify_all();
  // This also interrupts a wait inside the hand-off array.
  wakeFeedThread();
  {
    MutexLock lock(threadMutex_);
    // The join runs under threadMutex_; startProcessThread takes the same lock and sees
    // cancelled_, so no second thread can start.
    if (videoCaptureThread_.joinable()) videoCaptureThread_.join();
  }
  // An unfinished go-live is stopped with error. The wait then covers the background stop task,
  // which still uses this object, for up to 10 minutes.
  if (recorderState() != kStopped) stopWithError(true);
  waitForStopped(std::chrono::minutes(10));
  // The feed thread is gone: finish what it did not, here, outside the encoders' threads.
  finishEncoders();
  for (const auto& config : encoderConfigs())
    if (auto m = AdaptiveBitrateManager::managerForStreamName(config->nameString())) m->stopMonitor();
  MutexLock lock(mutex_);
  encoderMgr_.reset();
  streamer_.reset();
}

// ---------------------------------------------------------------- state

void Recorder::notifyObservers(RecorderState state) {
  // Observers are copied under the lock and called outside it, so an observer may add or remove
  // observers without deadlock.
  std::vector<StateObserver> observers;
  {
    MutexLock lock(observersMutex_);
    for (const auto& [token, observer] : observers_) observers.push_back(observer);
  }
  for (const auto& observer : observers) observer(state);
}

bool Recorder::setRecorderState(RecorderState state) {
  // When the change is refused, nobody is woken or notified.
  if (!state_->moveTo(state)) return false;
  wakeFeedThread();
  notifyObservers(state);
  return true;
}

bool Recorder::transitionState(RecorderState from, RecorderState to) {
  // A false answer means the state was no longer `from`, for example a stop that arrived during a
  // start.
  if (!state_->moveFrom(from, to)) return false;
  wakeFeedThread();
  notifyObservers(to);
  return true;
}

uint64_t Recorder::addStateObserver(StateObserver observer) {
  MutexLock lock(observersMutex_);
  // Tokens only increase and are never reused, so removing a stale token erases nothing.
  const uint64_t token = nextObserver_++;
  observers_.emplace_back(token, std::move(observer));
  return token;
}

void Recorder::removeStateObserver(uint64_t token) {
  MutexLock lock(observersMutex_);
  std::erase_if(observers_, [&](const auto& entry) { return entry.first == token; });
}

// ---------------------------------------------------------------- collaborators

std::shared_ptr<StreamingServiceProtocol> Recorder::streamingService() const { return serviceLookup(env_.streamingService)(); }

HXSettings& Recorder::settings() const { return env_.settings ? *env_.settings : HXSettings::sharedManager(); }

// Without a service the event is dropped.
void Recorder::raise(const std::string& title, const std::string& description, uint32_t level) const {
  if (auto service = streamingService()) service->streamEventOccurred(title, description, level);
}

// Each accessor copies under mutex_, so the caller keeps a reference that outlives a concurrent
// swap in runStart.
std::shared_ptr<EncoderManager> Recorder::encoderMgr() const {
  MutexLock lock(mutex_);
  return encoderMgr_;
}
std::shared_ptr<Streamer> Recorder::streamer() const {
  MutexLock lock(mutex_);
  return streamer_;
}
std::shared_ptr<ThumbnailUploaderProtocol> Recorder::thumbnailer() const {
  MutexLock lock(mutex_);
  return thumbnailer_;
}
std::vector<std::shared_ptr<HXEncoderConfig>> Recorder::encoderConfigs() const {
  MutexLock lock(mutex_);
  return encoderConfigs_;
}
std::shared_ptr<Process> Recorder::caffeineTask() const {
  MutexLock lock(mutex_);
  return caffeineTask_;
}
MediaTime Recorder::videoStartTime() const {
  MutexLock lock(mutex_);
  return videoStartTime_;
}
MediaTime Recorder::audioStartTime() const {
  MutexLock lock(mutex_);
  return audioStartTime_;
}

bool Recorder::waitForStopped(std::chrono::milliseconds timeout) {
  UniqueLock lock(mutex_);
  // stopWaitPending_ is true only while a background stop task runs; with none pending, this
  // returns true at once.
  return stopWaitDone_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return !stopWaitPending_; });
}

// ---------------------------------------------------------------- start

void Recorder::waitOutRestartTime() {
  std::optional<std::chrono::steady_clock::time_point> previous;
  {
    MutexLock lock(mutex_);
    previous = previousStreamStop_;
  }
  if (!previous) return;  // never stopped: the first start never waits
  const auto service = streamingService();
  // Recording to a file never waits.
  if (service && service->type() == StreamingServiceProtocol::kTypeRecordToFile) return;
  const double sinceStop = std::chrono::duration<double>(clock_->now() - *previous).count();
  const double minimum = minimumStopStartTime();
  if (minimum <= sinceStop) return;
  // Example: a 5 s minimum with the stop 3.2 s ago sleeps 1800 ms, with the remaining time rounded
  // to the nearest millisecond.
  const double remaining = minimum - sinceStop;
  HXLogInfo("Enforcing minimum restart wait: {:f}", remaining);
  clock_->sleepFor(std::chrono::milliseconds(static_cast<int64_t>(remaining * 1000.0 + 0.5)));
}

void Recorder::startKeepAwake() {
  // An empty configured command means the default one is used.
  const auto command = env_.keepAwakeCommand.empty() ? defaultKeepAwakeCommand() : env_.keepAwakeCommand;
  Process::Options options;
  options.executable = command.front();
  options.arguments.assign(command.begin() + 1, command.end());
  auto task = Process::launch(options, [](const Process::Result& result) {
    if (!result.started) {
      HXLogError("Failure launching caffeine task.  {}", result.error);
    } else if (result.exited && result.exitStatus != 0) {
      // No session manager to ask (a container, say): recording goes on without it.
      HXLogWarning("Keep-awake task ended with status {}: {}", result.exitStatus, result.standardError);
    }
  });
  // The task is stored only after it launches; stopKeepAwake terminates it only while it runs.
  MutexLock lock(mutex_);
  caffeineTask_ = std::move(task);
}

void Recorder::stopKeepAwake() {
  std::shared_ptr<Process> task;
  {
    MutexLock lock(mutex_);
    task = caffeineTask_;
  }
  if (task && task->isRunning()) task->terminate();
}

void Recorder::startWithSuccessBlock(const Handler& success, const Handler& failure) {
  HXLogInfo("Recorder::Start encoding");
  // Concurrent starts queue here; each later one finds the state no longer stopped and reports
  // failure.
  MutexLock startLock(startMutex_);
  bool started = false;
  if (recorderState() != kStopped) {
    // A go-live already runs or is changing state: this request did not start one.
    HXLogError("Recorder::Already encoding");
  } else {
    waitOutRestartTime();
    // A start counts only if the set-up succeeded and the session's output opened.
    started = runStart() && waitForStreamOutput();
  }

  // The state must still be running, so a stop that lands between runStart and here turns the
  // result into failure.
  if (started && recorderState() == kRunning) {
    if (success) {
      success();
    } else {
      HXLogError("Where's my f'n success block");
      raise("Start Failure:", "Programming failure.  No success block assigned", StreamEventChannel::kLevelError);
    }
  } else if (failure) {
    failure();
  } else {
    HXLogError("Where's my f'n failure block");
  }
}

bool Recorder::runStart() {
  const auto masterClock = env_.masterClock ? env_.masterClock : HXAVClockReference::sharedManager();
  // Each go-live starts from a reset stream clock.
  if (masterClock) masterClock->resetStreamClock();
  if (env_.setSigpipeOccurred) env_.setSigpipeOccurred(false);
  setRecorderState(kStarting);
  failureCount_.store(0);  // failures of an earlier go-live say nothing about this one

  const auto lookup = serviceLookup(env_.streamingService);
  const auto service = lookup();
  const auto broadcast = service ? service->selectedBroadcast() : nullptr;
  const auto profiles = broadcast ? broadcast->profileDictionary() : HXBaseBroadcast::ProfileMap();
  int32_t count = broadcast ? broadcast->transcodeCount() : 0;
  if (count > kMaxStreams) {
    HXLogInfo("Recorder::Too many streams.  Limiting to {}", kMaxStreams);
    count = kMaxStreams;
  }
  numStreams_.store(count);
  // A missing service or broadcast gives a count of 0 and ends here, so the code below may use
  // broadcast and service freely.
  if (count <= 0) {
    setRecorderState(kStopped);
    raise("Start Failure: Invalid Configuration", "No streams specified.  Check your broadcast configuration and try again.",
          StreamEventChannel::kLevelError);
    HXLogError("Invalid stream settings array sent from CMS");
    return false;
  }
  // Renditions beyond kMaxStreams are dropped, and the highest-bitrate one is always kept.
  const auto renditions = selectRenditions(profiles, broadcast->maxBitrateEncoderProfile(), kMaxStreams);

  // With tunneling allowed in both the settings and the service, an RTMP URL is rewritten to port
  // 80.
  if (broadcast->protocol() == HXBaseBroadcast::kProtocolRTMP && settings().enableRtmpTunneling() &&
      service->supportsRTMPTunneling()) {
    if (auto url = broadcast->url()) {
      url->setProtocol("rtmp");
      url->setPort(80);
      broadcast->setUrl(std::move(url));
    }
    raise("Start Info", "Network Tunneling Enabled", StreamEventChannel::kLevelInfo);
  }

  // The session: muxer upload reports and frame dropping go through the bitrate managers.
  Streamer::Options streamerOptions;
  streamerOptions.clock = env_.streamerClock;
  streamerOptions.streamingService = lookup;
  streamerOptions.archiveFolder = env_.archiveFolder;
  streamerOptions.muxerOptions = env_.muxerOptions;
  // Each muxer's upload report is forwarded to the bitrate managers by stream name.
  streamerOptions.muxerOptions.uploadStatsSink = [](const RTMPStreamer::UploadStats& stats) {
    AdaptiveBitrateManager::reportUploadStats(stats.streamName, stats.averageEncodedBitrate, stats.bytesWritten,
                                              stats.streamDurationSec, stats.uploadTimeSec);
  };
  streamerOptions.dropEncodedFrames = [](const std::string& streamName) {
    return AdaptiveBitrateManager::dropEncodedFramesForStream(streamName);
  };
  streamerOptions.stopBacklogMonitor = [] {
    if (auto monitor = AdaptiveBitrateManager::managerForMaxBitrate()) monitor->stopMonitor();
  };
  auto streamer = std::make_shared<Streamer>(std::move(streamerOptions));

  // The callbacks capture the shared state object rather than this, so encoders and monitors read
  // the state without going through the recorder.
  const auto state = state_;
  EncoderManager::Environment encoderEnvironment;
  encoderEnvironment.profileDictionary = renditions;
  encoderEnvironment.maxBitrateEncoderProfile = broadcast->maxBitrateEncoderProfile();
  encoderEnvironment.segmentBufferLength = settings().segmentBufferLength();
  encoderEnvironment.streamingService = [lookup]() -> std::shared_ptr<StreamEventChannel> { return lookup(); };
  encoderEnvironment.recorderState = [state] { return state->state(); };
  encoderEnvironment.liveReplayDelegate = env_.liveReplayDelegate;
  encoderEnvironment.videoOptions = env_.videoOptions;
  auto manager = EncoderManager::create(streamer, std::move(encoderEnvironment));

  AdaptiveBitrateManager::Environment bitrateEnvironment;
  bitrateEnvironment.streamingService = lookup;
  bitrateEnvironment.recorderState = [state] { return state->state(); };
  std::vector<std::shared_ptr<HXEncoderConfig>> configs;
  for (const auto& [name, config] : renditions) {
    if (!config) continue;
    auto monitor = AdaptiveBitrateManager::sharedManagerInit(config, bitrateEnvironment);
    if (monitor) monitor->setStreamerRef(streamer);
    // Only renditions with a positive recommended bitrate are fed frames and finished later.
    if (HXEncoderConfig::integerValue(config->recommendedBitrate()) > 0) configs.push_back(config);
  }

  std::shared_ptr<ThumbnailUploaderProtocol> thumbnailer;
  // Thumbnails are uploaded only for the cloud-chunk protocol.
  if (broadcast->protocol() == HXBaseBroadcast::kProtocolCloudChunks) {
    thumbnailer = env_.makeThumbnailUploader ? env_.makeThumbnailUploader() : nullptr;
    if (thumbnailer)
      thumbnailer->uploadPreviewSetJson(0, 0);
    else
      HXLogError("Unable to start ThumbnailUploader");
  }
  std::shared_ptr<EncoderManager> previousManager;
  std::shared_ptr<Streamer> previousStreamer;
  {
    MutexLock lock(mutex_);
    // The new objects go in under the lock, and the old ones are released after it.
    previousManager = std::exchange(encoderMgr_, manager);
    previousStreamer = std::exchange(streamer_, streamer);
    thumbnailer_ = thumbnailer;
    encoderConfigs_ = configs;
  }
  // The last go-live's objects end here, on the starting thread (its encoders were
  // finished by the feed thread after its stop).
  previousManager.reset();
  previousStreamer.reset();

  startKeepAwake();
  manager->startEncoding();
  MediaTime videoStart = MediaTime::invalid();
  MediaTime audioStart = MediaTime::invalid();
  if (masterClock) {
    masterClock->markStreamStart();
    // The video start is on a 60 timescale. The audio start at 48 kHz is rounded down to a
    // multiple of 1024 samples: 48500 becomes 48500 − 372 = 48128.
    videoStart = masterClock->getMasterClockRefForTimescale(60);
    const MediaTime audioNow = masterClock->getMasterClockRefForTimescale(48000);
    audioStart = MediaTime::make(audioNow.value - audioNow.value % 1024, 48000);
  }
  {
    MutexLock lock(mutex_);
    videoStartTime_ = videoStart;
    audioStartTime_ = audioStart;
  }
  // A stop that came in during the set-up wins: this start then reports failure (the
  // feed thread finishes the encoders it set up, as after any stop).
  if (!transitionState(kStarting, kRunning)) {
    stopKeepAwake();
    return false;
  }
  HXLogInfo("Recorder::Encoding started");
  if (auto monitor = AdaptiveBitrateManager::managerForMaxBitrate()) monitor->startMonitor();
  return true;
}

bool Recorder::waitForStreamOutput() {
  const auto session = streamer();
  if (!session) return false;
  // The open is bounded by the muxers' I/O time-out; a stop or failure meanwhile ends
  // the wait at the next step.
  constexpr std::chrono::milliseconds kStep{100};
  while (recorderState() == kRunning) {
    // An empty answer means the output is still undecided, so the loop polls again every 100 ms
    // while the state stays running.
    if (const auto open = session->waitForOutputOpen(kStep)) {
      if (!*open) HXLogError("Recorder::Stream output did not open");
      return *open && recorderState() == kRunning;
    }
  }
  // The state left running before the output decided, so the start fails.
  return false;
}

// ---------------------------------------------------------------- stop

void Recorder::stopWithError(bool error) {
  MutexLock stopLock(stopMutex_);
  {
    MutexLock lock(mutex_);
    // Every stop call records the time, even one on a stopped recorder, which pushes back the next
    // start's restart wait.
    previousStreamStop_ = clock_->now();
  }
  stopKeepAwake();
  if (error)
    HXLogError("Recorder::Stop encoding with error.");
  else
    HXLogInfo("Recorder::Stop encoding");
  std::shared_ptr<Streamer> streamer;
  {
    MutexLock lock(mutex_);
    videoStartTime_ = MediaTime::invalid();
    audioStartTime_ = MediaTime::invalid();
    streamer = streamer_;
  }
  const RecorderState state = recorderState();
  if (state == kStopped) {
    HXLogInfo("Recorder::Already stopped : {}", static_cast<int32_t>(state));
    return;
  }
  // An error stop ends the session at once, even when a stop is already running.
  if (error && streamer) streamer->stopStream(true);
  if (state == kStopping) {
    HXLogInfo("Recorder:: Already stopping : {}", static_cast<int32_t>(state));
    return;
  }
  setRecorderState(kStopping);
  // With no session, or an inactive one, the state goes straight to stopped and no wait task is
  // queued.
  if (!streamer || !streamer->isActive()) {
    setRecorderState(kStopped);
    return;
  }
  {
    MutexLock lock(mutex_);
    // The flag is set before queuing, so a waitForStopped called right after this returns sees it.
    stopWaitPending_ = true;
  }
  auto queue = env_.stopQueue ? env_.stopQueue : DispatchQueue::global(DispatchQueue::QoS::Background);
  queue->async([this, streamer, clock = clock_] {
    const auto begin = clock->now();
    // The task polls until the session is inactive or kStopWaitLimit passes, then forces the stop.
    while (streamer->isActive() && clock->now() - begin < kStopWaitLimit) {
      HXLogInfo("Waiting for Streamer to stop");
      clock->sleepFor(kStopWaitStep);
    }
    if (streamer->isActive()) {
      HXLogError("Timeout waiting for streamer to stop: [{:f}]",
                 std::chrono::duration<double>(clock->now() - begin).count());
      streamer->stopStream(true);
    }
    setRecorderState(kStopped);
    // Notified under the lock: the destructor waits for this and may destroy the
    // condition variable as soon as it sees the flag.
    MutexLock lock(mutex_);
    stopWaitPending_ = false;
    stopWaitDone_.notify_all();
  });
}

// ---------------------------------------------------------------- feed thread

void Recorder::startProcessThread() {
  MutexLock lock(threadMutex_);
  // At most one feed thread exists, and none starts after cancellation.
  if (videoCaptureThread_.joinable() || cancelled_.load()) return;
  videoCaptureThread_ = std::thread([this] { videoCapture(); });
}

bool Recorder::idle(std::chrono::microseconds duration) {
  UniqueLock lock(idleMutex_);
  // Returns false once cancelled; the destructor's notify cuts the sleep short.
  idleCv_.wait_for(lock, duration, [&]() REQUIRES(idleMutex_) { return cancelled_.load(); });
  return !cancelled_.load();
}

void Recorder::wakeFeedThread() {
  // handOff_ stays null until the array is found, so wakes before that do nothing.
  if (auto* array = handOff_.load()) array->interrupt();
}

// The backlog rule must see more than kBacklogLimit frames before the hand-off drops any.
static_assert(Recorder::HandOffArray::kCapacity > Recorder::kBacklogLimit + 1);

Recorder::HandOffArray* Recorder::waitForHandOffArray() {
  // Polls for the array once a second until cancelled; the array's waits then run on feedClock_.
  while (idle(std::chrono::seconds(1))) {
    if (env_.encoderVideoArray)
      if (auto* array = env_.encoderVideoArray()) {
        array->setWakeClock(feedClock_);
        handOff_.store(array);
        return array;
      }
  }
  return nullptr;
}

void Recorder::finishEncoders() {
  std::shared_ptr<EncoderManager> manager;
  std::vector<std::shared_ptr<HXEncoderConfig>> configs;
  {
    MutexLock lock(mutex_);
    // The configs are swapped out, so a second call finds them empty and returns: encoders are
    // finished once per go-live.
    if (encoderConfigs_.empty()) return;
    manager = encoderMgr_;
    configs.swap(encoderConfigs_);
  }
  if (!manager) return;
  for (const auto& config : configs) manager->finishEncodingForStream(config->nameString());
}

void Recorder::feedFrame(const std::shared_ptr<HXVideoFrame>& frame, const std::shared_ptr<EncoderManager>& manager,
                         const std::vector<std::shared_ptr<HXEncoderConfig>>& configs) {
  // One frame goes to every rendition in turn. A refused append waits 30 ms and adds to
  // failureCount_; every 10th failure is logged, and an error event is raised above kFailureLimit.
  bool frameFailed = false;
  for (const auto& config : configs) {
    const bool appended = manager && manager->appendVideoData(frame, config->nameString());
    if (!appended) {
      HXLogError("encode failed: {}", failureCount_.load());
      idle(std::chrono::milliseconds(30));
      failureCount_.fetch_add(1);
      frameFailed = true;
    }
    const int32_t failures = failureCount_.load();
    if (failures > 0 && failures % 10 == 0) HXLogError("Encoder Warning: {} dropped frames in a row.", failures);
    if (failures > kFailureLimit) {
      HXLogError("Reached encoder failure limit.  {} dropped frames in a row.", failures);
      raise("Stream Error: Encoder Performance Failure",
            "Close any running applications and consider reducing your broadcast quality or frame rate.",
            StreamEventChannel::kLevelError);
    }
    if (!frameFailed) failureCount_.store(0);
  }
}

void Recorder::videoCapture() {
  HandOffArray* array = waitForHandOffArray();
  int badFrames = 0;
  const auto onMain = env_.onMain ? env_.onMain : [](std::function<void()> work) {
    DispatchQueue::main()->async(std::move(work));
  };
  while (array && !cancelled_.load()) {
    // Outside running, the encoders are finished on stopping or stopped, queued frames are
    // discarded and the bad-frame run restarts.
    const RecorderState state = recorderState();
    if (state != kRunning) {
      if (state == kStopping || state == kStopped) finishEncoders();
      array->clear();
      badFrames = 0;
      idle(std::chrono::milliseconds(30));
      continue;
    }
    const size_t waiting = array->count();
    // While running, one frame stays queued: with one or none waiting, the thread waits for a
    // second frame, woken early by cancellation or a state change.
    if (waiting <= 1) {
      // One frame always stays queued while running: wait for the next one.
      array->waitForCount(2, *feedClock_, kHandOffWaitLimit,
                          [this] { return cancelled_.load() || recorderState() != kRunning; });
      continue;
    }
    // A backlog above the limit fails the stream once. The event is posted through onMain with a
    // copy of the lookup rather than this.
    if (waiting > kBacklogLimit) {
      if (recorderState() == kRunning) {
        HXLogError("Encoder thread backlogged by {} frames, stopping stream!", waiting);
        if (transitionState(kRunning, kFailed)) {
          onMain([lookup = serviceLookup(env_.streamingService)] {
            if (auto service = lookup())
              service->streamEventOccurred("Stream Error: Encoder Performance Failure.",
                                           "Close any active applications and consider downgrading your quality.",
                                           StreamEventChannel::kLevelError);
          });
        }
      }
    } else if (auto taken = array->tryPop(); taken && *taken) {
      const std::shared_ptr<HXVideoFrame>& frame = *taken;
      // An invalid frame is popped, logged and counted as bad.
      if (frame->isValid()) {
        if (badFrames > 0)
          HXLogError("Recorder:: good frame received: [{}] duration: [{}]", frame->sampleTime(),
                     frame->sampleDuration());
        std::shared_ptr<EncoderManager> manager;
        std::vector<std::shared_ptr<HXEncoderConfig>> configs;
        {
          MutexLock lock(mutex_);
          manager = encoderMgr_;
          configs = encoderConfigs_;
        }
        feedFrame(frame, manager, configs);
        badFrames = 0;
        continue;
      }
      HXLogError("skip sample timecode:[{}] < [{}] bad frames:[{}]", frame->sampleTime(), videoStartTime().value,
                 badFrames);
    }
    // A pass without a usable frame.
    if (waiting >= kBacklogLimit) HXLogError("Encoder Backlog: [{}]", waiting);
    // Each pass without a usable frame, backlog passes included, adds one. On reaching
    // kBadFrameLimit an event is raised and the count restarts.
    if (badFrames >= kBadFrameLimit) {
      HXLogError("Skipped 20+ seconds of bad video frames");
      raise("Stream Error: Video Capture Failure", "Check your camera connection and configuration.",
            StreamEventChannel::kLevelError);
      badFrames = 0;
    } else {
      ++badFrames;
    }
  }
  HXLogInfo("Recorder:: Exiting Video Capture Thread");
}

// ---------------------------------------------------------------- audio and data

void Recorder::processAudioSampleData(const std::shared_ptr<SampleData>& block) {
  if (!block) return;
  const auto now = std::chrono::steady_clock::now();
  // Rates are measured over each group of kAudioRateBlocks blocks. Example: 100 blocks of 1024
  // samples in 2.1333 s give 46.9 blocks/s and 48000 samples/s.
  if (audioBlockCount_ == 0) audioPeriodStart_ = now;
  ++audioBlockCount_;
  audioSampleTotal_ += block->numSamples();
  if (audioBlockCount_ >= kAudioRateBlocks) {
    const double elapsed = std::chrono::duration<double>(now - audioPeriodStart_).count();
    const double blocksPerSec = elapsed > 0 ? audioBlockCount_ / elapsed : 0.0;
    const double samplesPerSec = elapsed > 0 ? static_cast<double>(audioSampleTotal_) / elapsed : 0.0;
    HXLogError("recorder audio capture rate = {:f} sample rate = {:f}", blocksPerSec, samplesPerSec);
    audioBlockCount_ = 0;
    audioSampleTotal_ = 0;
  }
  // Audio goes straight to the current manager with no state check; without a manager the block is
  // dropped.
  if (auto manager = encoderMgr()) manager->appendAudioData(block);
}

float Recorder::adhocAMFPacket(const nlohmann::json& values) {
  // The time is taken and the packet inserted under one lock, so concurrent callers queue packets
  // in time order.
  MutexLock lock(adhocPacketLock_);
  auto session = streamer();
  if (!session) return 0.0f;
  const auto masterClock = env_.masterClock ? env_.masterClock : HXAVClockReference::sharedManager();
  const MediaTime pts = masterClock ? masterClock->getMasterClockRefForTimescale(60000) : MediaTime::invalid();
  try {
    session->insertDataPacket(values, pts);
  } catch (const std::exception& e) {
    HXLogError("Recorder: data packet not inserted: {}", e.what());
  }
  // The answer is the packet's time in seconds, or 0 when there was no valid clock time.
  return pts.timescale > 0 ? static_cast<float>(pts.seconds()) : 0.0f;
}
