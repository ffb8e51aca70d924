// Scales pictures and converts their pixel format on the processor (libswscale). Keeps
// one scaling context and rebuilds it only when sizes, formats or quality change, so a
// stream of equal frames costs one scaling call each. Not shared: one thread at a time;
// holders that lend one converter to several frames convert them on one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Geometry.h"

struct AVFrame;
struct SwsContext;
class HXVideoFrame;

class SWScaleAPI {
 public:
  // Scaling quality indexes (the mixer's scale-quality setting).
  enum : int32_t {
    kQualityFast = 0,
    kQualityLow = 1,
    kQualityMedium = 2,
    kQualityHigh = 3,
    kQualityFastGPU = 4,
    kQualityHighSlowGPU = 5,
  };

  SWScaleAPI();
  ~SWScaleAPI();
  SWScaleAPI(const SWScaleAPI&) = delete;
  SWScaleAPI& operator=(const SWScaleAPI&) = delete;

  // Frame-driven conversion: describe input and output, then convertFrame().
  Size2D inputSize() const { return inputSize_; }
  void setInputSize(Size2D size);
  Size2D outputSize() const { return outputSize_; }
  void setOutputSize(Size2D size);
  int32_t inputFormat() const { return inputFormat_; }
  void setInputFormat(int32_t format);
  int32_t outputFormat() const { return outputFormat_; }
  void setOutputFormat(int32_t format);
  int32_t scalingQuality() const { return scalingQuality_; }
  void setScalingQuality(int32_t quality);
  int32_t inputLineSize() const { return inputLineSize_; }
  void setInputLineSize(int32_t lineSize) { inputLineSize_ = lineSize; }
  const void* inputBuffer() const { return inputBuffer_; }
  void setInputBuffer(const void* buffer) { inputBuffer_ = buffer; }
  void* outputBuffer() const { return outputBuffer_; }
  void setOutputBuffer(void* buffer) { outputBuffer_ = buffer; }

  // Row bytes (plane 0) and total bytes of the output picture as now described.
  int32_t outputLineSize() const;
  int32_t outputBufferLength() const;

  // Converts `inputBuffer` into `outputBuffer`. False on failure (logged); throws
  // AvError when the scaler itself reports an error.
  bool convertFrame();

  // Converts a frame into caller memory of `rectOut`'s size; the answer borrows
  // `output` and carries the frame's time stamp and duration. Null on failure.
  std::shared_ptr<HXVideoFrame> convertVideoFrame(const HXVideoFrame& frame, void* output,
                                                  uint32_t formatOut, Rect2D rectOut);
  // The same for a decoded FFmpeg frame.
  std::shared_ptr<HXVideoFrame> convertVideoFrameWithAVFrame(const AVFrame* frame, void* output,
                                                             uint32_t formatOut, Rect2D rectOut);

  // FFmpeg pixel format (AVPixelFormat) of a platform code; -1 (logged) when unknown.
  static int findSWPixelFormat(uint32_t pixelFormat);
  // Bytes per pixel of a platform code; -1 (logged) when unknown.
  static int bytesPerPixelForFormat(uint32_t pixelFormat);
  // "Fast", "Low Quality", ... for the log.
  static const char* scalingQualityName(int32_t quality);
  // libswscale algorithm flags for a quality index.
  static int swsFlagsForQuality(int32_t quality);

  void freeAllContexts();

  // Scaling contexts made since creation (a reuse check for tests and benchmarks).
  int64_t contextsCreated() const { return contextsCreated_; }

 private:
  bool ensureRecord(AVFrame*& record);
  // Lays `record` over a contiguous picture; false when the description does not fit.
  static bool layRecord(AVFrame* record, uint32_t pixelFormat, int avFormat, const void* base,
                        int32_t width, int32_t height, int32_t bytesPerRow);
  std::shared_ptr<HXVideoFrame> updateSampleData();

  SwsContext* theSwsContext_ = nullptr;
  AVFrame* inputFrame_ = nullptr;
  AVFrame* outputFrame_ = nullptr;
  // Describes the frame of convertVideoFrame; outlives context rebuilds in that call.
  AVFrame* frameInput_ = nullptr;
  void* outputPtr_ = nullptr;
  int32_t outputWidth_ = 0;
  int32_t outputHeight_ = 0;
  int32_t inputWidth_ = 0;
  int32_t inputHeight_ = 0;
  uint32_t outputCVPixelFormat_ = 0;
  int inputAVFormat_ = -1;
  int outputAVFormat_ = -1;
  int contextFlags_ = 0;
  bool inputFullRange_ = false;
  bool refreshSwsContext_ = false;
  int64_t contextsCreated_ = 0;

  int32_t outputFormat_ = 0;
  int32_t inputFormat_ = 0;
  int32_t inputLineSize_ = 0;
  int32_t scalingQuality_ = 0;
  void* outputBuffer_ = nullptr;
  const void* inputBuffer_ = nullptr;
  Size2D outputSize_;
  Size2D inputSize_;
};
