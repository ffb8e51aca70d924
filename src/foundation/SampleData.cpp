/*
 * Implements the audio block's lifetime and its two cloning modes: the constructor gives each
 * block its own empty audio description, and the destructor frees the sample list the way the
 * disposable flag says it is owned. clone and cloneAndCopy both copy the plain fields through
 * copyFieldsFrom and then hand a new list to replaceBufferList; they differ only in whether the
 * new list shares or copies the samples.
 */
#include "foundation/SampleData.h"

#include "platform/Log.h"

SampleData::SampleData() : audioDescription_(std::make_shared<HXAudioDescription>()) {}

SampleData::~SampleData() { freeAudioBufferList(bufferList, audioDisposable_); }

void SampleData::printInfo() const {
  HXLogInfo("pts = {} duration = {} timescale = {}", sampleTime(), sampleDuration(),
            sampleTimeScale());
}

bool SampleData::isAudio() const {
  return audioDescription_ && audioDescription_->sampleRate() != 0.0;
}

int64_t SampleData::timeCodeFrame() const {
  if (frameTimeStamp_.timescale == 0) return 0;
  // For value 95 and timescale 30 this gives 5, the ticks past the last whole second; a negative
  // value gives a remainder of zero or below, because % keeps the sign of the dividend.
  return frameTimeStamp_.value % frameTimeStamp_.timescale;
}

int64_t SampleData::timeCodeSeconds() const {
  if (frameTimeStamp_.timescale == 0) return 0;
  return (frameTimeStamp_.value - timeCodeFrame()) / frameTimeStamp_.timescale;
}

void SampleData::copyFieldsFrom(const SampleData* other) {
  // A null source resets only the two times; format, counts, gain, levels and the description keep
  // their current values.
  if (!other) {
    frameTimeStamp_ = MediaTime{};
    frameDuration_ = MediaTime{};
    return;
  }
  format_ = other->format_;
  numSamples_ = other->numSamples_;
  sourceID_ = other->sourceID_;
  frameTimeStamp_ = other->frameTimeStamp_;
  frameDuration_ = other->frameDuration_;
  audioDescription_ = other->audioDescription_;
  volumeScaler_ = other->volumeScaler_;
  isMuted_ = other->isMuted_;
  leftDecibelLevel_ = other->leftDecibelLevel_;
  rightDecibelLevel_ = other->rightDecibelLevel_;
}

void SampleData::replaceBufferList(AudioBufferList* list, bool disposable) {
  // The list held before is let go the way it was owned, so a re-clone leaks nothing.
  freeAudioBufferList(bufferList, audioDisposable_);
  bufferList = list;
  audioDisposable_ = disposable;
}

void SampleData::clone(const SampleData* other) {
  if (other == this) return;
  copyFieldsFrom(other);
  // Passing false means the destructor or the next replace frees only this header and leaves the
  // shared sample bytes to their owner; a null source leaves the block with no list.
  replaceBufferList(other ? addRefAudioBufferList(other->bufferList) : nullptr, false);
}

void SampleData::cloneAndCopy(const SampleData* other) {
  if (other == this) return;
  copyFieldsFrom(other);
  replaceBufferList(other ? copyAudioBufferList(other->bufferList) : nullptr, true);
}
