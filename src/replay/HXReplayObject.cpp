/*
 * A replay channel buffers incoming video frames and audio blocks, and on each "ReplayCapture"
 * notification writes the last replayDuration seconds to a .mov clip. In raw mode it keeps
 * duration + 1 seconds of unencoded frames and encodes them only when a clip is cut. In real-time
 * mode it encodes each frame as it arrives and keeps duration + 1 seconds of encoded packets,
 * which can also be streamed to the replay server over an RTMP session. Captures, resets and
 * server pushes run in order on a serial replay queue. processingReplay_ admits one capture at a
 * time. inputQueueSync_ guards the raw queues, encodeQueueSync_ the encoded packets and server
 * backlog, and stateMutex_ the encoders, URL and last path.
 */
#include "replay/HXReplayObject.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

#include "encoding/AudioEncoder_FFMPEG.h"
#include "encoding/EncoderInfo.h"
#include "encoding/Muxer.h"
#include "encoding/VideoEncoder_Toolbox.h"
#include "foundation/FrameBuffer.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXUtils.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"
#include "foundation/SampleData.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "replay/HXNginXUtils.h"
#include "replay/HXReplayManager.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kQueueLabel = "com.corvanetech.strevio.replayqueue";
constexpr int64_t kProgressLogIntervalSec = 60;

// count uppercase hex digits from a per-thread engine seeded once; used for clip and stream names.
std::string randomHex(size_t count) {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < count; ++i) out.push_back(kDigits[engine() % 16]);
  return out;
}

int64_t nowSec() {
  // A steady clock, so the value only measures intervals (the progress log) and is not wall-clock
  // time.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double frameSeconds(const HXVideoFrame& frame) { return frame.frameTimeStamp().seconds(); }

// Decoding time in seconds, in double precision: a span edge that falls on a frame must
// keep that frame.
double packetSeconds(const NZPacket& packet) {
  // Example: dts 3003 at timescale 30000 gives 0.1001 s; a timescale of 0 or less gives 0.0 rather
  // than dividing by zero.
  return packet.timescale() > 0 ? static_cast<double>(packet.dts()) / packet.timescale() : 0.0;
}
// Slack on span edges so rounding in the seconds conversion cannot drop a frame that lies exactly
// on the start.
constexpr double kEdgeToleranceSec = 1e-6;

}  // namespace

std::shared_ptr<HXReplayObject> HXReplayObject::create(std::string name, HXReplayManager& manager) {
  // start() needs shared ownership already in place: weak_from_this() is empty inside the
  // constructor.
  std::shared_ptr<HXReplayObject> channel(new HXReplayObject(std::move(name), manager));
  channel->start();
  return channel;
}

HXReplayObject::HXReplayObject(std::string name, HXReplayManager& manager)
    : manager_(manager), name_(std::move(name)), replayQueue_(DispatchQueue::serial(kQueueLabel)) {}

HXReplayObject::~HXReplayObject() = default;

void HXReplayObject::start() {
  std::weak_ptr<HXReplayObject> weak = weak_from_this();
  NotificationCenter& center = manager_.center();
  // Weak capture lets the notification arrive harmlessly after the channel is gone.
  const auto onCapture = [weak](const Notification&) {
    if (auto self = weak.lock()) self->processCapturedFrames();
  };
  captureObserver_ = ScopedObserver(center, center.addObserver("ReplayCapture", nullptr, onCapture));
  // The manager reads its settings lazily; the maximum is set before the channel is used.
  setMaxReplayDuration(manager_.enableRealtimeEncoding() ? kRealtimeMaxDuration : kRawMaxDuration);
  // A start time below 1 makes the next video frame set it again.
  replayStartTime_.store(-1.0);
  // Makes resetAfterDisable flush and drop the encoders.
  shouldStopEncoders_.store(true);
}

std::string HXReplayObject::replayDurationCacheKey() const {
  return "com.corvanetech.Strevio.replayDuration." + name_;
}

std::string HXReplayObject::encodedReplayDurationCacheKey() const {
  return "com.corvanetech.Strevio.encodedReplayDuration." + name_;
}

std::string HXReplayObject::replayDurationString() const {
  const float d = replayDuration();
  // A whole value prints without decimals (30.0 gives "30"); otherwise std::to_string's six
  // decimals (12.5 gives "12.500000").
  return d == std::floor(d) ? std::to_string(static_cast<int64_t>(d)) : std::to_string(d);
}

std::string HXReplayObject::replayServerURL() const {
  MutexLock lock(stateMutex_);
  return replayServerURL_;
}

void HXReplayObject::setReplayServerURL(std::string url) {
  MutexLock lock(stateMutex_);
  replayServerURL_ = std::move(url);
}

std::string HXReplayObject::lastReplayPath() const {
  MutexLock lock(stateMutex_);
  return lastReplayPath_;
}

std::shared_ptr<EncoderProtocol> HXReplayObject::videoEncoder() const {
  MutexLock lock(stateMutex_);
  return videoEncoder_;
}

std::shared_ptr<EncoderProtocol> HXReplayObject::audioEncoder() const {
  MutexLock lock(stateMutex_);
  return audioEncoder_;
}

size_t HXReplayObject::queuedVideoFrames() const {
  MutexLock lock(inputQueueSync_);
  return inputVideoQueue_.size();
}

size_t HXReplayObject::encodedVideoPackets() const {
  MutexLock lock(encodeQueueSync_);
  return encodedVideo_.size();
}

double HXReplayObject::newestEncodedVideoSeconds() const {
  MutexLock lock(encodeQueueSync_);
  // -1.0 when no encoded video packet is held.
  return encodedVideo_.empty() ? -1.0 : packetSeconds(*encodedVideo_.back());
}

void HXReplayObject::setReplayServerEnabled(bool enabled) {
  replayServerEnabled_.store(enabled);
  observers_.notify("replayServerEnabled");
}

void HXReplayObject::setReplayDuration(float seconds) {
  // Stored rounded half away from zero: 12.4 becomes 12 and 12.5 becomes 13. Both notifications
  // fire even when the value is unchanged.
  const float before = replayDuration_.exchange(std::round(seconds));
  observers_.notify("replayDuration");
  observers_.notify("replayDurationString");
  // The source's slot sizes its frame pool to the length: a longer replay of a running
  // channel would otherwise lose its oldest frames to the pool.
  if (replayEnabled() && before != replayDuration()) {
    notifyStatusUpdate();
    // Kept as enabling keeps it, so that the next start has the length the operator chose.
    if (replayDuration() > 0)
      HXCacheUtils::save(manager_.defaults(), replayDuration(),
                         encodeFramesInRealTime() ? encodedReplayDurationCacheKey() : replayDurationCacheKey());
  }
}

float HXReplayObject::storedDurationForCurrentMode() const {
  // Real-time if this channel was enabled in that mode or the manager's setting is now on; that
  // choice picks both the key and the default.
  const bool realtime = encodeFramesInRealTime() || manager_.enableRealtimeEncoding();
  const auto stored = HXCacheUtils::loadFromCache(manager_.defaults(),
                                                  realtime ? encodedReplayDurationCacheKey() : replayDurationCacheKey());
  if (stored.is_number()) return stored.get<float>();
  return realtime ? kRealtimeDefaultDuration : kRawDefaultDuration;
}

void HXReplayObject::setMaxReplayDuration(float seconds) {
  // An unchanged maximum leaves the duration alone.
  if (seconds == maxReplayDuration_.load()) return;
  float duration = storedDurationForCurrentMode();
  // NaN means no cap: the stored duration is used as it is. Example: stored 90 with a maximum of
  // 60 sets 60.
  if (!std::isnan(seconds)) duration = std::min(duration, seconds);
  setReplayDuration(duration);
  // Stored after setReplayDuration, so observers of the duration change still see the previous
  // maximum.
  maxReplayDuration_.store(seconds);
}

void HXReplayObject::setSupportsReplay(bool supports) {
  supportsReplay_.store(supports);
  // Losing support also disables the channel; "replayEnabled" is announced in both cases.
  if (!supports) setReplayEnabled(false);
  observers_.notify("replayEnabled");
}

void HXReplayObject::notifyStatusUpdate() {
  std::weak_ptr<HXReplayObject> weak = weak_from_this();
  // The post may run after the manager and its centre are gone.
  DispatchQueue::global(DispatchQueue::QoS::Background)->async([weak, center = manager_.center().weakHandle()] {
    if (auto self = weak.lock()) center.post("ReplayStatusUpdate", self);
  });
}

void HXReplayObject::setReplayEnabled(bool enabled) {
  // Refused while a capture is being processed, with no notification.
  if (processingReplay()) return;
  if (enabled) {
    // These settings are snapshotted at enable time; later changes in the manager reach this
    // channel only when it is enabled again.
    useFullResolution_.store(manager_.preferFullResolution());
    encodeFramesInRealTime_.store(manager_.enableRealtimeEncoding());
    recordToReplayServer_.store(manager_.enableReplayServer());
  }
  const bool before = replayEnabled_.exchange(enabled);
  if (before != enabled) {
    HXLogInfo("{} replay for {}: with duration: {:f}", enabled ? "Enable" : "Disable", name_, replayDuration());
    notifyStatusUpdate();
  }
  if (enabled) {
    if (replayDuration() > 0)
      HXCacheUtils::save(manager_.defaults(), replayDuration(),
                         encodeFramesInRealTime() ? encodedReplayDurationCacheKey() : replayDurationCacheKey());
  } else {
    std::weak_ptr<HXReplayObject> weak = weak_from_this();
    // The reset is queued behind any capture already on the serial queue, so a running capture
    // finishes before its buffers are cleared.
    replayQueue_->async([weak] {
      if (auto self = weak.lock()) self->resetAfterDisable();
    });
  }
  observers_.notify("replayEnabled");
}

void HXReplayObject::resetAfterDisable() {
  // Clears the start time so the next enable restarts it from its first frame.
  replayStartTime_.store(-1.0);
  {
    MutexLock lock(inputQueueSync_);
    inputVideoQueue_.clear();
    inputAudioQueue_.clear();
  }
  // Makes a queued or later server push close the session.
  stopRecording_.store(true);
  if (shouldStopEncoders()) {
    std::shared_ptr<EncoderProtocol> video, audio;
    {
      MutexLock lock(stateMutex_);
      // The encoders are moved out under the lock and flushed after it is released; the flushes
      // may deliver packets that the clearing below then disposes.
      video = std::move(videoEncoder_);
      audio = std::move(audioEncoder_);
    }
    if (video) video->finishAndFlushEncoder();
    if (audio) audio->finishAndFlushEncoder();
  }
  std::vector<std::shared_ptr<NZPacket>> pending;
  {
    MutexLock lock(encodeQueueSync_);
    for (auto& p : encodedVideo_) p->dispose();
    for (auto& p : encodedAudio_) p->dispose();
    encodedVideo_.clear();
    encodedAudio_.clear();
    // Unsent server packets are swapped out and dropped when pending goes out of scope.
    pending.swap(replayServerFramesToWrite_);
  }
  // A server session still open is closed here: nothing else would close it now.
  if (liveMuxer_) {
    liveMuxer_->finish();
    liveMuxer_.reset();
    recordToReplayServer_.store(false);
    if (replayServerEnabled()) setReplayServerEnabled(false);
  }
}

void HXReplayObject::configureVideo(const std::shared_ptr<HXVideoFrame>& first) {
  // A null frame only drops the video encoder.
  if (!first) {
    MutexLock lock(stateMutex_);
    videoEncoder_.reset();
    return;
  }
  int32_t width = first->width();
  int32_t height = first->height();
  const HXSize program = manager_.renderedVideoSize();
  // Capped at the program's rendered size, then halved when taller than 720. Example: 1920×1080
  // into a 1920×1080 program gives 960×540; into a 1280×720 program it gives 1280×720 with no
  // halving.
  if (program.width() > 0) width = std::min(width, program.width());
  if (program.height() > 0) height = std::min(height, program.height());
  if (height >= 721 && !useFullResolution_.load()) {
    width /= 2;
    height /= 2;
  }
  const double frameDuration = first->frameDuration().isValid() ? first->frameDuration().seconds() : -1.0;
  // Under 1/33 s per frame counts as fast, so 60 fps (16.7 ms) picks 60. An invalid duration
  // becomes -1 and also counts as fast.
  const bool fast = frameDuration < 1.0 / 33.0;
  int64_t bitrate = 0;
  // Zero when high compression is off; otherwise 8 Mbit/s for fast or tall video and 4 Mbit/s for
  // the rest, applied as recommended, minimum and maximum alike.
  if (manager_.enableHighCompression()) bitrate = (fast || height >= 721) ? 8000000 : 4000000;

  auto config = std::make_shared<HXEncoderConfig>();
  config->setName("replay");
  config->setDescript(name_);
  config->setWidth(width);
  config->setHeight(height);
  config->setCodec("h264");
  config->setCodecProfile("main");
  config->setCodecLevel("4.1");
  // Without B-frames, decode order equals presentation order, so spans measured on dts match
  // display times.
  config->setBFrames(0);
  config->setFrameRate(fast ? 60 : 30);
  config->setKeyFrameInterval(1.0);
  config->setRecommendedBitrate(bitrate);
  config->setMinBitrate(bitrate);
  config->setMaxBitrate(bitrate);
  config->setShouldMonitorBitrate(false);
  auto info = std::make_shared<EncoderInfo>(config);
  info->setType(EncoderInfo::kTypeReplayVideo);
  HXLogInfo("Configure replay encoder: {}", info->ToString());

  VideoToolboxEncoderOptions options;
  if (!manager_.options().videoEncoderPreset.empty()) options.x264Preset = manager_.options().videoEncoderPreset;
  auto encoder = std::make_shared<VideoEncoder_Toolbox>(info, options);
  // Encoded packets come back through encodedFramesCompleted.
  encoder->setDelegate(weak_from_this());
  MutexLock lock(stateMutex_);
  videoEncoder_ = std::move(encoder);
}

void HXReplayObject::configureAudio() {
  auto config = std::make_shared<HXEncoderConfig>();
  config->setName("replay");
  config->setDescript(name_);
  config->setAudioCodec("aac");
  config->setAudioBitrate(96000);
  config->setAudioChannels(2);
  config->setAudioSampleRate(48000);
  auto info = std::make_shared<EncoderInfo>(config);
  info->setType(EncoderInfo::kTypeReplayAudio);
  auto encoder = std::make_shared<AudioEncoder_FFMPEG>(info);
  encoder->setDelegate(weak_from_this());
  // Started here; the video encoder is not started in this file.
  encoder->startEncoding();
  MutexLock lock(stateMutex_);
  audioEncoder_ = std::move(encoder);
}

void HXReplayObject::addVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) {
  if (!replayEnabled() || !frame || !frame->isValid()) return;
  // The truncating cast treats the -1 sentinel and any time below 1 s as unset.
  if (static_cast<int64_t>(replayStartTime_.load()) < 1) replayStartTime_.store(frameSeconds(*frame));
  const bool realtime = encodeFramesInRealTime();
  // Raw mode keeps duration + 1 seconds of frames (30 gives 31 s). Real-time mode only needs about
  // a second, since frames are encoded on arrival.
  const double window = realtime ? 1.0 : replayDuration() + 1.0;
  std::shared_ptr<HXVideoFrame> previous;
  {
    MutexLock lock(inputQueueSync_);
    if (!inputVideoQueue_.empty()) previous = inputVideoQueue_.back();
    inputVideoQueue_.push_back(frame);
    // A frame from a pool with no free frame left gives the oldest replay frame back;
    // a frame that owns its memory (no pool) puts no pool under pressure.
    const auto& pool = frame->frameAllocator();
    // At most one frame is dropped per push, so the queue shrinks only as fast as frames arrive;
    // one frame is always kept under pool pressure.
    if (frameSeconds(*frame) - frameSeconds(*inputVideoQueue_.front()) > window ||
        (pool && pool->framesAvailable() == 0 && inputVideoQueue_.size() > 1))
      inputVideoQueue_.pop_front();
  }
  if (!realtime) return;
  // Real-time encoders are made from the first frame; startRecording_ then lets the next server
  // push open a session.
  if (!videoEncoder()) {
    configureVideo(frame);
    if (manager_.audioHasActiveSource() && !disableAudioOverride()) configureAudio();
    startRecording_.store(true);
  }
  // Encoding runs one frame behind: a frame's duration is the gap to its successor. Example:
  // 10.000 then 10.033 gives the earlier frame 0.033 s in its own timescale.
  if (previous) {
    previous->setFrameDuration(MediaTime::fromSeconds(frameSeconds(*frame) - frameSeconds(*previous),
                                                      previous->frameTimeStamp().timescale));
    EncoderError error;
    if (auto encoder = videoEncoder(); encoder && !encoder->asyncEncodeVideo(previous, &error))
      HXLogError("Failed to encode video frame: [{}] error: {}", name_, error.description);
  }
}

void HXReplayObject::addAudioFrame(const std::shared_ptr<SampleData>& block) {
  if (!replayEnabled() || !block || !block->isAudio()) return;
  const bool realtime = encodeFramesInRealTime();
  const double window = realtime ? 1.0 : replayDuration() + 1.0;
  {
    MutexLock lock(inputQueueSync_);
    inputAudioQueue_.push_back(block);
    // Trimmed by span, or by count once over window × 100 blocks (3100 for a 30-second duration);
    // one block at most per push.
    if (block->frameTimeStamp().seconds() - inputAudioQueue_.front()->frameTimeStamp().seconds() > window ||
        static_cast<double>(inputAudioQueue_.size()) > window * 100)
      inputAudioQueue_.pop_front();
  }
  if (!realtime) return;
  // Audio is encoded only if an audio encoder was made alongside the video one.
  if (auto encoder = audioEncoder()) {
    EncoderError error;
    if (!encoder->asyncEncodeAudio(block, &error))
      HXLogError("Failed to encode audio frame: [{}] error: {}", name_, error.description);
  }
}

// Caller must hold encodeQueueSync_. Drops and disposes the oldest packets until the dts span is
// at most duration + 1 seconds, always keeping at least one.
void HXReplayObject::cleanupEncodedPacketArrayLocked(std::deque<std::shared_ptr<NZPacket>>& packets) {
  const float limit = replayDuration() + 1.0f;
  while (packets.size() > 1 && packetSeconds(*packets.back()) - packetSeconds(*packets.front()) > limit) {
    packets.front()->dispose();
    packets.pop_front();
  }
}

void HXReplayObject::appendEncodedPackets(const NZPacketArray& packets) {
  // Read once per batch, so a whole batch either goes to the server or does not.
  const bool toServer = recordToReplayServer();
  {
    MutexLock lock(encodeQueueSync_);
    for (const auto& p : packets) {
      if (!p) continue;
      if (p->type() == NZPacket::kTypeVideo)
        encodedVideo_.push_back(p);
      else if (p->type() == NZPacket::kTypeAudio)
        encodedAudio_.push_back(p);
      else
        continue;
      if (toServer) replayServerFramesToWrite_.push_back(p);
    }
    cleanupEncodedPacketArrayLocked(encodedVideo_);
    cleanupEncodedPacketArrayLocked(encodedAudio_);
  }
  if (toServer) {
    std::weak_ptr<HXReplayObject> weak = weak_from_this();
    // One push task per batch; each task sends whatever backlog has gathered by the time it runs.
    replayQueue_->async([weak] {
      if (auto self = weak.lock()) self->pushToReplayServer();
    });
  }
}

void HXReplayObject::encodedFramesCompleted(const NZPacketArray& packets, EncoderProtocol* /*encoder*/) {
  appendEncodedPackets(packets);
}

void HXReplayObject::processCapturedFrames() {
  // A channel with highlight capture disabled ignores captures entirely and does not report to
  // checkFinishedState.
  if (disableHighlightReplayOverride()) return;
  bool refused = false;
  if (encodeFramesInRealTime()) {
    MutexLock lock(encodeQueueSync_);
    if (encodedVideo_.empty()) {
      HXLogError("[{}]: No encoded video frames to process", name_);
      refused = true;
    }
  } else {
    MutexLock lock(inputQueueSync_);
    if (inputVideoQueue_.empty()) {
      HXLogError("[{}]: No video frames to process", name_);
      refused = true;
    }
  }
  // The flag is claimed only when data exists. A second capture arriving while one runs is turned
  // away but still reports, so "ReplayFinished" can still be posted.
  if (!refused && processingReplay_.exchange(true)) {
    HXLogError("[{}]: Already processing replay", name_);
    manager_.checkFinishedState();
    return;
  }
  if (refused) {
    manager_.checkFinishedState();
    return;
  }

  std::string timeString;
  if (auto live = manager_.liveStreamTime()) {
    timeString = *live;
    // "01:02:03" becomes "h01m02s03"; without a stream time, eight random hex digits name the
    // clip.
    if (auto p = timeString.find(':'); p != std::string::npos) timeString[p] = 'm';
    if (auto p = timeString.find(':'); p != std::string::npos) timeString[p] = 's';
    timeString = "h" + timeString;
  } else {
    timeString = randomHex(8);
  }

  std::weak_ptr<HXReplayObject> weak = weak_from_this();
  replayQueue_->async([weak, timeString] {
    auto self = weak.lock();
    if (!self) return;
    self->replayTimeString_ = timeString;
    bool written = false;
    if (self->manager_.enableThreading()) {
      written = self->replayProcessor();
    } else {
      TimedMutex& lock = self->manager_.processingLock();
      // With threading off, the capture waits up to 5 s for the shared lock, goes ahead even
      // without it, and unlocks only what it locked.
      const bool locked = lock.try_lock_for(std::chrono::seconds(5));
      written = self->replayProcessor();
      if (locked) lock.unlock();
    }
    // Cleared before the finished check so this channel counts as idle.
    self->processingReplay_.store(false);
    // Only a clip this capture wrote is announced: a failed capture must not reload the
    // previous clip as new.
    if (written) {
      nlohmann::json info = {{"sourceID", kReplaySourceID},
                             {"sourceURLs", HXUtils::pathsToURLs({self->lastReplayPath()})}};
      self->manager_.center().post("LoadNewVideClip", nullptr, std::move(info));
    }
    self->manager_.checkFinishedState();
  });
}

bool HXReplayObject::replayProcessor() {
  const std::string folder = manager_.replayClipsPath();
  if (folder.empty()) {
    HXLogError("[{}]: Unable to process replay: no replay folder", name_);
    return false;
  }
  // The clip is "<name> <time string>.mov" in the clip folder.
  const std::string path = (fs::path(folder) / (name_ + " " + replayTimeString_ + ".mov")).string();

  if (encodeFramesInRealTime()) {
    // Real-time clips end at the master clock's current time and use the packets already encoded.
    const double end = manager_.masterClockSeconds();
    const double start = end - replayDuration();
    {
      MutexLock lock(encodeQueueSync_);
      HXLogInfo("[{}]: processCapturedFrames: {} audioFrame: {}", name_, encodedVideo_.size(), encodedAudio_.size());
    }
    const bool written = createOutputFile(path, start, end);
    if (written) {
      MutexLock lock(stateMutex_);
      lastReplayPath_ = path;
    }
    return written;
  }

  std::vector<std::shared_ptr<HXVideoFrame>> frames;
  std::vector<std::shared_ptr<SampleData>> blocks;
  {
    MutexLock lock(inputQueueSync_);
    // Copied under the lock so incoming frames are not held up while the clip is encoded.
    frames.assign(inputVideoQueue_.begin(), inputVideoQueue_.end());
    blocks.assign(inputAudioQueue_.begin(), inputAudioQueue_.end());
  }
  HXLogInfo("[{}]: processCapturedFrames: {} audioFrame: {}", name_, frames.size(), blocks.size());
  if (frames.empty()) {
    HXLogError("[{}]: Unable to process replay", name_);
    return false;
  }
  // A clip is cut from this capture's packets only: the previous capture's must not lead it.
  {
    MutexLock lock(encodeQueueSync_);
    for (auto& p : encodedVideo_) p->dispose();
    for (auto& p : encodedAudio_) p->dispose();
    encodedVideo_.clear();
    encodedAudio_.clear();
  }
  // Raw mode makes fresh encoders for each capture, sized from the oldest buffered frame.
  configureVideo(frames.front());
  // Without blocks, or with audio disabled, any earlier audio encoder is dropped so no audio track
  // is made.
  if (!blocks.empty() && !disableAudioOverride()) configureAudio();
  else {
    MutexLock lock(stateMutex_);
    audioEncoder_.reset();
  }
  const auto video = videoEncoder();
  const auto audio = audioEncoder();

  const double end = frameSeconds(*frames.back());
  // Example: a 10-second duration with the newest frame at 100.0 encodes frames from 90.0 (less
  // the tolerance) to 100.0.
  const double start = end - replayDuration();
  for (const auto& frame : frames) {
    const double t = frameSeconds(*frame);
    if (t < start - kEdgeToleranceSec || t > end) continue;
    EncoderError error;
    if (!video->asyncEncodeVideo(frame, &error))
      HXLogError("[{}]: Error encoding replay video: {}", name_, error.description);
  }
  if (audio) {
    for (const auto& block : blocks) {
      const double t = block->frameTimeStamp().seconds();
      if (t < start - kEdgeToleranceSec || t > end) continue;
      EncoderError error;
      if (!audio->asyncEncodeAudio(block, &error))
        HXLogError("[{}]: Error encoding replay audio: {}", name_, error.description);
    }
  }
  // Both finishes deliver every queued frame and block before they return.
  video->finishAndFlushEncoder();
  if (audio) audio->finishAndFlushEncoder();

  // Runs after both flushes, so the encoded arrays hold this capture's complete output.
  const bool written = createOutputFile(path, start, end);
  HXLogInfo("[{}]: Finished processing replay of length: {:0.02f}", name_, end - start);
  if (written) {
    MutexLock lock(stateMutex_);
    lastReplayPath_ = path;
  }
  return written;
}

bool HXReplayObject::createOutputFile(const std::string& path, double startSec, double endSec) {
  std::vector<std::shared_ptr<NZPacket>> video, audio;
  {
    MutexLock lock(encodeQueueSync_);
    video.assign(encodedVideo_.begin(), encodedVideo_.end());
    audio.assign(encodedAudio_.begin(), encodedAudio_.end());
  }
  const auto key = std::find_if(video.begin(), video.end(),
                                [&](const auto& p) { return p->keyFrame() && packetSeconds(*p) >= startSec - kEdgeToleranceSec; });
  if (key == video.end()) {
    HXLogError("[{}]: Video key frame not found.  Unable to create replay object: {}", name_, path);
    return false;
  }
  const double cut = packetSeconds(**key);
  // Audio starts at the first packet not earlier than the video cut; with none, the clip is
  // written without audio.
  auto audioIt = std::find_if(audio.begin(), audio.end(), [&](const auto& p) { return packetSeconds(*p) >= cut; });
  bool audioOn = audioIt != audio.end();
  const double audioStart = audioOn ? packetSeconds(**audioIt) : 0.0;
  if (!audioOn)
    HXLogError("[{}]: Audio frame not found: [{}] Unable to create audio replay track: {}", name_, audio.size(), path);

  // Codec data comes from the encoder when there is one, otherwise from the packet; the encoded
  // live channel relies on the packets.
  std::shared_ptr<NZCodecData> videoData = videoEncoder() ? videoEncoder()->videoCodecData() : nullptr;
  if (!videoData) videoData = (*key)->codecData();
  std::shared_ptr<NZCodecData> audioData;
  if (audioOn) {
    audioData = audioEncoder() ? audioEncoder()->audioCodecData() : nullptr;
    if (!audioData) audioData = (*audioIt)->codecData();
    audioOn = audioData != nullptr;
    if (!audioOn) HXLogError("[{}]: No audio codec data: Unable to create audio replay track: {}", name_, path);
  }
  fileMuxer_ = std::make_shared<Muxer>(path, videoData, audioOn ? audioData : nullptr);

  bool ok = true;
  size_t written = 0;
  const auto write = [&](const std::shared_ptr<NZPacket>& copy) {
    // ok is sticky: after any failed rescale or write, no further packet is written.
    if (!fileMuxer_->rescalePacketTiming(*copy) || !fileMuxer_->writePacket(*copy)) ok = false;
    return ok;
  };
  for (auto it = key; it != video.end() && ok; ++it) {
    auto copy = NZPacket::createByCopy(it->get());
    if (!copy) {
      HXLogError("[{}]: Video packet not found: Exiting replay processing.", name_);
      break;
    }
    double v = 0.0;
    const double t = packetSeconds(*copy);
    // Video outside [cut, end] is skipped, and v stays 0 for it, so exactly one audio packet
    // follows such a packet.
    if (t >= cut && t <= endSec + kEdgeToleranceSec) {
      v = t;
      if (!write(copy)) break;
      ++written;
    }
    // Each video packet is followed by the audio up to the first packet after it.
    while (audioOn && audioIt != audio.end() && ok) {
      auto a = NZPacket::createByCopy(audioIt->get());
      if (!a) {
        HXLogError("[{}]: Audio packet not found: Skip audio track for replay.", name_);
        audioOn = false;
        break;
      }
      const double at = packetSeconds(*a);
      ++audioIt;
      if (at < audioStart) break;
      if (!write(a)) break;
      // Audio is written up to and including the first packet later than v. Example: with video at
      // 5.0 and audio at 5.00, 5.02 and 5.04, video 5.0 takes 5.00 and 5.02, and the next video at
      // 5.033 takes 5.04.
      if (at > v) break;
    }
  }
  HXLogInfo("Start Finish");
  const bool finished = fileMuxer_->finish();
  // Any failed write, a failed finish or no video written at all removes the partial file; the
  // error_code overload does not throw.
  if (!ok || !finished || written == 0) {
    HXLogError("[{}]: Replay clip could not be written: {}", name_, path);
    std::error_code ec;
    fs::remove(path, ec);
    return false;
  }
  return true;
}

bool HXReplayObject::openReplayServerSession() {
  const auto video = videoEncoder();
  const auto audio = audioEncoder();
  std::shared_ptr<NZCodecData> videoData = video ? video->videoCodecData() : nullptr;
  std::shared_ptr<NZCodecData> audioData = audio ? audio->audioCodecData() : nullptr;
  // Returns false until each existing encoder has codec data; startRecording_ stays set, so the
  // next push tries again.
  if ((video && !videoData) || (audio && !audioData)) {
    HXLogError("{} replay waiting for codec data", name_);
    return false;
  }
  // With no encoders, codec data is taken from the queued packets; video is required and audio is
  // optional.
  if (!video && !audio) {
    // A channel fed with packets (the live channel) takes the codec data they carry.
    MutexLock lock(encodeQueueSync_);
    for (const auto& p : replayServerFramesToWrite_) {
      if (!videoData && p->type() == NZPacket::kTypeVideo) videoData = p->codecData();
      if (!audioData && p->type() == NZPacket::kTypeAudio) audioData = p->codecData();
    }
    if (!videoData) {
      HXLogError("{} replay waiting for codec data", name_);
      return false;
    }
  }
  std::string stream = name_;
  // The stream name is the channel name without spaces, plus "-" and three hex digits, passed
  // through timeStringAppender.
  stream.erase(std::remove(stream.begin(), stream.end(), ' '), stream.end());
  stream = HXUtils::timeStringAppender(stream + "-" + randomHex(3));
  HXNginXUtils& server = manager_.replayServer();
  auto muxer = std::make_shared<Muxer>();
  muxer->setUrlString(server.rtmpIngestURL(stream));
  muxer->setVideoCodecData(videoData);
  muxer->setAudioCodecData(audioData);
  if (!muxer->startSession()) return false;
  liveMuxer_ = std::move(muxer);
  startRecording_.store(false);
  stopRecording_.store(false);
  // -1 makes the first written packet the origin of the progress log.
  startdts_ = -1;
  logDateSec_ = nowSec();
  setReplayServerURL(server.hlsURL(HXUtils::getIPAddress(), stream));
  std::weak_ptr<HXReplayObject> weak = weak_from_this();
  // The server flag is raised only after the delay, and only if the channel is still enabled and
  // recording; its notification makes the manager rewrite the status file.
  DispatchQueue::global()->after(manager_.options().replayServerEnableDelay, [weak] {
    auto self = weak.lock();
    if (self && self->replayEnabled() && self->recordToReplayServer()) self->setReplayServerEnabled(true);
  });
  return true;
}

void HXReplayObject::pushToReplayServer() {
  if (!recordToReplayServer()) return;
  // If the session cannot open yet, the backlog stays queued and is sent on a later push.
  if (startRecording_.load() && !openReplayServerSession()) return;
  std::vector<std::shared_ptr<NZPacket>> packets;
  {
    MutexLock lock(encodeQueueSync_);
    packets.swap(replayServerFramesToWrite_);
  }
  // With no session, the swapped-out packets are dropped.
  if (!liveMuxer_) return;
  if (!stopRecording_.load()) {
    for (const auto& packet : packets) {
      auto copy = NZPacket::createByCopy(packet.get());
      if (!copy) continue;
      if (startdts_ == -1) startdts_ = copy->dts();
      if (nowSec() - logDateSec_ > kProgressLogIntervalSec) {
        // std::max(1, timescale) keeps the progress log from dividing by zero.
        HXLogInfo("[{}]: Total write time: [{:f}] start time: [{:f}]", name_,
                  static_cast<double>(copy->dts() - startdts_) / std::max(1, copy->timescale()), replayStartTime());
        logDateSec_ = nowSec();
      }
      if (!liveMuxer_->rescalePacketTiming(*copy) || !liveMuxer_->writePacket(*copy)) {
        HXLogError("Disable replay due to failed write");
        // A failed write ends the session below; server recording stays off until the channel is
        // enabled again.
        stopRecording_.store(true);
        break;
      }
    }
  }
  if (stopRecording_.load()) {
    liveMuxer_->finish();
    liveMuxer_.reset();
    recordToReplayServer_.store(false);
    setReplayServerEnabled(false);
  }
}

nlohmann::json HXReplayObject::currentStatus() const {
  nlohmann::json status = {{"replayServerEnabled", replayServerEnabled()}, {"replayStartTime", replayStartTime()}};
  const std::string url = replayServerURL();
  if (!url.empty()) {
    status["replayServerURL"] = url;
    // "http://host:port/path"
    const auto hostStart = url.find("://");
    const auto pathStart = hostStart == std::string::npos ? std::string::npos : url.find('/', hostStart + 3);
    if (pathStart != std::string::npos) {
      status["ReplayStatusURLPath"] = url.substr(pathStart);
      const std::string host = url.substr(hostStart + 3, pathStart - hostStart - 3);
      const auto colon = host.rfind(':');
      if (colon != std::string::npos) {
        try {
          // A port that std::stoi cannot parse or that is out of range is left out.
          status["ReplayStatusURLPort"] = std::stoi(host.substr(colon + 1));
        } catch (const std::exception&) {
        }
      }
    }
  }
  return status;
}

// An empty synchronous task returns only after every task queued earlier on the serial queue has
// finished.
void HXReplayObject::waitForReplayQueue() { replayQueue_->sync([] {}); }
