// Turns a go-live request into running encoders and a running stream session, and back:
// one Streamer and one EncoderManager per start, a keep-awake child while recording, and
// the long-lived encoder feed thread that moves program frames from the video mixer's
// hand-off array into the encoders. start: any thread but the main one (it may wait out
// the minimum restart time); stop, state, audio and data packets: any thread.
// Lock order: startMutex_ or stopMutex_ before mutex_; adhocPacketLock_ is never held with either.
#pragma once

#include <nlohmann/json_fwd.hpp>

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

#include "audio/RecorderState.h"
#include "encoding/VideoToolboxEncoder.h"
#include "foundation/HXEncoderHandOff.h"
#include "platform/Lifecycle.h"
#include "platform/MediaTime.h"
#include "platform/Mutex.h"
#include "transport/RTMPStreamer.h"

class DispatchQueue;
class EncoderManager;
class HXAVClockReference;
class HXEncoderConfig;
class HXSettings;
class StreamingServiceProtocol;
class ThumbnailUploaderProtocol;
class HXVideoFrame;
class LiveReplayDelegate;
class Process;
class SampleData;
class Streamer;
class Clock;

class Recorder {
 public:
  using State = RecorderState;
  static constexpr State kStopped = State::Stopped;
  static constexpr State kRunning = State::Running;
  static constexpr State kStarting = State::Starting;
  static constexpr State kStopping = State::Stopping;
  static constexpr State kFailed = State::Failed;

  static constexpr int32_t kMaxStreams = 6;
  static constexpr double kMinimumStopStartTimeSec = 30.0;
  static constexpr std::chrono::seconds kStopWaitLimit{300};
  static constexpr std::chrono::seconds kStopWaitStep{2};
  static constexpr size_t kBacklogLimit = 60;
  static constexpr int kBadFrameLimit = 600;
  static constexpr int32_t kFailureLimit = 100;
  static constexpr int32_t kAudioRateBlocks = 10000;

  using HandOffArray = HXEncoderHandOff;
  // The feed thread's longest wait for a frame on the hand-off; a push, a state change
  // or the destructor wake it sooner.
  static constexpr std::chrono::seconds kHandOffWaitLimit{1};

  // What the recorder uses of the rest of the program; each empty field takes the
  // process default.
  struct Environment {
    // The selected streaming service; empty: the installed registry's.
    std::function<std::shared_ptr<StreamingServiceProtocol>()> streamingService;
    HXSettings* settings = nullptr;                  // HXSettings::sharedManager()
    std::shared_ptr<HXAVClockReference> masterClock;  // HXAVClockReference::sharedManager()
    // The minimum restart wait and the stop's wait for the session; null: steady clock.
    std::shared_ptr<Clock> clock;
    // The video mixer's encoder hand-off array; asked every second by the feed thread
    // until it answers one. Empty: the feed thread waits for one to be wired.
    std::function<HandOffArray*()> encoderVideoArray;
    // The keep-awake child (argument vector, no shell); empty: systemd-inhibit.
    std::vector<std::string> keepAwakeCommand;
    // The application delegate's setSigpipeOccurred; empty: nothing to clear.
    std::function<void(bool)> setSigpipeOccurred;
    // Makes the own cloud destination's thumbnail uploader; empty or null: none.
    std::function<std::shared_ptr<ThumbnailUploaderProtocol>()> makeThumbnailUploader;
    // Runs the backlog event on the main queue; empty: DispatchQueue::main().
    std::function<void(std::function<void()>)> onMain;
    // Where the stop waits for the session; null: the background-priority global queue.
    std::shared_ptr<DispatchQueue> stopQueue;
    // Encoders and the session of each go-live.
    VideoToolboxEncoderOptions videoOptions;
    std::function<std::shared_ptr<LiveReplayDelegate>()> liveReplayDelegate;
    std::string archiveFolder;  // empty: the user's archive folder
    RTMPStreamer::Options muxerOptions;  // its uploadStatsSink is the recorder's
    std::shared_ptr<Clock> streamerClock;  // null: the steady clock
    // The feed thread's wait for the next frame (kHandOffWaitLimit); null: a system
    // clock of the recorder's own, woken by the hand-off's pushes.
    std::shared_ptr<Clock> feedClock;
  };

  using Handler = std::function<void()>;
  using StateObserver = std::function<void(RecorderState state)>;

  // The process recorder, made once (thread-safe) with the environment set before.
  static Recorder& sharedManager();
  // Only before the first sharedManager(); false after.
  static bool setSharedEnvironment(Environment environment);

  explicit Recorder(Environment environment);
  // Cancels and joins the feed thread; a running go-live is stopped at once.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Runs the start on the calling thread; `success` once the session's output (the
  // network connection, or the file of a recording) is open with the recorder in state 1
  // after this call set it up; `failure` otherwise (also when a go-live already runs, or
  // when the output did not open: the session reports that as a stream event).
  void startWithSuccessBlock(const Handler& success, const Handler& failure);
  // Returns at once; the session's drain is awaited on the stop queue.
  void stopWithError(bool error);

  RecorderState recorderState() const { return state_->state(); }
  // Steps the lifecycle to `state`; false (logged) when that step is illegal from the
  // current state. Observers are told on the thread that moved it, outside the recorder's
  // locks.
  bool setRecorderState(RecorderState state);
  uint64_t addStateObserver(StateObserver observer);
  void removeStateObserver(uint64_t token);

  // --- Feed thread and its neighbours
  // Creates and starts the feed thread once; later calls do nothing.
  void startProcessThread();
  // Hands one mixed audio block to the go-live's AAC encoder (audio mixer thread).
  void processAudioSampleData(const std::shared_ptr<SampleData>& block);
  // Inserts ["onTessaryData", {...}] (or any AMF list) into the running stream at the
  // master clock; answers that time in seconds, 0 without a session.
  float adhocAMFPacket(const nlohmann::json& values);

  // --- Accessors
  std::shared_ptr<EncoderManager> encoderMgr() const;
  std::shared_ptr<Streamer> streamer() const;
  std::shared_ptr<ThumbnailUploaderProtocol> thumbnailer() const;
  std::vector<std::shared_ptr<HXEncoderConfig>> encoderConfigs() const;
  std::shared_ptr<Process> caffeineTask() const;
  double minimumStopStartTime() const { return minimumStopStartTimeSec_.load(); }
  void setMinimumStopStartTime(double seconds) { minimumStopStartTimeSec_.store(seconds); }
  int32_t numStreams() const { return numStreams_.load(); }
  MediaTime videoStartTime() const;
  MediaTime audioStartTime() const;
  // The feed loop's consecutive failed appends (tests and diagnostics).
  int32_t failureCount() const { return failureCount_.load(); }
  // True once a stop's wait for the session has ended (or none was needed).
  bool waitForStopped(std::chrono::milliseconds timeout);

  static std::vector<std::string> defaultKeepAwakeCommand();

 private:
  std::shared_ptr<StreamingServiceProtocol> streamingService() const;
  HXSettings& settings() const;
  void raise(const std::string& title, const std::string& description, uint32_t level) const;
  void waitOutRestartTime();
  // Steps 2 to 13 of a start from stopped; true when it left the recorder running.
  bool runStart();
  // After runStart: true once the session's output is open; false when it failed, the
  // session ended or the recorder left state 1 first.
  bool waitForStreamOutput();
  void startKeepAwake();
  void stopKeepAwake();
  // Moves `from` to `to` only when the state is still `from`; observers told on success.
  bool transitionState(RecorderState from, RecorderState to);
  void notifyObservers(RecorderState state);

  // Feed thread.
  void videoCapture();
  HandOffArray* waitForHandOffArray();
  void feedFrame(const std::shared_ptr<HXVideoFrame>& frame, const std::shared_ptr<EncoderManager>& manager,
                 const std::vector<std::shared_ptr<HXEncoderConfig>>& configs);
  void finishEncoders();
  // Sleeps for `duration` unless the feed thread is cancelled; false when cancelled.
  bool idle(std::chrono::microseconds duration);
  // Makes a feed thread waiting on the hand-off re-check the state and the cancel flag.
  void wakeFeedThread();

  const Environment env_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Clock> feedClock_;

  // Shared with the bitrate monitors and the encoders' state questions, which may
  // outlive a go-live.
  const std::shared_ptr<Lifecycle<RecorderState>> state_ =
      std::make_shared<Lifecycle<RecorderState>>("Recorder", RecorderState::Stopped);
  std::atomic<double> minimumStopStartTimeSec_{kMinimumStopStartTimeSec};
  std::atomic<int32_t> numStreams_{0};
  std::atomic<int32_t> failureCount_{0};

  // Serialise whole starts, and whole stops; a stop never waits for a start's restart wait.
  Mutex startMutex_;
  Mutex stopMutex_;

  mutable Mutex mutex_;
  std::shared_ptr<EncoderManager> encoderMgr_ GUARDED_BY(mutex_);
  std::shared_ptr<Streamer> streamer_ GUARDED_BY(mutex_);
  std::shared_ptr<ThumbnailUploaderProtocol> thumbnailer_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<HXEncoderConfig>> encoderConfigs_ GUARDED_BY(mutex_);
  std::shared_ptr<Process> caffeineTask_ GUARDED_BY(mutex_);
  std::optional<std::chrono::steady_clock::time_point> previousStreamStop_ GUARDED_BY(mutex_);
  MediaTime videoStartTime_ GUARDED_BY(mutex_);
  MediaTime audioStartTime_ GUARDED_BY(mutex_);
  bool stopWaitPending_ GUARDED_BY(mutex_) = false;
  std::condition_variable_any stopWaitDone_;

  Mutex observersMutex_;
  std::vector<std::pair<uint64_t, StateObserver>> observers_ GUARDED_BY(observersMutex_);
  uint64_t nextObserver_ GUARDED_BY(observersMutex_) = 1;

  Mutex adhocPacketLock_;

  // Audio rate counters: the audio mixer's thread only.
  int32_t audioBlockCount_ = 0;
  int64_t audioSampleTotal_ = 0;
  std::chrono::steady_clock::time_point audioPeriodStart_;

  // Feed thread.
  Mutex threadMutex_;
  std::thread videoCaptureThread_ GUARDED_BY(threadMutex_);
  std::atomic<bool> cancelled_{false};
  std::atomic<HandOffArray*> handOff_{nullptr};  // once the feed thread has found it
  Mutex idleMutex_;
  std::condition_variable_any idleCv_;
};
