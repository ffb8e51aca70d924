// Operations on clip files ("assets" are file paths) shared by the clip, playlist,
// export and social code: joining clips into one composition stretched to a render
// size, exporting, thumbnails, byte size, audio format and whole-second durations.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MediaTime.h"
#include "replay/HXAssetComp.h"

class HXAVExportSession;
class PixelBuffer;

class HXAVUtils {
 public:
  HXAVUtils() = delete;

  static constexpr int32_t kRenderWidth = 1280;
  static constexpr int32_t kRenderHeight = 720;
  static constexpr const char* kPreset1280x720 = "AVAssetExportPreset1280x720";

  // The clips one after another, each stretched to the render size; clips without a
  // readable video track are left out. Nullopt when none is left.
  static std::optional<HXAssetComp> compositionFromAssets(const std::vector<std::string>& assets);
  static std::optional<HXAssetComp> compositionFromAssets(const std::vector<std::string>& assets,
                                                          int32_t renderWidth, int32_t renderHeight);

  // Starts exporting `asset` (or, with `videoComp`, the composition) in `preset` to
  // `dest`; a zero-length `timeRange` duration exports everything. The handlers run on
  // the session's own thread. Answers the running session, for progress and cancel.
  struct TimeRange {
    MediaTime start = MediaTime::zero();
    MediaTime duration = MediaTime::zero();
  };
  static std::shared_ptr<HXAVExportSession> exportClip(const std::string& asset,
                                                       const std::optional<HXAssetComp>& videoComp,
                                                       const std::string& preset, TimeRange timeRange,
                                                       const std::string& dest, std::function<void()> success,
                                                       std::function<void()> failure);

  // The picture at exactly `time`, width x height BGRA; null when there is none.
  static std::shared_ptr<PixelBuffer> imageForAsset(const std::string& asset, MediaTime time, int32_t width,
                                                    int32_t height);
  // At 2 s, 160 x 90.
  static std::shared_ptr<PixelBuffer> imageForAsset(const std::string& asset);
  static std::shared_ptr<PixelBuffer> imageForURL(const std::string& url) { return imageForAsset(url); }

  // Sum over the tracks of bitrate / 8 x duration; 0 when unreadable.
  static float numBytesForAsset(const std::string& asset);
  // Of the first audio track; 0 without one.
  static int32_t sampleRateForAsset(const std::string& asset);
  static int32_t numChannelsForAsset(const std::string& asset);
  // Whole seconds, truncated; 0 when unreadable.
  static int32_t durationSecondsForAsset(const std::string& asset);
  static int32_t durationSecondsForURL(const std::string& url) { return durationSecondsForAsset(url); }
};
