/*
 * Tests HXVideoFrame and HXOCRDevice. For frames it checks how validity is decided, how times are
 * derived, and how pixels are copied out of a SampleBuffer. It also checks who owns the pixel
 * memory (pool buffer, heap copy, borrowed caller memory or shared PixelBuffer) and when that
 * memory goes back, plus what clone copies. The remaining frame tests cover size and format
 * conversion, and the image, bitmap and cropped picture-in-picture views over the pixels. Helpers
 * build BGRA pixel buffers from a colour function, wrap them in one-timing SampleBuffers and read
 * pixels back through bytesPerRow. quietPool disables background top-up so pool counts move only
 * with frames. HeapAllocatorGuard swaps in a failing heap allocator for one scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "foundation/FrameBuffer.h"
#include "foundation/HXOCRDevice.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SWScaleAPI.h"
#include "platform/Image.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"
#include "support/LogCapture.h"

namespace {

// Field order matches the byte order of a BGRA pixel, so a 4-byte memcpy moves one pixel and ==
// compares all four channels.
struct Bgra {
  uint8_t b, g, r, a;
  friend bool operator==(const Bgra&, const Bgra&) = default;
};

constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kBlue{255, 0, 0, 255};

// A BGRA pixel buffer whose pixel (x, y) (top row first) is colour(x, y).
std::shared_ptr<PixelBuffer> makeBgra(int w, int h, const std::function<Bgra(int, int)>& colour) {
  // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns a
  // value.
  auto pb = PixelBuffer::create(w, h, kPixelFormatBGRA);
  EXPECT_TRUE(pb);
  // The lock keeps baseAddress usable for the writes below and is released when the function
  // returns.
  PixelBufferLock lock(pb.get());
  auto* base = static_cast<uint8_t*>(pb->baseAddress());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(base + y * pb->bytesPerRow() + x * 4, &(const Bgra&)colour(x, y), 4);
  return pb;
}

// Channels vary with both x and y, so swapped or shifted rows show up. Values wrap at 256; for
// example (5, 3) gives b 38, g 39, r 5^3 = 6.
Bgra patternAt(int x, int y) {
  return Bgra{uint8_t(x * 7 + y), uint8_t(y * 13), uint8_t(x ^ y), 255};
}

SampleBuffer sampleOf(std::shared_ptr<PixelBuffer> pb, MediaTime pts, MediaTime duration) {
  SampleBuffer s;
  // The timing entry is ordered duration, then timestamp, with its third member left invalid.
  s.timing.push_back({duration, pts, MediaTime::invalid()});
  s.imageBuffer = std::move(pb);
  return s;
}

// Steps rows by the given bytesPerRow so padded buffers read correctly.
Bgra pixelOf(const uint8_t* base, int32_t bytesPerRow, int x, int y) {
  Bgra p;
  std::memcpy(&p, base + y * bytesPerRow + x * 4, 4);
  return p;
}

// A pool whose background top-up never runs, so the counts move only with the frames.
std::shared_ptr<FrameBuffer> quietPool(int32_t frameSize, int32_t frames) {
  auto pool = FrameBuffer::create("Test Pool", frameSize, frames);
  EXPECT_TRUE(pool);
  // The executor drops every task it is handed, so a top-up is never performed.
  pool->setTopUpExecutor([](std::function<void()>) {});
  return pool;
}

// Scale factors are single precision, so extents are exact to about 1e-5.
void expectNear(const Rect2D& a, const Rect2D& b) {
  EXPECT_NEAR(a.origin.x, b.origin.x, 1e-3);
  EXPECT_NEAR(a.origin.y, b.origin.y, 1e-3);
  EXPECT_NEAR(a.size.width, b.size.width, 1e-3);
  EXPECT_NEAR(a.size.height, b.size.height, 1e-3);
}

// Returns null for every size, so any allocation through it fails.
void* failingAlloc(size_t) { return nullptr; }

// Installs the allocator for the guard's lifetime and sets it back to nullptr on scope exit, so
// the failure touches only calls inside the block.
struct HeapAllocatorGuard {
  explicit HeapAllocatorGuard(HXVideoFrame::HeapAllocator a) { HXVideoFrame::setHeapAllocator(a); }
  ~HeapAllocatorGuard() { HXVideoFrame::setHeapAllocator(nullptr); }
};

}  // namespace

// A new frame owns nothing and holds no pixels. Its OCR crop points start at the -1 unset marker.
TEST(VideoFrame, InitialValues) {
  auto f = std::make_shared<HXVideoFrame>();
  EXPECT_FALSE(f->videoDisposable());
  EXPECT_EQ(f->deviceSourceRate(), 9999);
  EXPECT_EQ(f->data, nullptr);
  EXPECT_EQ(f->releaseRef, nullptr);
  EXPECT_FALSE(f->frameAllocator());
  EXPECT_TRUE(f->isVideo());
  // The stored flag is set, but a frame without pixels is not valid.
  EXPECT_FALSE(f->isValid());
  EXPECT_FALSE(f->ocrDevice().clockActive());
  EXPECT_EQ(f->ocrDevice().guestFoulsCropPoint3(), (Point2D{-1, -1}));
}

// Each case starts from a complete 4 × 2 BGRA frame over a 32-byte vector (16 bytes per row × 2
// rows) and changes exactly one thing. A pixelBufferRef can stand in for data.
TEST(VideoFrame, IsValidNeedsGeometryFormatLengthAndPixels) {
  struct Case {
    const char* what;
    std::function<void(HXVideoFrame&)> change;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"complete", [](HXVideoFrame&) {}, true},
      {"width 0", [](HXVideoFrame& f) { f.setWidth(0); }, false},
      {"height 0", [](HXVideoFrame& f) { f.setHeight(0); }, false},
      {"format 0", [](HXVideoFrame& f) { f.setCvPixelFormat(0); }, false},
      {"length 0", [](HXVideoFrame& f) { f.setLength(0); }, false},
      {"stored flag off", [](HXVideoFrame& f) { f.setIsValid(false); }, false},
      {"no pixels", [](HXVideoFrame& f) { f.data = nullptr; }, false},
      {"pixel buffer only",
       [](HXVideoFrame& f) {
         f.data = nullptr;
         f.pixelBufferRef = PixelBuffer::create(4, 2, kPixelFormatBGRA);
       },
       true},
  };
  std::vector<uint8_t> pixels(32);
  for (const auto& c : cases) {
    HXVideoFrame f;
    f.data = pixels.data();
    f.setWidth(4);
    f.setHeight(2);
    f.setBytesPerRow(16);
    f.setLength(32);
    f.setCvPixelFormat(kPixelFormatBGRA);
    c.change(f);
    EXPECT_EQ(f.isValid(), c.valid) << c.what;
    // data is cleared before f is destroyed, so the frame ends holding no pointer into the vector.
    f.data = nullptr;
  }
}

TEST(VideoFrame, DerivedTimes) {
  HXVideoFrame f;
  // Without a timestamp, seconds and duration report the -1 sentinel.
  EXPECT_EQ(f.seconds(), -1.0f);
  EXPECT_EQ(f.durationSeconds(), -1.0f);
  EXPECT_EQ(f.timeCodeFrame(), 0);  // no division by a zero timescale
  f.setFrameTimeStamp(MediaTime::make(125, 60));
  f.setFrameDuration(MediaTime::make(1, 60));
  // 125 ticks at 60 per second is 2 whole seconds plus 5 frames, since 125 = 2 × 60 + 5.
  EXPECT_EQ(f.timeCodeFrame(), 5);
  EXPECT_EQ(f.timeCodeSeconds(), 2);
  EXPECT_EQ(f.sampleTime(), 125);
  EXPECT_EQ(f.sampleTimeScale(), 60);
  EXPECT_FLOAT_EQ(f.seconds(), 125.0f / 60.0f);
  EXPECT_FLOAT_EQ(f.durationSeconds(), 1.0f / 60.0f);
}

// The duration 10/600 is rescaled to the timestamp's timescale: 10 × (60000 / 600) = 1000 at
// 60000.
TEST(VideoFrame, CloneSampleBufferCopiesPixelsAndRescalesDuration) {
  auto pb = makeBgra(6, 4, patternAt);
  HXVideoFrame f;
  ASSERT_TRUE(f.cloneSampleBuffer(sampleOf(pb, MediaTime::make(120000, 60000), MediaTime::make(10, 600))));
  EXPECT_EQ(f.frameTimeStamp(), MediaTime::make(120000, 60000));
  EXPECT_EQ(f.frameDuration().timescale, 60000);
  EXPECT_EQ(f.frameDuration().value, 1000);
  EXPECT_EQ(f.width(), 6);
  EXPECT_EQ(f.height(), 4);
  EXPECT_EQ(f.cvPixelFormat(), kPixelFormatBGRA);
  EXPECT_EQ(f.bytesPerRow(), pb->bytesPerRow());
  EXPECT_EQ(f.length(), pb->bytesPerRow() * 4);
  // bytesPerPixel is derived as bytesPerRow / width, so row padding would show up here.
  EXPECT_EQ(f.bytesPerPixel(), pb->bytesPerRow() / 6);
  // The pixels were copied into heap memory the frame owns, hence disposable. The source buffer
  // must be unlocked afterwards.
  EXPECT_TRUE(f.videoDisposable());
  EXPECT_FALSE(pb->isLocked());
  ASSERT_TRUE(f.isValid());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(pixelOf(f.data, f.bytesPerRow(), x, y), patternAt(x, y));
}

// A sample without an image buffer still counts as cloned, but the frame has no pixels and so is
// not valid.
TEST(VideoFrame, CloneSampleBufferWithoutPictureKeepsNoPixels) {
  HXVideoFrame f;
  SampleBuffer s;
  s.timing.push_back({MediaTime::make(1, 60), MediaTime::make(5, 60), MediaTime::invalid()});
  EXPECT_TRUE(f.cloneSampleBuffer(s));
  EXPECT_FALSE(f.isValid());
}

TEST(VideoFrame, CloneSampleBufferReportsFailedCopy) {
  LogCapture log;
  auto pb = makeBgra(4, 2, patternAt);
  HXVideoFrame f;
  {
    HeapAllocatorGuard guard(failingAlloc);
    EXPECT_FALSE(f.cloneSampleBuffer(sampleOf(pb, MediaTime::make(0, 60000), MediaTime::make(1000, 60000))));
  }
  // The logged size is bytesPerRow × height, the number of bytes the copy needed.
  EXPECT_TRUE(log.contains("Failed to allocate new buffer of size: " + std::to_string(pb->bytesPerRow() * 2)));
  EXPECT_EQ(f.data, nullptr);
  EXPECT_FALSE(f.isValid());
  // Even on failure the source buffer is unlocked again and the frame keeps no pixels.
  EXPECT_FALSE(pb->isLocked());
}

TEST(VideoFrame, CloneSampleBufferReportsLockFailure) {
  LogCapture log;
  HXVideoFrame f;
  // A buffer created over null bytes cannot be locked, so the clone fails and logs the lock's
  // error code.
  auto unlockable = PixelBuffer::createWithBytes(4, 2, kPixelFormatBGRA, nullptr, 16);
  ASSERT_TRUE(unlockable);
  EXPECT_FALSE(f.cloneSampleBuffer(sampleOf(unlockable, MediaTime::make(0, 60), MediaTime::make(1, 60))));
  EXPECT_FALSE(f.isValid());
  EXPECT_TRUE(log.contains("Failed to lock pixel buffer: " + std::to_string(PixelBuffer::kErrorInvalidArgument)));
}

// The pool starts with 3 idle buffers, and 5 frames take 5, so it grows. A buffer goes back only
// when the last shared_ptr to its frame is gone.
TEST(VideoFrame, PoolMemoryGoesBackWhenTheLastHolderLetsGo) {
  auto pb = makeBgra(16, 8, patternAt);
  const int32_t size = pb->bytesPerRow() * 8;
  auto pool = quietPool(size, 3);
  ASSERT_EQ(pool->framesAvailable(), 3);
  {
    std::vector<std::shared_ptr<HXVideoFrame>> frames;
    for (int i = 0; i < 5; ++i) {  // more frames than idle buffers: the pool grows
      auto f = std::make_shared<HXVideoFrame>(pool);
      ASSERT_TRUE(f->cloneSampleBuffer(sampleOf(pb, MediaTime::make(i, 60), MediaTime::make(1, 60))));
      EXPECT_EQ(f->frameAllocator(), pool);
      frames.push_back(f);
    }
    EXPECT_EQ(pool->framesConsumed(), 5);
    EXPECT_EQ(pool->framesAvailable(), 0);
    auto holder = frames[0];  // a second holder
    frames.clear();
    // Four of the five buffers came back; the one behind holder is still out.
    EXPECT_EQ(pool->framesAvailable(), 4);
  }
  EXPECT_EQ(pool->framesAvailable(), pool->framesConsumed());
}

TEST(VideoFrame, PoolMemoryReturnsWithItsReleaseReference) {
  // When a frame has a releaseRef, its destruction reports (data, releaseRef) to the pool's
  // release delegate. The recorder then returns the buffer with a null ref. Only one call is
  // recorded, so that return does not reach the delegate a second time.
  struct Recorder : HXMemControllerProtocol {
    std::shared_ptr<FrameBuffer> pool;
    std::vector<std::pair<void*, void*>> calls;
    void releaseFrameBuffer(void* data, void* ref) override {
      calls.emplace_back(data, ref);
      pool->releaseFrameBuffer(data, nullptr);
    }
  };
  auto pool = quietPool(4096, 2);
  auto recorder = std::make_shared<Recorder>();
  recorder->pool = pool;
  pool->setReleaseDelegate(recorder);
  // Only the address of cardFrame is used, as the token expected back in the delegate call.
  int cardFrame = 0;
  void* data = pool->getFrameBuffer(4096);
  ASSERT_TRUE(data);
  {
    HXVideoFrame f;
    f.setFrameAllocator(pool);
    f.data = static_cast<uint8_t*>(data);
    f.releaseRef = &cardFrame;
  }
  ASSERT_EQ(recorder->calls.size(), 1u);
  EXPECT_EQ(recorder->calls[0].first, data);
  EXPECT_EQ(recorder->calls[0].second, &cardFrame);
  EXPECT_EQ(pool->framesAvailable(), pool->framesConsumed());
  // Detaches the recorder before the test ends.
  pool->setReleaseDelegate(nullptr);
}

// Memory placed in data without a copy is neither overwritten nor freed when the frame dies.
// copyDataBuffer copies length bytes into new heap memory that the frame frees itself.
TEST(VideoFrame, HeapMemoryIsFreedAndBorrowedMemoryIsNot) {
  std::vector<uint8_t> callerMemory(64, 0x5a);
  {
    HXVideoFrame borrowed;
    borrowed.data = callerMemory.data();
    borrowed.setLength(64);
  }
  EXPECT_EQ(callerMemory[0], 0x5a);
  {
    HXVideoFrame heap;
    heap.setLength(64);
    ASSERT_TRUE(heap.copyDataBuffer(callerMemory.data()));
    EXPECT_TRUE(heap.videoDisposable());
    EXPECT_NE(heap.data, callerMemory.data());
  }  // ASan reports a leak if the copy is not freed
}

// A clone points at the source's pixels but is not disposable and has no allocator, so it never
// frees them. It copies geometry, source ID, interlacing, scale-to-fit and timestamp. PiP settings
// and frameDelay stay at their defaults.
TEST(VideoFrame, CloneBorrowsPixelsAndCopiesOnlyPictureFields) {
  auto pool = quietPool(4096, 2);
  auto pb = makeBgra(8, 4, patternAt);
  auto src = std::make_shared<HXVideoFrame>(pool);
  ASSERT_TRUE(src->cloneSampleBuffer(sampleOf(pb, MediaTime::make(7, 60), MediaTime::make(1, 60))));
  src->setSourceID(3);
  src->setIsInterlaced(true);
  src->setScaleToFit(true);
  src->setPipActive(true);
  src->setPipCropPoint0({1, 2});
  src->setFrameDelay(MediaTime::make(5, 60));
  // A null releaseRef sends the buffer straight back to the pool instead of through a delegate.
  src->releaseRef = nullptr;

  auto clone = std::make_shared<HXVideoFrame>();
  clone->clone(src);
  EXPECT_EQ(clone->data, src->data);
  EXPECT_FALSE(clone->videoDisposable());
  EXPECT_FALSE(clone->frameAllocator());
  EXPECT_EQ(clone->width(), 8);
  EXPECT_EQ(clone->length(), src->length());
  EXPECT_EQ(clone->sourceID(), 3);
  EXPECT_TRUE(clone->isInterlaced());
  EXPECT_TRUE(clone->scaleToFit());
  EXPECT_EQ(clone->frameTimeStamp(), MediaTime::make(7, 60));
  EXPECT_FALSE(clone->pipActive());
  EXPECT_EQ(clone->pipCropPoint0(), (Point2D{0, 0}));
  EXPECT_EQ(clone->frameDelay().value, 0);

  // The source's memory stays with the source while the clone borrows it.
  src.reset();
  // One of the pool's two buffers is still out after src.reset, so the clone keeps the source's
  // buffer from returning and the pixels stay readable.
  EXPECT_EQ(pool->framesAvailable(), 1);
  EXPECT_EQ(pixelOf(clone->data, clone->bytesPerRow(), 5, 3), patternAt(5, 3));
  clone.reset();
  EXPECT_EQ(pool->framesAvailable(), pool->framesConsumed());

  HXVideoFrame ofNothing;
  ofNothing.setFrameTimeStamp(MediaTime::make(3, 60));
  // Cloning from null resets the timestamp to value 0 and timescale 0.
  ofNothing.clone(nullptr);
  EXPECT_EQ(ofNothing.frameTimeStamp().value, 0);
  EXPECT_EQ(ofNothing.frameTimeStamp().timescale, 0);
}

// The clone shares the same PixelBuffer. Disposing one frame leaves the buffer alive through the
// other, and it is freed only once both frames are gone.
TEST(VideoFrame, CloneOfPixelBufferFrameHoldsTheBufferOnce) {
  auto pb = PixelBuffer::create(4, 4, kPixelFormatBGRA);
  std::weak_ptr<PixelBuffer> watch = pb;
  auto a = std::make_shared<HXVideoFrame>();
  a->pixelBufferRef = pb;
  pb.reset();
  auto b = std::make_shared<HXVideoFrame>();
  b->clone(a);
  EXPECT_EQ(b->pixelBufferRef, a->pixelBufferRef);
  a->dispose();
  EXPECT_FALSE(watch.expired());
  b->dispose();
  b.reset();
  a.reset();
  EXPECT_TRUE(watch.expired());
}

// The clone's shared pixelBufferRef keeps the pixels alive after owner and pb are released.
// makeDataLocal copies them into owned heap memory and drops the reference.
TEST(VideoFrame, MakeDataLocalCopiesBorrowedPixels) {
  auto pb = makeBgra(4, 4, patternAt);
  auto owner = std::make_shared<HXVideoFrame>();
  owner->pixelBufferRef = pb;
  owner->setWidth(4);
  owner->setHeight(4);
  owner->setBytesPerRow(pb->bytesPerRow());
  owner->setLength(pb->bytesPerRow() * 4);
  owner->setCvPixelFormat(kPixelFormatBGRA);
  HXVideoFrame f;
  f.clone(owner);
  owner.reset();
  pb.reset();
  ASSERT_TRUE(f.makeDataLocal());
  EXPECT_TRUE(f.videoDisposable());
  EXPECT_FALSE(f.pixelBufferRef);
  EXPECT_EQ(pixelOf(f.data, f.bytesPerRow(), 3, 2), patternAt(3, 2));
}

// Format 0 means "keep the current format". 8 BGRA pixels make 32 bytes per row, and 4 rows make
// 128 bytes. A converter object is kept on the frame.
TEST(VideoFrame, ConvertWithFormatZeroKeepsFormatAndScales) {
  auto f = std::make_shared<HXVideoFrame>();
  ASSERT_TRUE(f->cloneSampleBuffer(sampleOf(makeBgra(16, 8, [](int, int) { return kRed; }),
                                            MediaTime::make(0, 60), MediaTime::make(1, 60))));
  ASSERT_TRUE(f->convertFrameToSize({8, 4}, 0, SWScaleAPI::kQualityMedium));
  EXPECT_EQ(f->cvPixelFormat(), kPixelFormatBGRA);
  EXPECT_EQ(f->width(), 8);
  EXPECT_EQ(f->height(), 4);
  EXPECT_EQ(f->bytesPerRow(), 32);
  EXPECT_EQ(f->length(), 128);
  EXPECT_TRUE(f->videoDisposable());
  ASSERT_TRUE(f->frameConverter());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixelOf(f->data, 32, x, y), kRed);
}

// Output goes into the caller's 64 bytes (4 × 4 × 4). The frame's pool buffer goes back, and the
// frame then owns and frees nothing.
TEST(VideoFrame, ConvertIntoCallerMemoryLeavesNoOwner) {
  auto pool = quietPool(4096, 2);
  auto f = std::make_shared<HXVideoFrame>(pool);
  ASSERT_TRUE(f->cloneSampleBuffer(sampleOf(makeBgra(8, 8, [](int, int) { return kBlue; }),
                                            MediaTime::make(0, 60), MediaTime::make(1, 60))));
  std::vector<uint8_t> out(4 * 4 * 4);
  ASSERT_TRUE(f->convertFrameToSize({4, 4}, kPixelFormatBGRA, 1, out.data()));
  EXPECT_EQ(f->data, out.data());
  EXPECT_FALSE(f->frameAllocator());
  EXPECT_FALSE(f->videoDisposable());
  EXPECT_EQ(pool->framesAvailable(), pool->framesConsumed());  // the pool buffer went back
  EXPECT_EQ(pixelOf(out.data(), 16, 3, 3), kBlue);
  f.reset();  // frees nothing: `out` is ours
}

// The pool's buffers are 64 × 64 × 4 = 16384 bytes. A 32 × 32 2vuy result uses 64 bytes per row (2
// per pixel), 2048 bytes in all, so it fits in pool memory. A 128 × 128 BGRA result needs 65536
// bytes and goes to the heap instead.
TEST(VideoFrame, ConvertTakesPoolMemoryWhenItFits) {
  auto pool = quietPool(64 * 64 * 4, 2);
  auto f = std::make_shared<HXVideoFrame>(pool);
  ASSERT_TRUE(f->cloneSampleBuffer(sampleOf(makeBgra(64, 64, patternAt), MediaTime::make(0, 60),
                                            MediaTime::make(1, 60))));
  ASSERT_TRUE(f->convertFrameToSize({32, 32}, kPixelFormat2vuy, 0));
  EXPECT_EQ(f->frameAllocator(), pool);
  EXPECT_FALSE(pool->allowDynamicResize());
  EXPECT_EQ(f->bytesPerRow(), 64);
  EXPECT_EQ(f->length(), 64 * 32);
  // Larger than the pool serves: heap memory.
  ASSERT_TRUE(f->convertFrameToSize({128, 128}, kPixelFormatBGRA, 0));
  EXPECT_FALSE(f->frameAllocator());
  EXPECT_TRUE(f->videoDisposable());
  EXPECT_EQ(pool->framesAvailable(), pool->framesConsumed());
}

// Each failure must leave the frame's pixels and size unchanged and give back any output buffer
// taken for the conversion.
TEST(VideoFrame, FailedConversionKeepsPixelsAndGivesOutputBack) {
  LogCapture log;
  auto pool = quietPool(32 * 32 * 4, 2);
  auto f = std::make_shared<HXVideoFrame>(pool);
  ASSERT_TRUE(f->cloneSampleBuffer(sampleOf(makeBgra(32, 32, patternAt), MediaTime::make(0, 60),
                                            MediaTime::make(1, 60))));
  uint8_t* before = f->data;
  const int32_t consumed = pool->framesConsumed();
  // Input rows shorter than the picture is wide: refused instead of read past the rows.
  f->setBytesPerRow(16);
  EXPECT_FALSE(f->convertFrameToSize({16, 16}, kPixelFormatBGRA, 1));
  EXPECT_TRUE(log.contains(
      "Failed to create input frame for the conversion fmt:bgra s:32x32 -> fmt:bgra s:16x16\n"));
  EXPECT_EQ(f->data, before);
  EXPECT_EQ(f->width(), 32);
  EXPECT_EQ(pool->framesConsumed(), consumed);
  // Consumed is unchanged and one buffer is still out: the frame's own. The conversion's output
  // buffer went back.
  EXPECT_EQ(pool->framesAvailable(), consumed - 1);
  // Restores the real row length, 32 × 4 = 128, so the later cases fail for their own reasons.
  f->setBytesPerRow(128);

  EXPECT_FALSE(f->convertFrameToSize({16, 16}, pixelFormatCode("v210"), 1));
  EXPECT_TRUE(log.contains("Format type not found"));
  EXPECT_EQ(f->data, before);

  HXVideoFrame empty;
  EXPECT_FALSE(empty.convertFrameToSize({16, 16}, kPixelFormatBGRA, 1));
  EXPECT_TRUE(log.contains("No video data buffer set"));

  {
    HeapAllocatorGuard guard(failingAlloc);
    EXPECT_FALSE(f->convertFrameToSize({640, 480}, kPixelFormatBGRA, 1));
  }
  // 640 × 480 × 4 = 1228800 bytes is requested from the failing heap allocator.
  EXPECT_TRUE(log.contains("Failed to allocate conversion output buffer: 1228800"));
  EXPECT_EQ(f->data, before);
}

// Converting from a PixelBuffer locks it only for the read, then drops the frame's reference. That
// leaves the test's pb as the sole owner.
TEST(VideoFrame, ConvertReadsAPixelBufferAndUnlocksIt) {
  auto pb = makeBgra(8, 8, [](int, int) { return kRed; });
  auto f = std::make_shared<HXVideoFrame>();
  f->pixelBufferRef = pb;
  f->setWidth(8);
  f->setHeight(8);
  f->setBytesPerRow(pb->bytesPerRow());
  f->setLength(pb->bytesPerRow() * 8);
  f->setCvPixelFormat(kPixelFormatBGRA);
  ASSERT_TRUE(f->convertFrameToSize({4, 4}, kPixelFormatRGBA, 1));
  EXPECT_FALSE(pb->isLocked());
  EXPECT_FALSE(f->pixelBufferRef);  // replaced by the converted pixels
  EXPECT_EQ(pb.use_count(), 1);
  // Red in RGBA byte order is 255, 0, 0, 255.
  const uint8_t rgba[4] = {255, 0, 0, 255};
  EXPECT_EQ(std::memcmp(f->data, rgba, 4), 0);
}

TEST(VideoFrame, CreateNewFrameOfSizeIsNotSupported) {
  HXVideoFrame f;
  // Always answers null.
  EXPECT_EQ(f.createNewFrameOfSize({10, 10}, kPixelFormatBGRA, 0), nullptr);
}

// The image wraps the frame's own pixels without a copy and holds the frame alive. The lock is
// released before the image so that it never outlives the buffer it points at.
TEST(VideoFrame, ImageIsAViewOverTheFramePixels) {
  auto f = std::make_shared<HXVideoFrame>();
  ASSERT_TRUE(f->cloneSampleBuffer(sampleOf(makeBgra(8, 6, patternAt), MediaTime::make(0, 60), MediaTime::make(1, 60))));
  auto image = f->createCIImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->extent, Rect2D::make(0, 0, 8, 6));
  PixelBufferLock lock(image->pixels.get());
  EXPECT_EQ(image->pixels->baseAddress(), f->data);
  // The image keeps the frame (and so its pixels) alive.
  std::weak_ptr<HXVideoFrame> watch = f;
  f.reset();
  EXPECT_FALSE(watch.expired());
  lock.unlock();
  image.reset();
  EXPECT_TRUE(watch.expired());

  HXVideoFrame empty;
  // A frame without pixels yields no image.
  EXPECT_EQ(empty.createCIImage(), nullptr);
}

// Without crop view the whole frame comes back. With it, crop points are read against a reference
// picture whose height is the argument, with origin at the lower left. At 1080 the crop
// (0,0)-(360,360) lies in the red corner, and the extent is the output rect scaled by 1.5. At 720
// the crop maps to x 540..960, y 540..1080 from the bottom, all blue, and the extent equals the
// output rect. The expected extents equal the output rect times 1080/720 in the first case and
// times 1 in the second.
TEST(VideoFrame, CroppedImageCutsScalesAndPlacesThePip) {
  // 960 x 1080, bottom-left 540 x 540 red, the rest blue.
  auto f = std::make_shared<HXVideoFrame>();
  ASSERT_TRUE(f->cloneSampleBuffer(
      sampleOf(makeBgra(960, 1080, [](int x, int y) { return x < 540 && y >= 540 ? kRed : kBlue; }),
               MediaTime::make(0, 60), MediaTime::make(1, 60))));
  auto plain = f->createCroppedCIImage(1080);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->extent, Rect2D::make(0, 0, 960, 1080));

  f->setEnableCropView(true);
  f->setPipCropPoint0({0, 0});
  f->setPipCropPoint2({360, 360});
  f->setPipOutputRect(Rect2D::make(40, 40, 320, 180));
  auto pip = f->createCroppedCIImage(1080);
  ASSERT_TRUE(pip);
  expectNear(pip->extent, Rect2D::make(60, 60, 480, 270));
  ASSERT_EQ(pip->pixels->width(), 480);
  ASSERT_EQ(pip->pixels->height(), 270);
  EXPECT_EQ(pip->pixels->pixelFormat(), kPixelFormatBGRA);
  PixelBufferLock lock(pip->pixels.get());
  auto* base = static_cast<const uint8_t*>(pip->pixels->baseAddress());
  // Every seventh pixel is sampled to keep the check fast while covering the whole 480 × 270
  // result.
  for (int y = 0; y < 270; y += 7)
    for (int x = 0; x < 480; x += 7) ASSERT_EQ(pixelOf(base, pip->pixels->bytesPerRow(), x, y), kRed) << x << "," << y;

  // Upper-right quarter of the reference picture (lower-left origin): blue only.
  f->setPipCropPoint0({360, 360});
  f->setPipCropPoint2({640, 720});
  auto upper = f->createCroppedCIImage(720);
  ASSERT_TRUE(upper);
  expectNear(upper->extent, Rect2D::make(40, 40, 320, 180));
  PixelBufferLock lock2(upper->pixels.get());
  auto* base2 = static_cast<const uint8_t*>(upper->pixels->baseAddress());
  for (int y = 0; y < 180; y += 5)
    for (int x = 0; x < 320; x += 5) ASSERT_EQ(pixelOf(base2, upper->pixels->bytesPerRow(), x, y), kBlue);

  // A crop outside the picture yields nothing rather than reading outside it.
  f->setPipCropPoint0({2000, 2000});
  f->setPipCropPoint2({3000, 3000});
  // A crop wholly outside the picture yields null.
  EXPECT_EQ(f->createCroppedCIImage(1080), nullptr);
}

// The bitmap is a view over the frame's pixels with the same row length. After conversion to 2vuy,
// whose pixels are not four bytes, no bitmap is offered.
TEST(VideoFrame, BitmapIsAViewForFourBytePixelsOnly) {
  auto f = std::make_shared<HXVideoFrame>();
  ASSERT_TRUE(f->cloneSampleBuffer(sampleOf(makeBgra(4, 4, patternAt), MediaTime::make(0, 60), MediaTime::make(1, 60))));
  auto bitmap = f->generateBitmapImageRep();
  ASSERT_TRUE(bitmap);
  PixelBufferLock lock(bitmap.get());
  EXPECT_EQ(bitmap->baseAddress(), f->data);
  EXPECT_EQ(bitmap->bytesPerRow(), f->bytesPerRow());
  ASSERT_TRUE(f->convertFrameToSize({4, 4}, kPixelFormat2vuy, 1));
  EXPECT_EQ(f->generateBitmapImageRep(), nullptr);
}

// printInfo writes exactly these four lines. The null data pointer prints as 0, and the format
// prints as its integer code.
TEST(VideoFrame, PrintInfoLines) {
  LogCapture log;
  HXVideoFrame f;
  f.setWidth(1280);
  f.setHeight(720);
  f.setBytesPerRow(5120);
  f.setLength(3686400);
  f.setCvPixelFormat(kPixelFormatBGRA);
  f.setFrameTimeStamp(MediaTime::make(1001, 60000));
  f.setFrameDuration(MediaTime::make(1000, 60000));
  f.printInfo();
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "width = 1280 , height = 720",
                                "bpr = 5120 , total bytes = 3686400",
                                "data = 0 , format = 1111970369",
                                "pts = 1001 duration = 1000 timescale = 60000",
                            }));
}

// Every one of the kFieldCount fields starts inactive, with crop type 0, button state 0, all crop
// points at the -1 marker and the same default output rect.
TEST(OCRDevice, FreshSettingsHaveNoActiveFieldAndNoRegion) {
  HXOCRDevice d;
  EXPECT_FALSE(d.ocrActive());
  EXPECT_EQ(d.ocrCropType(), 0);
  EXPECT_EQ(d.ocrCropPoint0(), (Point2D{-1, -1}));
  EXPECT_EQ(d.ocrOutputRect(), Rect2D::make(720, 405, 480, 270));
  for (int i = 0; i < HXOCRDevice::kFieldCount; ++i) {
    const auto& field = d.field(static_cast<HXOCRField>(i));
    EXPECT_FALSE(field.active);
    EXPECT_EQ(field.cropType, 0);
    EXPECT_EQ(field.buttonState, 0);
    for (const auto& p : field.cropPoints) EXPECT_EQ(p, (Point2D{-1, -1}));
    EXPECT_EQ(field.outputRect, Rect2D::make(720, 405, 480, 270));
  }
}

// fieldName and fieldNamed are inverses over every field.
TEST(OCRDevice, FieldNamesRoundTrip) {
  const char* names[] = {"Clock",      "Home Score",    "Guest Score",    "Period",
                         "Home Name",  "Guest Name",    "Shot Clock",     "Home Timeouts",
                         "Guest Timeouts", "Home Fouls", "Guest Fouls"};
  for (int i = 0; i < HXOCRDevice::kFieldCount; ++i) {
    EXPECT_EQ(HXOCRDevice::fieldName(static_cast<HXOCRField>(i)), names[i]);
    EXPECT_EQ(HXOCRDevice::fieldNamed(names[i]), static_cast<HXOCRField>(i));
  }
  // A partial name such as "Score" matches no field and yields an empty result.
  EXPECT_FALSE(HXOCRDevice::fieldNamed("Score"));
}

// Setters store values as given, including negative, huge and zero-size ones. The named accessor
// and field() read the same storage.
TEST(OCRDevice, WritesAreStoredExactlyAndObjectsAreIndependent) {
  HXOCRDevice device;
  HXVideoFrame frame;
  device.setHomeFoulsCropPoint3({-25.5, 9999.25});
  device.setShotClockOutputRect(Rect2D::make(-1, -2, 1e6, 0));
  device.setClockActive(true);
  device.setPeriodCropType(1);
  device.setGuestNameButtonState(-7);
  EXPECT_EQ(device.homeFoulsCropPoint3(), (Point2D{-25.5, 9999.25}));
  EXPECT_EQ(device.field(HXOCRField::HomeFouls).cropPoints[3], (Point2D{-25.5, 9999.25}));
  EXPECT_EQ(device.shotClockOutputRect(), Rect2D::make(-1, -2, 1e6, 0));
  EXPECT_TRUE(device.clockActive());
  EXPECT_EQ(device.periodCropType(), 1);
  EXPECT_EQ(device.guestNameButtonState(), -7);
  // A frame's settings are its own.
  frame.ocrDevice().setClockActive(device.clockActive());
  frame.ocrDevice().setHomeScoreCropPoint0({1, 2});
  EXPECT_EQ(device.homeScoreCropPoint0(), (Point2D{-1, -1}));
  EXPECT_FALSE(HXVideoFrame().ocrDevice().clockActive());
}
