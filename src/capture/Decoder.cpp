/*
 * Decodes demuxed packets into video frames and audio sample blocks. The constructor opens an
 * H.264 context for video and a context matched to the stream's codec for audio. A stream whose
 * context fails to open is dropped, and its packets then give nothing. Each packet goes through
 * `decodeOne`, which yields at most one frame. Video frames are converted into pooled buffers with
 * their timing rescaled to 60000 ticks per second. Audio goes through a cached resampler into
 * planar float blocks of one or two channels. The resampler is rebuilt only when the input format,
 * rate or channel count changes.
 */
#include "capture/Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "foundation/AVUtils.h"
#include "foundation/AvCheck.h"
#include "foundation/FrameBuffer.h"
#include "foundation/FramePoolSizer.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"
#include "foundation/SWScaleAPI.h"
#include "foundation/SampleData.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {

constexpr int32_t kVideoTimescale = 60000;

// Opens a decoding context for `data` with `codec`; null (logged with the given texts)
// on failure.
AVCodecContext* openContext(const AVCodec* codec, const NZCodecData& data, const char* allocFailure) {
  // Any failure after allocation frees the context, so the caller only ever gets an opened context
  // or null.
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) {
    HXLogError("{}", allocFailure);
    return nullptr;
  }
  bool ok = true;
  if (auto parameters = data.codecParameters()) {
    ok = checkAvLogged(avcodec_parameters_to_context(context, parameters.get()), "avcodec_parameters_to_context");
  }
  // Only a positive stream timebase is applied, as 1/timebase; otherwise the library default
  // stays.
  if (data.streamTimebase() > 0) context->pkt_timebase = AVRational{1, data.streamTimebase()};
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->thread_type = FF_THREAD_SLICE;
  if (!ok || !checkAvLogged(avcodec_open2(context, codec, nullptr), "avcodec_open2")) {
    HXLogError("Could not open codec context");
    avcodec_free_context(&context);
    return nullptr;
  }
  return context;
}

// Sends `packet` and takes one finished frame into `out`: 1 with a frame, 0 without,
// a negative library code on a decoding error.
int decodeOne(AVCodecContext* context, const AVPacket* packet, AVFrame* out) {
  int ret = avcodec_send_packet(context, packet);
  // EAGAIN on sending means output is waiting. One frame is taken to make room and the packet is
  // sent again; a second failure is only logged.
  if (ret == AVERROR(EAGAIN)) {
    // A finished frame is waiting: take it, then the packet fits.
    const int got = avcodec_receive_frame(context, out);
    checkAvLogged(avcodec_send_packet(context, packet), "avcodec_send_packet");
    return got == 0 ? 1 : 0;
  }
  if (!checkAvLogged(ret, "avcodec_send_packet")) return ret;
  ret = avcodec_receive_frame(context, out);
  if (ret == 0) return 1;
  // Needing more input, or the end of stream, is not an error here: the call gives no frame.
  if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
  checkAvLogged(ret, "avcodec_receive_frame");
  return ret;
}

}  // namespace

Decoder::Decoder(std::shared_ptr<NZCodecData> video, std::shared_ptr<NZCodecData> audio)
    : videoCodecData_(std::move(video)), audioCodecData_(std::move(audio)) {
  nextAudioPTS_ = 0;
  picture_ = av_frame_alloc();
  samples_ = av_frame_alloc();
  if (videoCodecData_) {
    // Video is always decoded as H.264, whatever the codec parameters say.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
      HXLogError("Could not find h264 codec");
    } else {
      videoCodecContext_ = openContext(codec, *videoCodecData_, "Failed to allocate video codec context");
    }
    // Dropping the codec data leaves only the null context to mark video as unavailable.
    if (!videoCodecContext_) videoCodecData_.reset();
  }
  if (audioCodecData_) {
    auto parameters = audioCodecData_->codecParameters();
    // Without codec parameters there is no codec ID, so the audio stream is dropped.
    const AVCodec* codec = parameters ? avcodec_find_decoder(parameters->codec_id) : nullptr;
    if (!codec) {
      HXLogError("Could not find aac codec");
    } else {
      audioCodecContext_ = openContext(codec, *audioCodecData_, "Failed to allocate audio codec context");
    }
    if (!audioCodecContext_) audioCodecData_.reset();
  }
}

Decoder::~Decoder() {
  freeContext(videoCodecContext_);
  freeContext(audioCodecContext_);
  swr_free(&resampler_);
  av_frame_free(&picture_);
  av_frame_free(&samples_);
}

void Decoder::freeContext(AVCodecContext*& context) {
  // Null-tolerant; the pointer is cleared either way.
  if (context) avcodec_free_context(&context);
  context = nullptr;
}

Decoder::Output Decoder::decodePacket(const NZPacket& packet) {
  Output out;
  if (packet.type() == NZPacket::kTypeAudio) {
    out.audio = decodeAudio(packet);
  } else if (packet.type() == NZPacket::kTypeVideo) {
    out.video = decodeVideo(packet);
  }
  return out;
}

std::shared_ptr<HXVideoFrame> Decoder::decodeVideo(const NZPacket& packet) {
  if (!videoCodecContext_ || !packet.avPacket() || !picture_) return nullptr;
  const int got = decodeOne(videoCodecContext_, packet.avPacket(), picture_);
  if (got < 0) {
    HXLogError("Unable to decode frame: [{}] pts: [{}]", got, packet.pts());
    return nullptr;
  }
  if (got == 0) return nullptr;
  auto frame = frameFromPicture(picture_, packet.timescale());
  // Unreferencing releases the decoder's data before the frame is reused for the next packet.
  av_frame_unref(picture_);
  return frame;
}

std::shared_ptr<HXVideoFrame> Decoder::frameFromPicture(const AVFrame* picture, int32_t timescale) {
  if (!videoConverter_) videoConverter_ = std::make_shared<SWScaleAPI>();
  // Computed in 64 bits: 1920 x 1080 x 4 = 8,294,400 bytes.
  const int64_t bytes = int64_t{videoCodecContext_->width} * videoCodecContext_->height * 4;
  void* buffer = nullptr;
  if (videoPoolSizer_ && bytes > 0 && bytes <= INT32_MAX)
    videoAllocator_ = videoPoolSizer_->poolForFrameSize(static_cast<int32_t>(bytes));
  if (videoAllocator_ && bytes > 0 && bytes <= INT32_MAX)
    buffer = videoAllocator_->getFrameBuffer(static_cast<int32_t>(bytes));
  if (!buffer) {
    HXLogError("No video buffer available.  Skipping frame.");
    return nullptr;
  }
  auto frame = videoConverter_->convertVideoFrameWithAVFrame(
      picture, buffer, kPixelFormat2vuy, Rect2D::make(0, 0, picture->width, picture->height));
  if (!frame) {
    // The buffer goes back to its pool when conversion fails.
    videoAllocator_->releaseFrameBuffer(buffer, nullptr);
    return nullptr;
  }
  int64_t duration = picture->pkt_duration;
  const int64_t stamp = picture->best_effort_timestamp;
  // A missing duration defaults to a thirtieth of a second: 3000 ticks at a timescale of 90000.
  if (duration == 0 && timescale > 0) duration = timescale / 30;
  if (timescale > 0) {
    // Rescaled to 60000 ticks per second: stamp 180000 at 90000 becomes 120000 (2 s).
    frame->setFrameTimeStamp(MediaTime::make(stamp, timescale).convertScale(kVideoTimescale));
    frame->setFrameDuration(MediaTime::make(duration, timescale).convertScale(kVideoTimescale));
  }
  frame->setVideoDisposable(true);
  // Attaching the allocator lets the frame hand its buffer back to the same pool.
  frame->setFrameAllocator(videoAllocator_);
  return frame;
}

std::shared_ptr<SampleData> Decoder::decodeAudio(const NZPacket& packet) {
  if (!audioCodecContext_ || !packet.avPacket() || !samples_) return nullptr;
  const int got = decodeOne(audioCodecContext_, packet.avPacket(), samples_);
  if (got < 0) {
    HXLogError("Unable to decode audio frame: [{}]", got);
    return nullptr;
  }
  if (got == 0) return nullptr;
  auto block = blockFromSamples(samples_, packet.timescale());
  av_frame_unref(samples_);
  return block;
}

std::shared_ptr<SampleData> Decoder::blockFromSamples(const AVFrame* samples, int32_t timescale) {
  const int inChannels = samples->ch_layout.nb_channels;
  // A frame without a sample rate falls back to the stream's declared rate.
  const int rate = samples->sample_rate > 0 ? samples->sample_rate : audioCodecData_->audioSampleRate();
  if (inChannels <= 0 || rate <= 0 || samples->nb_samples <= 0) return nullptr;
  // Mono stays mono; two or more channels come out as stereo.
  const int outChannels = inChannels < 2 ? 1 : 2;

  // Every decoded layout (planar or interleaved, any sample format, more than two
  // channels) goes through the resampler into planar float.
  if (!resampler_ || resamplerFormat_ != samples->format || resamplerRate_ != rate ||
      resamplerChannels_ != inChannels) {
    swr_free(&resampler_);
    // Zeroed: the copy frees what the target held, and a failed copy falls back to the default.
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, outChannels);
    AVChannelLayout inLayout{};
    // An unspecified or invalid layout, or a failed copy, is replaced by the default layout for
    // the channel count.
    if (samples->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&samples->ch_layout) == 0 ||
        !checkAvLogged(av_channel_layout_copy(&inLayout, &samples->ch_layout), "av_channel_layout_copy"))
      av_channel_layout_default(&inLayout, inChannels);
    // Input and output rates are equal, so the resampler only converts the sample format and the
    // channel layout.
    const int ret = swr_alloc_set_opts2(&resampler_, &outLayout, AV_SAMPLE_FMT_FLTP, rate, &inLayout,
                                        static_cast<AVSampleFormat>(samples->format), rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (!checkAvLogged(ret, "swr_alloc_set_opts2") || !checkAvLogged(swr_init(resampler_), "swr_init")) {
      HXLogError("Unable to decode audio frame: [{}]", ret < 0 ? ret : -1);
      swr_free(&resampler_);
      return nullptr;
    }
    // The cache keys are stored only after a successful set-up, so a failed set-up is retried on
    // the next frame.
    resamplerFormat_ = samples->format;
    resamplerRate_ = rate;
    resamplerChannels_ = inChannels;
  }

  auto description = std::make_shared<HXAudioDescription>();
  description->setFormatID(HXAudioDescription::kAudioFormatLinearPCM);
  // The stream's declared rate wins over the frame's rate in the block's description.
  description->setSampleRate(audioCodecData_->audioSampleRate() > 0 ? audioCodecData_->audioSampleRate() : rate);
  description->setChannelsPerFrame(outChannels);
  description->setFormatFlags(HXAudioDescription::kAudioFormatFlagIsFloat |
                              HXAudioDescription::kAudioFormatFlagIsNonInterleaved);
  description->setBitsPerChannel(32);
  description->setBytesPerFrame(4);  // per channel buffer
  description->setBytesPerPacket(4);
  description->setFramesPerPacket(1);

  // The capacity also counts samples the resampler may still hold from earlier calls.
  const int capacity = swr_get_out_samples(resampler_, samples->nb_samples);
  AudioBufferList* list = AVUtils::AEAllocateAndInitAudioBufferList(*description, capacity);
  if (!list) return nullptr;
  uint8_t* planes[2] = {static_cast<uint8_t*>(list->buffers[0].data),
                        outChannels > 1 ? static_cast<uint8_t*>(list->buffers[1].data) : nullptr};
  const int converted = swr_convert(resampler_, planes, capacity,
                                    const_cast<const uint8_t**>(samples->extended_data), samples->nb_samples);
  if (converted <= 0) {
    AVUtils::AEFreeAudioBufferList(list, true);
    if (!checkAvLogged(converted, "swr_convert")) HXLogError("Unable to decode audio frame: [{}]", converted);
    return nullptr;
  }
  // Four bytes per float sample in each plane: 1024 samples give 4096 bytes.
  for (uint32_t i = 0; i < list->numberBuffers; ++i) list->buffers[i].dataByteSize = static_cast<uint32_t>(converted) * 4;

  auto block = std::make_shared<SampleData>();
  block->setAudioDescription(description);
  block->bufferList = list;
  block->setAudioDisposable(true);
  block->setNumSamples(converted);
  block->setIsValid(true);
  int64_t duration = samples->pkt_duration;
  // Without a packet duration, the duration is derived from the sample count: 1024 samples at
  // 44100 Hz on a 90000 timescale give 90000 * 1024 / 44100 = 2089 ticks, with integer division.
  if (duration == 0 && timescale > 0) duration = int64_t{timescale} * converted / rate;
  if (timescale > 0) {
    block->setFrameTimeStamp(MediaTime::make(samples->best_effort_timestamp, timescale));
    block->setFrameDuration(MediaTime::make(duration, timescale));
  }
  // The running position adds each block's duration in the packet's timescale, including blocks
  // that have no timescale.
  nextAudioPTS_ += duration;
  return block;
}
