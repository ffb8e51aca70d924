// Resamples one picture geometry to one drawn size with a Lanczos filter, into 8-bit
// BGRA rows. BGRA pictures are filtered channel by channel (no colour conversion on the
// way, and libswscale's planar path is several times faster than its packed one); video
// formats are scaled and converted in one pass. Keeps its contexts and planes while the
// geometry holds. Not shared: the renderer that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class PixelBuffer;
class SWScaleAPI;
struct SwsContext;

class LanczosScaler {
 public:
  LanczosScaler();
  ~LanczosScaler();
  LanczosScaler(const LanczosScaler&) = delete;
  LanczosScaler& operator=(const LanczosScaler&) = delete;

  // True when the scaler was last used for this picture geometry and drawn size.
  bool fits(int inWidth, int inHeight, uint32_t format, int outWidth, int outHeight) const;
  // The locked picture resampled to w x h BGRA into `out` (rows of w * 4 bytes). An
  // `opaque` picture gets alpha 255 without filtering it. False on failure (logged);
  // throws AvError when the scaler itself reports an error.
  bool scale(const PixelBuffer& picture, bool opaque, int w, int h, std::vector<uint8_t>& out);
  // Scaling contexts made since creation.
  int64_t contextsCreated() const;

 private:
  bool scalePlanes(const PixelBuffer& picture, bool opaque, int w, int h, std::vector<uint8_t>& out);
  bool scaleVideo(const PixelBuffer& picture, int w, int h, std::vector<uint8_t>& out);

  int inWidth_ = 0, inHeight_ = 0, outWidth_ = 0, outHeight_ = 0;
  uint32_t format_ = 0;
  SwsContext* planeContext_ = nullptr;  // GRAY8 to GRAY8 at the current geometry
  int64_t planeContexts_ = 0;
  std::vector<uint8_t> inPlanes_;   // four planes of the picture, b g r a
  std::vector<uint8_t> outPlanes_;  // the same at the drawn size
  std::unique_ptr<SWScaleAPI> video_;
};
