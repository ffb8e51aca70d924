// One block of audio samples on its way from a device or decoder through the audio
// slots and mixer to encoders and outputs. Filled by one thread (a device's audio
// queue), then handed on and only read; it has no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "foundation/AudioBufferList.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/HXMemControllerProtocol.h"
#include "platform/MediaTime.h"

class SampleData {
 public:
  SampleData();
  ~SampleData();
  SampleData(const SampleData&) = delete;
  SampleData& operator=(const SampleData&) = delete;

  // The samples. Producers and the audio utilities read and replace it directly;
  // when replacing, free the old list first (freeAudioBufferList with
  // audioDisposable). Freed with the block, its bytes too when audioDisposable.
  AudioBufferList* bufferList = nullptr;
  void* releaseRef = nullptr;  // unused

  // Logs "pts = .. duration = .. timescale = ..".
  void printInfo() const;

  // Takes over `other`'s format, counts, times, description (the same object), gain,
  // mute and levels, and a list header that shares `other`'s sample bytes (this
  // block will not free them). Times are the zero time when `other` is null.
  void clone(const SampleData* other);
  // The same, but with a private deep copy of `other`'s samples that this block owns.
  void cloneAndCopy(const SampleData* other);

  bool audioDisposable() const { return audioDisposable_; }
  void setAudioDisposable(bool v) { audioDisposable_ = v; }
  bool isValid() const { return isValid_; }
  void setIsValid(bool v) { isValid_ = v; }
  bool isMuted() const { return isMuted_; }
  void setIsMuted(bool v) { isMuted_ = v; }
  bool isVideo() const { return false; }
  // True once the description has a sample rate.
  bool isAudio() const;
  int32_t format() const { return format_; }
  void setFormat(int32_t v) { format_ = v; }
  int32_t numSamples() const { return numSamples_; }
  void setNumSamples(int32_t v) { numSamples_ = v; }
  int32_t droppedSamples() const { return droppedSamples_; }
  void setDroppedSamples(int32_t v) { droppedSamples_ = v; }
  float volumeScaler() const { return volumeScaler_; }
  void setVolumeScaler(float v) { volumeScaler_ = v; }
  float leftDecibelLevel() const { return leftDecibelLevel_; }
  void setLeftDecibelLevel(float v) { leftDecibelLevel_ = v; }
  float rightDecibelLevel() const { return rightDecibelLevel_; }
  void setRightDecibelLevel(float v) { rightDecibelLevel_ = v; }
  int32_t sourceID() const { return sourceID_; }
  void setSourceID(int32_t v) { sourceID_ = v; }
  const std::shared_ptr<HXMemControllerProtocol>& memController() const { return memController_; }
  void setMemController(std::shared_ptr<HXMemControllerProtocol> v) {
    memController_ = std::move(v);
  }
  const std::shared_ptr<HXAudioDescription>& audioDescription() const { return audioDescription_; }
  void setAudioDescription(std::shared_ptr<HXAudioDescription> v) {
    audioDescription_ = std::move(v);
  }
  // Wall-clock time of the capture; the epoch when unknown.
  std::chrono::system_clock::time_point captureTime() const { return captureTime_; }
  void setCaptureTime(std::chrono::system_clock::time_point v) { captureTime_ = v; }
  const MediaTime& frameTimeStamp() const { return frameTimeStamp_; }
  void setFrameTimeStamp(const MediaTime& v) { frameTimeStamp_ = v; }
  const MediaTime& frameDuration() const { return frameDuration_; }
  void setFrameDuration(const MediaTime& v) { frameDuration_ = v; }

  // Derived from the time stamp and duration.
  int64_t sampleTime() const { return frameTimeStamp_.value; }
  int64_t sampleDuration() const { return frameDuration_.value; }
  int32_t sampleTimeScale() const { return frameTimeStamp_.timescale; }
  MediaTime timeCode() const { return frameTimeStamp_; }
  // Value modulo timescale; 0 when the timescale is 0.
  int64_t timeCodeFrame() const;
  // Whole seconds of the time stamp; 0 when the timescale is 0.
  int64_t timeCodeSeconds() const;

 private:
  void copyFieldsFrom(const SampleData* other);
  void replaceBufferList(AudioBufferList* list, bool disposable);

  bool audioDisposable_ = true;
  bool isValid_ = false;
  bool isMuted_ = false;
  int32_t format_ = 0;
  int32_t numSamples_ = 0;
  int32_t droppedSamples_ = 0;
  float volumeScaler_ = 1.0f;
  float leftDecibelLevel_ = 0.0f;
  float rightDecibelLevel_ = 0.0f;
  int32_t sourceID_ = 0;
  std::shared_ptr<HXMemControllerProtocol> memController_;
  std::shared_ptr<HXAudioDescription> audioDescription_;
  std::chrono::system_clock::time_point captureTime_{};
  MediaTime frameTimeStamp_;
  MediaTime frameDuration_;
};
