/*
 * Resamples a locked picture with a Lanczos filter into a caller's vector of packed BGRA rows.
 * scale records the geometry that fits later compares against. BGRA input is split into four GRAY8
 * planes, each scaled through one cached libswscale context and then interleaved back. Other
 * formats go through a lazily made SWScaleAPI that converts and scales in one pass. The contexts
 * made by both paths add up in contextsCreated.
 */
#include "mixer/LanczosScaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "foundation/AvCheck.h"
#include "foundation/SWScaleAPI.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

LanczosScaler::LanczosScaler() = default;

// sws_freeContext ignores null, so a scaler that never scaled BGRA is fine to destroy.
LanczosScaler::~LanczosScaler() { sws_freeContext(planeContext_); }

bool LanczosScaler::fits(int inWidth, int inHeight, uint32_t format, int outWidth, int outHeight) const {
  return inWidth == inWidth_ && inHeight == inHeight_ && format == format_ && outWidth == outWidth_ &&
         outHeight == outHeight_;
}

// Contexts made inside the video converter are added only once it exists.
int64_t LanczosScaler::contextsCreated() const { return planeContexts_ + (video_ ? video_->contextsCreated() : 0); }

bool LanczosScaler::scale(const PixelBuffer& picture, bool opaque, int w, int h, std::vector<uint8_t>& out) {
  if (w <= 0 || h <= 0 || picture.width() <= 0 || picture.height() <= 0 || !picture.baseAddress()) return false;
  // The geometry is recorded before scaling, whether or not the scaling then succeeds.
  inWidth_ = picture.width();
  inHeight_ = picture.height();
  format_ = picture.pixelFormat();
  outWidth_ = w;
  outHeight_ = h;
  return format_ == kPixelFormatBGRA ? scalePlanes(picture, opaque, w, h, out) : scaleVideo(picture, w, h, out);
}

bool LanczosScaler::scalePlanes(const PixelBuffer& picture, bool opaque, int w, int h, std::vector<uint8_t>& out) {
  const int iw = picture.width(), ih = picture.height();
  // sws_getCachedContext returns the same context while the parameters match and otherwise frees
  // it and makes a new one. All four channel planes share one size, so one context serves them
  // all.
  SwsContext* context = sws_getCachedContext(planeContext_, iw, ih, AV_PIX_FMT_GRAY8, w, h, AV_PIX_FMT_GRAY8,
                                             SWS_LANCZOS, nullptr, nullptr, nullptr);
  if (!context) {
    HXLogError("LanczosScaler: no scale context for {}x{} -> {}x{}", iw, ih, w, h);
    // The old context was already freed by sws_getCachedContext, so clearing the pointer keeps the
    // destructor from freeing it again.
    planeContext_ = nullptr;
    return false;
  }
  if (context != planeContext_) ++planeContexts_;
  planeContext_ = context;

  const std::size_t inPlane = std::size_t(iw) * std::size_t(ih);
  const std::size_t outPlane = std::size_t(w) * std::size_t(h);
  // resize keeps capacity, so a steady geometry allocates nothing. A 1920x1080 picture needs
  // 2,073,600 bytes per plane, 8,294,400 in all.
  inPlanes_.resize(inPlane * 4);
  outPlanes_.resize(outPlane * 4);
  out.resize(outPlane * 4);
  // An opaque picture's alpha is 255 everywhere: nothing to filter.
  const int channels = opaque ? 3 : 4;
  const auto* base = static_cast<const uint8_t*>(picture.baseAddress());
  for (int y = 0; y < ih; ++y) {
    const uint8_t* row = base + std::size_t(y) * std::size_t(picture.bytesPerRow());
    const std::size_t at = std::size_t(y) * std::size_t(iw);
    for (int c = 0; c < channels; ++c) {
      // Planes lie at multiples of inPlane in b, g, r, a order, matching the byte order of a BGRA
      // pixel.
      uint8_t* plane = inPlanes_.data() + c * inPlane + at;
      for (int x = 0; x < iw; ++x) plane[x] = row[x * 4 + c];
    }
  }
  for (int c = 0; c < channels; ++c) {
    const uint8_t* src[4] = {inPlanes_.data() + c * inPlane, nullptr, nullptr, nullptr};
    // The planes are packed without padding, so each stride is the plane width. Every plane is
    // scaled whole, rows 0 to ih.
    const int srcStride[4] = {iw, 0, 0, 0};
    uint8_t* dst[4] = {outPlanes_.data() + c * outPlane, nullptr, nullptr, nullptr};
    const int dstStride[4] = {w, 0, 0, 0};
    checkAv(sws_scale(context, src, srcStride, 0, ih, dst, dstStride), "sws_scale");
  }
  // The output is interleaved into rows of exactly w * 4 bytes.
  for (std::size_t i = 0; i < outPlane; ++i) {
    uint8_t* p = out.data() + i * 4;
    p[0] = outPlanes_[i];
    p[1] = outPlanes_[outPlane + i];
    p[2] = outPlanes_[2 * outPlane + i];
    p[3] = opaque ? 255 : outPlanes_[3 * outPlane + i];
  }
  return true;
}

bool LanczosScaler::scaleVideo(const PixelBuffer& picture, int w, int h, std::vector<uint8_t>& out) {
  // The converter is made on the first non-BGRA picture and then kept; its quality and output
  // format are set only at that point.
  if (!video_) {
    video_ = std::make_unique<SWScaleAPI>();
    video_->setScalingQuality(SWScaleAPI::kQualityHigh);  // SWS_LANCZOS
    video_->setOutputFormat(static_cast<int32_t>(kPixelFormatBGRA));
  }
  video_->setInputSize(Size2D{double(picture.width()), double(picture.height())});
  video_->setInputFormat(static_cast<int32_t>(picture.pixelFormat()));
  video_->setInputLineSize(picture.bytesPerRow());
  video_->setInputBuffer(picture.baseAddress());
  video_->setOutputSize(Size2D{double(w), double(h)});
  const int32_t length = video_->outputBufferLength();
  // Padded output rows are refused because callers read rows of w * 4 bytes. For example, w = 1280
  // requires a line size of 5120.
  if (length <= 0 || video_->outputLineSize() != w * 4) return false;
  out.resize(std::size_t(length));
  video_->setOutputBuffer(out.data());
  return video_->convertFrame();
}
