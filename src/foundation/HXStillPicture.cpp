#include "foundation/HXStillPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "foundation/AvCheck.h"

HXStillPicture HXStillPicture::decode(const std::vector<uint8_t>& input, bool png, Layout layout) {
  HXStillPicture out;
  if (input.empty()) return out;
  const AVCodec* codec = avcodec_find_decoder(png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> bytes(input);
  bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  if (ctx && packet && frame && checkAvLogged(avcodec_open2(ctx, codec, nullptr), "avcodec_open2")) {
    packet->data = bytes.data();
    packet->size = static_cast<int>(input.size());
    if (checkAvLogged(avcodec_send_packet(ctx, packet), "avcodec_send_packet")) {
      checkAvLogged(avcodec_send_packet(ctx, nullptr), "avcodec_send_packet");
      if (checkAvLogged(avcodec_receive_frame(ctx, frame), "avcodec_receive_frame") && frame->width > 0 &&
          frame->height > 0) {
        const AVPixelFormat target = layout == Layout::RGBA ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA;
        SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                         frame->height, target, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (sws) {
          out.width = frame->width;
          out.height = frame->height;
          out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
          uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
          int strides[4] = {out.width * 4, 0, 0, 0};
          sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, strides);
          sws_freeContext(sws);
        }
      }
    }
  }
  if (packet) {
    packet->data = nullptr;
    packet->size = 0;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return out;
}
