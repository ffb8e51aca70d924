// One video frame on its way from a producer (device, decoder, clip player) through the
// mixer to encoders, outputs and the replay buffer. Not locked: the producer fills it on
// its own thread, then holders share it read-only through std::shared_ptr; a conversion
// is run by one holder at a time on its own thread. Pixel memory goes back to its owner
// (pool, heap, pixel buffer) when the frame is disposed or destroyed.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/HXOCRDevice.h"
#include "platform/Geometry.h"
#include "platform/MediaTime.h"

class FrameBuffer;
class SWScaleAPI;
class NZPacket;
class PixelBuffer;
struct Image;
struct SampleBuffer;

class HXVideoFrame : public std::enable_shared_from_this<HXVideoFrame> {
 public:
  static constexpr int32_t kInitialDeviceSourceRate = 9999;

  HXVideoFrame();
  // Devices that copy captured samples take their memory from `frameAllocator`.
  explicit HXVideoFrame(std::shared_ptr<FrameBuffer> frameAllocator);
  ~HXVideoFrame();
  HXVideoFrame(const HXVideoFrame&) = delete;
  HXVideoFrame& operator=(const HXVideoFrame&) = delete;

  // Pixels; producers and consumers read and write these directly.
  // `data`: first byte of the pixels, null when they are only in `pixelBufferRef`.
  uint8_t* data = nullptr;
  // Handed back with `data` to the pool; set by owners of foreign frame memory.
  void* releaseRef = nullptr;
  std::shared_ptr<PixelBuffer> pixelBufferRef;

  // Copies geometry, format, source, times, scale-to-fit and image of `other`, and
  // borrows its pixels (and pixel buffer). The clone keeps `other` alive while it
  // borrows them. A null `other` leaves times zero and pixels none.
  void clone(const std::shared_ptr<HXVideoFrame>& other);
  // Takes times, geometry and a copy of the pixels of a captured sample. Answers false
  // when something failed, including when the pixels could not be copied.
  bool cloneSampleBuffer(const SampleBuffer& sampleBuffer);
  // Copies `length` bytes from `source` into memory of its own (pool, else heap).
  bool copyDataBuffer(const void* source);
  // Replaces borrowed pixels by a copy of its own.
  bool makeDataLocal();
  // Gives the pixels back to their owner; the frame then holds none.
  void dispose();

  // Scales and converts in place. `pixelFormat` 0 keeps the format; with
  // `outputBuffer` the result lives in caller memory that the frame does not own.
  bool convertFrameToSize(Size2D size, uint32_t pixelFormat, int32_t quality,
                          void* outputBuffer = nullptr);
  // Not supported: always null.
  std::shared_ptr<HXVideoFrame> createNewFrameOfSize(Size2D size, uint32_t pixelFormat,
                                                      int32_t quality);

  // The frame as an image over its own pixels (no copy); keeps the frame alive when it
  // is held by a shared_ptr. Null without pixels.
  std::shared_ptr<Image> createCIImage();
  // The PIP crop of the image, scaled and placed in a program `renderedHeight` lines
  // high (the settings' rendered video size without the argument); the plain image
  // when `enableCropView` is off. Null when the crop misses the picture.
  std::shared_ptr<Image> createCroppedCIImage();
  std::shared_ptr<Image> createCroppedCIImage(double renderedHeight);
  // A 4-byte-per-pixel view over the frame's pixels (no copy); null for other formats.
  std::shared_ptr<PixelBuffer> generateBitmapImageRep();
  void printInfo() const;

  // Where heap pixel memory comes from (memory std::free releases, or null); null
  // restores std::malloc. Tests use it to make allocation fail.
  using HeapAllocator = void* (*)(size_t size);
  static void setHeapAllocator(HeapAllocator allocator);

  // Derived values.
  bool isVideo() const { return true; }
  bool isValid() const;
  int64_t sampleTime() const { return frameTimeStamp_.value; }
  int64_t sampleDuration() const { return frameDuration_.value; }
  int32_t sampleTimeScale() const { return frameTimeStamp_.timescale; }
  MediaTime timeCode() const { return frameTimeStamp_; }
  int64_t timeCodeFrame() const;
  int64_t timeCodeSeconds() const;
  float seconds() const;
  float durationSeconds() const;

  bool debug() const { return debug_; }
  void setDebug(bool v) { debug_ = v; }
  bool isInterlaced() const { return isInterlaced_; }
  void setIsInterlaced(bool v) { isInterlaced_ = v; }
  bool videoDisposable() const { return videoDisposable_; }
  void setVideoDisposable(bool v) { videoDisposable_ = v; }
  bool scaleToFit() const { return scaleToFit_; }
  void setScaleToFit(bool v) { scaleToFit_ = v; }
  bool pipActive() const { return pipActive_; }
  void setPipActive(bool v) { pipActive_ = v; }
  bool ocrActive() const { return ocrActive_; }
  void setOcrActive(bool v) { ocrActive_ = v; }
  bool enableCropView() const { return enableCropView_; }
  void setEnableCropView(bool v) { enableCropView_ = v; }
  void setIsVideo(bool v) { isVideo_ = v; }
  void setIsValid(bool v) { isValid_ = v; }

  int32_t width() const { return width_; }
  void setWidth(int32_t v) { width_ = v; }
  int32_t height() const { return height_; }
  void setHeight(int32_t v) { height_ = v; }
  int32_t length() const { return length_; }
  void setLength(int32_t v) { length_ = v; }
  int32_t bytesPerRow() const { return bytesPerRow_; }
  void setBytesPerRow(int32_t v) { bytesPerRow_ = v; }
  uint32_t cvPixelFormat() const { return cvPixelFormat_; }
  void setCvPixelFormat(uint32_t v) { cvPixelFormat_ = v; }
  int32_t bytesPerPixel() const { return bytesPerPixel_; }
  void setBytesPerPixel(int32_t v) { bytesPerPixel_ = v; }
  int32_t droppedSamples() const { return droppedSamples_; }
  void setDroppedSamples(int32_t v) { droppedSamples_ = v; }
  int32_t sourceID() const { return sourceID_; }
  void setSourceID(int32_t v) { sourceID_ = v; }
  int32_t deviceSourceRate() const { return deviceSourceRate_; }
  void setDeviceSourceRate(int32_t v) { deviceSourceRate_ = v; }
  int32_t pipCropType() const { return pipCropType_; }
  void setPipCropType(int32_t v) { pipCropType_ = v; }
  uint64_t frameCount() const { return frameCount_; }
  void setFrameCount(uint64_t v) { frameCount_ = v; }

  const std::shared_ptr<NZPacket>& sourcePacket() const { return sourcePacket_; }
  void setSourcePacket(std::shared_ptr<NZPacket> v) { sourcePacket_ = std::move(v); }
  const std::shared_ptr<Image>& ciImage() const { return ciImage_; }
  void setCiImage(std::shared_ptr<Image> v) { ciImage_ = std::move(v); }
  const std::shared_ptr<FrameBuffer>& frameAllocator() const { return frameAllocator_; }
  void setFrameAllocator(std::shared_ptr<FrameBuffer> v) { frameAllocator_ = std::move(v); }
  const std::shared_ptr<SWScaleAPI>& frameConverter() const { return frameConverter_; }
  void setFrameConverter(std::shared_ptr<SWScaleAPI> v) { frameConverter_ = std::move(v); }
  const std::shared_ptr<void>& dataReference() const { return dataReference_; }
  void setDataReference(std::shared_ptr<void> v) { dataReference_ = std::move(v); }
  HXOCRDevice& ocrDevice() { return *ocrDevice_; }
  const HXOCRDevice& ocrDevice() const { return *ocrDevice_; }
  void setOcrDevice(std::shared_ptr<HXOCRDevice> v) {
    if (v) ocrDevice_ = std::move(v);
  }

  Point2D pipCropPoint0() const { return pipCropPoint_[0]; }
  Point2D pipCropPoint1() const { return pipCropPoint_[1]; }
  Point2D pipCropPoint2() const { return pipCropPoint_[2]; }
  Point2D pipCropPoint3() const { return pipCropPoint_[3]; }
  void setPipCropPoint0(Point2D p) { pipCropPoint_[0] = p; }
  void setPipCropPoint1(Point2D p) { pipCropPoint_[1] = p; }
  void setPipCropPoint2(Point2D p) { pipCropPoint_[2] = p; }
  void setPipCropPoint3(Point2D p) { pipCropPoint_[3] = p; }
  Point2D ocrCropPoint0() const { return ocrCropPoint_[0]; }
  Point2D ocrCropPoint1() const { return ocrCropPoint_[1]; }
  Point2D ocrCropPoint2() const { return ocrCropPoint_[2]; }
  Point2D ocrCropPoint3() const { return ocrCropPoint_[3]; }
  void setOcrCropPoint0(Point2D p) { ocrCropPoint_[0] = p; }
  void setOcrCropPoint1(Point2D p) { ocrCropPoint_[1] = p; }
  void setOcrCropPoint2(Point2D p) { ocrCropPoint_[2] = p; }
  void setOcrCropPoint3(Point2D p) { ocrCropPoint_[3] = p; }
  Rect2D pipOutputRect() const { return pipOutputRect_; }
  void setPipOutputRect(Rect2D r) { pipOutputRect_ = r; }
  Rect2D ocrOutputRect() const { return ocrOutputRect_; }
  void setOcrOutputRect(Rect2D r) { ocrOutputRect_ = r; }

  const MediaTime& frameTimeStamp() const { return frameTimeStamp_; }
  void setFrameTimeStamp(const MediaTime& t) { frameTimeStamp_ = t; }
  const MediaTime& frameDuration() const { return frameDuration_; }
  void setFrameDuration(const MediaTime& t) { frameDuration_ = t; }
  const MediaTime& frameDelay() const { return frameDelay_; }
  void setFrameDelay(const MediaTime& t) { frameDelay_ = t; }

 private:
  // Frees or returns output memory taken for a conversion that failed.
  void giveBackOutput(void* memory, bool fromPool);

  bool debug_ = false;
  bool isInterlaced_ = false;
  bool videoDisposable_ = false;
  bool scaleToFit_ = false;
  bool pipActive_ = false;
  bool ocrActive_ = false;
  bool enableCropView_ = false;
  bool isVideo_ = false;
  bool isValid_ = true;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t length_ = 0;
  int32_t bytesPerRow_ = 0;
  uint32_t cvPixelFormat_ = 0;
  int32_t bytesPerPixel_ = 0;
  int32_t droppedSamples_ = 0;
  int32_t sourceID_ = 0;
  int32_t deviceSourceRate_ = kInitialDeviceSourceRate;
  int32_t pipCropType_ = 0;
  std::shared_ptr<NZPacket> sourcePacket_;
  std::shared_ptr<Image> ciImage_;
  std::shared_ptr<FrameBuffer> frameAllocator_;
  std::shared_ptr<SWScaleAPI> frameConverter_;
  std::shared_ptr<void> dataReference_;
  uint64_t frameCount_ = 0;
  std::shared_ptr<HXOCRDevice> ocrDevice_;
  Point2D pipCropPoint_[4]{};
  Point2D ocrCropPoint_[4]{};
  MediaTime frameTimeStamp_;
  MediaTime frameDuration_;
  MediaTime frameDelay_;
  Rect2D pipOutputRect_;
  Rect2D ocrOutputRect_;
};
