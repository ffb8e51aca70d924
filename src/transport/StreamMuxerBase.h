// The part the libavformat muxers of the stream session (FLV, MPEG-TS) share: the
// destination and its output context, the I/O deadline, the stream properties, the
// periodic stream-state check and the upload statistics. Threads as the subclasses:
// the session's worker thread writes and stops; flags and properties from any thread;
// the stream-state checks run on a background queue.
// Lock order: writeMutex_, then StaticSyncObject::sharedFFMPegObject().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Lifecycle.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "transport/MuxerState.h"
#include "transport/StreamerProtocol.h"

class EncoderInfo;
class Clock;
struct AVFormatContext;
struct AVPacket;

class StreamMuxerBase : public StreamerProtocol, public std::enable_shared_from_this<StreamMuxerBase> {
 public:
  // What a network output reports at every stream-state check (adaptive bitrate input).
  struct UploadStats {
    std::string streamName;
    double averageEncodedBitrate = 0;  // bits per second
    int64_t bytesWritten = 0;
    double streamDurationSec = 0;
    double uploadTimeSec = 0;
  };

  struct Options {
    std::shared_ptr<Clock> clock;  // null: the steady clock
    // Segment buffer length for the first check; unset: the settings' value.
    std::optional<double> segmentBufferLengthSec;
    // Receives the upload statistics of network outputs; null: they are only reset.
    std::function<void(const UploadStats&)> uploadStatsSink;
    // Longest single blocking I/O call (name lookup, connect, write, close) before it is
    // abandoned.
    std::chrono::milliseconds ioTimeout{10000};
    // The blocking name lookup of a destination's host: true when it has an address.
    // Null: the system resolver. Runs on a thread of its own, bounded by ioTimeout.
    std::function<bool(const std::string& host, const std::string& port)> hostLookup;
  };

  ~StreamMuxerBase() override;
  StreamMuxerBase(const StreamMuxerBase&) = delete;
  StreamMuxerBase& operator=(const StreamMuxerBase&) = delete;

  void abortStream() override { abort_.store(true); }
  bool enableAudio() const override { return enableAudio_.load(); }
  void setEnableAudio(bool v) override { enableAudio_.store(v); }
  bool enableVideo() const override { return enableVideo_.load(); }
  void setEnableVideo(bool v) override { enableVideo_.store(v); }
  bool enableData() const override { return enableData_.load(); }
  void setEnableData(bool v) override { enableData_.store(v); }
  bool isLocalArchive() const override { return isLocalArchive_.load(); }
  void setIsLocalArchive(bool v) override { isLocalArchive_.store(v); }
  std::string streamName() const override;
  void setStreamName(std::string name) override;
  std::shared_ptr<NZCodecData> videoCodecData() const override;
  void setVideoCodecData(std::shared_ptr<NZCodecData> codecData) override;
  std::shared_ptr<NZCodecData> audioCodecData() const override;
  void setAudioCodecData(std::shared_ptr<NZCodecData> codecData) override;

  // The header is out (and the output not stopped); also while a reopened output waits
  // for its new header.
  bool isStreaming() const {
    const MuxerState state = muxerState_.state();
    return state == MuxerState::Streaming || state == MuxerState::Reopened;
  }
  MuxerState muxerState() const { return muxerState_.state(); }
  const std::string& destination() const { return dst_; }
  // The destination with its user info and stream key masked, for logs.
  const std::string& maskedDestination() const { return maskedDst_; }
  // Upload statistics now (reset afterwards); a check's step, public for the bandwidth test.
  void sendUploadBitrateStats();

 protected:
  static constexpr int64_t kFlushEveryVideoPackets = 100;

  // `dtsPerSecond`: the time base of the written time stamps, for the statistics.
  StreamMuxerBase(std::string url, std::shared_ptr<EncoderInfo> info, Options options, int64_t dtsPerSecond);

  Clock& clock() { return *clock_; }
  void armDeadline();
  void disarmDeadline() { ioDeadlineNs_.store(0); }

  // A context for `formatName` that aborts blocking calls at the deadline or on abort;
  // null (logged) when the destination is too long. Throws StreamingError.
  AVFormatContext* allocOutputContext(const char* formatName);
  // Opens the destination for writing; false (logged, `ctx` freed) when it cannot.
  bool openOutputFile(AVFormatContext* ctx);
  // True when the destination names no host, a numeric one, or one whose lookup
  // answered with an address within the I/O time-out (logged otherwise).
  bool hostResolvesInTime();
  // Frees a context that never became the output.
  static void freeUnusedContext(AVFormatContext* ctx);
  void adoptOutput(AVFormatContext* ctx);

  // With StaticSyncObject::sharedFFMPegObject() held. `timeBaseDen` 0: the sample rate.
  void addVideoStreamLocked(const std::shared_ptr<NZCodecData>& codecData, int32_t timeBaseDen)
      REQUIRES(writeMutex_);
  void addAudioStreamLocked(const std::shared_ptr<NZCodecData>& codecData, int32_t timeBaseDen)
      REQUIRES(writeMutex_);
  // Throws StreamingError when the header cannot be written.
  void writeFormatHeaderLocked() REQUIRES(writeMutex_);
  // The header is out: the first stream-state check is scheduled (network outputs).
  void startStreamingLocked() REQUIRES(writeMutex_);
  // A header is due before the next packet: the output is new or was reopened.
  bool headerPendingLocked() const REQUIRES(writeMutex_) {
    const MuxerState state = muxerState_.state();
    return state == MuxerState::AwaitingHeader || state == MuxerState::Reopened;
  }
  // The output was reopened in place: a streaming output needs its header again.
  void noteReopenedLocked() REQUIRES(writeMutex_) { muxerState_.moveFrom(MuxerState::Streaming, MuxerState::Reopened); }

  // The packet's pts, dts and duration in the output time base outNum/outDen; false
  // (logged) when either time base is unset.
  static bool rescaledTimes(const NZPacket& packet, int32_t outNum, int32_t outDen, int64_t& pts, int64_t& dts,
                            int64_t& duration);
  // The answer for a packet that cannot be written now (logged), or nothing.
  std::optional<int32_t> refuseWriteLocked(NZPacket& packet) REQUIRES(writeMutex_);
  void countVideoPacketLocked(const NZPacket& packet, int64_t dts) REQUIRES(writeMutex_);
  int writeFrameLocked(AVPacket* pkt) REQUIRES(writeMutex_);
  void flushLocked() REQUIRES(writeMutex_);
  // Counts a failed write; true once more than `failuresBeforeReport` came in a row.
  bool noteWriteFailureLocked(int32_t failuresBeforeReport) REQUIRES(writeMutex_);

  // True when no header was written on this output or the trailer went out.
  bool writeTrailerLocked() REQUIRES(writeMutex_);
  // Closes the I/O and frees the context, even for a broken output.
  void freeOutputLocked() REQUIRES(writeMutex_);
  // Closes the output; false when the trailer could not be written.
  virtual bool closeContextLocked() REQUIRES(writeMutex_) = 0;
  // The common stop: closes the output and marks the stream stopped; answers as closeContextLocked.
  bool closeOutput();

  const std::string dst_;
  const std::string maskedDst_;
  const std::shared_ptr<EncoderInfo> encoderInfo_;
  const Options muxerOptions_;

  Mutex writeMutex_;
  AVFormatContext* file_ GUARDED_BY(writeMutex_) = nullptr;
  std::string errbuf_ GUARDED_BY(writeMutex_);
  int64_t lastAVDTS_ GUARDED_BY(writeMutex_) = -9999999;
  int32_t lastAVDTSIndex_ GUARDED_BY(writeMutex_) = -1;
  int64_t videoPacketCounter_ GUARDED_BY(writeMutex_) = 0;
  int32_t videoStreamIndex_ GUARDED_BY(writeMutex_) = -1;
  int32_t audioStreamIndex_ GUARDED_BY(writeMutex_) = -1;
  double writeTimeSec_ GUARDED_BY(writeMutex_) = 0;
  int32_t writeFailureCounter_ GUARDED_BY(writeMutex_) = 0;

  // Moved under writeMutex_ only; read from any thread.
  Lifecycle<MuxerState> muxerState_{maskedDst_, MuxerState::AwaitingHeader};
  // A stop request from any thread, also read by FFmpeg's interrupt callback inside a
  // blocking call: a flag next to the lifecycle, not a step of it.
  std::atomic<bool> abort_{false};
  std::atomic<bool> enableData_{true};

 private:
  static int interruptCallback(void* opaque);
  void scheduleStreamCheck(std::chrono::milliseconds delay, int64_t previousLastDts);
  void checkStreamState(int64_t previousLastDts);

  const int64_t dtsPerSecond_;
  std::shared_ptr<Clock> clock_;

  int64_t statTrackingTimeStamp_ GUARDED_BY(writeMutex_) = 0;
  int64_t totalVideoBytes_ GUARDED_BY(writeMutex_) = 0;
  double encodedBitrate_ GUARDED_BY(writeMutex_) = 0;

  std::atomic<bool> enableVideo_{true};
  std::atomic<bool> enableAudio_{true};
  std::atomic<bool> isLocalArchive_{false};
  std::atomic<int64_t> ioDeadlineNs_{0};  // steady-clock deadline of the blocking call, 0: none
  std::atomic<int64_t> streamCheckTimeNs_{0};

  mutable Mutex propsMutex_;
  std::string streamName_ GUARDED_BY(propsMutex_);
  std::shared_ptr<NZCodecData> videoCodecData_ GUARDED_BY(propsMutex_);
  std::shared_ptr<NZCodecData> audioCodecData_ GUARDED_BY(propsMutex_);
};
