// The single master clock of the process: every source, mixer, the recorder and the
// streamer stamp and measure on it. Any thread may read it and set its marks.
// Video times are at 60000, audio at 48000; an unset mark is MediaTime{} (value 0,
// timescale 0), and elapsed readings answer that same zero time before a start.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/HXMasterClockSource.h"
#include "platform/MediaTime.h"
#include "platform/Mutex.h"

class HXAVClockReference {
 public:
  static constexpr int32_t kVideoTimescale = 60000;
  static constexpr int32_t kAudioTimescale = 48000;

  // The process-wide clock on the monotonic system clock, made once on first use;
  // concurrent first callers wait for the one creation. nullptr for the life of the
  // process when the clock could not start.
  static std::shared_ptr<HXAVClockReference> sharedManager();

  // A clock on `source` (tests inject a steppable one). nullptr, with an error
  // logged, when `source` is null or its start() answers a negative status.
  static std::shared_ptr<HXAVClockReference> initOnce(std::shared_ptr<HXMasterClockSource> source);

  HXAVClockReference(const HXAVClockReference&) = delete;
  HXAVClockReference& operator=(const HXAVClockReference&) = delete;

  // The underlying clock (the clip player slaves its playback to it).
  std::shared_ptr<HXMasterClockSource> getMasterClockRef() const { return masterClock_; }
  // Now, in the clock's own timescale.
  MediaTime getMasterClockTime() const;
  float getMasterClockSeconds() const;
  // Now at `timescale`: toward zero when losing precision, half away from zero when
  // gaining it, and a negative time never becomes 0.
  MediaTime getMasterClockRefForTimescale(int32_t timescale) const;
  // Now at `timescale`, rounded down to a multiple of `increment` units
  // (unrounded when `increment` is not positive).
  MediaTime getRoundedMasterClockForTimescale(int32_t timescale, int64_t increment) const;

  // Time since the stream start at 48000 or 60000; the zero time before a start or
  // for any other timescale (logged).
  MediaTime getMasterTotalStreamClockForTimescale(int32_t timescale) const;
  float getMasterTotalStreamClockSeconds() const;
  // Time since go-live, the same way.
  MediaTime getMasterLiveStreamClockForTimescale(int32_t timescale) const;
  float getMasterLiveStreamClockSeconds() const;

  // Stream start: sets the start marks and the go-live marks to now.
  void markStreamStart();
  // Go-live: sets the go-live marks to now; the start marks stay.
  void markStreamGoLive();
  // Clears all four marks.
  void resetStreamClock();

  // Current marks, for display and tests.
  MediaTime masterClockVideoStart() const;
  MediaTime masterClockAudioStart() const;
  MediaTime masterClockVideoGoLive() const;
  MediaTime masterClockAudioGoLive() const;

 private:
  struct Marks {
    MediaTime videoStart;
    MediaTime audioStart;
    MediaTime videoGoLive;
    MediaTime audioGoLive;
  };

  explicit HXAVClockReference(std::shared_ptr<HXMasterClockSource> source);

  Marks marks() const;
  MediaTime elapsedSince(const MediaTime& videoMark, const MediaTime& audioMark,
                         int32_t timescale) const;

  const std::shared_ptr<HXMasterClockSource> masterClock_;
  // Marks are replaced together so that a reader never sees half of an update.
  mutable Mutex marksMutex_;
  MediaTime masterClockVideoStart_ GUARDED_BY(marksMutex_);
  MediaTime masterClockAudioStart_ GUARDED_BY(marksMutex_);
  MediaTime masterClockVideoGoLive_ GUARDED_BY(marksMutex_);
  MediaTime masterClockAudioGoLive_ GUARDED_BY(marksMutex_);
};
