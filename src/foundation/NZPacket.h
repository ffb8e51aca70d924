// One encoded packet of video, audio or data with its FFmpeg packet record, time
// stamps in its own time scale, size, kind, key-frame flag, measured bitrate and the
// codec data of its stream. Its producer fills it on one thread and then hands it on;
// later holders serialise their own access, except `codecData`, which any thread may
// read and set.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Mutex.h"

struct AVPacket;
class NZCodecData;

struct AVPacketDeleter {
  void operator()(AVPacket* packet) const noexcept;  // av_packet_free
};
// A packet record from av_packet_alloc, freed with av_packet_free.
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;

class NZPacket {
 public:
  enum Type : int32_t { kTypeOther = -1, kTypeVideo = 0, kTypeAudio = 1, kTypeData = 2 };

  NZPacket() = default;
  // Releases the record if it is still held.
  ~NZPacket();

  NZPacket(const NZPacket&) = delete;
  NZPacket& operator=(const NZPacket&) = delete;

  // A copy of `other`'s bitrate, time scale, time stamps, key-frame flag, size and type.
  // With a size above 0 and a record, the copy holds a record of its own that references
  // the same payload and copies the side data, so either can be released first; else it
  // holds none. The codec data is not copied. Null for a null `other`. Throws when FFmpeg
  // cannot reference the payload.
  static std::shared_ptr<NZPacket> createByCopy(const NZPacket* other);

  // Releases the record (payload reference, then the record); later calls do nothing.
  void dispose();

  // dts / timescale; 0 while the time scale is 0.
  float seconds() const;

  bool keyFrame() const { return keyFrame_; }
  void setKeyFrame(bool value) { keyFrame_ = value; }
  // Bits per second, as measured by the encoder.
  float encodedBitrate() const { return encodedBitrate_; }
  void setEncodedBitrate(float value) { encodedBitrate_ = value; }
  // Units per second of pts and dts.
  int32_t timescale() const { return timescale_; }
  void setTimescale(int32_t value) { timescale_ = value; }
  // Payload bytes.
  int32_t size() const { return size_; }
  void setSize(int32_t value) { size_ = value; }
  // One of Type.
  int32_t type() const { return type_; }
  void setType(int32_t value) { type_ = value; }
  int64_t pts() const { return pts_; }
  void setPts(int64_t value) { pts_ = value; }
  int64_t dts() const { return dts_; }
  void setDts(int64_t value) { dts_ = value; }

  // The record, owned by the packet; null when it holds none.
  AVPacket* avPacket() const { return avPacket_.get(); }
  // Takes ownership of `packet`, releasing any record held before.
  void setAvPacket(AVPacketPtr packet);

  std::shared_ptr<NZCodecData> codecData() const;
  void setCodecData(std::shared_ptr<NZCodecData> codecData);

 private:
  bool keyFrame_ = false;
  float encodedBitrate_ = 0.0f;
  int32_t timescale_ = 0;
  int32_t size_ = 0;
  int32_t type_ = 0;
  AVPacketPtr avPacket_;
  int64_t pts_ = 0;
  int64_t dts_ = 0;

  mutable Mutex codecDataMutex_;
  std::shared_ptr<NZCodecData> codecData_ GUARDED_BY(codecDataMutex_);
};
