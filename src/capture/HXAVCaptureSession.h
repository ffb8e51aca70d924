// A capture session over one libavdevice input (V4L2 camera, Pulse source, or a
// generated lavfi source): opens the device in its active format, reads it on a thread
// of its own and hands video as UYVY ('2vuy') sample buffers and audio as PCM blocks to
// the outputs that are set. Owner thread for configuration (the device's queue);
// outputs and observers are called on the reader thread, which keeps the session alive
// while it reads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Mutex.h"

class HXAVCaptureDevice;
struct AudioBufferList;
struct AudioStreamBasicDescription;
struct SampleBuffer;
struct MediaTime;

class HXAVCaptureSession : public std::enable_shared_from_this<HXAVCaptureSession> {
 public:
  using VideoOutput = std::function<void(const SampleBuffer&)>;
  // A block of PCM: the list points into the session's memory, valid for the call only.
  using AudioOutput = std::function<void(const AudioStreamBasicDescription& description,
                                         const AudioBufferList& list, int32_t frames,
                                         const MediaTime& timeStamp)>;
  struct Observers {
    std::function<void(const std::string& error)> runtimeError;
    std::function<void()> didStartRunning;
    std::function<void()> didStopRunning;
  };

  static std::shared_ptr<HXAVCaptureSession> create(Observers observers);
  ~HXAVCaptureSession();
  HXAVCaptureSession(const HXAVCaptureSession&) = delete;
  HXAVCaptureSession& operator=(const HXAVCaptureSession&) = delete;

  void setInput(std::shared_ptr<HXAVCaptureDevice> device);
  std::shared_ptr<HXAVCaptureDevice> input() const;
  void setVideoOutput(VideoOutput output);
  void setAudioOutput(AudioOutput output);
  bool hasVideoOutput() const;
  bool hasAudioOutput() const;

  // Opens the input and starts reading; false with `error` set when it cannot be
  // opened. Running already: true.
  bool startRunning(std::string* error = nullptr);
  // Stops reading and closes the input; returns when the reader has ended (called from
  // an output on the reader thread, it only asks the reader to end).
  void stopRunning();
  bool isRunning() const { return running_.load(); }

 private:
  struct Reader;
  explicit HXAVCaptureSession(Observers observers);
  void readLoop(Reader* reader);

  Observers observers_;
  mutable Mutex mutex_;
  std::shared_ptr<HXAVCaptureDevice> device_ GUARDED_BY(mutex_);
  VideoOutput videoOutput_ GUARDED_BY(mutex_);
  AudioOutput audioOutput_ GUARDED_BY(mutex_);
  std::unique_ptr<Reader> reader_;  // owner thread
  std::thread thread_;              // owner thread
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  Mutex waitMutex_;
  std::condition_variable_any waitCondition_;
};
