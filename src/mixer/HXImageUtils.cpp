/*
 * Turns a video frame into a scaled packed-BGRA buffer and encodes such buffers as JPEG or PNG
 * with libavcodec. createJpegThumbnail chains createThumbnailPixels and encodeJpeg.
 * exportToPNGFile copies an Image's rows into a packed buffer, encodes it with encodePng and
 * writes the bytes through DurableFile. Each encoder allocates its own context, frame and packet,
 * sends one frame, flushes, reads one packet, and frees everything after the do/while(false) block
 * on every path. Every failure yields nullopt or false.
 */
#include "mixer/HXImageUtils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "foundation/AvCheck.h"
#include "foundation/HXVideoFrame.h"
#include "mixer/CompositeImage.h"
#include "mixer/ImageRenderer.h"
#include "platform/DurableFile.h"
#include "platform/Image.h"
#include "platform/Log.h"

std::optional<std::vector<uint8_t>> HXImageUtils::createThumbnailPixels(const HXVideoFrame& constFrame, int32_t height,
                                                                        int32_t width, bool keepAspectRatio) {
  // createCIImage is called through a non-const reference to the frame.
  auto& frame = const_cast<HXVideoFrame&>(constFrame);
  if (width <= 0 || height <= 0) return std::nullopt;
  auto image = frame.createCIImage();
  if (!image || !image->pixels) return std::nullopt;
  const double w = image->pixels->width();
  const double h = image->pixels->height();
  if (w <= 0 || h <= 0) return std::nullopt;
  // Aspect ratios compared as whole percentages, halves away from zero.
  const long s = std::lround(100.0 * w / h);
  // s and t are the source and target width-to-height ratios in whole percentages. Ratios within
  // about half a percent count as equal, and the picture is then stretched to fill the target.
  const long t = std::lround(100.0 * width / height);
  const double a = w / h;
  int32_t sw = width, sh = height;
  // Narrower source: pillarbox. For example, 1440x1080 (s=133) into 1280x720 (t=178) gives sw =
  // 1.333*720 = 960 and left = (1280-960)/2 = 160.
  if (keepAspectRatio && s < t) sw = static_cast<int32_t>(a * height);
  // Wider source: letterbox. For example, 2560x1080 (s=237) into 1280x720 gives sh = 1280/2.370 =
  // 540 and top = (720-540)/2 = 90.
  if (keepAspectRatio && s > t) sh = static_cast<int32_t>(width / a);
  const int32_t left = (width - sw) / 2;
  const int32_t top = (height - sh) / 2;
  auto picture = CompositeImage::withImage(image, true);
  if (!picture) return std::nullopt;
  // The transform is scale x, scale y, offset x, offset y. The y offset counts up from the bottom
  // edge, so the band height top becomes height-top-sh. With 721 rows, sh 540 and top 90, the
  // offset is 91.
  picture = picture->transformed({sw / w, sh / h, double(left), double(height - top - sh)});
  // The buffer is zero-filled and packed (stride width*4), so the bands come out black once alpha
  // is set.
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4, 0);
  ImageRenderer renderer;
  if (!renderer.render(*picture, out.data(), width, height, static_cast<size_t>(width) * 4)) return std::nullopt;
  // Bands and picture opaque.
  for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  return out;
}

std::optional<std::vector<uint8_t>> HXImageUtils::encodeJpeg(const std::vector<uint8_t>& bgra, int32_t width,
                                                             int32_t height, float quality) {
  // The input must be packed rows with no padding and at least width*height*4 bytes.
  if (width <= 0 || height <= 0 || bgra.size() < static_cast<size_t>(width) * height * 4) return std::nullopt;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return std::nullopt;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVFrame* yuv = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  SwsContext* sws = nullptr;
  std::optional<std::vector<uint8_t>> result;
  do {
    if (!ctx || !yuv || !packet) break;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->time_base = AVRational{1, 25};
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    // Quality 1 -> qscale 2 (best), quality 0 -> 31.
    const float q = std::clamp(quality, 0.0f, 1.0f);
    // The clamped quality maps linearly onto qscale 2 to 31. For example, 0.7 gives 2 + 0.3*29 =
    // 10.7, which rounds to 11.
    const int qscale = static_cast<int>(std::lround(2 + (1.0f - q) * 29));
    ctx->global_quality = FF_QP2LAMBDA * qscale;
    if (!checkAvLogged(avcodec_open2(ctx, codec, nullptr), "avcodec_open2")) break;
    yuv->format = AV_PIX_FMT_YUVJ420P;
    yuv->width = width;
    yuv->height = height;
    if (!checkAvLogged(av_frame_get_buffer(yuv, 0), "av_frame_get_buffer")) break;
    // In fixed-quantizer mode the encoder takes the quantizer from each frame's quality field, so
    // the frame carries the same lambda as the context.
    yuv->quality = ctx->global_quality;
    // Planar 4:2:0 at full range, the layout of the encoder's JPEG format.
    sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                         nullptr, nullptr);
    if (!sws) break;
    // Converts with BT.601 coefficients at full range on both sides. The contrast and saturation
    // of 1<<16 are unity in 16.16 fixed point. YUV420P output fills the YUVJ420P frame's planes,
    // because the two formats share one layout.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    const uint8_t* src[1] = {bgra.data()};
    const int srcStride[1] = {width * 4};
    sws_scale(sws, src, srcStride, 0, height, yuv->data, yuv->linesize);
    // The null frame flushes the encoder, so the single packet for the one frame sent can be
    // received at once.
    if (!checkAvLogged(avcodec_send_frame(ctx, yuv), "avcodec_send_frame") ||
        !checkAvLogged(avcodec_send_frame(ctx, nullptr), "avcodec_send_frame"))
      break;
    if (!checkAvLogged(avcodec_receive_packet(ctx, packet), "avcodec_receive_packet")) break;
    // The packet bytes are copied here because the packet is freed below.
    result.emplace(packet->data, packet->data + packet->size);
  } while (false);
  sws_freeContext(sws);
  av_packet_free(&packet);
  av_frame_free(&yuv);
  avcodec_free_context(&ctx);
  return result;
}

std::optional<std::vector<uint8_t>> HXImageUtils::createJpegThumbnail(const HXVideoFrame& frame, int32_t height,
                                                                      int32_t width, float quality,
                                                                      bool keepAspectRatio) {
  auto pixels = createThumbnailPixels(frame, height, width, keepAspectRatio);
  if (!pixels) return std::nullopt;
  return encodeJpeg(*pixels, width, height, quality);
}

std::optional<std::vector<uint8_t>> HXImageUtils::encodePng(const std::vector<uint8_t>& bgra, int32_t width,
                                                            int32_t height) {
  if (width <= 0 || height <= 0 || bgra.size() < static_cast<size_t>(width) * height * 4) return std::nullopt;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::optional<std::vector<uint8_t>> result;
  do {
    if (!ctx || !frame || !packet) break;
    ctx->width = width;
    ctx->height = height;
    // The PNG is encoded as RGBA, so each pixel is reordered from BGRA below.
    ctx->pix_fmt = AV_PIX_FMT_RGBA;
    ctx->time_base = AVRational{1, 25};
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = width;
    frame->height = height;
    if (!checkAvLogged(avcodec_open2(ctx, codec, nullptr), "avcodec_open2") ||
        !checkAvLogged(av_frame_get_buffer(frame, 0), "av_frame_get_buffer"))
      break;
    // Blue and red are swapped while green and alpha stay. Output rows follow the frame's
    // linesize, which may exceed width*4.
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* in = bgra.data() + static_cast<size_t>(y) * width * 4;
      uint8_t* out = frame->data[0] + static_cast<size_t>(y) * frame->linesize[0];
      for (int32_t x = 0; x < width; ++x, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
      }
    }
    if (!checkAvLogged(avcodec_send_frame(ctx, frame), "avcodec_send_frame") ||
        !checkAvLogged(avcodec_send_frame(ctx, nullptr), "avcodec_send_frame") ||
        !checkAvLogged(avcodec_receive_packet(ctx, packet), "avcodec_receive_packet"))
      break;
    result.emplace(packet->data, packet->data + packet->size);
  } while (false);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return result;
}

bool HXImageUtils::exportToPNGFile(const Image& image, const std::string& outputPath, std::string& error, bool* taken) {
  // taken is cleared first, so it reads false after every failure except a name clash.
  if (taken) *taken = false;
  const auto& pixels = image.pixels;
  if (!pixels || pixels->pixelFormat() != kPixelFormatBGRA || pixels->width() <= 0 || pixels->height() <= 0) {
    error = "no BGRA picture to write";
    return false;
  }
  const int32_t width = pixels->width();
  const int32_t height = pixels->height();
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  {
    // The pixel buffer stays locked only for the copy. Rows are read at bytesPerRow, which may
    // include padding, and packed into bgra.
    PixelBufferLock lock(pixels.get());
    const auto* base = static_cast<const uint8_t*>(pixels->baseAddress());
    if (!base) {
      error = "the picture's pixels cannot be read";
      return false;
    }
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(bgra.data() + static_cast<size_t>(y) * width * 4, base + static_cast<size_t>(y) * pixels->bytesPerRow(),
                  static_cast<size_t>(width) * 4);
  }
  const auto png = encodePng(bgra, width, height);
  if (!png) {
    error = "the PNG encoder failed";
    return false;
  }
  int err = 0;
  if (!DurableFile::write(outputPath, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()), false,
                          error, err)) {
    // taken is set only when the write fails with EEXIST, meaning something already exists at
    // outputPath.
    if (taken) *taken = err == EEXIST;
    return false;
  }
  return true;
}
