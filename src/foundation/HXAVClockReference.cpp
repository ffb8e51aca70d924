/*
 * Serves times from one started master clock source, converted to the caller's timescale, plus
 * four stream marks (video and audio start and go-live) kept under marksMutex_. markStreamStart
 * sets all four, markStreamGoLive sets the go-live pair and resetStreamClock clears them. The
 * stream clocks subtract the mark that matches the requested timescale from the current clock.
 * Only the audio and video timescales are accepted there.
 */
#include "foundation/HXAVClockReference.h"

#include "platform/Log.h"

namespace {

// Losing precision rounds toward zero, gaining it rounds half away from zero; a
// negative time is never rounded to 0 but to the smallest negative unit.
MediaTime convertQuickTime(const MediaTime& time, int32_t timescale) {
  if (!time.isNumeric() || timescale <= 0) return time.convertScale(timescale);
  // For example, −1/1000 converted to timescale 600 is −0.6, which rounds toward zero to 0 and is
  // then set to −1. In the other direction, 1/4 converted to timescale 10 is 2.5, which rounds to
  // 3.
  const auto rounding = timescale < time.timescale ? MediaTime::Rounding::TowardZero
                                                   : MediaTime::Rounding::HalfAwayFromZero;
  MediaTime out = time.convertScale(timescale, rounding);
  if (out.isNumeric() && out.value == 0 && time.value < 0) out.value = -1;
  return out;
}

float secondsOrZero(const MediaTime& time) {
  return time.isNumeric() ? static_cast<float>(time.seconds()) : 0.0f;
}

}  // namespace

std::shared_ptr<HXAVClockReference> HXAVClockReference::sharedManager() {
  // Function-local static: one creation, concurrent callers wait for it.
  static const std::shared_ptr<HXAVClockReference> shared =
      initOnce(HXMasterClockSource::createMonotonic());
  // A failed start leaves shared null for the life of the process, so every later call answers
  // null.
  return shared;
}

std::shared_ptr<HXAVClockReference> HXAVClockReference::initOnce(
    std::shared_ptr<HXMasterClockSource> source) {
  if (!source) {
    HXLogError("CMAudioClockCreate error: {}", -1);
    return nullptr;
  }
  const int32_t status = source->start();
  // A negative status from start counts as failure; 0 and above are accepted.
  if (status < 0) {
    HXLogError("CMAudioClockCreate error: {}", status);
    return nullptr;
  }
  return std::shared_ptr<HXAVClockReference>(new HXAVClockReference(std::move(source)));
}

HXAVClockReference::HXAVClockReference(std::shared_ptr<HXMasterClockSource> source)
    : masterClock_(std::move(source)) {}

MediaTime HXAVClockReference::getMasterClockTime() const { return masterClock_->currentTime(); }

// Turns a non-numeric clock time into 0 seconds instead of passing it on.
float HXAVClockReference::getMasterClockSeconds() const {
  return secondsOrZero(getMasterClockTime());
}

MediaTime HXAVClockReference::getMasterClockRefForTimescale(int32_t timescale) const {
  return convertQuickTime(getMasterClockTime(), timescale);
}

MediaTime HXAVClockReference::getRoundedMasterClockForTimescale(int32_t timescale,
                                                                int64_t increment) const {
  const MediaTime now = getMasterClockRefForTimescale(timescale);
  if (increment <= 0 || !now.isNumeric()) return now;
  // Truncates to a multiple of the increment: 1234 with increment 100 gives 1200. C++ % keeps the
  // sign, so −1234 gives −1200.
  return MediaTime::make(now.value - now.value % increment, timescale);
}

HXAVClockReference::Marks HXAVClockReference::marks() const {
  // All four marks are copied under one lock, so a reader never mixes marks from before and after
  // a mark call.
  MutexLock lock(marksMutex_);
  return {masterClockVideoStart_, masterClockAudioStart_, masterClockVideoGoLive_,
          masterClockAudioGoLive_};
}

MediaTime HXAVClockReference::elapsedSince(const MediaTime& videoMark, const MediaTime& audioMark,
                                           int32_t timescale) const {
  // Each timescale is paired with the mark taken in that same timescale, so no conversion happens
  // during the subtraction.
  if (timescale == kAudioTimescale)
    return getMasterClockRefForTimescale(kAudioTimescale) - audioMark;
  if (timescale == kVideoTimescale)
    return getMasterClockRefForTimescale(kVideoTimescale) - videoMark;
  HXLogError("invalid timescale request");
  return MediaTime{};
}

MediaTime HXAVClockReference::getMasterTotalStreamClockForTimescale(int32_t timescale) const {
  const Marks m = marks();
  // Answers a default MediaTime until the start marks are set.
  if (m.audioStart.timescale == 0 || m.videoStart.value == 0) return MediaTime{};
  return elapsedSince(m.videoStart, m.audioStart, timescale);
}

float HXAVClockReference::getMasterTotalStreamClockSeconds() const {
  return secondsOrZero(getMasterTotalStreamClockForTimescale(kVideoTimescale));
}

MediaTime HXAVClockReference::getMasterLiveStreamClockForTimescale(int32_t timescale) const {
  const Marks m = marks();
  if (m.audioGoLive.timescale == 0 || m.videoGoLive.timescale == 0) return MediaTime{};
  return elapsedSince(m.videoGoLive, m.audioGoLive, timescale);
}

float HXAVClockReference::getMasterLiveStreamClockSeconds() const {
  return secondsOrZero(getMasterLiveStreamClockForTimescale(kVideoTimescale));
}

void HXAVClockReference::markStreamStart() {
  // The clock is read before the lock is taken, so marksMutex_ is never held during a clock call.
  const MediaTime video = getMasterClockRefForTimescale(kVideoTimescale);
  // The audio mark is converted from the same video reading instead of read separately, so both
  // marks name the same instant.
  const MediaTime audio =
      video.convertScale(kAudioTimescale, MediaTime::Rounding::HalfAwayFromZero);
  MutexLock lock(marksMutex_);
  masterClockVideoStart_ = video;
  masterClockAudioStart_ = audio;
  // Starting a stream also moves go-live to the start, so the live clock counts from here until
  // markStreamGoLive.
  masterClockVideoGoLive_ = video;
  masterClockAudioGoLive_ = audio;
}

void HXAVClockReference::markStreamGoLive() {
  const MediaTime video = getMasterClockRefForTimescale(kVideoTimescale);
  const MediaTime audio =
      video.convertScale(kAudioTimescale, MediaTime::Rounding::HalfAwayFromZero);
  MutexLock lock(marksMutex_);
  masterClockVideoGoLive_ = video;
  masterClockAudioGoLive_ = audio;
}

void HXAVClockReference::resetStreamClock() {
  MutexLock lock(marksMutex_);
  masterClockVideoStart_ = MediaTime{};
  masterClockAudioStart_ = MediaTime{};
  masterClockVideoGoLive_ = MediaTime{};
  masterClockAudioGoLive_ = MediaTime{};
}

MediaTime HXAVClockReference::masterClockVideoStart() const { return marks().videoStart; }
MediaTime HXAVClockReference::masterClockAudioStart() const { return marks().audioStart; }
MediaTime HXAVClockReference::masterClockVideoGoLive() const { return marks().videoGoLive; }
MediaTime HXAVClockReference::masterClockAudioGoLive() const { return marks().audioGoLive; }
