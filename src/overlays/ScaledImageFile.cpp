/*
 * Decodes a PNG or JPEG file, scales it with swscale to the size the scale type picks, encodes it
 * again and writes it through DurableFile; it also encodes raw BGRA rows to PNG through
 * libavcodec. write applies its size limits in order: file bytes, header dimensions, then scaled
 * dimensions, so large input is refused before any decoding or scaling work. Scaling runs on
 * premultiplied pixels. The PNG branch converts back to straight alpha before encoding, while JPEG
 * takes the premultiplied pixels as they are. No state is kept between calls.
 */
#include "overlays/ScaledImageFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/AvCheck.h"
#include "foundation/HXStillPicture.h"
#include "mixer/HXImageUtils.h"
#include "platform/DurableFile.h"

namespace {

constexpr float kJpegQuality = 0.9f;
// 64 << 20 is 67,108,864 bytes; a larger source file is refused before it is read.
constexpr uintmax_t kMaxSourceBytes = 64u << 20;

// True when the data begins with the eight-byte PNG file signature. Data shorter than eight bytes
// is always treated as not PNG.
bool isPng(const std::string& bytes) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() >= 8 &&
         std::equal(kSignature, kSignature + 8, reinterpret_cast<const unsigned char*>(bytes.data()));
}

// Scales the three colour bytes of each 4-byte pixel by its alpha (byte 3), with rounding: colour
// 200 at alpha 128 gives (200*128+127)/255 = 100. A trailing partial pixel is left unchanged.
void premultiply(std::vector<uint8_t>& pixels) {
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    for (size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<uint8_t>((pixels[i + c] * a + 127) / 255);
  }
}

// Reverses premultiply: colour 100 at alpha 128 gives (100*255+64)/128 = 199. Alpha 0 is skipped
// so there is no division by zero, and alpha 255 needs no change; the min caps a colour that
// exceeds its alpha at 255.
void unpremultiply(std::vector<uint8_t>& pixels) {
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    if (a == 0 || a == 255) continue;
    for (size_t c = 0; c < 3; ++c) {
      pixels[i + c] = static_cast<uint8_t>(std::min(255u, (pixels[i + c] * 255u + a / 2) / a));
    }
  }
}

// Packed BGRA rows scaled to `size` (premultiplied, so transparent edges keep no colour).
std::vector<uint8_t> scaled(const HXStillPicture& picture, ScaledImageFile::Size size) {
  // Premultiplies a copy, so the decoded picture itself is left untouched.
  std::vector<uint8_t> source = picture.pixels;
  premultiply(source);
  std::vector<uint8_t> out(size_t(size.width) * size.height * 4);
  // A new context is made on each call. If none can be made, an empty vector is returned, and
  // write reports that as NoContext.
  SwsContext* sws = sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGRA, int(size.width), int(size.height),
                                   AV_PIX_FMT_BGRA, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!sws) return {};
  const uint8_t* src[4] = {source.data(), nullptr, nullptr, nullptr};
  // Both buffers are packed rows of 4 bytes per pixel, so each stride is width * 4 with no
  // padding.
  const int srcStride[4] = {picture.width * 4, 0, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {int(size.width) * 4, 0, 0, 0};
  sws_scale(sws, src, srcStride, 0, picture.height, dst, dstStride);
  sws_freeContext(sws);
  return out;
}

}  // namespace

ScaledImageFile::Size ScaledImageFile::scaledSize(uint32_t pixelsWide, uint32_t pixelsHigh, int width, int height,
                                                  std::string_view scaleType) {
  // An empty source gives an empty size, which write turns into NoContext.
  if (pixelsWide == 0 || pixelsHigh == 0) return {};
  const float sx = float(width) / float(pixelsWide);
  const float sy = float(height) / float(pixelsHigh);
  // s starts as the width ratio. "contain" takes the smaller ratio, "fill" the larger, and any
  // other type keeps the width ratio. For 400x200 into 100x100, sx = 0.25 and sy = 0.5, so
  // "contain" and other types give 100x50, while "fill" gives 200x100.
  float s = sx;
  if ((sx > sy && scaleType == "contain") || (sy > sx && scaleType == "fill")) s = sy;
  // Values are rounded up, so 401 pixels at 0.25 give 101, and a positive scale never yields a
  // zero side. A negative element size makes the result negative, and the negated test below also
  // catches NaN; both give an empty size.
  const float w2 = std::ceil(float(pixelsWide) * s);
  const float h2 = std::ceil(float(pixelsHigh) * s);
  // Beyond any picture this system shows: answered as an empty size.
  if (!(w2 >= 0 && h2 >= 0) || w2 > float(HXStillPicture::kMaxSide) || h2 > float(HXStillPicture::kMaxSide)) return {};
  return {uint32_t(w2), uint32_t(h2)};
}

ScaledImageFile::Result ScaledImageFile::write(const std::string& source, const std::string& target, bool png,
                                               int width, int height, std::string_view scaleType, Size& written,
                                               std::string& error) {
  std::error_code ec;
  // An error from file_size, such as a missing file, is ignored here; the read below then reports
  // it as Unreadable.
  const uintmax_t fileBytes = std::filesystem::file_size(source, ec);
  if (!ec && fileBytes > kMaxSourceBytes) {
    error = "picture file larger than any picture shown";
    return Result::NoContext;
  }
  std::string bytes;
  int err = 0;
  if (!DurableFile::read(source, bytes, err)) {
    // err holds an errno value, which is turned into its text through the generic category.
    error = std::error_code(err, std::generic_category()).message();
    return Result::Unreadable;
  }
  const std::vector<uint8_t> data(bytes.begin(), bytes.end());
  // A picture too large to decode here still is a picture: the page keeps the original.
  if (const auto size = HXStillPicture::headerSize(data, isPng(bytes));
      size && !HXStillPicture::sizeAllowed(size->first, size->second)) {
    error = "picture larger than any picture shown";
    return Result::NoContext;
  }
  // Decoding happens only after the header check passes, so an oversized picture is never expanded
  // into pixels. An empty pixel buffer means decoding failed, and picture.error gives the reason.
  const HXStillPicture picture = HXStillPicture::decode(data, isPng(bytes), HXStillPicture::Layout::BGRA);
  if (picture.pixels.empty()) {
    error = picture.error;
    return Result::Unreadable;
  }
  // The output must also pass the allowed-size check, so a small source scaled into a huge element
  // is refused here.
  written = scaledSize(uint32_t(picture.width), uint32_t(picture.height), width, height, scaleType);
  if (written.width == 0 || written.height == 0 ||
      !HXStillPicture::sizeAllowed(int64_t(written.width), int64_t(written.height))) {
    error = "scaled size out of range";
    return Result::NoContext;
  }
  std::vector<uint8_t> pixels = scaled(picture, written);
  if (pixels.empty()) {
    error = "scaler could not be made";
    return Result::NoContext;
  }
  std::vector<uint8_t> encoded;
  // PNG keeps alpha, so the scaled premultiplied pixels are returned to straight alpha first.
  if (png) {
    unpremultiply(pixels);
    encoded = HXImageUtils::encodePng(pixels, int32_t(written.width), int32_t(written.height))
                  .value_or(std::vector<uint8_t>());
  } else if (auto jpeg = HXImageUtils::encodeJpeg(pixels, int32_t(written.width), int32_t(written.height),
                                                  kJpegQuality)) {
    // JPEG has no alpha: premultiplied pixels are the picture over black.
    encoded = std::move(*jpeg);
  }
  // An empty result from either encoder, including an empty optional, ends as EncodeFailed.
  if (encoded.empty()) {
    error = "encoder failed";
    return Result::EncodeFailed;
  }
  // On failure, DurableFile::write fills error itself.
  if (!DurableFile::write(target, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()),
                          error)) {
    return Result::WriteFailed;
  }
  return Result::Written;
}

std::vector<uint8_t> ScaledImageFile::encodePng(const std::vector<uint8_t>& bgra, Size size) {
  // An empty size or a buffer shorter than width*height*4 gives an empty result. Only that many
  // bytes are copied into the frame.
  if (size.width == 0 || size.height == 0 || bgra.size() < size_t(size.width) * size.height * 4) return {};
  std::vector<uint8_t> rgba(bgra);
  // Swaps bytes 0 and 2 of each pixel, turning BGRA into RGBA for the encoder.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::vector<uint8_t> out;
  if (ctx && frame && packet) {
    ctx->width = int(size.width);
    ctx->height = int(size.height);
    ctx->pix_fmt = AV_PIX_FMT_RGBA;
    // Opening an encoder expects a time base, even for a single picture.
    ctx->time_base = AVRational{1, 25};
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = ctx->width;
    frame->height = ctx->height;
    if (checkAvLogged(avcodec_open2(ctx, codec, nullptr), "avcodec_open2") &&
        checkAvLogged(av_frame_get_buffer(frame, 0), "av_frame_get_buffer")) {
      // Rows are copied one at a time because the frame's linesize may be wider than width*4 to
      // allow for alignment.
      for (uint32_t y = 0; y < size.height; ++y) {
        std::copy_n(rgba.data() + size_t(y) * size.width * 4, size_t(size.width) * 4,
                    frame->data[0] + size_t(y) * frame->linesize[0]);
      }
      // Sends the one frame, then a null frame to start draining, so the single receive returns
      // the finished PNG packet; if any step fails, out stays empty.
      if (checkAvLogged(avcodec_send_frame(ctx, frame), "avcodec_send_frame") &&
          checkAvLogged(avcodec_send_frame(ctx, nullptr), "avcodec_send_frame") &&
          checkAvLogged(avcodec_receive_packet(ctx, packet), "avcodec_receive_packet")) {
        out.assign(packet->data, packet->data + packet->size);
      }
    }
  }
  // These run on every path, including when allocation failed part way.
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}
