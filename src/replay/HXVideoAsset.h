// One playable clip file (mp4, m4v, mov), or a playlist package playing its items as one
// clip: loads asynchronously on a background queue,
// reports the outcome to its delegate, keeps the trim range, fader volume and rate, and
// hands each player a reader of its own. Any thread: the loaded description and the
// trim range are guarded by mutex_.
#pragma once

#include <memory>
#include <string>

#include "platform/MediaTime.h"
#include "platform/Mutex.h"

class DispatchQueue;
class HXClipReader;
class HXVideoAssetProtocol;
class PixelBuffer;

class HXVideoAsset : public std::enable_shared_from_this<HXVideoAsset> {
 public:
  static constexpr const char* kLoadFailedMessage = "Failed to load video clip. Ensure it is a valid format - mp4, m4v, mov.";
  static constexpr const char* kCannotPlayMessage = "Video clip cannot be played. Ensure it is a valid format - mp4, m4v, mov.";
  static constexpr const char* kNoVideoTrackMessage = "Video clip has no video track. Ensure it is a valid format - mp4, m4v, mov.";

  // initWithURL:andDelegate: starts loading at once on `loadQueue` (null: the
  // background-priority global queue); assetLoaded follows every load, after
  // assetLoadError when it failed. A path that names no file reports at once, on the
  // calling thread, and is never loaded.
  static std::shared_ptr<HXVideoAsset> create(std::string path, std::weak_ptr<HXVideoAssetProtocol> delegate,
                                              std::shared_ptr<DispatchQueue> loadQueue = nullptr);
  // initPlaceholder: an empty entry, never loaded.
  static std::shared_ptr<HXVideoAsset> createPlaceholder();

  // playerItem: a fresh reader of the file for each caller; null (logged) before a
  // successful load or when the file can no longer be read.
  std::unique_ptr<HXClipReader> playerItem() const;

  const std::string& url() const { return path_; }
  // The file name without its folder and extension.
  std::string filename() const;
  // cacheTitle when it holds more than blanks, else "<file name>\n<mm:ss>".
  std::string title() const;
  std::string cacheTitle() const;
  void setCacheTitle(std::string title);

  // Thumbnail: the picture at 2 s (or at the trim start when that lies later) when the
  // clip was loaded, 160 x 90 BGRA; null when there was none.
  static constexpr int32_t kThumbnailWidth = 160;
  static constexpr int32_t kThumbnailHeight = 90;
  std::shared_ptr<PixelBuffer> image() const;
  // The picture a fresh item shows (the trim start) at the video's own size, BGRA, for
  // posting; when it cannot be decoded the next nine time units are tried, then a
  // blank picture of that size. Never null: a clip without pictures gives a blank
  // kBlankWidth x kBlankHeight. Blocks while it decodes.
  static constexpr int32_t kBlankWidth = 1280;
  static constexpr int32_t kBlankHeight = 720;
  std::shared_ptr<PixelBuffer> currentFrame() const;

  bool isLoaded() const;
  bool clipHasError() const;
  bool clipHasAudio() const;
  double durationSeconds() const;

  // Trim range. A time with value and time scale both 0 is ignored.
  MediaTime startTime() const;
  MediaTime endTime() const;
  void setStartTime(MediaTime time);
  void setEndTime(MediaTime time);
  double effectiveDuration() const;

  float faderVolume() const;
  void setFaderVolume(float volume);
  float playbackRate() const;
  void setPlaybackRate(float rate);
  bool isReplayClip() const;
  void setIsReplayClip(bool v);

  std::shared_ptr<HXVideoAssetProtocol> delegate() const;
  void setDelegate(std::weak_ptr<HXVideoAssetProtocol> delegate);

 private:
  explicit HXVideoAsset(std::string path);
  void setUpPlayback(const std::shared_ptr<HXVideoAssetProtocol>& creator);
  void logClipErrorWithMessage(const std::string& message);
  // Announces a change of the trimmed length (in whole milliseconds) to the delegate.
  void updateEffectiveDuration();

  const std::string path_;
  mutable Mutex mutex_;
  std::weak_ptr<HXVideoAssetProtocol> delegate_ GUARDED_BY(mutex_);
  std::string cacheTitle_ GUARDED_BY(mutex_);
  bool loaded_ GUARDED_BY(mutex_) = false;
  bool clipHasError_ GUARDED_BY(mutex_) = false;
  bool clipHasAudio_ GUARDED_BY(mutex_) = false;
  double durationSeconds_ GUARDED_BY(mutex_) = 0.0;
  MediaTime startTime_ GUARDED_BY(mutex_);
  MediaTime endTime_ GUARDED_BY(mutex_);
  int64_t announcedDurationMs_ GUARDED_BY(mutex_) = -1;
  float faderVolume_ GUARDED_BY(mutex_) = 1.0f;
  float playbackRate_ GUARDED_BY(mutex_) = 1.0f;
  bool isReplayClip_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<PixelBuffer> image_ GUARDED_BY(mutex_);
};
