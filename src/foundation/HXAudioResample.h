// Turns one source's audio, in blocks of any size at the source's rate, into blocks of
// exactly 1024 samples per channel at the output rate (48000 Hz: the AAC encoder's and
// the audio mixer's block). Each channel has its own single-channel libswresample
// converter; rings decouple the input sizes from the converter and from the output
// block size. Not shared: one owner calls it on its own serial audio queue.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

class RingBuffer;
class SampleData;
struct SwrContext;

// Raised when a rate pair has no valid minimum input count ("AudioResample").
class AudioResampleError : public std::runtime_error {
 public:
  AudioResampleError() : std::runtime_error("resample error") {}
  static constexpr const char* kName = "AudioResample";
};

class HXAudioResample {
 public:
  static constexpr int32_t kBlockSamples = 1024;
  static constexpr int32_t kInitialMaxSamples = 2048;
  static constexpr int kInputRingUnits = 16384;
  static constexpr int kOutputRingUnits = 1048576;

  HXAudioResample();
  ~HXAudioResample();
  HXAudioResample(const HXAudioResample&) = delete;
  HXAudioResample& operator=(const HXAudioResample&) = delete;

  int32_t sourceSampleRate() const { return sourceSampleRate_; }
  void setSourceSampleRate(int32_t rate) { sourceSampleRate_ = rate; }
  int32_t outputSampleRate() const { return outputSampleRate_; }
  void setOutputSampleRate(int32_t rate) { outputSampleRate_ = rate; }

  // New 1024-sample blocks at the output rate, in order, possibly none; what does not
  // fill a block waits for the next call. Each carries `block`'s volume, mute flag,
  // validity, time stamp and source ID. `block`: one or two non-interleaved float
  // channels (a mono block gives two equal channels). Null: an error log, no blocks.
  std::vector<std::shared_ptr<SampleData>> resampleForAACEncoder(const SampleData* block);
  // One output block taken from the output rings; null when either holds fewer than
  // 1024 samples.
  std::shared_ptr<SampleData> buildAACSample();

  // Converts `count` samples per channel (`right` may equal `left`) at
  // sourceSampleRate into the output rings; false (logged) when nothing was appended.
  bool resampleAudioData(const float* left, const float* right, int32_t count);
  // `count` rounded down to a whole multiple of minSourceSamples. Throws
  // AudioResampleError when the rates give no minimum.
  int32_t calculateNumberOfSamplesToConvert(int32_t count);
  static int32_t greatestCommonDivisor(int32_t a, int32_t b);
  bool initSwrContext(SwrContext** context);
  bool allocateConversionBuffers(int32_t count);
  void freeBuffers();
  // Converters and buffers go; the input rings are emptied (their samples belong to the
  // old rate) and the minimum input count is computed again at the next conversion.
  void cleanupConversionContext();

  bool contextInitialized() const { return contextInitialized_; }
  int32_t maxNumberOfSamples() const { return maxNumberOfSamples_; }
  int32_t minSourceSamples() const { return minSourceSamples_; }
  // Samples waiting in the input rings (left) and in the output rings (left), for tests.
  int queuedInputSamples() const;
  int queuedOutputSamples() const;

 private:
  // Input at the output rate goes straight to the output rings.
  bool appendPassThrough(const float* left, const float* right, int32_t count);
  // Runs the converters over `count` samples taken from the input rings (none: the
  // converters' delayed tail) and appends what they return.
  bool convertQueued(int32_t count);
  // Before a rate change: the samples held in the old converters go out first.
  void drainConverters();
  void appendBlocks(const SampleData& model, std::vector<std::shared_ptr<SampleData>>& out);
  int outputSpace() const;

  int32_t sourceSampleRate_ = 0;
  int32_t outputSampleRate_ = 0;
  bool contextInitialized_ = false;
  SwrContext* swrLeft_ = nullptr;
  SwrContext* swrRight_ = nullptr;
  uint8_t** srcData_ = nullptr;
  uint8_t** dstData_ = nullptr;
  int32_t maxNumberOfSamples_ = kInitialMaxSamples;
  int32_t minSourceSamples_ = 0;
  std::unique_ptr<RingBuffer> leftResampleBuffer_;
  std::unique_ptr<RingBuffer> rightResampleBuffer_;
  std::unique_ptr<RingBuffer> leftOutputBuffer_;
  std::unique_ptr<RingBuffer> rightOutputBuffer_;
};
