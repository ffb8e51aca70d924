/*
 * Computes plane layouts for the packed, I420 and NV12 formats and builds reference-counted
 * buffers on them. layoutFor checks the stride against minBytesPerRow and places the planes back
 * to back. create picks a 64-byte-aligned stride and allocates the block itself, while
 * createWithBytes wraps caller memory and runs its release callback on destruction. Base addresses
 * are handed out only while the lock count is above zero.
 */
#include "platform/PixelBuffer.h"

#include <cstdlib>
#include <limits>

namespace {

constexpr int32_t kRowAlignment = 64;

// Bytes per pixel of plane 0 for packed formats; 0 for planar or unknown ones.
int packedBytesPerPixel(uint32_t f) {
  if (f == kPixelFormat32ARGB || f == kPixelFormatBGRA || f == kPixelFormatRGBA ||
      f == kPixelFormatABGR)
    return 4;
  if (f == kPixelFormat2vuy || f == kPixelFormatYuvs) return 2;
  return 0;
}

bool isNV12(uint32_t f) { return f == kPixelFormat420v || f == kPixelFormat420f; }

}  // namespace

bool PixelBuffer::isKnownFormat(uint32_t f) {
  return packedBytesPerPixel(f) > 0 || isPlanarFormat(f);
}

bool PixelBuffer::isPlanarFormat(uint32_t f) { return f == kPixelFormatY420 || isNV12(f); }

int32_t PixelBuffer::minBytesPerRow(uint32_t f, int32_t width) {
  if (width <= 0 || width > (1 << 16)) return 0;
  // In these 4:2:2 formats two pixels share four bytes, so an odd width rounds up: width 5 gives 3
  // * 4 = 12 bytes.
  if (f == kPixelFormat2vuy || f == kPixelFormatYuvs) return ((width + 1) / 2) * 4;
  if (int bpp = packedBytesPerPixel(f)) return width * bpp;
  // Rounded up to even so that half the stride still holds every chroma sample: width 5 gives 6,
  // and 6 / 2 = 3 = (5 + 1) / 2.
  if (f == kPixelFormatY420) return (width + 1) & ~1;  // chroma rows take half the stride
  // The interleaved chroma row uses two bytes per chroma sample at the same stride, so it too
  // needs the width rounded up to even.
  if (isNV12(f)) return (width + 1) & ~1;
  return 0;
}

PixelBuffer::Layout PixelBuffer::layoutFor(uint32_t f, int32_t width, int32_t height,
                                           int32_t bytesPerRow) {
  Layout l;
  int32_t minRow = minBytesPerRow(f, width);
  if (minRow == 0 || height <= 0 || height > (1 << 16) || bytesPerRow < minRow) return l;
  const size_t stride = static_cast<size_t>(bytesPerRow);
  const int32_t chromaW = (width + 1) / 2;
  const int32_t chromaH = (height + 1) / 2;
  if (f == kPixelFormatY420) {
    // The chroma strides are exactly half of plane 0's, so plane 0's stride must be even.
    if (bytesPerRow % 2 != 0) return l;
    const int32_t cStride = bytesPerRow / 2;
    l.planeCount = 3;
    l.bytesPerRow = {bytesPerRow, cStride, cStride};
    l.width = {width, chromaW, chromaW};
    l.height = {height, chromaH, chromaH};
    // Example: 640x480 with stride 640 puts U at 307200 and V at 307200 + 320 * 240 = 384000, with
    // a total size of 460800.
    l.offset = {0, stride * height, stride * height + static_cast<size_t>(cStride) * chromaH};
    l.totalSize = l.offset[2] + static_cast<size_t>(cStride) * chromaH;
  } else if (isNV12(f)) {
    l.planeCount = 2;
    l.bytesPerRow = {bytesPerRow, bytesPerRow, 0};
    l.width = {width, chromaW, 0};
    l.height = {height, chromaH, 0};
    l.offset = {0, stride * height, 0};
    // Both planes share one stride; the UV plane has half the rows, rounded up for odd heights.
    l.totalSize = stride * height + stride * chromaH;
  } else {
    l.planeCount = 1;
    l.bytesPerRow = {bytesPerRow, 0, 0};
    l.width = {width, 0, 0};
    l.height = {height, 0, 0};
    l.totalSize = stride * height;
  }
  // A picture larger than INT32_MAX bytes yields an empty Layout, which callers treat as failure.
  if (l.totalSize > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return Layout{};
  return l;
}

std::string PixelBuffer::formatName(uint32_t f) {
  // Values below this threshold print as decimal, as the 32 of kPixelFormat32ARGB does; the rest
  // print as four characters, high byte first.
  if (f < 0x20202020u) return std::to_string(f);
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((f >> (24 - 8 * i)) & 0xff);
  return s;
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(int32_t width, int32_t height, uint32_t f) {
  int32_t minRow = minBytesPerRow(f, width);
  if (minRow == 0) return nullptr;
  // Rounds up to a multiple of 64: a minimum row of 1920 * 4 = 7680 stays as it is, and one of 100
  // becomes 128.
  int32_t stride = (minRow + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  Layout l = layoutFor(f, width, height, stride);
  if (l.planeCount == 0) return nullptr;
  // aligned_alloc needs a size that is a multiple of the alignment, hence the rounding of the
  // total.
  size_t size = (l.totalSize + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  void* base = std::aligned_alloc(kRowAlignment, size);
  if (!base) return nullptr;
  return std::shared_ptr<PixelBuffer>(
      new PixelBuffer(width, height, f, l, base, [](void* p) { std::free(p); }));
}

std::shared_ptr<PixelBuffer> PixelBuffer::createWithBytes(int32_t width, int32_t height,
                                                          uint32_t f, void* base,
                                                          int32_t bytesPerRow,
                                                          ReleaseCallback release) {
  Layout l = layoutFor(f, width, height, bytesPerRow);
  if (l.planeCount == 0) return nullptr;
  return std::shared_ptr<PixelBuffer>(new PixelBuffer(width, height, f, l, base, std::move(release)));
}

PixelBuffer::PixelBuffer(int32_t width, int32_t height, uint32_t f, const Layout& layout,
                         void* base, ReleaseCallback release)
    : width_(width), height_(height), pixelFormat_(f), layout_(layout), base_(base),
      release_(std::move(release)) {}

PixelBuffer::~PixelBuffer() {
  if (release_) release_(base_);
}

int32_t PixelBuffer::bytesPerRowOfPlane(int plane) const {
  return plane >= 0 && plane < layout_.planeCount ? layout_.bytesPerRow[plane] : 0;
}

int32_t PixelBuffer::widthOfPlane(int plane) const {
  return plane >= 0 && plane < layout_.planeCount ? layout_.width[plane] : 0;
}

int32_t PixelBuffer::heightOfPlane(int plane) const {
  return plane >= 0 && plane < layout_.planeCount ? layout_.height[plane] : 0;
}

int32_t PixelBuffer::lockBaseAddress() {
  if (!base_) return kErrorInvalidArgument;
  // Locks nest: each successful call adds one to the count, and unlockBaseAddress must take each
  // one away.
  lockCount_.fetch_add(1);
  return kSuccess;
}

int32_t PixelBuffer::unlockBaseAddress() {
  int n = lockCount_.load();
  // Decrements only while the count is positive, and retries when another thread changed it in
  // between; an unlock with no lock held returns kErrorNotLocked and leaves the count at 0.
  while (n > 0 && !lockCount_.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0 ? kSuccess : kErrorNotLocked;
}

void* PixelBuffer::baseAddress() const { return isLocked() ? base_ : nullptr; }

void* PixelBuffer::baseAddressOfPlane(int plane) const {
  if (!isLocked() || plane < 0 || plane >= layout_.planeCount) return nullptr;
  return static_cast<uint8_t*>(base_) + layout_.offset[plane];
}
