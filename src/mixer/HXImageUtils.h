// Program and camera snapshots as JPEG: a video frame scaled to a requested size,
// pillarboxed or letterboxed when its aspect ratio is kept. Class operations only; any
// thread (each call makes its own buffers and encoder).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class HXVideoFrame;

class HXImageUtils {
 public:
  HXImageUtils() = delete;

  // JPEG bytes of a width x height picture of the frame at quality 0...1, or nothing
  // when the frame has no pixels or the encoder fails.
  static std::optional<std::vector<uint8_t>> createJpegThumbnail(const HXVideoFrame& frame, int32_t height,
                                                                 int32_t width, float quality, bool keepAspectRatio);
  // The same scaled into packed BGRA rows (width * 4 bytes each), bands black.
  static std::optional<std::vector<uint8_t>> createThumbnailPixels(const HXVideoFrame& frame, int32_t height,
                                                                   int32_t width, bool keepAspectRatio);
  // Packed BGRA pixels encoded as JPEG (quality 0...1).
  static std::optional<std::vector<uint8_t>> encodeJpeg(const std::vector<uint8_t>& bgra, int32_t width,
                                                        int32_t height, float quality);
};
