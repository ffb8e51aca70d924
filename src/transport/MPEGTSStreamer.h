// Writes one rendition as an MPEG transport stream (H.264 in Annex B form, AAC, no data
// stream) through libavformat, keeping the master-clock time stamps in 1/90000. Broken
// outputs are re-opened in place. The stream session's worker thread writes, rescales
// and stops; insertDataPacket and abortStream may come from any thread; the stream-state
// checks run on a background queue.
// Lock order: writeMutex_, then StaticSyncObject::sharedFFMPegObject(), then dataMutex_.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/NZPacket.h"
#include "platform/ThreadAnnotations.h"
#include "transport/RTMPStreamer.h"
#include "transport/StreamerProtocol.h"

class EncoderInfo;
class StreamerClock;
struct AVBSFContext;
struct AVFormatContext;

class MPEGTSStreamer : public StreamerProtocol, public std::enable_shared_from_this<MPEGTSStreamer> {
 public:
  using UploadStats = RTMPStreamer::UploadStats;
  // Receives the muxer's bytes instead of an opened destination; answers the bytes taken
  // or a negative error.
  using ByteSink = std::function<int(const uint8_t* data, int size)>;

  struct Options {
    RTMPStreamer::Options muxer;  // clock, segment length, statistics sink, I/O time-out
    // The session's stop request: ends a re-open loop that would otherwise never see it.
    std::function<bool()> stopRequested;
    // When set, the transport stream goes here rather than to the destination.
    ByteSink byteSink;
  };

  static constexpr std::chrono::seconds kReopenDelay{20};
  static constexpr int32_t kFailuresBeforeReopen = 20;
  static constexpr int32_t kMaxWriteFailures = 1000;

  // Opens `url` (a URL libavformat writes to, or a file path). Throws StreamingError.
  static std::shared_ptr<MPEGTSStreamer> create(const std::string& url, std::shared_ptr<EncoderInfo> info,
                                                Options options);
  ~MPEGTSStreamer() override;
  MPEGTSStreamer(const MPEGTSStreamer&) = delete;
  MPEGTSStreamer& operator=(const MPEGTSStreamer&) = delete;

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
  const std::string& destination() const { return dst_; }
  const std::string& maskedDestination() const { return maskedDst_; }
  void sendUploadBitrateStats();

 protected:
  MPEGTSStreamer(std::string url, std::shared_ptr<EncoderInfo> info, Options options);
  // The creation's second step: opens the output or throws StreamingError.
  void open();
  StreamerClock& clock() { return *clock_; }

 private:
  static int interruptCallback(void* opaque);
  static int sinkWrite(void* opaque, uint8_t* buf, int size);
  void armDeadline();
  void disarmDeadline() { ioDeadlineNs_.store(0); }
  bool stopping() const;

  bool initFileContext();
  void writeHeadersLocked() REQUIRES(writeMutex_);
  void addVideoStreamLocked(const std::shared_ptr<NZCodecData>& codecData) REQUIRES(writeMutex_);
  void addAudioStreamLocked(const std::shared_ptr<NZCodecData>& codecData) REQUIRES(writeMutex_);
  // Answers the Annex B packet to write, or null (logged) when the filter failed.
  AVPacketPtr annexBLocked(AVPacket* pkt) REQUIRES(writeMutex_);
  void freeFilterLocked() REQUIRES(writeMutex_);
  // Closes the output; false when the trailer could not be written.
  bool closeContextLocked() REQUIRES(writeMutex_);
  void reconnect();
  void scheduleStreamCheck(std::chrono::milliseconds delay, int64_t previousLastDts);
  void checkStreamState(int64_t previousLastDts);

  const std::string dst_;
  const std::string maskedDst_;
  const std::shared_ptr<EncoderInfo> encoderInfo_;
  const Options options_;
  std::shared_ptr<StreamerClock> clock_;

  std::mutex writeMutex_;
  AVFormatContext* file_ GUARDED_BY(writeMutex_) = nullptr;
  AVBSFContext* bsfContext_ GUARDED_BY(writeMutex_) = nullptr;
  std::string errbuf_ GUARDED_BY(writeMutex_);
  int64_t lastAVDTS_ GUARDED_BY(writeMutex_) = -9999999;
  int32_t lastAVDTSIndex_ GUARDED_BY(writeMutex_) = -1;
  int64_t videoPacketCounter_ GUARDED_BY(writeMutex_) = 0;
  int32_t videoStreamIndex_ GUARDED_BY(writeMutex_) = -1;
  int32_t audioStreamIndex_ GUARDED_BY(writeMutex_) = -1;
  bool writeHeader_ GUARDED_BY(writeMutex_) = true;
  double writeTimeSec_ GUARDED_BY(writeMutex_) = 0;
  int32_t writeFailureCounter_ GUARDED_BY(writeMutex_) = 0;
  int64_t statTrackingTimeStamp_ GUARDED_BY(writeMutex_) = 0;
  int64_t totalVideoBytes_ GUARDED_BY(writeMutex_) = 0;
  double encodedBitrate_ GUARDED_BY(writeMutex_) = 0;

  std::atomic<bool> isStreaming_{false};
  std::atomic<bool> abort_{false};
  std::atomic<bool> enableVideo_{true};
  std::atomic<bool> enableAudio_{true};
  std::atomic<bool> enableData_{true};
  std::atomic<bool> isLocalArchive_{false};
  std::atomic<int64_t> ioDeadlineNs_{0};
  std::atomic<int64_t> streamCheckTimeNs_{0};

  mutable std::mutex propsMutex_;
  std::string streamName_ GUARDED_BY(propsMutex_);
  std::shared_ptr<NZCodecData> videoCodecData_ GUARDED_BY(propsMutex_);
  std::shared_ptr<NZCodecData> audioCodecData_ GUARDED_BY(propsMutex_);
};
