// The stream session of one go-live (the encoder manager's destination, held through a
// shared pointer): takes the encoded packets posted per rendition,
// interleaves the audio and video of the sync rendition (the broadcast's highest-bitrate
// profile) into the network muxer on its own worker thread, keeps a local FLV archive of
// that rendition, forwards timed data packets, reconnects a broken connection and
// reports fatal problems as stream events. Public calls: any thread; the private steps
// run on the worker thread only.
// The archive has its own thread and copies of its rendition's packets, taken as they
// are posted: it is written whatever the network muxer is doing (an outage, a reconnect)
// and drained completely at every stop.
// Lock order: a queue lock (StreamPacketQueue), then archiveMutex_; a queue lock, then
// codecMutex_; dataMutex_ before a muxer's own locks. No two queue locks are held at once.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "encoding/EncoderDestination.h"
#include "platform/Lifecycle.h"
#include "platform/MediaTime.h"
#include "platform/Mutex.h"
#include "transport/DataObject.h"
#include "transport/RTMPStreamer.h"
#include "transport/StreamPacketQueue.h"
#include "transport/StreamerState.h"

class HXBaseBroadcast;
class StreamingServiceProtocol;
class NZCodecData;
class NZPacket;
class Clock;
class StreamerProtocol;

class Streamer : public EncoderDestination {
 public:
  using Packets = std::vector<std::shared_ptr<NZPacket>>;

  using State = StreamerState;
  static constexpr State kRunning = State::Running;
  static constexpr State kDraining = State::Draining;
  static constexpr State kStopping = State::Stopping;
  static constexpr State kReconnecting = State::Reconnecting;
  static constexpr State kFailed = State::Failed;
  static constexpr int kMaxRenditions = 6;

  struct Options {
    std::shared_ptr<Clock> clock;  // null: the steady clock
    // The selected streaming service, looked up at each use; null: the service manager's.
    std::function<std::shared_ptr<StreamingServiceProtocol>()> streamingService;
    // The adaptive bitrate manager's answer for a stream: while true only key frames go out.
    std::function<bool(const std::string& streamName)> dropEncodedFrames;
    // Stops the backlog monitor when the session ends.
    std::function<void()> stopBacklogMonitor;
    // Options of every muxer the session creates (its clock is the session's).
    RTMPStreamer::Options muxerOptions;
    // Folder of the local archive; empty: the user's archive folder.
    std::string archiveFolder;
  };

  // Sets the session up for the selected broadcast and starts the worker thread.
  explicit Streamer(Options options);
  Streamer() : Streamer(Options()) {}
  // Cancels the worker loop and joins it; a stream still running is abandoned.
  ~Streamer() override;
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;

  // The session takes the packets over and disposes them after writing.
  void postVideoFrames(const Packets& packets, const std::string& streamName) override;
  void postAudioFrames(const Packets& packets, const std::string& streamName) override;
  void insertDataPacket(const nlohmann::json& values, const MediaTime& pts);
  float backlogForStream(const std::string& streamName);
  // true: stop now; false: drain what is queued. Nothing to do once failed, and a stop
  // now is not turned back into a drain.
  void stopStream(bool now) override;
  bool isActive() const { return active_.load(); }
  void updateVideoCodecData(const std::shared_ptr<NZCodecData>& codecData, const std::string& streamName);
  void updateAudioCodecData(const std::shared_ptr<NZCodecData>& codecData, const std::string& streamName);

  // Whether the first open of the network output (the file of a recording) succeeded:
  // true once it is open with the session running, false when it failed or the session
  // ended first; nothing while the open is still under way after `timeout`.
  std::optional<bool> waitForOutputOpen(std::chrono::milliseconds timeout);

  StreamerState streamerState() const { return streamerState_.state(); }
  std::string errorStateString() const;
  std::string syncRendition() const;

  // "<title with '/' as '_'>-<yyyy-MM-dd-HH:mm:ss>[.flv]": the archive's file name.
  static std::string archiveFileName(const std::string& title);

 private:
  std::shared_ptr<StreamingServiceProtocol> streamingService() const;
  std::shared_ptr<HXBaseBroadcast> selectedBroadcast() const;
  int indexForStream(const std::string& streamName) const;
  void setFailed(const std::string& error);
  // Answers waitForOutputOpen; only the first report counts.
  void reportOutputOpen(bool open);
  bool transition(StreamerState from, StreamerState to) { return streamerState_.moveFrom(from, to); }
  void postFrames(const Packets& packets, const std::string& streamName, bool video);
  void disposeOtherRenditions();

  void workerThread();
  bool configureLocalArchive();
  bool configureStreamer();
  void flushDataPackets();
  void interleaveAudioVideoStream(StreamerProtocol& muxer);
  void writePass(StreamerProtocol& muxer);
  std::shared_ptr<NZPacket> getNextVideoFrame(StreamerProtocol& muxer, const std::shared_ptr<NZPacket>& current);
  std::shared_ptr<NZPacket> getNextAudioFrame(StreamerProtocol& muxer, const std::shared_ptr<NZPacket>& current);
  std::shared_ptr<NZPacket> getNextFrame(StreamerProtocol& muxer, const std::shared_ptr<NZPacket>& current,
                                         bool video);
  // Writes what is left in one of the queues once the other ran empty (a normal stop);
  // false when the connection failed meanwhile.
  bool drainRemaining(StreamerProtocol& muxer);
  // Queues copies of `packets` for the archive (with the queue's lock held).
  void queueForArchive(const Packets& packets, bool video);
  void startArchiveThread(const std::shared_ptr<StreamerProtocol>& archive);
  // Writes the queued archive copies, then everything left once told to finish.
  void archiveLoop(const std::shared_ptr<StreamerProtocol>& archive);
  bool setArchiveCodecData(StreamerProtocol& archive);
  // False when the archive threw (logged): it takes no more packets.
  bool writeArchivePacket(StreamerProtocol& archive, const std::shared_ptr<NZPacket>& packet);
  // Lets the archive thread drain its copies and waits for it.
  void finishArchive();
  void reconnect();
  void publishStreamError(const std::string& title, const std::string& description);
  // The backlog of a queue's packets; `warning` gets the negative-backlog text to raise
  // once the queue lock is released.
  float computeBacklog(const StreamPacketQueue::State& state, const std::string& streamName,
                       std::string& warning) const;
  void raiseBacklogWarning(const std::string& warning);
  bool queueEmpty(StreamPacketQueue& queue);
  RTMPStreamer::Options muxerOptions() const;
  std::shared_ptr<StreamerProtocol> networkMuxer() const;

  const Options options_;
  std::shared_ptr<Clock> clock_;
  std::map<std::string, int> shortNameIndexMap_;  // fixed after set-up

  Lifecycle<StreamerState> streamerState_{"Streamer", StreamerState::Running};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> active_{true};
  std::atomic<int> syncIndex_{-1};  // index of the sync rendition once configured
  std::array<StreamPacketQueue, kMaxRenditions> videoPacketQueue_;
  std::array<StreamPacketQueue, kMaxRenditions> audioPacketQueue_;
  std::array<std::atomic<float>, kMaxRenditions> backlogSeconds_{};

  mutable Mutex stateMutex_;
  std::string errorStateString_ GUARDED_BY(stateMutex_);
  std::string syncRendition_ GUARDED_BY(stateMutex_);

  mutable Mutex codecMutex_;
  std::map<std::string, std::shared_ptr<NZCodecData>> audioCodecDataDictionary_ GUARDED_BY(codecMutex_);
  std::map<std::string, std::shared_ptr<NZCodecData>> videoCodecDataDictionary_ GUARDED_BY(codecMutex_);

  // Data packets travel under this lock from any thread to the muxers, so none is lost
  // or reordered while the first configuration flushes the pre-init queue.
  mutable Mutex dataMutex_;
  bool asyncInitComplete_ GUARDED_BY(dataMutex_) = false;
  std::vector<DataObject> preInitDataQueue_ GUARDED_BY(dataMutex_);
  std::map<std::string, std::shared_ptr<StreamerProtocol>> muxers_ GUARDED_BY(dataMutex_);
  std::shared_ptr<StreamerProtocol> archiveMuxer_ GUARDED_BY(dataMutex_);

  // The archive's copies of its rendition's packets, in posting order per type.
  Mutex archiveMutex_;
  std::condition_variable_any archiveWake_;
  std::deque<std::shared_ptr<NZPacket>> archiveVideo_ GUARDED_BY(archiveMutex_);
  std::deque<std::shared_ptr<NZPacket>> archiveAudio_ GUARDED_BY(archiveMutex_);
  bool archiveFinish_ GUARDED_BY(archiveMutex_) = false;

  Mutex outputMutex_;
  std::condition_variable_any outputOpenChanged_;
  std::optional<bool> outputOpen_ GUARDED_BY(outputMutex_);

  // Worker thread only.
  std::vector<std::shared_ptr<StreamerProtocol>> deadMuxers_;
  int64_t droppedFrameCount_ = 0;
  MediaTime lastVideoPacketWritten_ = MediaTime::zero();
  std::thread archiveThread_;  // started and joined by the worker
  std::string archiveStreamName_;  // set before the archive thread starts

  std::thread workerThread_;
};
