// A PNG or JPEG picture scaled to an element's size and written as a file: the size rule
// of the page image scaling ("contain" fits inside, "fill" covers, any other type fits
// the width) and the decode, scale, encode and crash-safe write. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ScaledImageFile {
 public:
  enum class Result {
    Written,       // the copy is at the target
    Unreadable,    // the source has no picture that can be decoded
    NoContext,     // the scaled size is empty or larger than any output
    EncodeFailed,  // the picture could not be encoded
    WriteFailed,   // the file could not be written
  };

  struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Size&) const = default;
  };

  ScaledImageFile() = delete;

  // The size of a `pixelsWide` x `pixelsHigh` picture scaled for a `width` x `height`
  // element (all in float, then rounded up).
  static Size scaledSize(uint32_t pixelsWide, uint32_t pixelsHigh, int width, int height, std::string_view scaleType);
  // Reads `source`, scales it and writes `target` as PNG when `png`, else JPEG. The target
  // is replaced whole or left as it was. `written` receives the scaled size.
  static Result write(const std::string& source, const std::string& target, bool png, int width, int height,
                      std::string_view scaleType, Size& written, std::string& error);
  // Packed straight-alpha BGRA rows of `size` as a PNG file's bytes; empty on failure.
  static std::vector<uint8_t> encodePng(const std::vector<uint8_t>& bgra, Size size);
};
