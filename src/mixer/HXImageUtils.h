// Program and camera snapshots as JPEG: a video frame scaled to a requested size,
// pillarboxed or letterboxed when its aspect ratio is kept; pictures with alpha as PNG.
// Class operations only; any thread (each call makes its own buffers and encoder).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXVideoFrame;
struct Image;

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
  // Packed BGRA pixels with straight alpha encoded as PNG (RGBA, the alpha kept).
  static std::optional<std::vector<uint8_t>> encodePng(const std::vector<uint8_t>& bgra, int32_t width,
                                                       int32_t height);
  // Writes a BGRA picture with straight alpha as a PNG file, crash-safe, and only when
  // nothing is at `outputPath` yet. False with `error` on failure; `taken` tells that the
  // name was in use.
  static bool exportToPNGFile(const Image& image, const std::string& outputPath, std::string& error,
                              bool* taken = nullptr);
};
