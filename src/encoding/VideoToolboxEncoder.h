// An H.264 compression session on libavcodec: VA-API (h264_vaapi) where a render node
// works, else libx264. Frames are submitted with their timing and encoded in order on
// the session's own output thread, which hands each compressed sample (4-byte
// length-prefixed NAL units) to the delegate. Any thread may call the public operations;
// every operation on the codec runs under `lockObject_`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/MediaTime.h"
#include "platform/Mutex.h"

class HXEncoderConfig;
class HXVideoFrame;
class VideoToolboxEncoderDelegate;
struct EncodedSampleBuffer;

// Choices of a session that the profile does not carry.
struct VideoToolboxEncoderOptions {
  std::string x264Preset = "veryfast";
  // Try VA-API first when a render node is present.
  bool allowHardware = true;
  // Render node to use; empty: the first /dev/dri/renderD* that exists.
  std::string renderNode;
  // Frames waiting for the output thread. A full queue holds the submitter back for up
  // to `fullQueueWait`, so a slow encoder shows as a backlog upstream; then it refuses.
  size_t maxQueuedFrames = 30;
  std::chrono::milliseconds fullQueueWait{2000};
};

class VideoToolboxEncoder {
 public:
  using Options = VideoToolboxEncoderOptions;

  // Duration, presentation and decoding time of one submitted frame.
  struct SampleTiming {
    MediaTime duration;
    MediaTime presentationTimeStamp;
    MediaTime decodeTimeStamp;
  };

  // The time scale of submitted times and of the output (the program's).
  static constexpr int32_t kSessionTimescale = 60000;

  // Creates the session for `config` (initWithProperties). `delegate` must outlive this.
  VideoToolboxEncoder(const HXEncoderConfig& config, VideoToolboxEncoderDelegate* delegate,
                      Options options = {});
  // Logs "Release compression session"; a session still open is closed without delivery.
  ~VideoToolboxEncoder();
  VideoToolboxEncoder(const VideoToolboxEncoder&) = delete;
  VideoToolboxEncoder& operator=(const VideoToolboxEncoder&) = delete;

  // Opens a new session for `config` (closing one still open). Answers whether it opened.
  bool initEncoder(const HXEncoderConfig& config);
  // Sets the session's average bitrate (bits per second).
  void updateBitrateProperty(int64_t bitsPerSecond);
  // Queues `frame` for the session; false when there is no session, the frame cannot be
  // read or the queue is full. The frame is held until the session has consumed it.
  bool encodeSampleBuffer(std::shared_ptr<HXVideoFrame> frame, const SampleTiming& timing,
                          bool forceKeyFrame);
  // Encodes every queued frame, drains the codec (delivering everything) and closes the
  // session.
  void finishEncoding();
  void log(const std::string& text);

  bool hasSession() const;
  // Whether the open session encodes on hardware.
  bool usingHardware() const { return usingHardware_.load(); }
  MediaTime lastPTS() const;
  // Frames refused because the queue was full.
  uint64_t droppedFrames() const { return droppedFrames_.load(); }

 private:
  struct Session;
  struct Job {
    std::shared_ptr<HXVideoFrame> frame;  // null: drain and close the session
    SampleTiming timing;
    bool forceKeyFrame = false;
    std::shared_ptr<std::promise<void>> done;
  };

  void outputLoop();
  // Encodes one frame (or drains on null); fills `out` with the compressed samples.
  void encodeJobLocked(const Job& job, std::vector<EncodedSampleBuffer>& out) REQUIRES(lockObject_);
  void receivePacketsLocked(std::vector<EncodedSampleBuffer>& out) REQUIRES(lockObject_);
  std::unique_ptr<Session> openSession(const HXEncoderConfig& config, bool hardware);
  void closeSessionLocked() REQUIRES(lockObject_);

  VideoToolboxEncoderDelegate* const delegate_;
  const Options options_;

  // lockObject_ and queueMutex_ are never held together.
  mutable Mutex lockObject_;
  std::unique_ptr<Session> compressionSession_ GUARDED_BY(lockObject_);
  MediaTime lastPTS_ GUARDED_BY(lockObject_);
  std::atomic<bool> usingHardware_{false};

  Mutex queueMutex_;
  std::condition_variable_any queueCv_;
  std::condition_variable_any spaceCv_;  // a queued job was taken
  std::deque<Job> queue_ GUARDED_BY(queueMutex_);
  bool stopping_ GUARDED_BY(queueMutex_) = false;
  std::atomic<uint64_t> droppedFrames_{0};
  std::thread outputThread_;
};
