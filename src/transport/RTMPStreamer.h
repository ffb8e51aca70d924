// Writes one rendition as FLV (H.264, AAC and an AMF0 data stream) through libavformat:
// published to an "rtmp://" server, or into a local file (the session's archive, the
// offline recording). The stream session's worker thread writes, rescales and stops;
// insertDataPacket may be called from any thread; the stream-state checks run on a
// background queue.
// Lock order: writeMutex_, then StaticSyncObject::sharedFFMPegObject(), then dataMutex_.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/NZPacket.h"
#include "platform/ThreadAnnotations.h"
#include "transport/StreamerProtocol.h"

class EncoderInfo;
class StreamerClock;
struct AVFormatContext;

class RTMPStreamer : public StreamerProtocol, public std::enable_shared_from_this<RTMPStreamer> {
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
    std::shared_ptr<StreamerClock> clock;  // null: the steady clock
    // Segment buffer length for the first check; unset: the settings' value.
    std::optional<double> segmentBufferLengthSec;
    // Receives the upload statistics of network outputs; null: they are only reset.
    std::function<void(const UploadStats&)> uploadStatsSink;
    // Longest single blocking I/O call (connect, write, close) before it is abandoned.
    std::chrono::milliseconds ioTimeout{10000};
  };

  // Opens `url` (an RTMP URL or a file path). Throws StreamingError when it cannot.
  static std::shared_ptr<RTMPStreamer> create(const std::string& url, std::shared_ptr<EncoderInfo> info,
                                              Options options);
  static std::shared_ptr<RTMPStreamer> create(const std::string& url, std::shared_ptr<EncoderInfo> info) {
    return create(url, std::move(info), Options());
  }
  ~RTMPStreamer() override;
  RTMPStreamer(const RTMPStreamer&) = delete;
  RTMPStreamer& operator=(const RTMPStreamer&) = delete;

  int32_t writePacketCommon(NZPacket& packet) override;
  bool rescalePacketTiming(NZPacket& packet) override;
  void insertDataPacket(const nlohmann::json& values, const MediaTime& pts) override;
  void stopWithError(bool error) override;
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

  bool isStreaming() const { return isStreaming_.load(); }
  // The destination with its user info and stream key masked, for logs.
  const std::string& maskedDestination() const { return maskedDst_; }
  // Upload statistics now (reset afterwards); a check's step, public for the bandwidth test.
  void sendUploadBitrateStats();

 private:
  RTMPStreamer(std::string url, std::shared_ptr<EncoderInfo> info, Options options);
  static int interruptCallback(void* opaque);
  void armDeadline();
  void disarmDeadline() { ioDeadlineNs_.store(0); }

  bool initFileContext();
  void writeHeadersLocked() REQUIRES(writeMutex_);
  void addVideoStreamLocked(const std::shared_ptr<NZCodecData>& codecData) REQUIRES(writeMutex_);
  void addAudioStreamLocked(const std::shared_ptr<NZCodecData>& codecData) REQUIRES(writeMutex_);
  void addAMFDataStreamLocked() REQUIRES(writeMutex_);
  void writeDataPacketLocked(int64_t nextDts) REQUIRES(writeMutex_);
  void closeContextLocked() REQUIRES(writeMutex_);
  void scheduleStreamCheck(std::chrono::milliseconds delay, int64_t previousLastDts);
  void checkStreamState(int64_t previousLastDts);

  const std::string dst_;
  const std::string maskedDst_;
  const std::shared_ptr<EncoderInfo> encoderInfo_;
  const Options options_;
  std::shared_ptr<StreamerClock> clock_;

  std::mutex writeMutex_;
  AVFormatContext* file_ GUARDED_BY(writeMutex_) = nullptr;
  std::string errbuf_ GUARDED_BY(writeMutex_);
  int64_t lastAVDTS_ GUARDED_BY(writeMutex_) = -9999999;
  int32_t lastAVDTSIndex_ GUARDED_BY(writeMutex_) = -1;
  int64_t lastDataDTS_ GUARDED_BY(writeMutex_) = 0;
  int64_t videoPacketCounter_ GUARDED_BY(writeMutex_) = 0;
  int32_t videoStreamIndex_ GUARDED_BY(writeMutex_) = -1;
  int32_t audioStreamIndex_ GUARDED_BY(writeMutex_) = -1;
  int32_t dataStreamIndex_ GUARDED_BY(writeMutex_) = -1;
  int32_t outputAudioTimeBaseNum_ GUARDED_BY(writeMutex_) = 0;
  int32_t outputAudioTimeBaseDen_ GUARDED_BY(writeMutex_) = 0;
  int32_t outputVideoTimeBaseNum_ GUARDED_BY(writeMutex_) = 0;
  int32_t outputVideoTimeBaseDen_ GUARDED_BY(writeMutex_) = 0;
  bool writeHeaders_ GUARDED_BY(writeMutex_) = true;
  double writeTimeSec_ GUARDED_BY(writeMutex_) = 0;
  int32_t writeFailureCounter_ GUARDED_BY(writeMutex_) = 0;
  int64_t statTrackingTimeStamp_ GUARDED_BY(writeMutex_) = 0;
  int64_t totalVideoBytes_ GUARDED_BY(writeMutex_) = 0;
  double encodedBitrate_ GUARDED_BY(writeMutex_) = 0;
  int64_t videoStartTimestamp_ GUARDED_BY(writeMutex_) = -1;
  int64_t audioStartTimestamp_ GUARDED_BY(writeMutex_) = -1;

  std::atomic<bool> isStreaming_{false};
  std::atomic<bool> abort_{false};
  std::atomic<bool> enableVideo_{true};
  std::atomic<bool> enableAudio_{true};
  std::atomic<bool> enableData_{true};
  std::atomic<bool> isLocalArchive_{false};
  std::atomic<int64_t> ioDeadlineNs_{0};  // steady-clock deadline of the blocking call, 0: none
  std::atomic<int64_t> streamCheckTimeNs_{0};

  mutable std::mutex propsMutex_;
  std::string streamName_ GUARDED_BY(propsMutex_);
  std::shared_ptr<NZCodecData> videoCodecData_ GUARDED_BY(propsMutex_);
  std::shared_ptr<NZCodecData> audioCodecData_ GUARDED_BY(propsMutex_);

  std::mutex dataMutex_;
  std::deque<AVPacketPtr> dataPacketQueue_ GUARDED_BY(dataMutex_);
};
