/*
 * Copies the nine format fields between the object and the description record, and builds the
 * engine's stereo float format.
 */
#include "foundation/HXAudioDescription.h"

const AudioStreamBasicDescription* HXAudioDescription::getASBD() {
  // The record is allocated on the first call and then reused, so each call refreshes it from the
  // current fields and any earlier returned pointer sees the new values.
  if (!asbd_) asbd_ = std::make_unique<AudioStreamBasicDescription>();
  asbd_->sampleRate = sampleRate_;
  asbd_->formatID = formatID_;
  asbd_->formatFlags = formatFlags_;
  asbd_->bytesPerPacket = bytesPerPacket_;
  asbd_->framesPerPacket = framesPerPacket_;
  asbd_->bytesPerFrame = bytesPerFrame_;
  asbd_->channelsPerFrame = channelsPerFrame_;
  asbd_->bitsPerChannel = bitsPerChannel_;
  asbd_->reserved = reserved_;
  return asbd_.get();
}

void HXAudioDescription::fillFromASBD(const AudioStreamBasicDescription* asbd) {
  if (!asbd) return;
  sampleRate_ = asbd->sampleRate;
  formatID_ = asbd->formatID;
  formatFlags_ = asbd->formatFlags;
  bytesPerPacket_ = asbd->bytesPerPacket;
  framesPerPacket_ = asbd->framesPerPacket;
  bytesPerFrame_ = asbd->bytesPerFrame;
  channelsPerFrame_ = asbd->channelsPerFrame;
  bitsPerChannel_ = asbd->bitsPerChannel;
  reserved_ = asbd->reserved;
}

std::shared_ptr<HXAudioDescription> HXAudioDescription::makeFloatStereo48k() {
  auto d = std::make_shared<HXAudioDescription>();
  d->setSampleRate(48000.0);
  d->setFormatID(kAudioFormatLinearPCM);
  d->setFormatFlags(41);
  // Bytes per packet and per frame are 4, one float, because each channel lives in its own buffer.
  d->setBytesPerPacket(4);
  d->setFramesPerPacket(1);
  d->setBytesPerFrame(4);
  d->setChannelsPerFrame(2);
  d->setBitsPerChannel(32);
  return d;
}
