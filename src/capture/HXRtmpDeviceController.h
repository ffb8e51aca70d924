// The network stream input: turns one stream address (RTMP, RTSP, HTTP) into frames and
// audio blocks re-timed onto the master clock plus a buffer latency, for one delegate,
// the device that owns it. A reader thread reads packets, a decoder thread decodes and
// re-times them, a display thread hands them over when the master clock reaches their
// stamps. Public operations may be called from any thread; connectStream blocks for up
// to retryTimeout seconds, so owners call it from a background queue. Never call
// shutdown or disconnect from the delegate callbacks.
//
// Locks, outermost first: shutdownMutex_, updateLock_, then mediaMutex_ or syncMutex_,
// then textMutex_; viewLock_ is a leaf. None is held while calling the delegate.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/HXRtmpConnectionState.h"
#include "platform/BoundedQueue.h"
#include "platform/Clock.h"
#include "platform/Lifecycle.h"
#include "platform/MediaTime.h"
#include "platform/Mutex.h"

class Decoder;
class Demuxer;
class DispatchQueue;
class FrameBuffer;
class FramePoolSizer;
class HXAVClockReference;
class HXDeviceControllerDelegateProtocol;
class HXLogQueue;
class HXVideoFrame;
class NZPacket;
class SampleData;
struct Image;

class HXRtmpDeviceController : public std::enable_shared_from_this<HXRtmpDeviceController> {
 public:
  using Seconds = std::chrono::duration<double>;

  // A place that shows the stream (a preview view). Called on the display thread.
  class PreviewView {
   public:
    virtual ~PreviewView() = default;
    // The view wants the crop of the picture rather than the whole picture.
    virtual bool wantsCroppedView() const = 0;
    // One picture to render; `frame` stays alive as long as the image is held.
    virtual void enqueueImageForRender(const std::shared_ptr<Image>& image,
                                       const std::shared_ptr<HXVideoFrame>& frame) = 0;
  };

  // Collaborators; every empty field takes the process default.
  struct Environment {
    std::shared_ptr<HXAVClockReference> clock;  // HXAVClockReference::sharedManager()
    // Every time and wait of the controller (connection polls, retries, loop pauses);
    // Clock::system().
    std::shared_ptr<Clock> steadyClock;
    std::shared_ptr<DispatchQueue> backgroundQueue;  // global background queue
    std::shared_ptr<DispatchQueue> mainQueue;        // main queue (previews)
  };

  static constexpr int32_t kRetryCount = 20;
  static constexpr int32_t kRetryTimeoutSec = 20;
  static constexpr float kDefaultBufferMs = 500.0f;
  // Queue bounds. The decoder keeps each output queue near 1 s or 15 items, and the
  // input queues hold at most the buffer (5 s at most): these lie well beyond both.
  static constexpr std::size_t kInputPacketCapacity = 1200;  // 20 s of 60 fps video
  static constexpr std::size_t kOutputVideoCapacity = 180;   // 3 s at 60 fps
  static constexpr std::size_t kOutputAudioCapacity = 240;   // 5 s of 1024-sample blocks
  static constexpr const char* kUnableToConnectText =
      "Strevio is unable to connect to the camera/audio device. \nIf attempting to connect to a Brisca "
      "Pellam camera, please ensure the camera is on the same network or subnetwork as this computer. "
      "Also, have an active game recording going under the sport you are attempting to livestream.";

  // initWithURL:
  static std::shared_ptr<HXRtmpDeviceController> create(std::string url, Environment environment = {});
  ~HXRtmpDeviceController();
  HXRtmpDeviceController(const HXRtmpDeviceController&) = delete;
  HXRtmpDeviceController& operator=(const HXRtmpDeviceController&) = delete;

  // --- Set once after creation, before connectStream.
  void setDelegate(std::weak_ptr<HXDeviceControllerDelegateProtocol> delegate);
  void setVideoAllocator(std::shared_ptr<FrameBuffer> allocator);
  // Frame memory from pools sized for the decoded frames instead of one fixed pool;
  // the largest frame accepted is the sizer's maxFrameSize.
  void setVideoPoolSizer(std::shared_ptr<FramePoolSizer> sizer);

  // --- Operations of the owning device.
  void updateBufferSize(float bufferMs);
  // Blocks until connected, refused or retryTimeout seconds passed; true when connected
  // and healthy. Otherwise controllerErrorText says why.
  bool connectStream(bool audio, bool video);
  bool startAudioCapture();
  bool startVideoCapture();
  void stopAudioCapture() { shouldCaptureAudio_ = false; }
  void stopVideoCapture() { shouldCaptureVideo_ = false; }
  void startCapture(bool force);
  void reconnectWithURLString(const std::string& url);
  void disconnect();
  void shutdown();
  void addPreviewToView(const std::shared_ptr<PreviewView>& view);
  void removePreviewFromView(const std::shared_ptr<PreviewView>& view);
  void removeAllPreviews();

  // --- State.
  bool hasAudio() const { return streamAudioFound_; }
  bool hasVideo() const { return streamVideoFound_; }
  bool isConnected() const {
    const HXRtmpConnectionState state = connection_.state();
    return state == HXRtmpConnectionState::Connected || state == HXRtmpConnectionState::StoppingConnected;
  }
  HXRtmpConnectionState connectionState() const { return connection_.state(); }
  bool isHealthy() const { return isHealthy_; }
  bool asyncReconnectActive() const { return asyncReconnectActive_; }
  bool shouldCaptureAudio() const { return shouldCaptureAudio_; }
  bool shouldCaptureVideo() const { return shouldCaptureVideo_; }
  float maxBufferedTime() const { return maxBufferedTime_; }
  std::string controllerErrorText() const;
  // With its user information; for the owner only. Log lines show maskedRemoteURL().
  std::string remoteURL() const;
  std::string maskedRemoteURL() const;
  int32_t retryCount() const { return retryCount_; }
  int32_t retryTimeout() const { return retryTimeout_; }
  // Tests shorten the retries; a finished reconnect run restores 20 / 20.
  void setRetryCount(int32_t count) { retryCount_ = count; }
  void setRetryTimeout(int32_t seconds) { retryTimeout_ = seconds; }
  int64_t audioPostedSampleCount() const { return audioPostedSampleCount_; }
  int64_t videoDecodeCount() const { return videoDecodeCount_; }
  int64_t failedDecodeCount() const { return failedDecodeCount_; }
  MediaTime masterClockStartTime() const;
  MediaTime sourceStartTimeStamp() const;
  std::size_t inputVideoCount() const { return inputVideoQueue_.count(); }
  std::size_t inputAudioCount() const { return inputAudioQueue_.count(); }
  std::size_t outputVideoCount() const { return videoQueue_.count(); }
  std::size_t outputAudioCount() const { return audioQueue_.count(); }
  // What each full queue dropped since creation.
  uint64_t droppedInputVideoPackets() const { return inputVideoQueue_.droppedCount(); }
  uint64_t droppedInputAudioPackets() const { return inputAudioQueue_.droppedCount(); }
  uint64_t droppedOutputVideoFrames() const { return videoQueue_.droppedCount(); }
  uint64_t droppedOutputAudioBlocks() const { return audioQueue_.droppedCount(); }
  // ms spanned by an output queue; 0 when empty, -1 without that kind of stream.
  float queuedVideoTime() const;
  float queuedAudioTime() const;
  // Master clock seconds since the sync point.
  float connectionSyncTime() const;

  // --- Decoding steps (decoder thread; public for the reader and tests).
  // A video packet dropped for room breaks decoding until the next key frame: the
  // decoder then resynchronises.
  void asyncVideoDecode(std::shared_ptr<NZPacket> packet);
  void asyncAudioDecode(std::shared_ptr<NZPacket> packet);
  void processVideoPacket(const NZPacket& packet);
  void processAudioPacket(const NZPacket& packet);
  void resetTimeStampSync();
  void resetInputOutputQueues();

  // The user-facing text for a connection failure's text.
  static std::string mapConnectionErrorText(const std::string& text);

 private:
  // One worker thread; its cancel flag is polled by its loop (and by the demuxer,
  // which may outlive the handle), `executing` ends with it.
  struct Worker {
    std::string name;
    std::shared_ptr<std::atomic<bool>> cancelFlag = std::make_shared<std::atomic<bool>>(false);
    bool cancelled() const { return cancelFlag->load(); }
    void cancel() { cancelFlag->store(true); }
    std::atomic<bool> executing{false};
    Mutex mutex;
    std::condition_variable_any finished;
    std::thread thread;
  };

  HXRtmpDeviceController(std::string url, Environment environment);

  std::shared_ptr<Worker> startWorker(std::string name, void (HXRtmpDeviceController::*loop)(Worker&));
  void shutdownThread(std::shared_ptr<Worker>& worker);
  bool initReader(Worker& reader);
  void readerLoop(Worker& reader);
  void decoderLoop(Worker& decoder);
  void displayLoop(Worker& display);
  void updateVideoLogs(const NZPacket& packet);
  void asyncReconnect();
  void reconnectRun();
  void displayAudio();
  void displayVideo();
  void updateView(const std::shared_ptr<HXVideoFrame>& frame);
  void disconnectInBackground();
  void notify(int32_t kind, const std::string& message);
  std::shared_ptr<HXDeviceControllerDelegateProtocol> delegate() const;
  void releaseDelegate(std::shared_ptr<HXDeviceControllerDelegateProtocol> d);
  void setControllerErrorText(std::string text);
  void setRemoteURL(std::string url);
  MediaTime masterNow() const;
  bool previewsEmpty() const;
  bool shuttingDown() const {
    const HXRtmpConnectionState state = connection_.state();
    return state == HXRtmpConnectionState::StoppingIdle || state == HXRtmpConnectionState::StoppingConnected;
  }

  // Collaborators.
  std::shared_ptr<HXAVClockReference> clock_;
  std::shared_ptr<Clock> steadyClock_;
  std::shared_ptr<DispatchQueue> backgroundQueue_;
  std::shared_ptr<DispatchQueue> mainQueue_;

  // The connection's lifecycle; moved by the reader, disconnect and shutdown.
  Lifecycle<HXRtmpConnectionState> connection_{"HXRtmpDeviceController", HXRtmpConnectionState::Idle};
  // Flags polled by the loops.
  // A latch, not a step: once a thread would not stop, a connection timed out or the
  // display starved, that connection's loops end. The next connection attempt resets it.
  std::atomic<bool> isHealthy_{true};
  std::atomic<bool> shouldCaptureAudio_{false};
  std::atomic<bool> shouldCaptureVideo_{false};
  std::atomic<bool> streamAudioFound_{false};
  std::atomic<bool> streamVideoFound_{false};
  // The single background reconnect job runs (a guard beside the lifecycle: the job
  // shuts down and reconnects, moving the lifecycle itself).
  std::atomic<bool> asyncReconnectActive_{false};
  // A disconnect ended the current reconnect run: it neither resumes capture nor reports.
  std::atomic<bool> reconnectCancelled_{false};
  std::atomic<bool> resyncRequired_{true};
  std::atomic<bool> keyFrameFound_{false};
  std::atomic<float> maxBufferedTime_{kDefaultBufferMs};
  std::atomic<int32_t> retryCount_{kRetryCount};
  std::atomic<int32_t> retryTimeout_{kRetryTimeoutSec};
  std::atomic<int64_t> audioPostedSampleCount_{0};
  std::atomic<int64_t> videoDecodeCount_{0};
  std::atomic<int64_t> failedDecodeCount_{0};

  mutable Mutex textMutex_;
  std::string remoteURL_ GUARDED_BY(textMutex_);
  std::string controllerErrorText_ GUARDED_BY(textMutex_);
  std::weak_ptr<HXDeviceControllerDelegateProtocol> delegate_ GUARDED_BY(textMutex_);

  // The open stream: replaced by the reader (late audio) and by shutdown; the decoder
  // thread decodes under the same lock.
  mutable Mutex mediaMutex_;
  std::shared_ptr<Demuxer> demuxer_ GUARDED_BY(mediaMutex_);
  std::shared_ptr<Decoder> decoder_ GUARDED_BY(mediaMutex_);
  std::shared_ptr<FrameBuffer> videoAllocator_ GUARDED_BY(mediaMutex_);
  std::shared_ptr<FramePoolSizer> videoPoolSizer_ GUARDED_BY(mediaMutex_);
  std::optional<Clock::TimePoint> connectionTime_ GUARDED_BY(mediaMutex_);

  // Clock sync: written by the decoder thread (and by shutdown after the threads
  // stopped), read by the reader's status line.
  mutable Mutex syncMutex_;
  MediaTime masterClockStartTime_ GUARDED_BY(syncMutex_);
  MediaTime sourceStartTimeStamp_ GUARDED_BY(syncMutex_);
  MediaTime firstVideoPacketTimestamp_ GUARDED_BY(syncMutex_);
  MediaTime firstAudioPacketTimestamp_ GUARDED_BY(syncMutex_);
  float clockSkewFactor_ GUARDED_BY(syncMutex_) = 0.0f;
  std::optional<Clock::TimePoint> clockSkewUpdate_ GUARDED_BY(syncMutex_);

  // Decoder thread only.
  float processingBufferLatency_ = 0.0f;
  int64_t lastDecodedAudio_ = 0;
  float lastDecodedAudioSeconds_ = 0.0f;
  int64_t lastDecodedVideo_ = 0;
  float lastDecodedVideoSeconds_ = 0.0f;
  int64_t audioSamples_ = 0;
  int64_t duplicateAudioSamples_ = 0;
  int64_t audioSampleDebugStart_ = 0;
  std::optional<Clock::TimePoint> audioSampleTimer_;

  // Reader thread only (status line).
  int64_t videoCount_ = 0;
  int64_t videoBytes_ = 0;
  int64_t lastDTS_ = 0;
  Clock::TimePoint statusUpdate_{};
  Clock::TimePoint statusUpdateLogs_{};
  float gopSize_ = 0.0f;
  bool updateLogs_ = false;
  int32_t keyFrameCount_ = 0;
  int32_t totalCount_ = 0;
  uint64_t queueDropsLogged_ = 0;

  // Reader -> decoder (packets) and decoder -> display (decoded media); drop oldest.
  BoundedQueue<std::shared_ptr<NZPacket>> inputVideoQueue_{kInputPacketCapacity, QueueOverflowRule::DropOldest};
  BoundedQueue<std::shared_ptr<NZPacket>> inputAudioQueue_{kInputPacketCapacity, QueueOverflowRule::DropOldest};
  BoundedQueue<std::shared_ptr<HXVideoFrame>> videoQueue_{kOutputVideoCapacity, QueueOverflowRule::DropOldest};
  BoundedQueue<std::shared_ptr<SampleData>> audioQueue_{kOutputAudioCapacity, QueueOverflowRule::DropOldest};

  // Serialises shutdown runs (reconnect run, disconnect, destruction).
  RecursiveMutex shutdownMutex_;
  // Worker handles; replaced under updateLock_.
  Mutex updateLock_;
  std::shared_ptr<Worker> readerThread_ GUARDED_BY(updateLock_);
  std::shared_ptr<Worker> decoderThread_ GUARDED_BY(updateLock_);
  std::shared_ptr<Worker> displayThread_ GUARDED_BY(updateLock_);
  // Threads that would not stop in time: joined at destruction.
  std::vector<std::shared_ptr<Worker>> strayThreads_ GUARDED_BY(updateLock_);

  mutable Mutex viewLock_;
  std::vector<std::shared_ptr<PreviewView>> internalViews_ GUARDED_BY(viewLock_);
};
