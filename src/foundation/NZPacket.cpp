/*
 * Implements NZPacket's record ownership. The FFmpeg record lives in a unique_ptr whose deleter
 * calls av_packet_free. createByCopy gives the copy a fresh record that shares the source payload
 * through av_packet_ref. Only the codec-data pointer is locked.
 */
#include "foundation/NZPacket.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include "foundation/AvCheck.h"
#include "foundation/NZCodecData.h"

void AVPacketDeleter::operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }

NZPacket::~NZPacket() = default;

std::shared_ptr<NZPacket> NZPacket::createByCopy(const NZPacket* other) {
  if (other == nullptr) return nullptr;
  auto copy = std::make_shared<NZPacket>();
  copy->encodedBitrate_ = other->encodedBitrate_;
  copy->timescale_ = other->timescale_;
  copy->pts_ = other->pts_;
  copy->dts_ = other->dts_;
  copy->keyFrame_ = other->keyFrame_;
  copy->size_ = other->size_;
  copy->type_ = other->type_;
  // A size of 0 or a missing record leaves the copy without a record.
  if (other->size_ > 0 && other->avPacket_ != nullptr) {
    // The record is owned before av_packet_ref runs, so it is freed if that call throws.
    AVPacketPtr record(checkAvPtr(av_packet_alloc(), "av_packet_alloc"));
    checkAv(av_packet_ref(record.get(), other->avPacket_.get()), "av_packet_ref");
    copy->avPacket_ = std::move(record);
  }
  return copy;
}

void NZPacket::dispose() { avPacket_.reset(); }

float NZPacket::seconds() const {
  // With dts 45000 and timescale 90000 this answers 0.5.
  if (timescale_ == 0) return 0.0f;
  // Divides in double before narrowing to float.
  return static_cast<float>(static_cast<double>(dts_) / timescale_);
}

void NZPacket::setAvPacket(AVPacketPtr packet) { avPacket_ = std::move(packet); }

std::shared_ptr<NZCodecData> NZPacket::codecData() const {
  MutexLock lock(codecDataMutex_);
  return codecData_;
}

void NZPacket::setCodecData(std::shared_ptr<NZCodecData> codecData) {
  MutexLock lock(codecDataMutex_);
  codecData_ = std::move(codecData);
}
