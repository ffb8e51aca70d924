/*
 * Fills, copies, converts and exports the pixels of one video frame, and tracks who owns them.
 * Pixels live in `data` or in a pixel buffer. `data` counts as owned when a pool is set or
 * videoDisposable_ is true, and as borrowed otherwise. dispose() returns owned memory to its pool
 * or the heap and drops borrowed references. copyDataBuffer and convertFrameToSize build the new
 * pixels before they call dispose(), because the new pixels may be made from the old ones. Image
 * and bitmap exports wrap the frame's own bytes without copying and keep the frame alive through
 * the wrapper's release callback; the cropped image instead scales into fresh BGRA memory through
 * SWScaleAPI.
 */
#include "foundation/HXVideoFrame.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
}

#include "foundation/FrameBuffer.h"
#include "foundation/HXSettings.h"
#include "foundation/SWScaleAPI.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

namespace {

// A process-wide hook that every heap allocation reads. It is atomic so a test can swap it while
// frames allocate on other threads.
std::atomic<HXVideoFrame::HeapAllocator> gHeapAllocator{nullptr};

void* heapAlloc(size_t size) {
  // A relaxed load is enough because only the function pointer itself is read. With no hook set,
  // std::malloc is used, matching the header's rule that hook memory is released with std::free.
  HXVideoFrame::HeapAllocator alloc = gHeapAllocator.load(std::memory_order_relaxed);
  return alloc ? alloc(size) : std::malloc(size);
}

// Truncates toward zero. NaN and anything outside the int32 range give 0, since NaN fails both
// comparisons: 1920.7 -> 1920, 3e9 -> 0.
int32_t truncated(double v) {
  if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
  return static_cast<int32_t>(v);
}

// Horizontal and vertical sample alignment of a format's chroma, for crops.
void chromaAlignment(uint32_t f, int& x, int& y) {
  // x becomes 2 for 2vuy and yuvs; x and y both become 2 for the three 4:2:0 formats; every other
  // format stays at 1.
  x = y = 1;
  if (f == kPixelFormat2vuy || f == kPixelFormatYuvs) x = 2;
  if (f == kPixelFormatY420 || f == kPixelFormat420v || f == kPixelFormat420f) x = y = 2;
}

}  // namespace

// A sequentially consistent store that applies to allocations starting after it.
void HXVideoFrame::setHeapAllocator(HeapAllocator allocator) { gHeapAllocator.store(allocator); }

// Every frame starts with its own OCR device. setOcrDevice ignores null, so ocrDevice() can always
// dereference.
HXVideoFrame::HXVideoFrame() : ocrDevice_(std::make_shared<HXOCRDevice>()) {}

// Delegates so the OCR device is created too. The pool given here is the one copyDataBuffer tries
// first and the one dispose returns pooled pixels to.
HXVideoFrame::HXVideoFrame(std::shared_ptr<FrameBuffer> frameAllocator) : HXVideoFrame() {
  frameAllocator_ = std::move(frameAllocator);
}

// Returns owned pixels and drops borrowed references, which may release the frame this one
// borrowed from.
HXVideoFrame::~HXVideoFrame() { dispose(); }

bool HXVideoFrame::isValid() const {
  // A frame without pixels is never valid, whatever its geometry says.
  const bool hasPixels = data != nullptr || pixelBufferRef != nullptr;
  // The isValid_ flag is only one condition: a zero width, height, format or length also makes the
  // frame invalid.
  return isValid_ && hasPixels && width_ != 0 && height_ != 0 && cvPixelFormat_ != 0 &&
         length_ != 0;
}

int64_t HXVideoFrame::timeCodeFrame() const {
  // A zero timescale would divide by zero, so the time code reads as frame 0, second 0. Example:
  // value 125 at timescale 30 gives frame 5 and seconds (125 - 5) / 30 = 4.
  if (frameTimeStamp_.timescale == 0) return 0;
  return frameTimeStamp_.value % frameTimeStamp_.timescale;
}

int64_t HXVideoFrame::timeCodeSeconds() const {
  if (frameTimeStamp_.timescale == 0) return 0;
  return (frameTimeStamp_.value - timeCodeFrame()) / frameTimeStamp_.timescale;
}

float HXVideoFrame::seconds() const {
  // Both seconds and durationSeconds divide by the timestamp's timescale, which is why
  // cloneSampleBuffer rescales the duration to it. -1 marks a zero or negative scale.
  if (sampleTimeScale() <= 0) return -1.0f;
  return static_cast<float>(sampleTime()) / static_cast<float>(sampleTimeScale());
}

float HXVideoFrame::durationSeconds() const {
  if (sampleTimeScale() <= 0) return -1.0f;
  return static_cast<float>(sampleDuration()) / static_cast<float>(sampleTimeScale());
}

void HXVideoFrame::dispose() {
  // Pooled pixels go back with releaseRef. Heap pixels are freed only when videoDisposable_ marks
  // them as the frame's own. Anything else, such as pixels borrowed by clone or caller memory from
  // convertFrameToSize, is left to its owner.
  if (data) {
    if (frameAllocator_) {
      frameAllocator_->releaseFrameBuffer(data, releaseRef);
    } else if (videoDisposable_) {
      std::free(data);
    }
  }
  // frameAllocator_ is not cleared here, so a later copyDataBuffer can take memory from the same
  // pool.
  data = nullptr;
  releaseRef = nullptr;
  videoDisposable_ = false;
  pixelBufferRef.reset();
  dataReference_.reset();
}

void HXVideoFrame::clone(const std::shared_ptr<HXVideoFrame>& other) {
  // Cloning itself would dispose the very pixels being borrowed, so this case does nothing.
  if (other.get() == this) return;
  // Own pixels go back to the pool before frameAllocator_ is cleared below; in the other order
  // they would not reach the pool.
  dispose();
  if (!other) {
    frameTimeStamp_ = MediaTime{};
    frameDuration_ = MediaTime{};
    return;
  }
  width_ = other->width_;
  height_ = other->height_;
  length_ = other->length_;
  cvPixelFormat_ = other->cvPixelFormat_;
  bytesPerRow_ = other->bytesPerRow_;
  bytesPerPixel_ = other->bytesPerPixel_;
  sourceID_ = other->sourceID_;
  isInterlaced_ = other->isInterlaced_;
  frameTimeStamp_ = other->frameTimeStamp_;
  frameDuration_ = other->frameDuration_;
  scaleToFit_ = other->scaleToFit_;
  ciImage_ = other->ciImage_;
  data = other->data;  // borrowed
  // With videoDisposable_ false and no allocator, a later dispose only drops the references to the
  // borrowed pixels and never frees them.
  videoDisposable_ = false;
  frameAllocator_.reset();
  pixelBufferRef = other->pixelBufferRef;
  // The borrowed pixels live as long as the frame that owns them.
  dataReference_ = other;
}

bool HXVideoFrame::copyDataBuffer(const void* source) {
  // Nothing is copied when source is null or length_ is zero or negative, and the frame is left
  // untouched.
  if (!source || length_ <= 0) return false;
  void* memory = nullptr;
  std::shared_ptr<FrameBuffer> pool = frameAllocator_;
  // If the pool answers null, the heap is used and the pool is dropped from the frame. dispose
  // then frees that memory with std::free instead of handing heap memory to the pool.
  if (pool) memory = pool->getFrameBuffer(length_);
  if (!memory) {
    pool.reset();
    memory = heapAlloc(static_cast<size_t>(length_));
    if (!memory) {
      HXLogError("Failed to allocate new buffer of size: {}", length_);
      return false;
    }
  }
  // length_ must already describe the source, because exactly that many bytes are read.
  std::memcpy(memory, source, static_cast<size_t>(length_));
  // The source may be our own borrowed pixels: let the old ones go only after the copy.
  dispose();
  // pool is either the frame's own pool or null, matching where memory came from.
  frameAllocator_ = std::move(pool);
  data = static_cast<uint8_t*>(memory);
  videoDisposable_ = true;
  return true;
}

bool HXVideoFrame::makeDataLocal() {
  // Data counts as owned when a pool or the heap flag is set. Borrowed data, or pixels held only
  // in a pixel buffer, are copied.
  const bool owned = data && (frameAllocator_ || videoDisposable_);
  if (owned) return true;
  // Keep what holds the source alive until the copy is made (declared before the lock).
  auto keepPixelBuffer = pixelBufferRef;
  // copyDataBuffer's dispose() resets pixelBufferRef and dataReference_, so these copies keep the
  // source memory alive until it has been read. Locals are destroyed in reverse order, so the lock
  // ends before these references drop.
  auto keepReference = dataReference_;
  std::optional<PixelBufferLock> lock;
  const void* source = data;
  if (!source && pixelBufferRef) {
    lock.emplace(pixelBufferRef.get());
    if (!lock->locked()) {
      HXLogError("Failed to lock pixel buffer: {}", lock->status());
      return false;
    }
    source = pixelBufferRef->baseAddress();
    // Refuses when length_ claims more bytes than the pixel buffer holds, since the copy reads
    // length_ bytes.
    if (static_cast<size_t>(length_) > pixelBufferRef->dataSize()) return false;
  }
  if (!source) {
    HXLogError("No video data buffer set");
    return false;
  }
  // On success the frame owns its pixels and no longer references the pixel buffer or the frame it
  // borrowed from.
  return copyDataBuffer(source);
}

bool HXVideoFrame::cloneSampleBuffer(const SampleBuffer& sampleBuffer) {
  std::optional<PixelBufferLock> lock;
  try {
    SampleTimingInfo timing;
    // Without timing entries, the default SampleTimingInfo is used.
    if (!sampleBuffer.timing.empty()) timing = sampleBuffer.timing.front();
    const std::shared_ptr<PixelBuffer> image = sampleBuffer.imageBuffer;
    // A sample without an image counts as success and leaves the frame unchanged, times included.
    if (!image) return true;

    lock.emplace(image.get());
    if (!lock->locked()) {
      HXLogError("Failed to lock pixel buffer: {}", lock->status());
      // isValid_ is only ever cleared in this method, never set back to true.
      isValid_ = false;
      return false;
    }
    frameTimeStamp_ = timing.presentationTimeStamp;
    frameDuration_ = timing.duration;
    // Converts the duration into the timestamp's timescale so time and duration share one scale: a
    // duration of 1 at timescale 30 becomes 20 at timescale 600.
    if (frameDuration_.timescale != frameTimeStamp_.timescale && frameTimeStamp_.timescale > 0)
      frameDuration_ = frameDuration_.convertScale(frameTimeStamp_.timescale,
                                                   MediaTime::Rounding::HalfAwayFromZero);
    height_ = image->height();
    width_ = image->width();
    cvPixelFormat_ = image->pixelFormat();
    bytesPerRow_ = image->bytesPerRow();
    // Planar pictures carry their chroma planes behind the luma rows.
    length_ = static_cast<int32_t>(image->dataSize());
    // Integer division: 7680 bytes per row over 1920 pixels gives 4. A width of 0 gives 0 instead
    // of dividing by zero.
    bytesPerPixel_ = width_ > 0 ? bytesPerRow_ / width_ : 0;
    // The copy is made while the lock is held; the lock is dropped right after, before the result
    // is checked.
    const bool copied = copyDataBuffer(image->baseAddress());
    lock.reset();
    if (!copied) {
      // No pixels: the frame must not pass as valid.
      isValid_ = false;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    HXLogError("Caught a process exception: {}", e.what());
    lock.reset();
    return false;
  }
}

void HXVideoFrame::giveBackOutput(void* memory, bool fromPool) {
  // Conversion output from the pool goes back with no releaseRef. Heap output is freed with
  // std::free, matching heapAlloc's contract.
  if (!memory) return;
  if (fromPool && frameAllocator_)
    frameAllocator_->releaseFrameBuffer(memory, nullptr);
  else
    std::free(memory);
}

bool HXVideoFrame::convertFrameToSize(Size2D size, uint32_t pixelFormat, int32_t quality,
                                      void* outputBuffer) {
  // kind records who owns output, so failure paths give back only memory this call took. Caller
  // memory is never freed.
  enum class Kind { None, Caller, Pool, Heap } kind = Kind::None;
  void* output = nullptr;
  std::optional<PixelBufferLock> lock;
  auto giveBack = [&] {
    if (kind == Kind::Pool || kind == Kind::Heap) giveBackOutput(output, kind == Kind::Pool);
    output = nullptr;
    kind = Kind::None;
  };
  try {
    // The converter is created once and kept on the frame for later conversions and crops.
    if (!frameConverter_) frameConverter_ = std::make_shared<SWScaleAPI>();
    SWScaleAPI& converter = *frameConverter_;

    // Input is the frame's own bytes, or else the locked base address of its pixel buffer; the
    // lock must outlive the conversion.
    const void* input = data;
    if (!input && pixelBufferRef) {
      lock.emplace(pixelBufferRef.get());
      if (!lock->locked()) {
        HXLogError("Failed to lock pixel buffer: {}", lock->status());
        return false;
      }
      input = pixelBufferRef->baseAddress();
    }
    if (!input) {
      HXLogError("No video data buffer set");
      return false;
    }

    converter.setInputSize({static_cast<double>(width_), static_cast<double>(height_)});
    converter.setInputFormat(static_cast<int32_t>(cvPixelFormat_));
    converter.setInputLineSize(bytesPerRow_);
    converter.setInputBuffer(input);
    converter.setOutputSize(size);
    // 0 keeps the current format. The value is compared as int32, so it is used only when it is
    // positive as a signed number.
    converter.setOutputFormat(static_cast<int32_t>(pixelFormat) > 0 ? static_cast<int32_t>(pixelFormat)
                                                                   : static_cast<int32_t>(cvPixelFormat_));
    converter.setOutputBuffer(nullptr);

    // The output length is asked for only after input and output are fully set up, and before any
    // memory is taken.
    const int32_t outputLength = converter.outputBufferLength();
    if (outputLength <= 0) return false;  // unknown format or empty size: already logged

    if (outputBuffer) {
      output = outputBuffer;
      kind = Kind::Caller;
    } else {
      // Pool memory is used only when the result fits the pool's largest frame; a null answer
      // falls through to the heap.
      if (frameAllocator_ && outputLength <= frameAllocator_->maxFrameSize()) {
        // From now on this pool makes every buffer at its largest size.
        frameAllocator_->setAllowDynamicResize(false);
        output = frameAllocator_->getFrameBuffer(outputLength);
        if (output) kind = Kind::Pool;
      }
      if (!output) {
        output = heapAlloc(static_cast<size_t>(outputLength));
        if (!output) {
          HXLogError("Failed to allocate conversion output buffer: {}", outputLength);
          return false;
        }
        kind = Kind::Heap;
      }
    }

    converter.setOutputBuffer(output);
    converter.setScalingQuality(quality);
    // On failure the frame keeps its old pixels, size and format, and only the output taken here
    // is given back.
    if (!converter.convertFrame()) {
      lock.reset();
      giveBack();
      return false;
    }

    // The lock is released before dispose(), which drops pixelBufferRef, the buffer the lock
    // refers to. Disposing only now matters because the input may be this frame's own data.
    lock.reset();
    // Only pooled output keeps the pool, so dispose later returns it there. Heap output is marked
    // disposable. Caller output gets neither, so the frame never frees it.
    std::shared_ptr<FrameBuffer> pool = kind == Kind::Pool ? frameAllocator_ : nullptr;
    dispose();
    // The cached image described the old pixels.
    ciImage_.reset();
    data = static_cast<uint8_t*>(output);
    videoDisposable_ = kind == Kind::Heap;
    frameAllocator_ = std::move(pool);
    // The size comes from the converter, not from the request, truncated to int32.
    width_ = truncated(converter.outputSize().width);
    height_ = truncated(converter.outputSize().height);
    cvPixelFormat_ = static_cast<uint32_t>(converter.outputFormat());
    bytesPerRow_ = converter.outputLineSize();
    length_ = outputLength;  // bytesPerRow x height, plus chroma planes for planar formats
    return true;
  } catch (const std::exception& e) {
    HXLogError("Caught Exception: {} description: {}", "HXVideoFrame::convertFrameToSize", e.what());
    lock.reset();
    giveBack();
    return false;
  }
}

std::shared_ptr<HXVideoFrame> HXVideoFrame::createNewFrameOfSize(Size2D, uint32_t, int32_t) {
  return nullptr;
}

std::shared_ptr<Image> HXVideoFrame::createCIImage() {
  // A pixel buffer takes precedence over data and is wrapped whole.
  if (pixelBufferRef) {
    return std::make_shared<Image>(Image{
        pixelBufferRef, Rect2D::make(0, 0, pixelBufferRef->width(), pixelBufferRef->height())});
  }
  if (!data) return nullptr;
  // Null when the frame is not owned by a shared_ptr; the image then does not keep the frame
  // alive.
  std::shared_ptr<HXVideoFrame> keep = weak_from_this().lock();
  // The release callback does nothing with the bytes. It only holds keep, so the frame and its
  // pixels outlive the pixel buffer that wraps them.
  auto pixels = PixelBuffer::createWithBytes(width_, height_, cvPixelFormat_, data, bytesPerRow_,
                                             [keep](void*) {});
  if (!pixels) return nullptr;
  return std::make_shared<Image>(Image{std::move(pixels), Rect2D::make(0, 0, width_, height_)});
}

std::shared_ptr<Image> HXVideoFrame::createCroppedCIImage() {
  // The settings are read only when cropping is on.
  if (!enableCropView_) return createCIImage();
  return createCroppedCIImage(HXSettings::sharedManager().renderedVideoSize().height());
}

std::shared_ptr<Image> HXVideoFrame::createCroppedCIImage(double renderedHeight) {
  std::shared_ptr<Image> image = createCIImage();
  // With cropping off, the whole image is returned, as from createCIImage.
  if (!image || !enableCropView_) return image;

  const PixelBuffer& source = *image->pixels;
  // Crop points and the output rectangle are stored for 720-line pictures and scaled to the source
  // and rendered heights. A 1080-line source gives s = 1.5, so a crop point at (100, 200) maps to
  // (150, 300).
  const float s = static_cast<float>(source.height()) / 720.0f;
  const float r = static_cast<float>(renderedHeight) / 720.0f;

  // Crop rectangle (lower-left origin), limited to the picture.
  double x0 = pipCropPoint_[0].x * s, y0 = pipCropPoint_[0].y * s;
  // Points 0 and 2 serve as opposite corners; points 1 and 3 are not read here.
  double x1 = pipCropPoint_[2].x * s, y1 = pipCropPoint_[2].y * s;
  // Swapping orders the corners whatever order they were set in, and the clamping below keeps the
  // rectangle inside the picture.
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  x0 = std::max(x0, 0.0);
  y0 = std::max(y0, 0.0);
  x1 = std::min(x1, static_cast<double>(source.width()));
  y1 = std::min(y1, static_cast<double>(source.height()));
  const double cropW = x1 - x0, cropH = y1 - y0;
  // The negated test also rejects NaN.
  if (!(cropW > 0 && cropH > 0)) return nullptr;

  const Rect2D target = Rect2D::make(pipOutputRect_.origin.x * r, pipOutputRect_.origin.y * r,
                                     pipOutputRect_.size.width * r, pipOutputRect_.size.height * r);
  // sx is the target width over the crop width, so the extent's size equals the target's: a
  // 320-pixel crop into a 640-wide target gives sx = 2 and width 640.
  const float sx = static_cast<float>(target.size.width / cropW);
  const float sy = static_cast<float>(target.size.height / cropH);
  const Rect2D extent = Rect2D::make(target.origin.x, target.origin.y, cropW * sx, cropH * sy);
  // The output size in pixels is the extent rounded to the nearest integer.
  const int outW = static_cast<int>(std::lround(extent.size.width));
  const int outH = static_cast<int>(std::lround(extent.size.height));
  if (outW <= 0 || outH <= 0) return nullptr;

  // Pixel rectangle: rows are stored top first.
  int alignX = 1, alignY = 1;
  chromaAlignment(source.pixelFormat(), alignX, alignY);
  // Left and top are rounded down to the chroma alignment so that plane offsets of left / 2 and
  // top / 2 land on whole chroma samples: left 151 becomes 150 for a 4:2:0 format.
  int left = static_cast<int>(std::lround(x0)) / alignX * alignX;
  int right = static_cast<int>(std::lround(x1));
  // y is flipped from a lower-left origin to top-first rows: in a 1080-line picture, y1 = 900
  // gives top 180 and y0 = 300 gives bottom 780.
  int top = (source.height() - static_cast<int>(std::lround(y1))) / alignY * alignY;
  int bottom = source.height() - static_cast<int>(std::lround(y0));
  if (right - left <= 0 || bottom - top <= 0) return nullptr;

  // The lock covers the reads made through the AVFrame pointers until the function returns.
  PixelBufferLock lock(image->pixels.get());
  if (!lock.locked()) {
    HXLogError("Failed to lock pixel buffer: {}", lock.status());
    return nullptr;
  }
  // The AVFrame only points into the locked pixels; nothing is copied into it.
  AVFrame* in = av_frame_alloc();
  if (!in) return nullptr;
  const auto& layout = source.layout();
  auto* base = static_cast<uint8_t*>(source.baseAddress());
  // Packed formats: bytes per pixel of plane 0; planar: one byte per luma sample.
  const int bytesPerPixel =
      source.planeCount() == 1 ? PixelBuffer::minBytesPerRow(source.pixelFormat(), 2) / 2 : 1;
  for (int p = 0; p < layout.planeCount; ++p) {
    // Every plane after the first is offset by half the luma column and row.
    const int dx = p == 0 ? left : left / 2;
    const int dy = p == 0 ? top : top / 2;
    // NV12 chroma interleaves two bytes per sample.
    const int xBytes = p == 0 ? dx * bytesPerPixel : (source.planeCount() == 2 ? dx * 2 : dx);
    // Plane start = plane offset + dy rows + xBytes.
    in->data[p] = base + layout.offset[p] + static_cast<size_t>(dy) * layout.bytesPerRow[p] + xBytes;
    in->linesize[p] = layout.bytesPerRow[p];
  }
  in->width = right - left;
  in->height = bottom - top;
  in->format = SWScaleAPI::findSWPixelFormat(source.pixelFormat());

  // The result is always BGRA, in fresh heap memory owned by the new pixel buffer, whose callback
  // frees it.
  const int32_t outRow = PixelBuffer::minBytesPerRow(kPixelFormatBGRA, outW);
  void* memory = std::malloc(static_cast<size_t>(outRow) * outH);
  auto out = memory ? PixelBuffer::createWithBytes(outW, outH, kPixelFormatBGRA, memory, outRow,
                                                   [](void* p) { std::free(p); })
                    : nullptr;
  // When wrapping fails, the memory has no owner yet, so it is freed here along with the AVFrame.
  if (!out) {
    std::free(memory);
    av_frame_free(&in);
    return nullptr;
  }
  // The converter is shared with convertFrameToSize.
  if (!frameConverter_) frameConverter_ = std::make_shared<SWScaleAPI>();
  std::shared_ptr<HXVideoFrame> converted;
  // The conversion writes into memory, the bytes behind out; its returned frame is only checked
  // for null.
  try {
    converted = frameConverter_->convertVideoFrameWithAVFrame(in, memory, kPixelFormatBGRA,
                                                              Rect2D::make(0, 0, outW, outH));
  } catch (const std::exception& e) {
    HXLogError("Caught Exception: {} description: {}", "HXVideoFrame::createCroppedCIImage", e.what());
  }
  // Frees the AVFrame struct. Its plane pointers carry no buffer references, so the source pixels
  // stay.
  av_frame_free(&in);
  // On failure, out and its memory are released when out goes out of scope.
  if (!converted) return nullptr;
  // The image is placed at the target position in the program and sized to the extent.
  return std::make_shared<Image>(Image{std::move(out), extent});
}

std::shared_ptr<PixelBuffer> HXVideoFrame::generateBitmapImageRep() {
  // Needs the frame's own data; a frame holding only a pixel buffer gets null.
  if (!data || width_ <= 0 || height_ <= 0) return nullptr;
  // Accepts only packed formats whose two pixels take 8 bytes, that is, 4 bytes a pixel.
  if (PixelBuffer::isPlanarFormat(cvPixelFormat_) ||
      PixelBuffer::minBytesPerRow(cvPixelFormat_, 2) != 8)
    return nullptr;
  // Uses the same keep-alive as createCIImage.
  std::shared_ptr<HXVideoFrame> keep = weak_from_this().lock();
  return PixelBuffer::createWithBytes(width_, height_, cvPixelFormat_, data, bytesPerRow_,
                                      [keep](void*) {});
}

void HXVideoFrame::printInfo() const {
  HXLogInfo("width = {} , height = {}", width_, height_);
  HXLogInfo("bpr = {} , total bytes = {}", bytesPerRow_, length_);
  HXLogInfo("data = {:x} , format = {}", reinterpret_cast<uintptr_t>(data), cvPixelFormat_);
  HXLogInfo("pts = {} duration = {} timescale = {}", sampleTime(), sampleDuration(),
            sampleTimeScale());
}
