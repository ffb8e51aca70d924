// One export of a clip, or of a composition of clips, into an MP4 file through our own
// libav pipeline: decode, scale (a composition stretched to its render size; a single
// clip fitted within the preset's 1280 x 720, never enlarged), encode H.264 and AAC
// (48 kHz stereo) and mux. The file is optimised for network use (index first). A
// failed or cancelled export leaves no file behind. Any thread may start, watch, cancel
// or wait for a session; the work and the completion run on the session's own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/MediaTime.h"
#include "platform/Mutex.h"
#include "replay/HXAssetComp.h"

class PixelBuffer;

class HXAVExportSession : public std::enable_shared_from_this<HXAVExportSession> {
 public:
  enum class Status { Waiting, Exporting, Completed, Failed, Cancelled };

  static constexpr int32_t kMaxWidth = 1280;
  static constexpr int32_t kMaxHeight = 720;
  static constexpr int32_t kAudioSampleRate = 48000;

  struct Request {
    std::string asset;                        // a clip, when there is no composition
    std::optional<HXAssetComp> composition;   // joined clips and their render size
    std::string preset;                       // the 1280 x 720 preset is the one supported
    MediaTime start = MediaTime::zero();      // of the timeline
    MediaTime duration = MediaTime::invalid();  // invalid: to the end
    std::string outputURL;                    // a file path; must not exist yet
    // Progress (0 to 1) on the session's thread, at most once per per cent.
    std::function<void(float)> onProgress;
    // Draws on each output picture (BGRA at the output size) and answers the result;
    // null: pictures go to the encoder as they are.
    std::function<std::shared_ptr<PixelBuffer>(const std::shared_ptr<PixelBuffer>&)> pictureFilter;
  };

  static std::shared_ptr<HXAVExportSession> create(Request request);
  ~HXAVExportSession();
  HXAVExportSession(const HXAVExportSession&) = delete;
  HXAVExportSession& operator=(const HXAVExportSession&) = delete;

  // Starts the export once; `done` gets the final status on the session's thread.
  void exportAsynchronously(std::function<void(Status)> done);
  // Stops a running export; it then ends as Cancelled and removes its file.
  void cancelExport() { cancelled_.store(true); }
  // Blocks until the export has ended and its completion has run.
  Status waitUntilFinished();

  Status status() const;
  // 0 to 1.
  float progress() const { return progress_.load(); }
  std::string errorText() const;
  const Request& request() const { return request_; }

  // The size of the same shape as width x height within maxWidth x maxHeight, never
  // larger than the source, each side rounded down to an even number.
  static void fitWithin(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight, int32_t& outWidth,
                        int32_t& outHeight);

 private:
  explicit HXAVExportSession(Request request) : request_(std::move(request)) {}
  // The whole export; throws AvError or std::runtime_error on failure.
  void run();

  const Request request_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> started_{false};
  std::atomic<float> progress_{0.0f};
  mutable Mutex mutex_;
  std::condition_variable_any finishedCv_;
  Status status_ GUARDED_BY(mutex_) = Status::Waiting;
  bool finished_ GUARDED_BY(mutex_) = false;
  std::string error_ GUARDED_BY(mutex_);
};
