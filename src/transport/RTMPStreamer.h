// Writes one rendition as FLV (H.264, AAC and an AMF0 data stream) through libavformat:
// published to an "rtmp://" server, or into a local file (the session's archive, the
// offline recording). The stream session's worker thread writes, rescales and stops;
// insertDataPacket may be called from any thread; the stream-state checks run on a
// background queue.
// Lock order: writeMutex_, then StaticSyncObject::sharedFFMPegObject(), then dataMutex_.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/NZPacket.h"
#include "platform/Mutex.h"
#include "transport/StreamMuxerBase.h"

class EncoderInfo;

class RTMPStreamer : public StreamMuxerBase {
 public:
  // Opens `url` (an RTMP URL or a file path). Throws StreamingError when it cannot.
  static std::shared_ptr<RTMPStreamer> create(const std::string& url, std::shared_ptr<EncoderInfo> info,
                                              Options options);
  static std::shared_ptr<RTMPStreamer> create(const std::string& url, std::shared_ptr<EncoderInfo> info) {
    return create(url, std::move(info), Options());
  }
  ~RTMPStreamer() override;

  int32_t writePacketCommon(NZPacket& packet) override;
  bool rescalePacketTiming(NZPacket& packet) override;
  void insertDataPacket(const nlohmann::json& values, const MediaTime& pts) override;
  void stopWithError(bool error) override;

 private:
  RTMPStreamer(std::string url, std::shared_ptr<EncoderInfo> info, Options options);

  bool initFileContext();
  void writeHeadersLocked() REQUIRES(writeMutex_);
  void addAMFDataStreamLocked() REQUIRES(writeMutex_);
  void writeDataPacketLocked(int64_t nextDts) REQUIRES(writeMutex_);
  bool closeContextLocked() override REQUIRES(writeMutex_);

  int64_t lastDataDTS_ GUARDED_BY(writeMutex_) = 0;
  int32_t dataStreamIndex_ GUARDED_BY(writeMutex_) = -1;
  int32_t outputAudioTimeBaseNum_ GUARDED_BY(writeMutex_) = 0;
  int32_t outputAudioTimeBaseDen_ GUARDED_BY(writeMutex_) = 0;
  int32_t outputVideoTimeBaseNum_ GUARDED_BY(writeMutex_) = 0;
  int32_t outputVideoTimeBaseDen_ GUARDED_BY(writeMutex_) = 0;
  int64_t videoStartTimestamp_ GUARDED_BY(writeMutex_) = -1;
  int64_t audioStartTimestamp_ GUARDED_BY(writeMutex_) = -1;
  int64_t lastFlushDts_ GUARDED_BY(writeMutex_) = -1;  // the archive's last flush, FLV ms
  bool framesWritten_ GUARDED_BY(writeMutex_) = false;

  Mutex dataMutex_;
  std::deque<AVPacketPtr> dataPacketQueue_ GUARDED_BY(dataMutex_);
};
