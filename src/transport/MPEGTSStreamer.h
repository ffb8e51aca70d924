// Writes one rendition as an MPEG transport stream (H.264 in Annex B form, AAC, no data
// stream) through libavformat, keeping the master-clock time stamps in 1/90000. Broken
// outputs are re-opened in place. The stream session's worker thread writes, rescales
// and stops; insertDataPacket and abortStream may come from any thread; the stream-state
// checks run on a background queue.
// Lock order: writeMutex_, then StaticSyncObject::sharedFFMPegObject().
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/NZPacket.h"
#include "platform/ThreadAnnotations.h"
#include "transport/StreamMuxerBase.h"

class EncoderInfo;
struct AVBSFContext;

class MPEGTSStreamer : public StreamMuxerBase {
 public:
  // Receives the muxer's bytes instead of an opened destination; answers the bytes taken
  // or a negative error.
  using ByteSink = std::function<int(const uint8_t* data, int size)>;

  struct Options {
    StreamMuxerBase::Options muxer;  // clock, segment length, statistics sink, I/O time-out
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

  int32_t writePacketCommon(NZPacket& packet) override;
  bool rescalePacketTiming(NZPacket& packet) override;
  void insertDataPacket(const nlohmann::json& values, const MediaTime& pts) override;
  void stopWithError(bool error) override;

 protected:
  MPEGTSStreamer(std::string url, std::shared_ptr<EncoderInfo> info, Options options);
  // The creation's second step: opens the output or throws StreamingError.
  void open();

 private:
  static int sinkWrite(void* opaque, uint8_t* buf, int size);
  bool stopping() const;

  bool initFileContext();
  void writeHeadersLocked() REQUIRES(writeMutex_);
  // Answers the Annex B packet to write, or null (logged) when the filter failed.
  AVPacketPtr annexBLocked(AVPacket* pkt) REQUIRES(writeMutex_);
  void freeFilterLocked() REQUIRES(writeMutex_);
  // Also drops the bitstream filter: a re-opened output starts a fresh one.
  bool closeContextLocked() override REQUIRES(writeMutex_);
  void reconnect();

  const std::function<bool()> stopRequested_;
  const ByteSink byteSink_;

  AVBSFContext* bsfContext_ GUARDED_BY(writeMutex_) = nullptr;
};
