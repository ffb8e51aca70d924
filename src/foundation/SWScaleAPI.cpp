/*
 * Converts pictures between pixel formats and sizes with libswscale, keeping one scaling context
 * until what it was built for changes. The setters only record values and raise
 * refreshSwsContext_. convertFrame then converts inputBuffer_ into outputBuffer_ with those
 * settings. convertVideoFrame lays an HXVideoFrame's memory into frameInput_ and passes it to
 * convertVideoFrameWithAVFrame. That call builds a bilinear context from the frame and the target
 * rectangle, converts into the caller's buffer, and describes the result through updateSampleData.
 * Both paths share theSwsContext_ and the values saved beside it, so each compares them with its
 * own needs before reuse.
 */
#include "foundation/SWScaleAPI.h"

#include <cmath>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "foundation/AvCheck.h"
#include "foundation/HXVideoFrame.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {

// Pairs a platform pixel code with its FFmpeg format and the byte count answered by
// bytesPerPixelForFormat.
struct FormatEntry {
  uint32_t code;
  AVPixelFormat avFormat;
  int bytesPerPixel;
};

// Platform code -> FFmpeg format. "y420" keeps its historic 2 bytes per pixel; line sizes
// of planar pictures come from PixelBuffer::layoutFor, not from this column.
constexpr FormatEntry kFormats[] = {
    {kPixelFormat32ARGB, AV_PIX_FMT_ARGB, 4},    {kPixelFormat2vuy, AV_PIX_FMT_UYVY422, 2},
    {kPixelFormatABGR, AV_PIX_FMT_ABGR, 4},      {kPixelFormatBGRA, AV_PIX_FMT_BGRA, 4},
    {kPixelFormatRGBA, AV_PIX_FMT_RGBA, 4},      {kPixelFormatY420, AV_PIX_FMT_YUV420P, 2},
    {kPixelFormatYuvs, AV_PIX_FMT_YUYV422, 2},   {kPixelFormat420v, AV_PIX_FMT_NV12, 1},
    {kPixelFormat420f, AV_PIX_FMT_NV12, 1},
};

// Linear search where the first match wins. Both NV12 codes map to the same FFmpeg format, so
// range is carried separately through isFullRange.
const FormatEntry* findEntry(uint32_t code) {
  for (const auto& e : kFormats)
    if (e.code == code) return &e;
  return nullptr;
}

// Used only for log text; an unknown format such as -1 prints "(null)".
const char* avName(int format) {
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name ? name : "(null)";
}

bool isFullRange(uint32_t code) { return code == kPixelFormat420f; }

// "420f" is full-range NV12: tell the scaler, which assumes video range for YUV.
void applyRange(SwsContext* ctx, bool inFull, bool outFull) {
  // When neither side is full range, the scaler keeps its own range settings.
  if (!inFull && !outFull) return;
  int *invTable = nullptr, *table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  // Reads the current details so that only the range flags change. If the read fails, the context
  // is left as it is.
  if (sws_getColorspaceDetails(ctx, &invTable, &srcRange, &table, &dstRange, &brightness,
                               &contrast, &saturation) < 0)
    return;
  // Sets 1 on each full-range side and keeps the value read for the other side.
  checkAv(sws_setColorspaceDetails(ctx, invTable, inFull ? 1 : srcRange, table,
                                   outFull ? 1 : dstRange, brightness, contrast, saturation),
          "sws_setColorspaceDetails");
}

// NaN and values outside int32 answer 0. Others truncate toward zero, so 1920.7 gives 1920.
int32_t truncated(double v) {
  if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace

SWScaleAPI::SWScaleAPI() = default;

// frameInput_ is freed here because freeAllContexts does not touch it.
SWScaleAPI::~SWScaleAPI() {
  freeAllContexts();
  av_frame_free(&frameInput_);
}

// Answers -1 for an unknown code; callers build a context only when both formats are at least 0.
int SWScaleAPI::findSWPixelFormat(uint32_t pixelFormat) {
  if (const FormatEntry* e = findEntry(pixelFormat)) return e->avFormat;
  HXLogError("Format type not found");
  return -1;
}

int SWScaleAPI::bytesPerPixelForFormat(uint32_t pixelFormat) {
  if (const FormatEntry* e = findEntry(pixelFormat)) return e->bytesPerPixel;
  HXLogError("Format type not found");
  return -1;
}

const char* SWScaleAPI::scalingQualityName(int32_t quality) {
  switch (quality) {
    case kQualityFast: return "Fast";
    case kQualityLow: return "Low Quality";
    case kQualityMedium: return "Medium Quality-CPU";
    case kQualityHigh: return "High Quality-CPU";
    case kQualityFastGPU: return "Fast-GPU";
    case kQualityHighSlowGPU: return "High Quality Slow-GPU";
    default: return "Unknown";
  }
}

// Low quality, the GPU modes and unknown values all fall to bilinear.
int SWScaleAPI::swsFlagsForQuality(int32_t quality) {
  switch (quality) {
    case kQualityFast: return SWS_FAST_BILINEAR;
    case kQualityMedium: return SWS_BICUBIC;
    case kQualityHigh: return SWS_LANCZOS;
    default: return SWS_BILINEAR;  // 1, and the modes that are not processor modes
  }
}

// An unchanged size returns early, so repeating a setter does not force a rebuild.
void SWScaleAPI::setInputSize(Size2D size) {
  if (size == inputSize_) return;
  inputSize_ = size;
  refreshSwsContext_ = true;
  HXLogInfo("SWScale: New input size of {:f} x {:f}", size.width, size.height);
}

void SWScaleAPI::setOutputSize(Size2D size) {
  if (size == outputSize_) return;
  outputSize_ = size;
  refreshSwsContext_ = true;
  HXLogInfo("SWScale: New output size of {:f} x {:f}", size.width, size.height);
}

void SWScaleAPI::setInputFormat(int32_t format) {
  if (format == inputFormat_) return;
  inputFormat_ = format;
  refreshSwsContext_ = true;
  HXLogInfo("SWScale: New input format of {}", format);
}

void SWScaleAPI::setOutputFormat(int32_t format) {
  if (format == outputFormat_) return;
  outputFormat_ = format;
  refreshSwsContext_ = true;
  HXLogInfo("SWScale: New output format of {}", format);
}

void SWScaleAPI::setScalingQuality(int32_t quality) {
  if (quality == scalingQuality_) return;
  scalingQuality_ = quality;
  refreshSwsContext_ = true;
  HXLogInfo("SWScale: New scaling quality of {}", scalingQualityName(quality));
}

// Prefers PixelBuffer's minimum row when it is positive and the format is listed.
int32_t SWScaleAPI::outputLineSize() const {
  const auto format = static_cast<uint32_t>(outputFormat_);
  const int32_t width = truncated(outputSize_.width);
  if (int32_t row = PixelBuffer::minBytesPerRow(format, width); row > 0 && findEntry(format))
    return row;
  // Otherwise the bytes per pixel times the width: BGRA at width 1280 gives 4 × 1280 = 5120.
  return bytesPerPixelForFormat(format) * width;
}

int32_t SWScaleAPI::outputBufferLength() const {
  const auto format = static_cast<uint32_t>(outputFormat_);
  const int32_t width = truncated(outputSize_.width);
  const int32_t height = truncated(outputSize_.height);
  // The layout uses the same minimum row, so the length matches the rows used at conversion time.
  auto layout = PixelBuffer::layoutFor(format, width, height, PixelBuffer::minBytesPerRow(format, width));
  if (layout.planeCount > 0 && findEntry(format)) return static_cast<int32_t>(layout.totalSize);
  return outputLineSize() * height;
}

// Reuses an existing record. It allocates on first use and again after freeAllContexts has freed
// it.
bool SWScaleAPI::ensureRecord(AVFrame*& record) {
  if (!record) record = av_frame_alloc();
  if (!record) {
    HXLogError("Could not allocate sample frame for YUV to ARGB conversion");
    return false;
  }
  return true;
}

bool SWScaleAPI::layRecord(AVFrame* record, uint32_t pixelFormat, int avFormat, const void* base,
                           int32_t width, int32_t height, int32_t bytesPerRow) {
  // The record only describes caller memory: it never holds buffers of its own.
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    // Clears every plane first, so a former three-plane layout leaves no stale pointers once a
    // one-plane format is laid.
    record->data[i] = nullptr;
    record->linesize[i] = 0;
  }
  record->format = avFormat;
  // Marks "420f" as full range. convertVideoFrameWithAVFrame reads this back from color_range.
  record->color_range = isFullRange(pixelFormat) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_UNSPECIFIED;
  record->width = width;
  record->height = height;
  // Format and dimensions are set even on this failure path.
  if (!base || avFormat < 0) return false;
  auto layout = PixelBuffer::layoutFor(pixelFormat, width, height, bytesPerRow);
  // A layout with no planes means PixelBuffer cannot describe this format at this size.
  if (layout.planeCount == 0) return false;
  // AVFrame plane pointers are non-const; sws_scale only reads the input planes.
  auto* bytes = static_cast<uint8_t*>(const_cast<void*>(base));
  for (int i = 0; i < layout.planeCount; ++i) {
    record->data[i] = bytes + layout.offset[i];
    record->linesize[i] = layout.bytesPerRow[i];
  }
  return true;
}

// Reads the picture from inputBuffer_ with inputLineSize_ and writes into outputBuffer_.
bool SWScaleAPI::convertFrame() {
  const int32_t inW = truncated(inputSize_.width);
  const int32_t inH = truncated(inputSize_.height);
  const int32_t outW = truncated(outputSize_.width);
  const int32_t outH = truncated(outputSize_.height);

  // The buffer paths share the context: rebuild also when it was made for another picture.
  const FormatEntry* inEntry = findEntry(static_cast<uint32_t>(inputFormat_));
  // The extra tests catch a context left by convertVideoFrameWithAVFrame. For example, its
  // bilinear flags differ from a Medium quality setting, which forces a rebuild here.
  if (refreshSwsContext_ ||
      (theSwsContext_ &&
       (inW != inputWidth_ || inH != inputHeight_ || outW != outputWidth_ ||
        outH != outputHeight_ || static_cast<uint32_t>(outputFormat_) != outputCVPixelFormat_ ||
        !inEntry || inEntry->avFormat != inputAVFormat_ ||
        isFullRange(static_cast<uint32_t>(inputFormat_)) != inputFullRange_ ||
        swsFlagsForQuality(scalingQuality_) != contextFlags_)))
    freeAllContexts();

  if (!theSwsContext_) {
    inputAVFormat_ = findSWPixelFormat(static_cast<uint32_t>(inputFormat_));
    outputAVFormat_ = findSWPixelFormat(static_cast<uint32_t>(outputFormat_));
    const int flags = swsFlagsForQuality(scalingQuality_);
    HXLogError("Create scale context for the conversion fmt:{} s:{:f}x{:f} -> fmt:{} s:{:f}x{:f}\n",
               avName(inputAVFormat_), inputSize_.width, inputSize_.height,
               avName(outputAVFormat_), outputSize_.width, outputSize_.height);
    // A -1 from findSWPixelFormat leaves the context null, and the check below reports it.
    if (inputAVFormat_ >= 0 && outputAVFormat_ >= 0)
      theSwsContext_ = sws_getContext(inW, inH, static_cast<AVPixelFormat>(inputAVFormat_), outW,
                                      outH, static_cast<AVPixelFormat>(outputAVFormat_), flags,
                                      nullptr, nullptr, nullptr);
    if (!theSwsContext_) {
      HXLogError("Impossible to create scale context for the conversion fmt:{} s:{}x{} -> fmt:{} s:{}x{}\n",
                 avName(inputAVFormat_), inW, inH, avName(outputAVFormat_), outW, outH);
      return false;
    }
    ++contextsCreated_;
    // Range is adjusted on the fresh context before any conversion uses it.
    applyRange(theSwsContext_, isFullRange(static_cast<uint32_t>(inputFormat_)),
               isFullRange(static_cast<uint32_t>(outputFormat_)));
    // Saves what the context was built for, which the reuse test above compares against.
    contextFlags_ = flags;
    inputWidth_ = inW;
    inputHeight_ = inH;
    outputWidth_ = outW;
    outputHeight_ = outH;
    outputCVPixelFormat_ = static_cast<uint32_t>(outputFormat_);
    inputFullRange_ = isFullRange(static_cast<uint32_t>(inputFormat_));
    // Cleared only after success, so a failed build is tried again on the next call.
    refreshSwsContext_ = false;
  }

  if (!ensureRecord(inputFrame_)) return false;
  // Rows are laid out by the input line size, so padded rows convert correctly.
  if (!layRecord(inputFrame_, static_cast<uint32_t>(inputFormat_), inputAVFormat_, inputBuffer_,
                 inW, inH, inputLineSize_)) {
    HXLogError("Failed to create input frame for the conversion fmt:{} s:{}x{} -> fmt:{} s:{}x{}\n",
               avName(inputAVFormat_), inW, inH, avName(outputAVFormat_), outW, outH);
    return false;
  }
  if (!ensureRecord(outputFrame_)) return false;
  if (!layRecord(outputFrame_, static_cast<uint32_t>(outputFormat_), outputAVFormat_,
                 outputBuffer_, outW, outH, outputLineSize())) {
    HXLogError("Failed to create output frame for the conversion fmt:{} s:{}x{} -> fmt:{} s:{}x{}\n",
               avName(inputAVFormat_), inW, inH, avName(outputAVFormat_), outW, outH);
    return false;
  }

  // Zero converted rows counts as failure.
  int rows = checkAv(sws_scale(theSwsContext_, inputFrame_->data, inputFrame_->linesize, 0, inH,
                               outputFrame_->data, outputFrame_->linesize),
                     "sws_scale");
  if (rows == 0) {
    HXLogError("sws_scale returned with 0 height");
    return false;
  }
  return true;
}

// Borrows `output`: the returned frame points into it and does not own it.
std::shared_ptr<HXVideoFrame> SWScaleAPI::convertVideoFrame(const HXVideoFrame& frame, void* output,
                                                            uint32_t formatOut, Rect2D rectOut) {
  if (!ensureRecord(frameInput_)) return nullptr;
  const int avFormat = findSWPixelFormat(frame.cvPixelFormat());
  // A frame reporting 0 bytes per pixel is refused before its memory is touched.
  if (frame.bytesPerPixel() == 0) return nullptr;

  // A locked pixel buffer stays locked until the scaler has read it.
  std::optional<PixelBufferLock> lock;
  const void* pixels = frame.data;
  // frame.data wins. The pixel buffer is locked only when there is no plain data pointer.
  if (!pixels && frame.pixelBufferRef) {
    lock.emplace(frame.pixelBufferRef.get());
    if (!lock->locked()) {
      HXLogError("Failed to lock pixel buffer: {}", lock->status());
      return nullptr;
    }
    pixels = frame.pixelBufferRef->baseAddress();
  }
  if (!pixels) {
    HXLogError("No video data buffer set");
    return nullptr;
  }
  // An unknown input format gives avFormat -1, which makes layRecord fail.
  if (!layRecord(frameInput_, frame.cvPixelFormat(), avFormat, pixels, frame.width(),
                 frame.height(), frame.bytesPerRow())) {
    HXLogError("Failed to create input frame for the conversion fmt:{} s:{}x{} -> fmt:{} s:{}x{}\n",
               avName(avFormat), frame.width(), frame.height(),
               avName(findEntry(formatOut) ? findEntry(formatOut)->avFormat : -1),
               truncated(rectOut.size.width), truncated(rectOut.size.height));
    return nullptr;
  }
  auto result = convertVideoFrameWithAVFrame(frameInput_, output, formatOut, rectOut);
  // The lock is released once the scaler has read the pixels, before the time stamps are copied.
  lock.reset();
  if (result) {
    // The result is a new frame, so the source's timing is copied onto it.
    result->setFrameTimeStamp(frame.frameTimeStamp());
    result->setFrameDuration(frame.frameDuration());
  }
  return result;
}

std::shared_ptr<HXVideoFrame> SWScaleAPI::convertVideoFrameWithAVFrame(const AVFrame* frame,
                                                                       void* output,
                                                                       uint32_t formatOut,
                                                                       Rect2D rectOut) {
  if (!output) {
    HXLogError("{}: Output buffer required", "SWScaleAPI::convertVideoFrameWithAVFrame");
    return nullptr;
  }
  if (!frame || !frame->data[0]) {
    HXLogError("No video data buffer set");
    return nullptr;
  }
  const int32_t rectW = truncated(rectOut.size.width);
  const int32_t rectH = truncated(rectOut.size.height);
  // Range comes from color_range, which layRecord sets to JPEG for "420f".
  const bool inputFullRange = frame->color_range == AVCOL_RANGE_JPEG;
  // contextFlags_ other than bilinear means convertFrame built the context at another quality, so
  // it is rebuilt.
  if (theSwsContext_ &&
      (rectW != outputWidth_ || rectH != outputHeight_ || frame->width != inputWidth_ ||
       frame->height != inputHeight_ || formatOut != outputCVPixelFormat_ ||
       frame->format != inputAVFormat_ || contextFlags_ != SWS_BILINEAR ||
       inputFullRange != inputFullRange_)) {
    freeAllContexts();
    HXLogInfo("refresh swscale context");
  }
  // The targets are adopted only when no context survives. When one is kept, the test above has
  // shown they already match.
  if (!theSwsContext_) {
    outputCVPixelFormat_ = formatOut;
    inputAVFormat_ = frame->format;
    outputAVFormat_ = findSWPixelFormat(formatOut);
    outputWidth_ = rectW;
    outputHeight_ = rectH;
    inputFullRange_ = inputFullRange;
  }
  // When the context is kept, these equal the saved sizes because the reuse test compared them.
  inputWidth_ = frame->width;
  inputHeight_ = frame->height;
  // Kept for updateSampleData, which points the result at it.
  outputPtr_ = output;

  if (!theSwsContext_) {
    if (inputAVFormat_ >= 0 && outputAVFormat_ >= 0)
      theSwsContext_ = sws_getContext(inputWidth_, inputHeight_,
                                      static_cast<AVPixelFormat>(inputAVFormat_), outputWidth_,
                                      outputHeight_, static_cast<AVPixelFormat>(outputAVFormat_),
                                      SWS_BILINEAR, nullptr, nullptr, nullptr);
    // Recorded even before the outcome is known; on failure freeAllContexts below discards the
    // context anyway.
    contextFlags_ = SWS_BILINEAR;
    if (!theSwsContext_) {
      HXLogError("Impossible to create scale context for the conversion fmt:{} s:{}x{} -> fmt:{} s:{}x{}\n",
                 avName(inputAVFormat_), inputWidth_, inputHeight_, avName(outputAVFormat_),
                 outputWidth_, outputHeight_);
      HXLogError("Unable to create SWScale context");
      // Also frees both records, so the next call allocates them afresh.
      freeAllContexts();
      return nullptr;
    }
    ++contextsCreated_;
    applyRange(theSwsContext_, inputFullRange_, isFullRange(outputCVPixelFormat_));
  }

  if (!ensureRecord(outputFrame_)) return nullptr;
  // Output rows use the format's minimum row length, so the caller's buffer must be laid out
  // without row padding.
  if (!layRecord(outputFrame_, outputCVPixelFormat_, outputAVFormat_, outputPtr_, outputWidth_,
                 outputHeight_, PixelBuffer::minBytesPerRow(outputCVPixelFormat_, outputWidth_))) {
    HXLogError("Failed to create output frame for the conversion fmt:{} s:{}x{} -> fmt:{} s:{}x{}\n",
               avName(inputAVFormat_), inputWidth_, inputHeight_, avName(outputAVFormat_),
               outputWidth_, outputHeight_);
    return nullptr;
  }
  int rows = checkAv(sws_scale(theSwsContext_, frame->data, frame->linesize, 0, frame->height,
                               outputFrame_->data, outputFrame_->linesize),
                     "sws_scale");
  if (rows == 0) {
    HXLogError("sws_scale returned with 0 height");
    return nullptr;
  }
  return updateSampleData();
}

// Describes the picture just written to outputPtr_ from the sizes and first-plane row of
// outputFrame_.
std::shared_ptr<HXVideoFrame> SWScaleAPI::updateSampleData() {
  auto out = std::make_shared<HXVideoFrame>();
  out->data = static_cast<uint8_t*>(outputPtr_);  // borrowed: the caller owns it
  out->setHeight(outputFrame_->height);
  out->setWidth(outputFrame_->width);
  out->setBytesPerRow(outputFrame_->linesize[0]);
  auto layout = PixelBuffer::layoutFor(outputCVPixelFormat_, outputFrame_->width,
                                       outputFrame_->height, outputFrame_->linesize[0]);
  // Total length comes from the layout at the first plane's row length.
  out->setLength(static_cast<int32_t>(layout.totalSize));
  out->setCvPixelFormat(outputCVPixelFormat_);
  // A row of 5120 bytes at width 1280 gives 4; for planar formats this reflects only the first
  // plane. A width of 0 gives 0.
  out->setBytesPerPixel(outputFrame_->width > 0 ? outputFrame_->linesize[0] / outputFrame_->width : 0);
  return out;
}

// Frees the context and both conversion records, and av_frame_free nulls their pointers.
// ensureRecord reallocates them on the next conversion.
void SWScaleAPI::freeAllContexts() {
  if (theSwsContext_) {
    sws_freeContext(theSwsContext_);
    theSwsContext_ = nullptr;
  }
  av_frame_free(&inputFrame_);
  av_frame_free(&outputFrame_);
}
