/*
 * Encodes video frames synchronously with libavcodec's MPEG-2 video encoder. The constructor
 * derives the segment path and the output size from the encoder config and allocates the frames
 * and the planar 4:2:0 picture buffer. startEncoding opens the codec and arms the first-frame
 * setup. encodeSample converts each frame into that buffer through SWScaleAPI, sends it to the
 * codec and drains the ready packets into NZPackets. finishEncoding flushes and frees the codec
 * and scaler; encodeSample then fails until startEncoding opens a new codec.
 */
#include "encoding/VideoEncoder_FFMPEG.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <stdexcept>

#include "encoding/EncoderInfo.h"
#include "foundation/AvCheck.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXUtils.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/NZPacket.h"
#include "foundation/SWScaleAPI.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {

// A null info gives a null config, and every caller substitutes zero or empty values for it.
std::shared_ptr<HXEncoderConfig> configOf(const std::shared_ptr<EncoderInfo>& info) {
  return info ? info->encoderConfig() : nullptr;
}

}  // namespace

VideoEncoder_FFMPEG::VideoEncoder_FFMPEG(std::shared_ptr<EncoderInfo> info) : info_(std::move(info)) {
  HXLogInfo("FFMPEG Encoder::Starting");
  const auto config = configOf(info_);
  const std::string bitrateText = config ? HXEncoderConfig::textForm(config->recommendedBitrate()) : std::string();
  HXLogInfo("setup video encoder {} for bitrate {}", info_ ? info_->streamName() : std::string("Undefined"),
            bitrateText);
  // Bitrate in kb/s for the file name: a recommended 2,500,000 with bufferCount 3 gives
  // "videoBuff2500_0003.mp4".
  const int64_t kbps = config ? HXEncoderConfig::integerValue(config->recommendedBitrate()) / 1000 : 0;
  const std::string name = fmt::format("videoBuff{}_{:04d}.mp4", kbps, info_ ? info_->bufferCount() : 0);
  const std::string folder = HXUtils::applicationTempPath();
  // Without a temp folder the path stays relative, the bare file name.
  path_ = folder.empty() ? name : folder + "/" + name;
  outputWidth_ = config ? static_cast<int32_t>(HXEncoderConfig::integerValue(config->width())) : 0;
  outputHeight_ = config ? static_cast<int32_t>(HXEncoderConfig::integerValue(config->height())) : 0;
  // Runs after the output size is known, because the picture buffer is sized from it.
  allocVideoFrames();
  HXLogInfo("FFMPEG Encoder::Initialized {}, {}", config ? HXEncoderConfig::textForm(config->height()) : "",
            config ? HXEncoderConfig::textForm(config->width()) : "");
}

VideoEncoder_FFMPEG::~VideoEncoder_FFMPEG() {
  HXLogInfo("Destroy Video Encoder");
  freeAllContexts();
  av_frame_free(&inputSampleFrame_);
  av_frame_free(&yuvOutputFrame_);
}

void VideoEncoder_FFMPEG::setUrl(const std::string& url) {
  path_ = url.rfind("file://", 0) == 0 ? url.substr(7) : url;
}

void VideoEncoder_FFMPEG::allocVideoFrames() {
  inputSampleFrame_ = av_frame_alloc();
  HXLogDebug("inVideoFrame = avcodec_alloc_frame();");
  if (!inputSampleFrame_) throw std::runtime_error("FFMPEGEncodingError: Could not allocate the input frame");
  // The picture buffer fits the profile's size, whatever it is.
  const auto layout = PixelBuffer::layoutFor(kPixelFormatY420, outputWidth_, outputHeight_,
                                             PixelBuffer::minBytesPerRow(kPixelFormatY420, outputWidth_));
  // A zero or negative size gives no planes, leaving the buffer empty so initCodecContext refuses
  // to open the codec.
  if (layout.planeCount > 0) yuvDataBuffer_.assign(layout.totalSize, 0);
  yuvOutputFrame_ = av_frame_alloc();
  HXLogDebug("outVideoFrame = avcodec_alloc_frame();");
  if (!yuvOutputFrame_) throw std::runtime_error("FFMPEGEncodingError: Could not allocate the output frame");
}

void VideoEncoder_FFMPEG::initCodecContext() {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  if (!codec) throw std::runtime_error("FFMPEGEncoderError: Codec not found");
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) throw std::runtime_error("FFMPEGEncoderError: Codec not found");
  const auto config = configOf(info_);
  const double interval = config ? HXEncoderConfig::doubleValue(config->keyFrameInterval()) : 0.0;
  const int64_t rate = config ? HXEncoderConfig::integerValue(config->frameRate()) : 0;
  // Key-frame interval in seconds times frame rate: 2.0 s at 30 fps gives a GOP of 60 frames.
  const double gop = static_cast<float>(interval) * static_cast<double>(rate);
  // Zero, negative, non-finite or implausibly large products fall back to 0, which encodeSample
  // reads as "every frame intra".
  gopSize_ = gop > 0 && gop < 1e6 ? static_cast<int32_t>(gop) : 0;
  c->codec_type = AVMEDIA_TYPE_VIDEO;
  c->width = outputWidth_;
  c->height = outputHeight_;
  c->gop_size = gopSize_;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, 30};
  c->qmin = 10;
  c->qmax = 51;
  // Asks libavcodec to put the codec headers in the context's extradata instead of repeating them
  // in the stream.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The encoder is opened only with a real size and an allocated picture buffer; on any failure
  // the context is freed before throwing, so no half-built codec is kept.
  if (outputWidth_ <= 0 || outputHeight_ <= 0 || yuvDataBuffer_.empty() ||
      !checkAvLogged(avcodec_open2(c, codec, nullptr), "avcodec_open2")) {
    avcodec_free_context(&c);
    throw std::runtime_error("FFMPEGEncoderError: Video codec open error");
  }
  videoCodecContext_ = c;
}

void VideoEncoder_FFMPEG::startEncoding() {
  // Arms the one-time setup in encodeSample; an already open codec is reused.
  start_ = true;
  if (!videoCodecContext_) initCodecContext();
}

std::optional<NZPacketArray> VideoEncoder_FFMPEG::encodeSample(const std::shared_ptr<HXVideoFrame>& frame,
                                                               EncoderError* error) {
  const auto fail = [&](std::string text) -> std::optional<NZPacketArray> {
    if (error) *error = EncoderError{kErrorDomain, -1, std::move(text)};
    return std::nullopt;
  };
  if (!videoCodecContext_) return fail("Invalid video codec context");
  if (!frame || !frame->data) return fail("Invalid video frame");
  // The frame's own size and format are read: a later frame of another size must not be
  // read with the first frame's geometry.
  const uint32_t format = frame->cvPixelFormat() != 0 ? frame->cvPixelFormat() : kPixelFormat2vuy;
  // Only the first frame after startEncoding fixes the start time and builds the scaler, whose
  // output is the profile's size in planar 4:2:0.
  if (start_) {
    start_ = false;
    startTime_ = frame->frameTimeStamp();
    inputWidth_ = frame->width();
    inputHeight_ = frame->height();
    theSwsContext_ = std::make_unique<SWScaleAPI>();
    theSwsContext_->setOutputSize(Size2D{double(outputWidth_), double(outputHeight_)});
    theSwsContext_->setOutputFormat(static_cast<int32_t>(kPixelFormatY420));
    theSwsContext_->setScalingQuality(SWScaleAPI::kQualityFast);
  }
  if (!theSwsContext_) return fail("Encoder not started");
  lastPTS_ = frame->frameTimeStamp();
  // Input geometry is set from every frame, so a mid-stream size or format change is converted
  // rather than misread.
  theSwsContext_->setInputSize(Size2D{double(frame->width()), double(frame->height())});
  theSwsContext_->setInputFormat(static_cast<int32_t>(format));
  theSwsContext_->setInputLineSize(frame->bytesPerRow() > 0 ? frame->bytesPerRow()
                                                            : PixelBuffer::minBytesPerRow(format, frame->width()));
  theSwsContext_->setInputBuffer(frame->data);
  theSwsContext_->setOutputBuffer(yuvDataBuffer_.data());
  bool converted = false;
  // A throwing conversion is logged and handled like a failed one, so only this frame is lost.
  try {
    converted = theSwsContext_->convertFrame();
  } catch (const std::exception& e) {
    HXLogError("{}", e.what());
  }
  if (!converted) {
    // A scaler that cannot be built fails this frame; the process goes on.
    return fail(fmt::format("Impossible to create scale context for the conversion fmt:{} s:{}x{} -> fmt:{} s:{}x{}",
                            PixelBuffer::formatName(format), frame->width(), frame->height(),
                            PixelBuffer::formatName(kPixelFormatY420), outputWidth_, outputHeight_));
  }

  // Plane offsets use the scaler's actual output line size, which may be wider than the picture.
  const auto layout = PixelBuffer::layoutFor(kPixelFormatY420, outputWidth_, outputHeight_,
                                             theSwsContext_->outputLineSize());
  // The frame only points into yuvDataBuffer_ and owns none of it; unref drops anything left from
  // the previous frame before the planes are re-pointed.
  av_frame_unref(yuvOutputFrame_);
  yuvOutputFrame_->format = AV_PIX_FMT_YUV420P;
  yuvOutputFrame_->width = outputWidth_;
  yuvOutputFrame_->height = outputHeight_;
  for (int i = 0; i < layout.planeCount; ++i) {
    yuvOutputFrame_->data[i] = yuvDataBuffer_.data() + layout.offset[i];
    yuvOutputFrame_->linesize[i] = layout.bytesPerRow[i];
  }
  // The first frame after startEncoding gets pts 0; later ones are offset from it.
  yuvOutputFrame_->pts = frame->sampleTime() - startTime_.value;
  const bool intra = gopSize_ <= 0 || framesEncoded_ % gopSize_ == 0;
  yuvOutputFrame_->pict_type = intra ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P;
  if (!checkAvLogged(avcodec_send_frame(videoCodecContext_, yuvOutputFrame_), "avcodec_send_frame")) {
    HXLogError("FFMPEG_Encoder::Encoding frame error");
    return fail("FFMPEG_Encoder::Encoding frame error");
  }
  // Counted only after the codec accepted the frame, so the GOP cadence and finishEncoding's drain
  // test ignore refused frames.
  ++framesEncoded_;
  NZPacketArray packets;
  if (!receivePackets(packets, false)) {
    HXLogError("FFMPEG_Encoder::Encoding frame error");
    return fail("FFMPEG_Encoder::Encoding frame error");
  }
  return packets;
}

// Drains every packet the codec has ready; EAGAIN (needs more input) and EOF (fully flushed) both
// end the loop as success.
bool VideoEncoder_FFMPEG::receivePackets(NZPacketArray& out, bool) {
  const auto config = configOf(info_);
  AVPacketPtr received(av_packet_alloc());
  if (!received) return false;
  for (;;) {
    const int ret = avcodec_receive_packet(videoCodecContext_, received.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (!checkAvLogged(ret, "avcodec_receive_packet")) return false;
    AVPacketPtr record(av_packet_alloc());
    if (!record) return false;
    // The payload moves to a fresh packet so `received` is empty and reusable on the next pass.
    av_packet_move_ref(record.get(), received.get());
    auto packet = std::make_shared<NZPacket>();
    packet->setEncodedBitrate(config ? static_cast<float>(HXEncoderConfig::doubleValue(config->recommendedBitrate()))
                                     : 0.0f);
    packet->setTimescale(info_ ? info_->videoTimescale() : 0);
    packet->setSize(record->size);
    packet->setPts(record->pts);
    packet->setDts(record->dts);
    packet->setKeyFrame((record->flags & AV_PKT_FLAG_KEY) != 0);
    packet->setType(NZPacket::kTypeVideo);
    // The NZPacket takes ownership of the libavcodec packet; the size, times and key flag were
    // copied from it first.
    packet->setAvPacket(std::move(record));
    ++numberGoodFrames_;
    out.push_back(std::move(packet));
  }
}

// A null frame puts the codec into flush mode, and the drain then runs until EOF.
NZPacketArray VideoEncoder_FFMPEG::finishEncoding() {
  NZPacketArray drained;
  // Nothing to flush when no frame was accepted or the codec was never opened; codec and scaler
  // are then left as they are.
  if (framesEncoded_ == 0 || !videoCodecContext_) return drained;
  if (!checkAvLogged(avcodec_send_frame(videoCodecContext_, nullptr), "avcodec_send_frame") ||
      !receivePackets(drained, true))
    HXLogError("FFMPEG_Encoder::Encoding frame error");
  // Freed even when flushing failed; afterwards readyForData answers false.
  freeAllContexts();
  return drained;
}

bool VideoEncoder_FFMPEG::asyncEncodeVideo(const std::shared_ptr<HXVideoFrame>&, EncoderError*) {
  HXLogError("Not implemented");
  return false;
}

bool VideoEncoder_FFMPEG::asyncEncodeAudio(const std::shared_ptr<SampleData>&, EncoderError*) {
  HXLogError("Not implemented");
  return false;
}

void VideoEncoder_FFMPEG::finishAndFlushEncoder() { HXLogError("Not implemented"); }

// avcodec_free_context also nulls the pointer, so a second call or a later startEncoding finds no
// codec.
void VideoEncoder_FFMPEG::freeAllContexts() {
  avcodec_free_context(&videoCodecContext_);
  theSwsContext_.reset();
}
