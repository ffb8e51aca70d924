// A picture in memory: packed or planar pixels with a row stride per plane, tagged with
// a four-character pixel format code. Shared through std::shared_ptr; any thread may
// lock and read it, and only its producer writes the pixels before handing it on.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Four-character codes packed big-endian ('BGRA' -> 0x42475241).
constexpr uint32_t pixelFormatCode(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
         (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

inline constexpr uint32_t kPixelFormat32ARGB = 32;                         // packed ARGB
inline constexpr uint32_t kPixelFormat2vuy = pixelFormatCode("2vuy");      // UYVY 4:2:2
inline constexpr uint32_t kPixelFormatYuvs = pixelFormatCode("yuvs");      // YUY2 4:2:2
inline constexpr uint32_t kPixelFormatBGRA = pixelFormatCode("BGRA");
inline constexpr uint32_t kPixelFormatRGBA = pixelFormatCode("RGBA");
inline constexpr uint32_t kPixelFormatABGR = pixelFormatCode("ABGR");
inline constexpr uint32_t kPixelFormatY420 = pixelFormatCode("y420");      // I420, 3 planes
inline constexpr uint32_t kPixelFormat420v = pixelFormatCode("420v");      // NV12, video range
inline constexpr uint32_t kPixelFormat420f = pixelFormatCode("420f");      // NV12, full range

class PixelBuffer {
 public:
  static constexpr int kMaxPlanes = 3;
  static constexpr int32_t kSuccess = 0;
  static constexpr int32_t kErrorInvalidArgument = -6661;
  static constexpr int32_t kErrorNoMemory = -6662;
  static constexpr int32_t kErrorNotLocked = -6663;

  // Where each plane lies in one contiguous block: plane 0 at offset 0 with the given
  // row stride, chroma planes after it with strides derived from it (half for I420,
  // equal for NV12).
  struct Layout {
    int planeCount = 0;
    std::array<size_t, kMaxPlanes> offset{};
    std::array<int32_t, kMaxPlanes> bytesPerRow{};
    std::array<int32_t, kMaxPlanes> width{};   // in pixels (chroma samples for chroma planes)
    std::array<int32_t, kMaxPlanes> height{};
    size_t totalSize = 0;
  };

  // Called once when the last reference goes, with the base address.
  using ReleaseCallback = std::function<void(void* base)>;

  // Memory of its own, rows aligned to 64 bytes. nullptr for an unknown format or a
  // size that is not positive.
  static std::shared_ptr<PixelBuffer> create(int32_t width, int32_t height, uint32_t pixelFormat);
  // Over caller memory laid out as layoutFor(); `release` runs when the buffer goes.
  // nullptr for an unknown format, a bad size or a stride too small for the width.
  // A null `base` makes a buffer whose lock fails.
  static std::shared_ptr<PixelBuffer> createWithBytes(int32_t width, int32_t height,
                                                      uint32_t pixelFormat, void* base,
                                                      int32_t bytesPerRow,
                                                      ReleaseCallback release = {});

  // False for formats this layer does not know.
  static bool isKnownFormat(uint32_t pixelFormat);
  static bool isPlanarFormat(uint32_t pixelFormat);
  // Smallest plane-0 stride for the width; 0 for an unknown format or bad width.
  static int32_t minBytesPerRow(uint32_t pixelFormat, int32_t width);
  // Layout of a contiguous picture; planeCount 0 when the arguments do not fit.
  static Layout layoutFor(uint32_t pixelFormat, int32_t width, int32_t height, int32_t bytesPerRow);
  // "BGRA", "2vuy"; small values as decimal ("32").
  static std::string formatName(uint32_t pixelFormat);

  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint32_t pixelFormat() const { return pixelFormat_; }
  bool isPlanar() const { return layout_.planeCount > 1; }
  int planeCount() const { return layout_.planeCount; }
  // Plane 0 stride for planar buffers.
  int32_t bytesPerRow() const { return layout_.bytesPerRow[0]; }
  int32_t bytesPerRowOfPlane(int plane) const;
  int32_t widthOfPlane(int plane) const;
  int32_t heightOfPlane(int plane) const;
  // Bytes of all planes from the base address.
  size_t dataSize() const { return layout_.totalSize; }
  const Layout& layout() const { return layout_; }

  // Counted: every successful lock needs one unlock. Answers kSuccess or an error code.
  int32_t lockBaseAddress();
  int32_t unlockBaseAddress();
  bool isLocked() const { return lockCount_.load() > 0; }
  // Null unless locked.
  void* baseAddress() const;
  void* baseAddressOfPlane(int plane) const;

 private:
  PixelBuffer(int32_t width, int32_t height, uint32_t pixelFormat, const Layout& layout,
              void* base, ReleaseCallback release);

  int32_t width_;
  int32_t height_;
  uint32_t pixelFormat_;
  Layout layout_;
  void* base_;
  ReleaseCallback release_;
  std::atomic<int> lockCount_{0};
};

// Holds a successful lock for a scope.
class PixelBufferLock {
 public:
  explicit PixelBufferLock(PixelBuffer* buffer)
      : buffer_(buffer), status_(buffer ? buffer->lockBaseAddress() : PixelBuffer::kErrorInvalidArgument) {}
  ~PixelBufferLock() { unlock(); }
  PixelBufferLock(const PixelBufferLock&) = delete;
  PixelBufferLock& operator=(const PixelBufferLock&) = delete;
  bool locked() const { return status_ == PixelBuffer::kSuccess; }
  int32_t status() const { return status_; }
  void unlock() {
    if (locked()) buffer_->unlockBaseAddress();
    status_ = PixelBuffer::kErrorNotLocked;
  }

 private:
  PixelBuffer* buffer_;
  int32_t status_;
};
