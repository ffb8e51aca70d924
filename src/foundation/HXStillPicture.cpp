/*
 * Decodes one PNG or JPEG file with an FFmpeg decoder and converts the frame to packed RGBA or
 * BGRA with swscale. The size the header declares is read first, and a picture over the limits is
 * refused before any decoder or pixel memory is set up. The decoder's own pixel limit and a second
 * check on the decoded frame cover headers that are not found. Each failure comes back as text in
 * `error` with `pixels` left empty.
 */
#include "foundation/HXStillPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "foundation/AvCheck.h"
#include <fmt/format.h>

namespace {

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The size in the first start-of-frame segment of a JPEG file.
std::optional<std::pair<int64_t, int64_t>> jpegSize(const std::vector<uint8_t>& b) {
  // The scan starts after the FF D8 start marker that headerSize has already checked. Each step
  // needs four bytes: the marker and the segment length.
  size_t i = 2;
  while (i + 4 <= b.size()) {
    // Every segment must begin with 0xFF; any other byte means the walk has lost its place, so no
    // size is given.
    if (b[i] != 0xFF) return std::nullopt;
    const uint8_t marker = b[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // These markers (SOI, TEM, RST0-RST7) stand alone with no length field, so only their two
    // bytes are skipped.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    // The big-endian length counts its own two bytes but not the marker, so the next segment
    // starts at i + 2 + length.
    const size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
    if (length < 2) return std::nullopt;
    // C4, C8 and CC fall in the C0-CF range but are not start-of-frame segments (huffman table,
    // reserved, arithmetic conditioning).
    const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      if (i + 9 > b.size()) return std::nullopt;
      // After the length comes one precision byte at i+4, then the height at i+5..6 and the width
      // at i+7..8, hence the i+9 bound.
      const int64_t height = int64_t(b[i + 5]) << 8 | b[i + 6];
      const int64_t width = int64_t(b[i + 7]) << 8 | b[i + 8];
      return std::make_pair(width, height);
    }
    i += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<int64_t, int64_t>> HXStillPicture::headerSize(const std::vector<uint8_t>& b, bool png) {
  if (png) {
    // Signature, then the IHDR chunk: length, "IHDR", width, height.
    if (b.size() < 24 || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return std::nullopt;
    return std::make_pair(int64_t(bigEndian32(&b[16])), int64_t(bigEndian32(&b[20])));
  }
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  return jpegSize(b);
}

bool HXStillPicture::sizeAllowed(int64_t width, int64_t height) {
  // The side checks run first, so the product only ever multiplies sides of at most 3840.
  // 3840x2160 passes; 4000x100 fails on its side.
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

HXStillPicture HXStillPicture::decode(const std::vector<uint8_t>& input, bool png, Layout layout) {
  HXStillPicture out;
  if (input.empty()) {
    out.error = "empty picture";
    return out;
  }
  // When no header size is found, decoding goes ahead and the limits are left to max_pixels and
  // the frame check below.
  if (const auto size = headerSize(input, png); size && !sizeAllowed(size->first, size->second)) {
    out.error = fmt::format("picture is {} x {}, larger than the largest output size {} x {}", size->first,
                            size->second, kMaxSide, kMaxPixels / kMaxSide);
    return out;
  }
  const AVCodec* codec = avcodec_find_decoder(png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The copy is padded with AV_INPUT_BUFFER_PADDING_SIZE zero bytes because the decoder may read
  // past the data. The packet size stays the unpadded length.
  std::vector<uint8_t> bytes(input);
  bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  // This is set before any step, so every early failure returns it; it is cleared only once pixels
  // are written.
  out.error = "picture could not be decoded";
  // The decoder refuses larger frames itself too, for headers the check above misses.
  if (ctx) ctx->max_pixels = kMaxPixels;
  if (ctx && packet && frame && checkAvLogged(avcodec_open2(ctx, codec, nullptr), "avcodec_open2")) {
    packet->data = bytes.data();
    packet->size = static_cast<int>(input.size());
    if (checkAvLogged(avcodec_send_packet(ctx, packet), "avcodec_send_packet")) {
      // A null packet starts draining, so the decoder gives up the one frame now.
      checkAvLogged(avcodec_send_packet(ctx, nullptr), "avcodec_send_packet");
      if (checkAvLogged(avcodec_receive_frame(ctx, frame), "avcodec_receive_frame") && frame->width > 0 &&
          frame->height > 0) {
        const AVPixelFormat target = layout == Layout::RGBA ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA;
        SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                         frame->height, target, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sizeAllowed(frame->width, frame->height)) {
          out.error = fmt::format("picture is {} x {}, larger than the largest output size", frame->width,
                                  frame->height);
        } else if (sws) {
          out.width = frame->width;
          out.height = frame->height;
          out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
          uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
          // One plane only, with a stride of width*4, matching the packed row size of `pixels`.
          int strides[4] = {out.width * 4, 0, 0, 0};
          sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, strides);
          out.error.clear();
        }
        sws_freeContext(sws);
      }
    }
  }
  // The packet only borrows `bytes`, so its pointer is cleared before av_packet_free.
  if (packet) {
    packet->data = nullptr;
    packet->size = 0;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return out;
}
