// An older audio block with plain integer times, kept for code that still speaks it;
// the audio path uses SampleData. Filled by one thread, then only read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "foundation/AudioBufferList.h"
#include "foundation/HXAudioDescription.h"

class HXAudioFrame {
 public:
  HXAudioFrame();
  ~HXAudioFrame();
  HXAudioFrame(const HXAudioFrame&) = delete;
  HXAudioFrame& operator=(const HXAudioFrame&) = delete;

  // The samples; freed with the frame, their bytes too when audioDisposable.
  AudioBufferList* bufferList = nullptr;

  // Logs "pts = .. duration = .. timescale = ..".
  void printInfo() const;

  bool audioDisposable() const { return audioDisposable_; }
  void setAudioDisposable(bool v) { audioDisposable_ = v; }
  bool isMuted() const { return isMuted_; }
  void setIsMuted(bool v) { isMuted_ = v; }
  bool isAudio() const { return isAudio_; }
  void setIsAudio(bool v) { isAudio_ = v; }
  int32_t numSamples() const { return numSamples_; }
  void setNumSamples(int32_t v) { numSamples_ = v; }
  int32_t sourceID() const { return sourceID_; }
  void setSourceID(int32_t v) { sourceID_ = v; }
  int32_t sampleTimeScale() const { return sampleTimeScale_; }
  void setSampleTimeScale(int32_t v) { sampleTimeScale_ = v; }
  const std::shared_ptr<HXAudioDescription>& audioDescription() const { return audioDescription_; }
  void setAudioDescription(std::shared_ptr<HXAudioDescription> v) {
    audioDescription_ = std::move(v);
  }
  int64_t sampleTime() const { return sampleTime_; }
  void setSampleTime(int64_t v) { sampleTime_ = v; }
  int64_t sampleDuration() const { return sampleDuration_; }
  void setSampleDuration(int64_t v) { sampleDuration_ = v; }
  std::chrono::system_clock::time_point captureTime() const { return captureTime_; }
  void setCaptureTime(std::chrono::system_clock::time_point v) { captureTime_ = v; }

 private:
  bool audioDisposable_ = true;
  bool isMuted_ = false;
  bool isAudio_ = false;
  int32_t numSamples_ = 0;
  int32_t sourceID_ = 0;
  int32_t sampleTimeScale_ = 0;
  std::shared_ptr<HXAudioDescription> audioDescription_;
  int64_t sampleTime_ = 0;
  int64_t sampleDuration_ = 0;
  std::chrono::system_clock::time_point captureTime_{};
};
