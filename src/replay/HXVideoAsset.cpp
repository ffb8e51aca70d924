/*
 * Loads a clip file or playlist folder in the background, then keeps what the load found and the
 * user's trim, volume and rate settings behind one mutex. create checks the path on the caller's
 * thread; setUpPlayback then opens a reader on the load queue, publishes the description, resets
 * the trim to the whole clip, takes a thumbnail and tells the creator's delegate. Failures go
 * through logClipErrorWithMessage, which marks the asset and reports to the current delegate.
 * Every delegate call is made after mutex_ is released.
 */
#include "replay/HXVideoAsset.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include "foundation/HXSharedUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "replay/HXClipReader.h"
#include "replay/HXVideoAssetProtocol.h"

namespace {
// The clip's own path; a package given with a closing "/" is named by its folder.
std::filesystem::path namedPath(const std::string& path) {
  // Example: "/clips/show.stvp/" has no file name part, so its parent "/clips/show.stvp" is used,
  // and filename() then gives "show".
  std::filesystem::path named(path);
  return named.has_filename() ? named : named.parent_path();
}
}  // namespace

HXVideoAsset::HXVideoAsset(std::string path) : path_(std::move(path)) {}

std::shared_ptr<HXVideoAsset> HXVideoAsset::createPlaceholder() {
  return std::shared_ptr<HXVideoAsset>(new HXVideoAsset(std::string()));
}

std::shared_ptr<HXVideoAsset> HXVideoAsset::create(std::string path, std::weak_ptr<HXVideoAssetProtocol> delegate,
                                                   std::shared_ptr<DispatchQueue> loadQueue) {
  std::shared_ptr<HXVideoAsset> asset(new HXVideoAsset(std::move(path)));
  asset->setDelegate(delegate);
  std::error_code ec;
  // A file, or a playlist package (a folder) that plays as one clip.
  if (!std::filesystem::is_regular_file(asset->path_, ec) && !std::filesystem::is_directory(asset->path_, ec)) {
    // A path that is neither is reported here, on the caller's thread, and no load is queued, so
    // isLoaded() stays false.
    asset->logClipErrorWithMessage(kLoadFailedMessage);
    return asset;
  }
  if (!loadQueue) loadQueue = DispatchQueue::global(DispatchQueue::QoS::Background);
  // The creator's delegate is kept until the load has been reported.
  loadQueue->async([asset, creator = delegate.lock()] { asset->setUpPlayback(creator); });
  return asset;
}

void HXVideoAsset::setUpPlayback(const std::shared_ptr<HXVideoAssetProtocol>& creator) {
  HXClipReader::OpenError error = HXClipReader::OpenError::None;
  // Each failure kind maps to one of the three user messages; the reader is used below only when
  // it opened.
  auto reader = HXClipReader::open(path_, &error);
  switch (error) {
    case HXClipReader::OpenError::None:
      break;
    case HXClipReader::OpenError::Unreadable:
      logClipErrorWithMessage(kLoadFailedMessage);
      break;
    case HXClipReader::OpenError::NoVideoTrack:
      logClipErrorWithMessage(kNoVideoTrackMessage);
      break;
    case HXClipReader::OpenError::NoDecoder:
      logClipErrorWithMessage(kCannotPlayMessage);
      break;
  }
  if (reader) {
    if (!reader->hasAudio()) HXLogError("No audio track found, default to using main audio input");
    {
      // The description is published in one locked block, so a getter never sees loaded_ true
      // beside a stale duration or audio flag.
      MutexLock lock(mutex_);
      clipHasAudio_ = reader->hasAudio();
      durationSeconds_ = reader->duration().seconds();
      playbackRate_ = 1.0f;
      faderVolume_ = 1.0f;
      loaded_ = true;
    }
    // The trim is set through the setters rather than the fields, so the delegate can be told of
    // the new trimmed length.
    setStartTime(MediaTime::zero());
    setEndTime(reader->duration());
    const MediaTime start = startTime();
    // Example: a trim start of 5 s gives the picture at 5 s; a start of 0 or 1.5 s gives the
    // picture at 2 s.
    const MediaTime thumbnailTime = start.seconds() > 2.0 ? start : MediaTime::make(2, 1);
    // Decoding happens outside the lock; only the store of the finished picture is guarded.
    auto image = reader->imageAt(thumbnailTime, kThumbnailWidth, kThumbnailHeight);
    MutexLock lock(mutex_);
    image_ = std::move(image);
  }
  // assetLoaded goes to the delegate captured when the load was queued, held alive until now,
  // whether or not the load succeeded.
  if (creator) creator->assetLoaded(*this);
}

void HXVideoAsset::logClipErrorWithMessage(const std::string& message) {
  std::shared_ptr<HXVideoAssetProtocol> receiver;
  {
    MutexLock lock(mutex_);
    clipHasError_ = true;
    // The delegate is read under the lock but called after it is released, so the receiver runs
    // without mutex_ held.
    receiver = delegate_.lock();
  }
  HXLogError("{}: {}", filename(), message);
  if (receiver) receiver->assetLoadError(*this, message);
}

std::unique_ptr<HXClipReader> HXVideoAsset::playerItem() const {
  // Each call opens a new reader, so players never share decoding state; nothing is opened before
  // the load ends or after a reported failure.
  if (!isLoaded() || clipHasError()) return nullptr;
  auto reader = HXClipReader::open(path_);
  if (!reader) HXLogError("No player item generated");
  return reader;
}

std::string HXVideoAsset::filename() const { return namedPath(path_).stem().string(); }

std::string HXVideoAsset::title() const {
  const std::string cached = cacheTitle();
  if (cached.find_first_not_of(" \t") != std::string::npos) return cached;
  return namedPath(path_).filename().string() + "\n" +
         HXSharedUtils::formattedTimeStringFromSeconds(durationSeconds());
}

std::string HXVideoAsset::cacheTitle() const {
  MutexLock lock(mutex_);
  return cacheTitle_;
}
void HXVideoAsset::setCacheTitle(std::string title) {
  MutexLock lock(mutex_);
  cacheTitle_ = std::move(title);
}
std::shared_ptr<PixelBuffer> HXVideoAsset::image() const {
  MutexLock lock(mutex_);
  return image_;
}

std::shared_ptr<PixelBuffer> HXVideoAsset::currentFrame() const {
  int32_t width = kBlankWidth, height = kBlankHeight;
  if (auto reader = playerItem(); reader && reader->width() > 0 && reader->height() > 0) {
    width = reader->width();
    height = reader->height();
    MediaTime time = startTime();
    // Example: a non-numeric start becomes 0/1, so the ten attempts below try 0, 1, ..., 9 s; a
    // start of 300/600 tries 300/600 up to 309/600.
    if (!time.isNumeric()) time = MediaTime::make(0, 1);
    for (int attempt = 0; attempt < 10; ++attempt, time.value += 1)
      if (auto image = reader->imageAt(time, width, height)) return image;
    HXLogError("{}: no picture to show, a blank one stands in", filename());
  }
  // Reached when no picture was decoded or there is no usable reader; the buffer is zeroed over
  // stride times height, so the padding at row ends is cleared too.
  auto blank = PixelBuffer::create(width, height, kPixelFormatBGRA);
  if (blank) {
    PixelBufferLock lock(blank.get());
    if (lock.locked())
      std::memset(blank->baseAddress(), 0, static_cast<size_t>(blank->bytesPerRow()) * static_cast<size_t>(height));
  }
  return blank;
}

bool HXVideoAsset::isLoaded() const {
  MutexLock lock(mutex_);
  return loaded_;
}
bool HXVideoAsset::clipHasError() const {
  MutexLock lock(mutex_);
  return clipHasError_;
}
bool HXVideoAsset::clipHasAudio() const {
  MutexLock lock(mutex_);
  return clipHasAudio_;
}
double HXVideoAsset::durationSeconds() const {
  MutexLock lock(mutex_);
  return durationSeconds_;
}
MediaTime HXVideoAsset::startTime() const {
  MutexLock lock(mutex_);
  return startTime_;
}
MediaTime HXVideoAsset::endTime() const {
  MutexLock lock(mutex_);
  return endTime_;
}

void HXVideoAsset::setStartTime(MediaTime time) {
  if (time.value == 0 && time.timescale == 0) return;
  bool update = false;
  {
    MutexLock lock(mutex_);
    startTime_ = time;
    // The two ends may carry different time scales: compare them as times.
    update = endTime_.timescale != 0 && MediaTime::compare(endTime_, startTime_) > 0;
  }
  // No length is announced until both ends are set and the end lies after the start; an end at or
  // before the start keeps the last announced length.
  if (update) updateEffectiveDuration();
}

void HXVideoAsset::setEndTime(MediaTime time) {
  if (time.value == 0 && time.timescale == 0) return;
  bool update = false;
  {
    MutexLock lock(mutex_);
    endTime_ = time;
    update = startTime_.timescale != 0 && MediaTime::compare(endTime_, startTime_) > 0;
  }
  if (update) updateEffectiveDuration();
}

double HXVideoAsset::effectiveDuration() const {
  MutexLock lock(mutex_);
  if (!startTime_.isNumeric() || !endTime_.isNumeric()) return 0.0;
  return endTime_.seconds() - startTime_.seconds();
}

void HXVideoAsset::updateEffectiveDuration() {
  // Example: start 1.5 s and end 4.2 s give 2700 ms; a later trim that still rounds to 2700 ms
  // tells no one. The stored value starts at -1, so the first length is always announced.
  const auto ms = static_cast<int64_t>(std::llround(effectiveDuration() * 1000.0));
  std::shared_ptr<HXVideoAssetProtocol> receiver;
  {
    MutexLock lock(mutex_);
    if (ms == announcedDurationMs_) return;
    announcedDurationMs_ = ms;
    receiver = delegate_.lock();
  }
  if (receiver) receiver->assetUpdated(*this);
}

float HXVideoAsset::faderVolume() const {
  MutexLock lock(mutex_);
  return faderVolume_;
}
void HXVideoAsset::setFaderVolume(float volume) {
  MutexLock lock(mutex_);
  faderVolume_ = volume;
}
float HXVideoAsset::playbackRate() const {
  MutexLock lock(mutex_);
  return playbackRate_;
}
void HXVideoAsset::setPlaybackRate(float rate) {
  MutexLock lock(mutex_);
  playbackRate_ = rate;
}
bool HXVideoAsset::isReplayClip() const {
  MutexLock lock(mutex_);
  return isReplayClip_;
}
void HXVideoAsset::setIsReplayClip(bool v) {
  MutexLock lock(mutex_);
  isReplayClip_ = v;
}
std::shared_ptr<HXVideoAssetProtocol> HXVideoAsset::delegate() const {
  MutexLock lock(mutex_);
  return delegate_.lock();
}
void HXVideoAsset::setDelegate(std::weak_ptr<HXVideoAssetProtocol> delegate) {
  MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}
