/*
 * Carries encoded audio and video from the encoder threads to one network destination and, in
 * parallel, to a local FLV archive. Encoder threads post packet batches into per-rendition queues;
 * once a muxer is configured, only the sync rendition (the broadcast's maximum-bitrate profile)
 * keeps its packets. The worker thread, started by the constructor, builds the archive and the
 * network muxer, then interleaves the sync rendition's video and audio by time into the muxer.
 * While it does so, it follows the shared state: draining, stopping, reconnecting or failed. A
 * second thread writes time-ordered copies of the archived rendition's packets once both codec
 * data entries for it are known. Codec data, muxers and data packets, session state and archive
 * queues each sit under their own mutex; the destructor cancels the worker and joins it.
 */
#include "transport/Streamer.h"

#include <algorithm>
#include <filesystem>

#include "encoding/EncoderInfo.h"
#include "foundation/HXConditionSignal.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXUtils.h"
#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"
#include "foundation/StreamingServiceDirectory.h"
#include "foundation/StreamingServiceProtocol.h"
#include "platform/Log.h"
#include "transport/HXBaseBroadcast.h"
#include "transport/ReconnectSchedule.h"
#include "transport/SRTStreamer.h"
#include "platform/Clock.h"
#include "transport/StreamerProtocol.h"
#include "transport/StreamingError.h"
#include "transport/UDPStreamer.h"
#include "platform/Mutex.h"

namespace {

using namespace std::chrono_literals;

// Bound for every lock attempt on a rendition queue during posts, reads and clears; a miss is
// logged and, for a post, the batch is disposed.
constexpr std::chrono::milliseconds kQueueLockTimeout = HXConditionSignal::kPacketQueueTimeout;
// Backlog reads wait longer than queue traffic; when even this wait misses, the stored backlog
// becomes 0.
constexpr std::chrono::milliseconds kBacklogLockTimeout = 10s;
// Each probe for queued packets in the muxing loop waits this long, so one idle check for both
// queues takes at most about 200 ms before the 500 ms sleep.
constexpr std::chrono::milliseconds kProbeTimeout = 100ms;
constexpr auto kCodecDataTimeout = 60s;
// Idle time counts from the last pass in which both queues held packets: a log after 15 s, failure
// after 60 s, and a forced-stop log once a failed session has been idle for 30 s.
constexpr auto kFramesWarnAfter = 15s;
constexpr auto kFramesFailAfter = 60s;
constexpr auto kForceStopAfter = 30s;
// The drop counter starts each run of drops at a multiple of this, so the first dropped frame is
// logged, then every 600th.
constexpr int64_t kDroppedFrameLogEvery = 600;

// Used when the network muxer cannot be built and the service is of the cloud type; every other
// type gets the message below.
const char* const kCloudConnectError =
    "Failed to Start Livestream due to network issues. Under the Network tab of Strevio’s Preferences "
    "enable the RTMP Port 80 option and try again or please use a different network connection.";
const char* const kConnectError =
    "The stream was unable to connect, verify that the RTMP information is correct and your network does "
    "not block connection to your streaming provider.";

// Draining is not a stop state, so a draining session keeps writing packets until its queues run
// out.
bool isStopState(StreamerState s) {
  return s == Streamer::kStopping || s == Streamer::kReconnecting || s == Streamer::kFailed;
}

// Example: dts 90000 at timescale 90000 gives 1.0 s; a zero timescale gives 0 rather than dividing
// by zero.
double packetSeconds(const NZPacket& p) {
  return p.timescale() != 0 ? static_cast<double>(p.dts()) / p.timescale() : 0.0;
}

}  // namespace

Streamer::Streamer(Options options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : Clock::system()) {
  // Maps each profile name to its encoder index; profiles with an index outside 0 to
  // kMaxRenditions-1 are left out, so their names fall back to rendition 0.
  if (auto broadcast = selectedBroadcast()) {
    for (const auto& [key, profile] : broadcast->profileDictionary()) {
      if (!profile) continue;
      const int i = profile->encoderIndex();
      if (i < 0 || i >= kMaxRenditions) {
        HXLogError("Rendition index {} of profile [{}] is out of range", i, profile->nameString());
        continue;
      }
      shortNameIndexMap_[profile->nameString()] = i;
    }
  }
  // Started last so that the name map is complete before the worker reads it.
  workerThread_ = std::thread([this] { workerThread(); });
}

Streamer::~Streamer() {
  // The worker loop, the codec-data wait and the reconnect wait all check this flag; joining waits
  // for the worker, which itself finishes the archive thread.
  cancelled_.store(true);
  if (workerThread_.joinable()) workerThread_.join();
}

std::string Streamer::errorStateString() const {
  MutexLock lock(stateMutex_);
  return errorStateString_;
}

std::string Streamer::syncRendition() const {
  MutexLock lock(stateMutex_);
  return syncRendition_;
}

std::string Streamer::archiveFileName(const std::string& title) {
  // Slashes become underscores so a title cannot add folders; the date is appended and ".flv" is
  // added unless the resulting extension already contains "flv". Example: "a/b" becomes "a_b" plus
  // the date suffix plus ".flv".
  std::string name = title;
  std::replace(name.begin(), name.end(), '/', '_');
  name = HXUtils::dateStringAppender(name);
  if (std::filesystem::path(name).extension().string().find("flv") == std::string::npos) name += ".flv";
  return name;
}

std::shared_ptr<StreamingServiceProtocol> Streamer::streamingService() const {
  // An injected service provider takes precedence over the shared directory.
  if (options_.streamingService) return options_.streamingService();
  return StreamingServiceDirectory::current();
}

std::shared_ptr<HXBaseBroadcast> Streamer::selectedBroadcast() const {
  auto service = streamingService();
  return service ? service->selectedBroadcast() : nullptr;
}

int Streamer::indexForStream(const std::string& streamName) const {
  const auto it = shortNameIndexMap_.find(streamName);
  // Unknown names map to rendition 0 rather than failing.
  return it == shortNameIndexMap_.end() ? 0 : it->second;
}

void Streamer::setFailed(const std::string& error) {
  {
    // The message is stored before the state moves, so a reader that sees kFailed also finds its
    // reason.
    MutexLock lock(stateMutex_);
    errorStateString_ = error;
  }
  streamerState_.moveTo(kFailed);
}

void Streamer::reportOutputOpen(bool open) {
  {
    MutexLock lock(outputMutex_);
    // Only the first report counts: once a value is set, later calls neither change it nor notify.
    // The worker's final false report therefore matters only when nothing was reported before.
    if (outputOpen_) return;
    outputOpen_ = open;
  }
  outputOpenChanged_.notify_all();
}

std::optional<bool> Streamer::waitForOutputOpen(std::chrono::milliseconds timeout) {
  UniqueLock lock(outputMutex_);
  // Returns nullopt when nothing was reported within the timeout; otherwise the reported value.
  outputOpenChanged_.wait_for(lock, timeout, [&]() REQUIRES(outputMutex_) { return outputOpen_.has_value(); });
  return outputOpen_;
}

RTMPStreamer::Options Streamer::muxerOptions() const {
  RTMPStreamer::Options o = options_.muxerOptions;
  o.clock = clock_;
  return o;
}

std::shared_ptr<StreamerProtocol> Streamer::networkMuxer() const {
  // Looks up the muxer of the current sync rendition; null when none was configured, which ends
  // the worker loop.
  const std::string name = syncRendition();
  MutexLock lock(dataMutex_);
  const auto it = muxers_.find(name);
  return it == muxers_.end() ? nullptr : it->second;
}

// ---- packet intake ---------------------------------------------------------------

void Streamer::postVideoFrames(const Packets& packets, const std::string& streamName) {
  postFrames(packets, streamName, true);
}

void Streamer::postAudioFrames(const Packets& packets, const std::string& streamName) {
  postFrames(packets, streamName, false);
}

void Streamer::postFrames(const Packets& packets, const std::string& streamName, bool video) {
  const int i = indexForStream(streamName);
  // A negative sync index means no muxer has chosen a rendition yet, so every rendition's packets
  // are kept until then.
  const int sync = syncIndex_.load();
  // Only the sync rendition is muxed: other renditions' packets are let go at once
  // instead of piling up for the whole stream.
  const bool discard = sync >= 0 && i != sync;
  auto& queue = video ? videoPacketQueue_[i] : audioPacketQueue_[i];
  bool first = false;
  std::string warning;
  // The started flag, the queue change, the archive copies and the backlog all happen under one
  // lock, so a copy for the archive cannot miss a post or see it twice.
  const bool taken = queue.withLock(kQueueLockTimeout, [&](StreamPacketQueue::State& s) {
    if (!s.started) {
      s.started = true;
      first = true;
    }
    // A discarded rendition's queue is also emptied here, so packets kept before the sync choice
    // are let go on its next post.
    if (discard) {
      for (auto& p : s.packets) p->dispose();
      s.packets.clear();
    } else {
      s.packets.insert(s.packets.end(), packets.begin(), packets.end());
      // Only kept packets are copied to the archive; copying happens inside this lock, so the
      // queue lock is held while the archive mutex is taken.
      if (s.archived) queueForArchive(packets, video);
    }
    // Audio posts leave the backlog unchanged; it follows the video queue only.
    if (video) backlogSeconds_[i].store(computeBacklog(s, streamName, warning));
  });
  // On a lock miss the batch is neither queued nor archived, and a first batch also skips its
  // codec-data registration.
  if (!taken) {
    HXLogError("Failed to get lock for stream [{}]: {}", streamName, video ? "postVideoFrames" : "postAudioFrames");
    for (const auto& p : packets)
      if (p) p->dispose();
    return;
  }
  if (first) {
    // Codec data comes from the head packet of the first batch only; later codec data is picked up
    // as the muxer reads packets.
    const auto& head = packets.empty() ? nullptr : packets.front();
    const auto codecData = head ? head->codecData() : nullptr;
    if (video) {
      HXLogInfo("First Video Frames Received: [{:f}]", head ? head->seconds() : 0.0f);
      if (codecData)
        updateVideoCodecData(codecData, streamName);
      else
        HXLogError("Failed to retrieve video codec data from first frame.");
    } else {
      HXLogInfo("First Audio Frames Received: [{:f}]", head ? head->seconds() : 0.0f);
      if (codecData)
        updateAudioCodecData(codecData, streamName);
      else
        HXLogError("Failed to retrieve audio codec data from first frame");
    }
  }
  // Discarded packets were never queued, so they are disposed here, after the lock is released.
  if (discard)
    for (const auto& p : packets)
      if (p) p->dispose();
  // Raised outside the lock, because the warning also goes to the streaming service.
  if (!warning.empty()) raiseBacklogWarning(warning);
}

void Streamer::disposeOtherRenditions() {
  // Called after a muxer is configured: every other rendition's queued packets are disposed and
  // its backlog reads 0.
  const int sync = syncIndex_.load();
  for (int i = 0; i < kMaxRenditions; ++i) {
    if (i == sync) continue;
    for (auto* queue : {&videoPacketQueue_[i], &audioPacketQueue_[i]}) {
      // A lock miss here leaves that queue as it is; the next post of that rendition clears it
      // anyway.
      queue->withLock(kQueueLockTimeout, [](StreamPacketQueue::State& s) {
        for (auto& p : s.packets) p->dispose();
        s.packets.clear();
      });
    }
    backlogSeconds_[i].store(0);
  }
}

void Streamer::updateVideoCodecData(const std::shared_ptr<NZCodecData>& codecData, const std::string& streamName) {
  // A null entry is never stored, so a lookup that succeeds always yields codec data.
  if (!codecData) {
    HXLogError("Nil video codec data received for {}", streamName);
    return;
  }
  MutexLock lock(codecMutex_);
  // The entry is always replaced; the log only tells a new entry from one whose extra data
  // differs, and the same pointer or equal extra data is replaced silently.
  auto& entry = videoCodecDataDictionary_[streamName];
  if (!entry)
    HXLogInfo("Adding new video codec data for [{}]", streamName);
  else if (entry != codecData && entry->extraData() != codecData->extraData())
    HXLogInfo("Updating video codec data for [{}]", streamName);
  entry = codecData;
}

void Streamer::updateAudioCodecData(const std::shared_ptr<NZCodecData>& codecData, const std::string& streamName) {
  if (!codecData) {
    HXLogError("Nil audio codec data received for {}", streamName);
    return;
  }
  MutexLock lock(codecMutex_);
  // Same rules as for video, in the audio dictionary.
  auto& entry = audioCodecDataDictionary_[streamName];
  if (!entry)
    HXLogInfo("Adding new audio codec data for [{}]", streamName);
  else if (entry != codecData && entry->extraData() != codecData->extraData())
    HXLogInfo("Updating audio codec data for [{}]", streamName);
  entry = codecData;
}

// ---- backlog -----------------------------------------------------------------------

float Streamer::computeBacklog(const StreamPacketQueue::State& state, const std::string& streamName,
                               std::string& warning) const {
  // Fewer than two packets give no span. Example: front dts 0 and back dts 2500 at timescale 1000
  // give 2.5 s.
  if (state.packets.size() < 2) return 0.0f;
  const auto& oldest = *state.packets.front();
  const auto& newest = *state.packets.back();
  const auto backlog = static_cast<float>(packetSeconds(newest) - packetSeconds(oldest));
  // A span below -1 s means timestamps ran backwards; only the warning text is built here, and
  // callers raise it after releasing the lock.
  if (backlog < -1.0f && streamerState_.state() != kFailed) {
    warning = fmt::format("Negative backlog:[{:f}] stream:[{}] first:[{}] last:[{}] total:[{}]", backlog, streamName,
                          oldest.dts(), newest.dts(), state.packets.size());
  }
  return backlog;
}

void Streamer::raiseBacklogWarning(const std::string& warning) {
  HXLogWarning("{}", warning);
  if (auto service = streamingService())
    service->streamEventOccurred("Negative backlog", warning, StreamingServiceProtocol::kLevelWarning);
}

float Streamer::backlogForStream(const std::string& streamName) {
  const int i = indexForStream(streamName);
  std::string warning;
  // Recomputes the backlog under the longer timeout rather than reading the value stored by the
  // last video post.
  const bool taken = videoPacketQueue_[i].withLock(kBacklogLockTimeout, [&](StreamPacketQueue::State& s) {
    backlogSeconds_[i].store(computeBacklog(s, streamName, warning));
  });
  if (!taken) backlogSeconds_[i].store(0);
  if (!warning.empty()) raiseBacklogWarning(warning);
  return backlogSeconds_[i].load();
}

bool Streamer::queueEmpty(StreamPacketQueue& queue) {
  bool empty = true;
  // A lock miss reports the queue as empty, which lets a draining session finish.
  queue.withLock(kQueueLockTimeout, [&](StreamPacketQueue::State& s) { empty = s.packets.empty(); });
  return empty;
}

// ---- control -----------------------------------------------------------------------

void Streamer::stopStream(bool now) {
  HXLogInfo("Streamer::Stopping [{}]", now ? 1 : 0);
  const StreamerState state = streamerState_.state();
  // A failed session stays failed, and a second gentle stop while stopping is ignored; an
  // immediate stop during draining moves on to stopping.
  if (state == kFailed || (!now && state == kStopping)) {
    HXLogInfo("Streamer::Already {}", stateName(state));
    return;
  }
  // A gentle stop drains the queued packets first; an immediate one ends the loop at once.
  streamerState_.moveTo(now ? kStopping : kDraining);
}

void Streamer::insertDataPacket(const nlohmann::json& values, const MediaTime& pts) {
  // A timescale below 1 could not turn the value into seconds, so the packet is dropped.
  if (pts.timescale < 1) {
    HXLogError("Invalid PTS timescale for data packet: {}", pts.timescale);
    return;
  }
  MutexLock lock(dataMutex_);
  // Until the first configureStreamer() has run, packets wait here in arrival order.
  if (!asyncInitComplete_) {
    preInitDataQueue_.push_back(DataObject{pts.value, values, pts.timescale});
    return;
  }
  for (const auto& [name, muxer] : muxers_) muxer->insertDataPacket(values, pts);
  if (archiveMuxer_) archiveMuxer_->insertDataPacket(values, pts);
}

void Streamer::flushDataPackets() {
  MutexLock lock(dataMutex_);
  // Set on every configure attempt, successful or not, so later data packets go straight to
  // whatever muxers exist; it is never reset.
  asyncInitComplete_ = true;
  HXLogInfo("Flushing {} data packets", preInitDataQueue_.size());
  for (const auto& object : preInitDataQueue_) {
    // The buffered timescale is narrowed back to int32 when the time is rebuilt.
    const MediaTime pts = MediaTime::make(object.timeStamp, static_cast<int32_t>(object.timeScale));
    for (const auto& [name, muxer] : muxers_) muxer->insertDataPacket(object.dataArray, pts);
    if (archiveMuxer_) archiveMuxer_->insertDataPacket(object.dataArray, pts);
  }
  preInitDataQueue_.clear();
}

void Streamer::publishStreamError(const std::string& title, const std::string& description) {
  if (auto service = streamingService())
    service->streamEventOccurred(fmt::format("Stream Error: {}", title), description, StreamingServiceProtocol::kLevelError);
}

// ---- worker ------------------------------------------------------------------------

void Streamer::workerThread() {
  HXLogInfo("Streamer:workerThread:Starting");
  bool loopRan = false;
  try {
    const auto service = streamingService();
    const int32_t serviceType = service ? service->type() : -1;
    // Record-to-file services skip the separate archive; an archive failure marks the session
    // failed, but the network muxer is still built.
    if (serviceType != StreamingServiceProtocol::kTypeRecordToFile && !configureLocalArchive()) {
      const auto broadcast = selectedBroadcast();
      setFailed(fmt::format("Failed to configure local recording: {}",
                            broadcast ? broadcast->title().value_or("") : std::string()));
    }
    // Runs even after an archive failure, so the chosen error message replaces the archive message
    // in that case.
    if (!configureStreamer())
      setFailed(serviceType == StreamingServiceProtocol::kTypeCloud ? kCloudConnectError : kConnectError);
    // A session can only be running with a muxer keyed by a profile name; an empty name means the
    // broadcast had no usable profile, and the message lists the profile keys that exist.
    if (streamerState_.state() == kRunning && syncRendition().empty()) {
      const auto broadcast = selectedBroadcast();
      std::string profiles;
      if (broadcast)
        for (const auto& [key, profile] : broadcast->profileDictionary()) profiles += (profiles.empty() ? "" : ", ") + key;
      setFailed(fmt::format("Invalid stream profile: {{{}}}", profiles));
    }
    // Only now may the destination say it streams.
    reportOutputOpen(streamerState_.state() == kRunning);
    if (streamerState_.state() == kRunning) {
      loopRan = true;
      bool done = false;
      // Each pass muxes until the loop returns, then acts on the state it left behind.
      while (!done && !cancelled_.load()) {
        HXLogInfo("mux audioVideoSync rendition: [{}]", static_cast<int32_t>(streamerState_.state()));
        const auto m = networkMuxer();
        // No muxer for the sync rendition leaves the loop without stopping anything; the muxers
        // are then stopped only on the path for sessions whose loop never ran.
        if (!m) break;
        interleaveAudioVideoStream(*m);
        const int i = indexForStream(m->streamName());
        switch (streamerState_.state()) {
          case kRunning:
            break;
          case kDraining:
            // Draining ends once either queue is empty; otherwise another muxing pass runs.
            if (queueEmpty(videoPacketQueue_[i]) || queueEmpty(audioPacketQueue_[i])) {
              // The other queue may still hold the last packets: they go out too.
              drainRemaining(*m);
              m->stopWithError(false);
              done = true;
            }
            break;
          case kStopping:
            m->stopWithError(false);
            done = true;
            break;
          case kReconnecting:
            // The broken muxer is stopped with an error and kept in deadMuxers_; reconnect()
            // blocks until it succeeds, gives up or the state changes.
            m->stopWithError(true);
            deadMuxers_.push_back(m);
            reconnect();
            // After a successful reconnect the loop continues with the new muxer looked up by
            // networkMuxer().
            done = streamerState_.state() != kRunning;
            break;
          case kFailed:
            m->stopWithError(true);
            done = true;
            break;
          default:
            break;
        }
      }
    }
  } catch (const StreamingError& e) {
    HXLogInfo("Recorder:workerThread:{} {}", e.name(), e.what());
    setFailed(fmt::format("Caught Exception: {}", e.what()));
  } catch (const std::exception& e) {
    HXLogInfo("Recorder:workerThread:{} {}", "std::exception", e.what());
    setFailed(fmt::format("Caught Exception: {}", e.what()));
  }

  // Uses the 10 s backlog read, so this log can wait that long for the video queue lock.
  HXLogInfo("Streamer:workerThread:Stopping with backlog: [{:f}]", backlogForStream(syncRendition()));
  if (streamerState_.state() == kFailed) publishStreamError("Stopped", errorStateString());
  reportOutputOpen(false);  // a session that ended before its open was reported
  std::shared_ptr<StreamerProtocol> archive;
  std::vector<std::shared_ptr<StreamerProtocol>> unused;
  {
    // The archive and, when the loop never ran, all muxers are collected under the lock and
    // stopped outside it.
    MutexLock lock(dataMutex_);
    archive = archiveMuxer_;
    if (!loopRan)
      for (const auto& [name, muxer] : muxers_) unused.push_back(muxer);
  }
  // A session that failed before its loop leaves no connection open behind it.
  for (const auto& muxer : unused) muxer->stopWithError(true);
  // The archive thread writes what is left and is joined before the archive muxer is stopped, so
  // no write follows the stop.
  finishArchive();
  if (archive) archive->stopWithError(false);
  if (options_.stopBacklogMonitor) options_.stopBacklogMonitor();
  HXLogInfo("Streamer:workerThread:Stopped");
  // Cleared last, after every thread and muxer has been stopped.
  active_.store(false);
}

bool Streamer::configureLocalArchive() {
  const auto broadcast = selectedBroadcast();
  if (!broadcast) return false;
  // The archive records the maximum-bitrate profile, the same one the network muxer uses.
  auto info = std::make_shared<EncoderInfo>(broadcast->maxBitrateEncoderProfile());
  const std::string folder = options_.archiveFolder.empty() ? HXUtils::userArchivePath() : options_.archiveFolder;
  const std::string path = fmt::format("{}/{}", folder, archiveFileName(broadcast->title().value_or("")));
  HXLogInfo("Streamer: Configure local archive [{}]", path);
  try {
    // Any exception while building or naming the archive reports failure; nothing is published
    // then.
    auto archive = RTMPStreamer::create(path, std::move(info), muxerOptions());
    archive->setIsLocalArchive(true);
    archive->setStreamName(broadcast->maxBitrateProfileName().value_or(""));
    {
      // Published before its thread starts so data packets inserted from now on reach it too.
      MutexLock lock(dataMutex_);
      archiveMuxer_ = archive;
    }
    startArchiveThread(archive);
    return true;
  } catch (const std::exception& e) {
    HXLogError("{}: {}", "-[Streamer configureLocalArchive]", e.what());
    return false;
  }
}

bool Streamer::configureStreamer() {
  const auto broadcast = selectedBroadcast();
  // A zero last-written time makes the next writePass treat its pass as the first, so a
  // reconnected stream again starts on video.
  lastVideoPacketWritten_ = MediaTime::zero();
  std::shared_ptr<StreamerProtocol> muxer;
  const auto url = broadcast ? broadcast->url() : std::nullopt;
  const auto text = url ? url->absoluteUrlString() : std::nullopt;
  // With no broadcast or no URL text, no muxer is built, but data packets are still flushed below.
  if (!text || text->empty()) {
    HXLogError("Failed to connect stream: Invalid URL");
  } else {
    std::string destination = *text;
    // A file destination writes to the URL's path with the date appended instead of to the URL
    // itself.
    if (destination.find("file://") != std::string::npos)
      destination = HXUtils::dateStringAppender(url->path().value_or(""));
    try {
      const int32_t protocol = broadcast->protocol();
      const auto profile = broadcast->maxBitrateEncoderProfile();
      std::shared_ptr<StreamerProtocol> rtmp;
      if (protocol == HXBaseBroadcast::kProtocolUDP || protocol == HXBaseBroadcast::kProtocolSRT) {
        MPEGTSStreamer::Options ts;
        ts.muxer = muxerOptions();
        // The MPEG-TS muxers re-open in place on the worker thread: they must see a stop.
        ts.stopRequested = [this] { return cancelled_.load() || streamerState_.state() == kStopping; };
        auto info = std::make_shared<EncoderInfo>(profile);
        if (protocol == HXBaseBroadcast::kProtocolUDP)
          rtmp = UDPStreamer::create(destination, std::move(info), std::move(ts));
        else
          rtmp = SRTStreamer::create(destination, std::move(info), std::move(ts));
      } else {
        rtmp = RTMPStreamer::create(destination, std::make_shared<EncoderInfo>(profile), muxerOptions());
      }
      const std::string name = profile ? profile->nameString() : std::string();
      // The profile name is the stream name, the sync rendition and the muxer's key at once, so a
      // reconnect with the same profile replaces the entry in muxers_.
      rtmp->setStreamName(name);
      {
        MutexLock lock(stateMutex_);
        syncRendition_ = name;
      }
      {
        MutexLock lock(dataMutex_);
        muxers_[name] = rtmp;
      }
      syncIndex_.store(indexForStream(name));
      muxer = std::move(rtmp);
    } catch (const std::exception& e) {
      HXLogError("{}: {}", "-[Streamer configureStreamer]", e.what());
    }
  }
  // Called on success and failure alike, so data buffered before the first attempt is never held
  // back longer.
  flushDataPackets();
  if (!muxer) {
    HXLogError("Invalid Streamer: Failed to initialize streamer");
    return false;
  }
  // Only after a muxer exists are the other renditions dropped.
  disposeOtherRenditions();
  return true;
}

void Streamer::reconnect() {
  const auto start = clock_->now();
  // The first attempt waits kFirstAttemptDelay; afterwards the loop checks the state once a second
  // and attempts again once the next due time has passed.
  auto due = start + ReconnectSchedule::kFirstAttemptDelay;
  while (!cancelled_.load() && streamerState_.state() == kReconnecting) {
    if (clock_->now() >= due) {
      if (configureStreamer()) {
        // A stop asked for meanwhile wins over the new connection.
        transition(kReconnecting, kRunning);
        HXLogInfo("Successfully reconnected");
        return;
      }
      const auto now = clock_->now();
      // The delay and the give-up test both use the time since the first failure of this
      // reconnect, not since the last attempt.
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start);
      const auto interval = ReconnectSchedule::nextDelay(elapsed);
      // Giving up marks the session failed, which ends this loop and the worker loop.
      if (ReconnectSchedule::shouldGiveUp(elapsed)) setFailed("Streamer reconnect failed for 5 minutes.");
      HXLogInfo("Streamer Reconnect Failed. Sleep for: [{:f}]", std::chrono::duration<double>(interval).count());
      due = now + interval;
      if (streamerState_.state() != kReconnecting) return;
    }
    clock_->sleepFor(1s);
  }
}

// ---- interleaving --------------------------------------------------------------------

std::shared_ptr<NZPacket> Streamer::getNextVideoFrame(StreamerProtocol& muxer,
                                                      const std::shared_ptr<NZPacket>& current) {
  return getNextFrame(muxer, current, true);
}

std::shared_ptr<NZPacket> Streamer::getNextAudioFrame(StreamerProtocol& muxer,
                                                      const std::shared_ptr<NZPacket>& current) {
  return getNextFrame(muxer, current, false);
}

std::shared_ptr<NZPacket> Streamer::getNextFrame(StreamerProtocol& muxer, const std::shared_ptr<NZPacket>& current,
                                                 bool video) {
  // Passing null only copies the front packet; passing the previously returned copy first removes
  // and disposes the queued packet it was made from.
  const std::string name = muxer.streamName();
  const int i = indexForStream(name);
  auto& queue = video ? videoPacketQueue_[i] : audioPacketQueue_[i];
  // The front packet stays queued until the next call (a failed write retries it after a
  // reconnect), and the encoder thread reads its timing for the backlog meanwhile: the
  // muxer gets a copy, made under the lock, to retype and rescale.
  std::shared_ptr<NZPacket> next;
  const bool taken = queue.withLock(kQueueLockTimeout, [&](StreamPacketQueue::State& s) {
    if (current && !s.packets.empty()) {
      s.packets.front()->dispose();
      s.packets.pop_front();
    }
    if (!s.packets.empty()) {
      const auto& front = s.packets.front();
      next = NZPacket::createByCopy(front.get());
      next->setCodecData(front->codecData());
    }
  });
  // On a lock miss the result is null, which callers treat as an empty queue; current is still
  // disposed below.
  if (!taken) HXLogError("Failed to get lock for stream [{}]: {}", name, video ? "getNextVideoFrame" : "getNextAudioFrame");
  if (next) {
    // Codec data carried by a packet is registered for its stream name, so changes mid-stream
    // reach the codec dictionaries.
    if (auto codecData = next->codecData()) {
      if (video)
        updateVideoCodecData(codecData, name);
      else
        updateAudioCodecData(codecData, name);
    }
  }
  // The caller's copy is no longer needed once the next one exists.
  if (current) current->dispose();
  if (next) {
    next->setType(video ? NZPacket::kTypeVideo : NZPacket::kTypeAudio);
    // Type and timing are set on the copy only; the queued original keeps its own values for
    // backlog reads.
    muxer.rescalePacketTiming(*next);
  }
  return next;
}

// Runs under a rendition queue lock: a queue lock is taken before archiveMutex_, never the other
// way round.
void Streamer::queueForArchive(const Packets& packets, bool video) {
  Packets copies;
  copies.reserve(packets.size());
  for (const auto& p : packets) {
    // Null packets are skipped; a packet whose copy fails is logged and left out of the archive.
    if (!p) continue;
    try {
      auto copy = NZPacket::createByCopy(p.get());
      copy->setCodecData(p->codecData());
      copy->setType(video ? NZPacket::kTypeVideo : NZPacket::kTypeAudio);
      copies.push_back(std::move(copy));
    } catch (const std::exception& e) {
      HXLogError("Archive copy failed: {}", e.what());
    }
  }
  {
    MutexLock lock(archiveMutex_);
    auto& queue = video ? archiveVideo_ : archiveAudio_;
    queue.insert(queue.end(), copies.begin(), copies.end());
  }
  archiveWake_.notify_all();
}

void Streamer::startArchiveThread(const std::shared_ptr<StreamerProtocol>& archive) {
  // Set before the thread starts, because setArchiveCodecData() looks codec data up by this name.
  archiveStreamName_ = archive->streamName();
  const int i = indexForStream(archiveStreamName_);
  // What was posted before the archive existed is copied first, then every later post.
  for (const bool video : {true, false}) {
    auto& queue = video ? videoPacketQueue_[i] : audioPacketQueue_[i];
    // Setting the flag and copying the existing packets in one lock means no post can fall between
    // them.
    if (!queue.withLock(kQueueLockTimeout, [&](StreamPacketQueue::State& s) {
          s.archived = true;
          queueForArchive(Packets(s.packets.begin(), s.packets.end()), video);
        }))
      HXLogError("Failed to get lock for stream [{}]: {}", archiveStreamName_, "startArchiveThread");
  }
  archiveThread_ = std::thread([this, archive] { archiveLoop(archive); });
}

void Streamer::finishArchive() {
  {
    MutexLock lock(archiveMutex_);
    // The flag makes the archive thread write what remains and exit; join waits for that.
    archiveFinish_ = true;
  }
  archiveWake_.notify_all();
  if (archiveThread_.joinable()) archiveThread_.join();
}

bool Streamer::setArchiveCodecData(StreamerProtocol& archive) {
  MutexLock lock(codecMutex_);
  const auto audio = audioCodecDataDictionary_.find(archiveStreamName_);
  const auto video = videoCodecDataDictionary_.find(archiveStreamName_);
  // Both types must be known before anything is written; with either missing, nothing is set.
  if (audio == audioCodecDataDictionary_.end() || video == videoCodecDataDictionary_.end()) return false;
  archive.setVideoCodecData(video->second);
  archive.setAudioCodecData(audio->second);
  return true;
}

bool Streamer::writeArchivePacket(StreamerProtocol& archive, const std::shared_ptr<NZPacket>& packet) {
  // Codec data carried by the packet replaces the archive's codec data for its type before the
  // write.
  if (auto codecData = packet->codecData()) {
    if (packet->type() == NZPacket::kTypeVideo)
      archive.setVideoCodecData(codecData);
    else
      archive.setAudioCodecData(codecData);
  }
  bool written = true;
  try {
    // A packet whose rescale returns false is skipped without error; only an exception counts as a
    // failed write.
    if (archive.rescalePacketTiming(*packet)) archive.writePacketCommon(*packet);
  } catch (const std::exception& e) {
    HXLogError("Archive write failed, the archive stops here: {}", e.what());
    written = false;
  }
  // The packet is disposed whether written, skipped or failed.
  packet->dispose();
  return written;
}

void Streamer::archiveLoop(const std::shared_ptr<StreamerProtocol>& archive) {
  bool codecReady = false;
  bool broken = false;  // a write threw: later packets are only let go
  while (true) {
    std::shared_ptr<NZPacket> next;
    bool finish = false;
    {
      UniqueLock lock(archiveMutex_);
      // Wakes every 100 ms at most, or sooner when finishing or when both types wait with codec
      // data ready.
      archiveWake_.wait_for(lock, 100ms, [&]() REQUIRES(archiveMutex_) {
        return archiveFinish_ || (codecReady && !archiveVideo_.empty() && !archiveAudio_.empty());
      });
      finish = archiveFinish_;
      // Before codec data is ready, packets stay queued and are not taken.
      if (codecReady) {
        // Interleaved by time while both types wait; at the end, whatever is left.
        const bool haveVideo = !archiveVideo_.empty();
        const bool haveAudio = !archiveAudio_.empty();
        std::deque<std::shared_ptr<NZPacket>>* queue = nullptr;
        // The earlier packet goes first, with ties to video. Example: video 2.00 s against audio
        // 1.98 s sends the audio packet.
        if (haveVideo && haveAudio)
          queue = archiveVideo_.front()->seconds() <= archiveAudio_.front()->seconds() ? &archiveVideo_
                                                                                       : &archiveAudio_;
        else if (finish && (haveVideo || haveAudio))
          queue = haveVideo ? &archiveVideo_ : &archiveAudio_;
        if (queue) {
          next = queue->front();
          queue->pop_front();
        }
      }
      // Exits only when finishing with nothing left to write.
      if (!next && finish && codecReady) break;
    }
    if (!codecReady) {
      // Retried on each wake; finishing without codec data ends the loop with its packets
      // unwritten.
      codecReady = setArchiveCodecData(*archive);
      if (!codecReady && finish) break;
      continue;
    }
    if (!next) continue;
    // After one failed write, each later packet is only disposed.
    if (broken)
      next->dispose();
    else
      broken = !writeArchivePacket(*archive, next);
  }
  // Whatever is still queued here was never written, because codec data never became ready; it is
  // disposed.
  MutexLock lock(archiveMutex_);
  for (auto* queue : {&archiveVideo_, &archiveAudio_}) {
    if (!queue->empty()) HXLogError("Archive closed with {} packets never written: no codec data", queue->size());
    for (auto& p : *queue) p->dispose();
    queue->clear();
  }
}

bool Streamer::drainRemaining(StreamerProtocol& muxer) {
  // All remaining video goes first, then all remaining audio, without interleaving.
  for (const bool video : {true, false}) {
    for (auto p = getNextFrame(muxer, nullptr, video); p; p = getNextFrame(muxer, p, video)) {
      // A write returning -1 moves draining to stopping, and the packets still queued stay
      // unwritten.
      if (muxer.writePacketCommon(*p) == -1) {
        transition(kDraining, kStopping);
        return false;
      }
    }
  }
  return true;
}

void Streamer::interleaveAudioVideoStream(StreamerProtocol& muxer) {
  const std::string name = muxer.streamName();
  const int i = indexForStream(name);
  try {
    // Polls once a second for this stream's codec data; a 60 s wait fails the session, and a state
    // other than running ends the wait quietly.
    auto waitForCodecData = [&](bool audio) -> std::shared_ptr<NZCodecData> {
      const auto start = clock_->now();
      while (!cancelled_.load()) {
        {
          MutexLock lock(codecMutex_);
          const auto& dict = audio ? audioCodecDataDictionary_ : videoCodecDataDictionary_;
          if (const auto it = dict.find(name); it != dict.end()) return it->second;
        }
        if (clock_->now() - start > kCodecDataTimeout) {
          setFailed(audio ? "Audio data not received within 60 seconds" : "Video data not received within 60 seconds");
          return nullptr;
        }
        if (streamerState_.state() != kRunning) {
          HXLogError("{}", audio ? "Stopping before audio codec data received" : "Stopping before video codec data received");
          return nullptr;
        }
        clock_->sleepFor(1s);
      }
      return nullptr;
    };
    // Audio codec data is awaited first, then video; both must exist before the muxer receives
    // either.
    const auto audioCodecData = waitForCodecData(true);
    if (!audioCodecData) return;
    const auto videoCodecData = waitForCodecData(false);
    if (!videoCodecData) return;
    muxer.setVideoCodecData(videoCodecData);
    muxer.setAudioCodecData(audioCodecData);

    auto lastProgress = clock_->now();
    // A stop asked for during the codec-data wait ends the pass before any packet is written.
    if (isStopState(streamerState_.state())) return;
    while (!cancelled_.load()) {
      // The muxer is fed only when both queues hold packets, so ordering by time compares real
      // packets.
      const bool videoReady = videoPacketQueue_[i].waitNonEmpty(kProbeTimeout);
      const bool audioReady = audioPacketQueue_[i].waitNonEmpty(kProbeTimeout);
      if (videoReady && audioReady) {
        lastProgress = clock_->now();
        writePass(muxer);
      } else {
        const auto idle = clock_->now() - lastProgress;
        if (idle > kFramesWarnAfter)
          HXLogInfo("Timeout waiting for encoded frames for stream [{}]. [{}] [{}]", name, videoReady ? 1 : 0,
                    audioReady ? 1 : 0);
        // The failure is recorded here and handled in the branch below.
        if (idle > kFramesFailAfter) setFailed("No new audio or video frames for 60 seconds");
        const StreamerState s = streamerState_.state();
        // A failed session returns either way; after 30 s idle the forced-stop error is logged
        // first, otherwise the return follows a 500 ms sleep.
        if (s == kFailed) {
          if (idle > kForceStopAfter) {
            HXLogError("Streamer::Forcing stop.  Encoders did not send stop signal for {}", name);
            return;
          }
          clock_->sleepFor(500ms);
          return;
        }
        // Draining with an idle queue returns so the worker can write what is left and stop.
        if (s == kDraining) {
          HXLogError("Streamer::Exit muxing loop for {}", name);
          return;
        }
        clock_->sleepFor(500ms);
      }
      if (isStopState(streamerState_.state())) return;
    }
  } catch (const std::exception& e) {
    HXLogError("Streamer exception while muxing stream [{}]", name);
    HXLogError("Streamer exception in stream {}: {}", name, e.what());
    // Any exception from the muxer fails the session; the worker then stops that muxer with an
    // error.
    setFailed(fmt::format("Streamer exception in stream {}: {}", name, e.what()));
  }
}

void Streamer::writePass(StreamerProtocol& muxer) {
  const std::string name = muxer.streamName();
  // Both queues held packets when this pass was chosen; a lock miss can still yield null, and the
  // pass is then skipped.
  auto v = getNextVideoFrame(muxer, nullptr);
  auto a = getNextAudioFrame(muxer, nullptr);
  if (!v || !a) {
    HXLogError("This should not happen");
    return;
  }
  const bool first = lastVideoPacketWritten_ == MediaTime::zero();
  // Video with a negative time is removed before anything is written.
  while (v && v->seconds() < 0) {
    HXLogError("skip video packet with pts = {}", v->pts());
    v = getNextVideoFrame(muxer, v);
  }
  // On the first pass, audio earlier than the first video is removed, so the stream starts on
  // video.
  if (first) {
    while (a && v && a->seconds() < v->seconds()) {
      HXLogError("skip audio packet with pts = {}", a->pts());
      a = getNextAudioFrame(muxer, a);
    }
  }
  if (!v || !a) return;

  const auto service = streamingService();
  while (true) {
    const StreamerState s = streamerState_.state();
    const bool dropping = options_.dropEncodedFrames && options_.dropEncodedFrames(name);
    // Records the current video packet's dts on every step, whichever type is then written, which
    // ends the first-pass state.
    lastVideoPacketWritten_ = MediaTime::make(v->dts(), v->timescale());
    // The earlier packet goes first, with ties to video. Example: video at 4.00 s and audio at
    // 4.02 s write the video packet.
    if (v->seconds() <= a->seconds()) {
      // In a stop state every video packet is dropped; while the drop hook answers true, only
      // non-key frames are dropped.
      if (isStopState(s) || (!v->keyFrame() && dropping)) {
        if (droppedFrameCount_ % kDroppedFrameLogEvery == 0)
          HXLogError("Streamer dropped frame conditions = {} : {} : {}", v->keyFrame() ? 1 : 0, dropping ? 1 : 0,
                     static_cast<int32_t>(s));
        ++droppedFrameCount_;
      } else {
        const int32_t r = muxer.writePacketCommon(*v);
        // Queued service events are checked against the video time after each attempted video
        // write.
        if (service) service->checkQueuedEvents(v->seconds());
        // A failed write moves running to reconnecting or draining to stopping; the packet stays
        // at the queue front, so it is sent again after a reconnect.
        if (r == -1) {
          if (!transition(kRunning, kReconnecting)) transition(kDraining, kStopping);
          return;
        }
        // The drop counter restarts only after a write outside dropping, so the next run of drops
        // logs its first frame.
        if (!dropping) droppedFrameCount_ = 0;
      }
      v = getNextVideoFrame(muxer, v);
      if (!v) return;
    } else {
      bool failed = false;
      // Audio is written only while running or draining; in any other state it is advanced without
      // writing.
      if (s == kRunning || s == kDraining) {
        if (muxer.writePacketCommon(*a) == -1) {
          // After a failed audio write the packet stays current; on the next step the state is no
          // longer running or draining, so it is advanced without being written.
          if (!transition(kRunning, kReconnecting)) transition(kDraining, kStopping);
          failed = true;
        }
      }
      if (!failed) {
        a = getNextAudioFrame(muxer, a);
        // The pass ends when either queue runs out; the last packet taken from it has then already
        // been removed.
        if (!a) return;
      }
    }
  }
}
