/*
 * Runs the encoders of a go-live: one hardware H.264 encoder per rendition with a positive
 * bitrate, plus one shared AAC encoder, and routes their packets to the stream destination and the
 * live-replay delegate. create builds the manager and then calls initialize, which hands
 * weak_from_this to the encoders and the observer, so the shared_ptr must own the manager first.
 * Frames enter through appendVideoData and appendAudioData; output returns on encoder threads
 * through encodedFramesCompleted. mutex_ guards the encoder map, stream names, observer and replay
 * cache, while audioEncoderLock_ keeps audio delivery apart from starting and finishing the audio
 * encoder.
 */
#include "encoding/EncoderManager.h"

#include <nlohmann/json.hpp>

#include <cassert>
#include <filesystem>

#include "encoding/AudioEncoder_FFMPEG.h"
#include "encoding/EncoderDestination.h"
#include "encoding/EncoderInfo.h"
#include "encoding/LiveReplayDelegate.h"
#include "encoding/VideoEncoder_Toolbox.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/NZPacket.h"
#include "foundation/StreamEventChannel.h"
#include "platform/Log.h"

namespace {

// One copy per packet with its own reference to the payload; `codecData` replaces the
// stream's codec data when given. A packet FFmpeg cannot reference is left out (logged).
NZPacketArray copyPackets(const NZPacketArray& packets, const std::shared_ptr<NZCodecData>& codecData,
                          bool keyFrame = false) {
  NZPacketArray copies;
  copies.reserve(packets.size());
  for (const auto& packet : packets) {
    if (!packet) continue;
    try {
      // A null copy is skipped without a log; only a thrown exception is logged.
      auto copy = NZPacket::createByCopy(packet.get());
      if (!copy) continue;
      copy->setCodecData(codecData ? codecData : packet->codecData());
      if (keyFrame) copy->setKeyFrame(true);
      copies.push_back(std::move(copy));
    } catch (const std::exception& e) {
      HXLogError("Packet copy failed: {}", e.what());
    }
  }
  return copies;
}

}  // namespace

EncoderManager::EncoderManager(std::weak_ptr<EncoderDestination> streamer, Environment environment)
    : streamer_(std::move(streamer)),
      environment_(std::move(environment)),
      activeVideoEncoders_(std::make_shared<const std::map<std::string, std::shared_ptr<EncoderProtocol>>>()) {}

std::shared_ptr<EncoderManager> EncoderManager::create(std::weak_ptr<EncoderDestination> streamer,
                                                       Environment environment) {
  std::shared_ptr<EncoderManager> manager(new EncoderManager(std::move(streamer), std::move(environment)));
  manager->initialize();
  return manager;
}

void EncoderManager::initialize() {
  initializeAudioResources();
  initializeVideoResources();
  {
    MutexLock lock(mutex_);
    streamNames_.clear();
  }
  // Only the first kMaxRenditions non-null profiles, in the dictionary's iteration order, count;
  // later ones are logged and get neither an encoder nor a stream name.
  size_t renditions = 0;
  for (const auto& [key, profile] : environment_.profileDictionary) {
    if (!profile) continue;
    if (renditions == kMaxRenditions) {
      HXLogError("Rendition [{}] left out: at most {} renditions are encoded", key, kMaxRenditions);
      continue;
    }
    ++renditions;
    // A rendition without a positive bitrate gets no video encoder but still gets a stream name,
    // so deliverAudio still posts audio to it.
    if (HXEncoderConfig::integerValue(profile->recommendedBitrate()) > 0) {
      auto info = std::make_shared<EncoderInfo>(profile);
      info->setType(EncoderInfo::kTypeHardwareH264);
      info->setMaxSegmentDuration(static_cast<float>(environment_.segmentBufferLength));
      addEncoderConfiguration(info);
    }
    MutexLock lock(mutex_);
    streamNames_.push_back(HXEncoderConfig::textForm(profile->name()));
  }

  NotificationCenter& center =
      environment_.notificationCenter ? *environment_.notificationCenter : NotificationCenter::defaultCenter();
  std::weak_ptr<EncoderManager> weak = weak_from_this();
  // The callback holds only a weak reference, so a notification that arrives after the manager is
  // gone does nothing.
  const auto token = center.addObserver(kEncoderBitrateScalerChanged, nullptr, [weak](const Notification& n) {
    if (auto self = weak.lock()) self->updateEncoderBitrate(n);
  });
  // Stored under mutex_ because removeObservers can also run on an encoder thread through
  // encoderStopped.
  MutexLock lock(mutex_);
  bitrateObserver_ = ScopedObserver(center, token);
}

void EncoderManager::initializeAudioResources() {
  auto info = std::make_shared<EncoderInfo>(environment_.maxBitrateEncoderProfile);
  audio_ = std::make_shared<AudioEncoder_FFMPEG>(info);
  audio_->setDelegate(weak_from_this());
  audioLockCondition_ = kAudioStarted;
}

EncoderManager::~EncoderManager() {
  removeObservers();
  HXLogInfo("Dealloc encoder manager");
}

void EncoderManager::addEncoderConfiguration(const std::shared_ptr<EncoderInfo>& info) {
  if (!info) return;
  std::shared_ptr<EncoderProtocol> encoder;
  if (info->type() == EncoderInfo::kTypeSegment) {
    if (environment_.segmentEncoderFactory) encoder = environment_.segmentEncoderFactory(info);
    if (!encoder) HXLogError("No segment encoder for stream [{}]", info->streamName());
  } else if (info->type() == EncoderInfo::kTypeHardwareH264) {
    encoder = std::make_shared<VideoEncoder_Toolbox>(info, environment_.videoOptions);
  }
  // A segment type without a factory result, or any other type, adds nothing.
  if (!encoder) return;
  encoder->setDelegate(weak_from_this());
  MutexLock lock(mutex_);
  // Copy-on-write: a new map replaces the old one, and a stream name already present gets the new
  // encoder.
  auto next = std::make_shared<std::map<std::string, std::shared_ptr<EncoderProtocol>>>(*activeVideoEncoders_);
  (*next)[info->streamName()] = std::move(encoder);
  activeVideoEncoders_ = std::move(next);
}

void EncoderManager::startEncoding() {
  // Held while the encoder starts, so deliverAudio waits, up to its timeout, until the start is
  // done.
  MutexLock lock(audioEncoderLock_);
  audio_->startEncoding();
  audioLockCondition_ = kAudioStarted;
}

bool EncoderManager::onFeedThread() {
  // The first caller claims the feed thread; on a failed exchange `expected` receives the current
  // owner, so later calls are true only from that same thread.
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id expected{};
  return feedThread_.compare_exchange_strong(expected, self) || expected == self;
}

bool EncoderManager::appendVideoData(const std::shared_ptr<HXVideoFrame>& frame, const std::string& streamName) {
  // Under NDEBUG the assert, and with it the thread claim, is not evaluated.
  assert(onFeedThread());  // owner thread only
  std::shared_ptr<EncoderProtocol> encoder;
  {
    MutexLock lock(mutex_);
    if (auto it = activeVideoEncoders_->find(streamName); it != activeVideoEncoders_->end()) encoder = it->second;
  }
  // A missing or not-ready encoder returns false without raising an event; only a refused
  // submission raises one.
  if (!encoder || !encoder->readyForData()) return false;
  EncoderError error;
  const bool accepted = encoder->asyncEncodeVideo(frame, &error);
  if (!accepted) {
    HXLogError("{}", error.description);
    raiseStreamEvent("Encoder Failure", fmt::format("{}: {}", streamName, error.description));
  }
  return accepted;
}

bool EncoderManager::appendAudioData(const std::shared_ptr<SampleData>& block) {
  // Audio while the recorder is not running counts as accepted and is not encoded; without a
  // recorderState callback the state reads as Stopped.
  const RecorderState state = environment_.recorderState ? environment_.recorderState() : RecorderState::Stopped;
  if (state != RecorderState::Running) return true;
  EncoderError error;
  const bool accepted = audio_->asyncEncodeAudio(block, &error);
  if (!accepted) raiseStreamEvent("Audio Encoder Failure", error.description);
  return accepted;
}

void EncoderManager::finishEncodingForStream(const std::string& streamName) {
  std::shared_ptr<EncoderProtocol> encoder;
  {
    MutexLock lock(mutex_);
    if (auto it = activeVideoEncoders_->find(streamName); it != activeVideoEncoders_->end()) encoder = it->second;
  }
  if (encoder) encoder->finishAndFlushEncoder();
  // After the first finish the shared audio encoder is not finished again: finishing "720p" then
  // "1080p" finishes the audio once, and the second call finishes only the 1080p video.
  if (audioLockCondition_.load() == kAudioFinished) return;
  // Finished outside the lock: the encoder delivers its queued audio and tail through
  // encodedFramesCompleted, which takes the lock, before it returns.
  audio_->finishAndFlushEncoder();
  // Taken after the audio finish has returned, so every queued audio batch has been delivered
  // before the stream is asked to stop.
  MutexLock lock(audioEncoderLock_);
  if (auto streamer = streamer_.lock()) streamer->stopStream(false);
  HXLogInfo("Audio encoder finished.");
  audioLockCondition_ = kAudioFinished;
}

void EncoderManager::updateEncoderBitrate(const Notification& notification) {
  // Expects a userInfo such as {"streamName": "720p", "scaleFactor": 0.8}; any other shape, or an
  // unknown stream name, is ignored.
  const nlohmann::json& info = notification.userInfo();
  if (!info.is_object()) return;
  const auto name = info.find("streamName");
  const auto factor = info.find("scaleFactor");
  if (name == info.end() || factor == info.end() || !name->is_string() || !factor->is_number()) return;
  std::shared_ptr<EncoderProtocol> encoder;
  {
    MutexLock lock(mutex_);
    if (auto it = activeVideoEncoders_->find(name->get<std::string>()); it != activeVideoEncoders_->end())
      encoder = it->second;
  }
  if (encoder) encoder->updateBitrateScaler(factor->get<float>());
}

void EncoderManager::postEncoderBitrateScalerChanged(NotificationCenter& center, const std::string& streamName,
                                                     float scaleFactor) {
  nlohmann::json info = {{"streamName", streamName}, {"scaleFactor", scaleFactor}};
  center.post(kEncoderBitrateScalerChanged, std::make_shared<nlohmann::json>(info), info);
}

void EncoderManager::encoderStopped(EncoderProtocol*) {
  // Called by whichever encoder reports that it stopped; the stream stops after writing what is
  // queued, and the bitrate subscription ends.
  if (auto streamer = streamer_.lock()) streamer->stopStream(false);
  removeObservers();
}

void EncoderManager::removeObservers() {
  // The observer is moved out under mutex_ and reset after the lock is released, so its removal
  // never runs while mutex_ is held.
  ScopedObserver observer;
  {
    MutexLock lock(mutex_);
    observer = std::move(bitrateObserver_);
  }
  observer.reset();
}

void EncoderManager::removeConsumedBuffer(const EncoderInfo& info) {
  if (info.encodedFilePath().empty()) return;
  // The error_code overloads turn a missing file or a failed removal into a silent no-op instead
  // of an exception.
  std::error_code ec;
  if (std::filesystem::exists(info.encodedFilePath(), ec)) std::filesystem::remove(info.encodedFilePath(), ec);
}

void EncoderManager::raiseStreamEvent(const std::string& title, const std::string& description) {
  auto service = environment_.streamingService ? environment_.streamingService() : nullptr;
  if (service)
    service->streamEventOccurred(title, description, StreamEventChannel::kLevelError);
  else
    HXLogError("Stream event without a streaming service: {}: {}", title, description);
}

std::shared_ptr<LiveReplayDelegate> EncoderManager::liveReplay() {
  {
    MutexLock lock(mutex_);
    if (auto replay = liveReplayDelegate_.lock()) return replay;
  }
  auto replay = environment_.liveReplayDelegate ? environment_.liveReplayDelegate() : nullptr;
  MutexLock lock(mutex_);
  liveReplayDelegate_ = replay;
  return replay;
}

void EncoderManager::encodedFramesCompleted(const NZPacketArray& packets, EncoderProtocol* encoder) {
  if (!encoder) return;
  // Video is tested first: an encoder that reports video codec data counts as video, and one that
  // reports neither has its batch dropped.
  if (encoder->videoCodecData())
    deliverVideo(packets, encoder);
  else if (encoder->audioCodecData())
    deliverAudio(packets, encoder);
}

void EncoderManager::deliverVideo(const NZPacketArray& packets, EncoderProtocol* encoder) {
  const auto replay = liveReplay();
  const bool replayEnabled = replay && replay->replayEnabled();
  if (packets.empty()) return;
  // The replay gets copies that carry the encoder's codec data; the originals go to the streamer,
  // which takes them over.
  if (replayEnabled) replay->encodedFramesCompleted(copyPackets(packets, encoder->videoCodecData()), encoder);
  const auto info = encoder->encoderInfo();
  if (auto streamer = streamer_.lock()) streamer->postVideoFrames(packets, info ? info->streamName() : "Undefined");
}

void EncoderManager::deliverAudio(const NZPacketArray& packets, EncoderProtocol* encoder) {
  if (packets.empty()) return;
  UniqueLock lock(audioEncoderLock_, std::defer_lock);
  // Waits up to audioLockTimeout while startEncoding or the end of finishEncodingForStream holds
  // the lock.
  if (!lock.try_lock_for(environment_.audioLockTimeout)) {
    // Raising here would end the encoder's thread and the process: drop the batch and
    // stop the stream through the operator's event channel instead.
    HXLogError("audio encoder lock timed out: {}",
               fmt::format("<AudioEncoderLock condition = {}>", audioLockCondition_.load()));
    raiseStreamEvent("Audio Encoder Failure", "Audio encoder lock timed out");
    return;
  }
  const auto replay = liveReplay();
  if (replay && replay->replayEnabled())
    replay->encodedFramesCompleted(copyPackets(packets, encoder->audioCodecData()), encoder);
  const std::vector<std::string> names = streamNames();
  auto streamer = streamer_.lock();
  // Each stream name gets the batch: all but the last get key-frame-marked copies and the last
  // gets the originals, so each packet goes to one stream only. With names "a", "b", "c", a and b
  // get copies and c gets the batch itself; no names or no streamer posts nothing.
  for (size_t i = 0; i < names.size() && streamer; ++i) {
    if (i + 1 == names.size())
      streamer->postAudioFrames(packets, names[i]);
    else
      streamer->postAudioFrames(copyPackets(packets, nullptr, true), names[i]);
  }
  // Records the last audio step reached, which the timeout log prints.
  audioLockCondition_ = kAudioDelivered;
}

std::map<std::string, std::shared_ptr<EncoderProtocol>> EncoderManager::activeVideoEncoders() const {
  MutexLock lock(mutex_);
  // Returns a copy, so callers can iterate without holding mutex_.
  return *activeVideoEncoders_;
}

std::vector<std::string> EncoderManager::streamNames() const {
  MutexLock lock(mutex_);
  return streamNames_;
}
