#include "transport/MPEGTSStreamer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include "encoding/EncoderInfo.h"
#include "encoding/HXEncoderConfig.h"
#include "foundation/AvCheck.h"
#include "foundation/HXSettings.h"
#include "foundation/NZCodecData.h"
#include "foundation/StaticSyncObject.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "transport/ReconnectSchedule.h"
#include "transport/StreamUrlMasker.h"
#include "transport/StreamerClock.h"
#include "transport/StreamingError.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kFlushEveryVideoPackets = 100;
constexpr auto kStreamCheckInterval = 10s;
constexpr auto kStreamCheckSlow = 11s;
// The re-open wait is sliced so that a stop request ends it promptly.
constexpr auto kReopenWaitSlice = 1s;
// Seven transport packets: what one datagram or SRT message carries.
constexpr int kSinkBufferBytes = 1316;

int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void setExtradata(AVCodecParameters* par, const std::vector<uint8_t>& bytes) {
  par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) throw StreamingError(StreamingError::kName, "Could not allocate codec context");
  std::memcpy(par->extradata, bytes.data(), bytes.size());
  par->extradata_size = static_cast<int>(bytes.size());
}

int64_t profileInteger(const std::shared_ptr<HXEncoderConfig>& cfg,
                       const nlohmann::json& (HXEncoderConfig::*field)() const) {
  return cfg ? HXEncoderConfig::integerValue(((*cfg).*field)()) : 0;
}

}  // namespace

std::shared_ptr<MPEGTSStreamer> MPEGTSStreamer::create(const std::string& url, std::shared_ptr<EncoderInfo> info,
                                                       Options options) {
  std::shared_ptr<MPEGTSStreamer> streamer(new MPEGTSStreamer(url, std::move(info), std::move(options)));
  streamer->open();
  return streamer;
}

MPEGTSStreamer::MPEGTSStreamer(std::string url, std::shared_ptr<EncoderInfo> info, Options options)
    : dst_(std::move(url)),
      maskedDst_(StreamUrlMasker::maskedUrl(dst_)),
      encoderInfo_(std::move(info)),
      options_(std::move(options)),
      clock_(options_.muxer.clock ? options_.muxer.clock : std::make_shared<StreamerClock>()) {}

MPEGTSStreamer::~MPEGTSStreamer() {
  std::lock_guard lock(writeMutex_);
  closeContextLocked();
  freeFilterLocked();
}

void MPEGTSStreamer::open() {
  HXLogInfo("Streamer::Starting:{}", maskedDst_);
  if (!initFileContext())
    throw StreamingError(StreamingError::kName, fmt::format("Could not connect to stream '{}'", maskedDst_));
}

int MPEGTSStreamer::interruptCallback(void* opaque) {
  auto* self = static_cast<MPEGTSStreamer*>(opaque);
  if (self->abort_.load()) return 1;
  const int64_t deadline = self->ioDeadlineNs_.load();
  return deadline != 0 && steadyNowNs() > deadline ? 1 : 0;
}

int MPEGTSStreamer::sinkWrite(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<MPEGTSStreamer*>(opaque);
  return self->options_.byteSink(buf, size);
}

void MPEGTSStreamer::armDeadline() {
  ioDeadlineNs_.store(steadyNowNs() +
                      std::chrono::duration_cast<std::chrono::nanoseconds>(options_.muxer.ioTimeout).count());
}

bool MPEGTSStreamer::stopping() const {
  return abort_.load() || (options_.stopRequested && options_.stopRequested());
}

bool MPEGTSStreamer::initFileContext() {
  if (dst_.size() > 1023) {
    HXLogError("Destination too long ({} bytes): {}", dst_.size(), maskedDst_);
    return false;
  }
  AVFormatContext* ctx = nullptr;
  {
    std::lock_guard ff(StaticSyncObject::sharedFFMPegObject());
    const AVOutputFormat* format = av_guess_format("mpegts", nullptr, nullptr);
    if (!format) throw StreamingError(StreamingError::kName, "Could not find output format");
    if (avformat_alloc_output_context2(&ctx, format, nullptr, dst_.c_str()) < 0 || !ctx)
      throw StreamingError(StreamingError::kName, "Could not alloc output format");
    ctx->interrupt_callback.callback = &MPEGTSStreamer::interruptCallback;
    ctx->interrupt_callback.opaque = this;
  }
  if (options_.byteSink) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kSinkBufferBytes));
    ctx->pb = buffer ? avio_alloc_context(buffer, kSinkBufferBytes, 1, this, nullptr, &MPEGTSStreamer::sinkWrite,
                                          nullptr)
                     : nullptr;
    if (!ctx->pb) {
      av_free(buffer);
      HXLogError("{}: could not allocate the output buffer", maskedDst_);
      std::lock_guard ff(StaticSyncObject::sharedFFMPegObject());
      avformat_free_context(ctx);
      return false;
    }
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  } else {
    armDeadline();
    const int ret = avio_open2(&ctx->pb, dst_.c_str(), AVIO_FLAG_WRITE, &ctx->interrupt_callback, nullptr);
    disarmDeadline();
    if (ret < 0) {
      HXLogError("{}: could not open output: {}", maskedDst_, avErrorText(ret));
      std::lock_guard ff(StaticSyncObject::sharedFFMPegObject());
      avformat_free_context(ctx);
      return false;
    }
  }
  // Datagrams stay whole: no flush after every packet on a packetised output.
  if (ctx->pb && ctx->pb->max_packet_size > 0) ctx->flush_packets = 0;
  std::lock_guard lock(writeMutex_);
  file_ = ctx;
  return true;
}

void MPEGTSStreamer::addVideoStreamLocked(const std::shared_ptr<NZCodecData>& codecData) {
  const auto extra = codecData ? codecData->extraData() : std::vector<uint8_t>();
  if (extra.empty()) {
    abort_.store(true);
    HXLogError("{}: no video codec data for stream [{}]", maskedDst_, streamName());
    throw StreamingError(StreamingError::kCodecDataName, "Invalid video codec data");
  }
  AVStream* st = avformat_new_stream(file_, nullptr);
  if (!st) {
    abort_.store(true);
    throw StreamingError(StreamingError::kName, "Could not create video stream");
  }
  const auto& cfg = encoderInfo_ ? encoderInfo_->encoderConfig() : nullptr;
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  par->bit_rate = profileInteger(cfg, &HXEncoderConfig::recommendedBitrate);
  par->width = static_cast<int>(profileInteger(cfg, &HXEncoderConfig::width));
  par->height = static_cast<int>(profileInteger(cfg, &HXEncoderConfig::height));
  if (par->width <= 0 || par->height <= 0) {
    par->width = codecData->width();
    par->height = codecData->height();
  }
  st->time_base = AVRational{1, 90000};
  setExtradata(par, extra);
  videoStreamIndex_ = st->index;
}

void MPEGTSStreamer::addAudioStreamLocked(const std::shared_ptr<NZCodecData>& codecData) {
  const auto extra = codecData ? codecData->extraData() : std::vector<uint8_t>();
  const int sampleRate = codecData ? codecData->audioSampleRate() : 0;
  if (extra.empty() || sampleRate <= 0) {
    abort_.store(true);
    HXLogError("{}: no audio codec data for stream [{}]", maskedDst_, streamName());
    throw StreamingError(StreamingError::kCodecDataName, "Invalid audio codec data");
  }
  AVStream* st = avformat_new_stream(file_, nullptr);
  if (!st || !st->codecpar) {
    abort_.store(true);
    throw StreamingError(StreamingError::kName, "Could not create audio stream");
  }
  const auto& cfg = encoderInfo_ ? encoderInfo_->encoderConfig() : nullptr;
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_AAC;
  par->bit_rate = profileInteger(cfg, &HXEncoderConfig::audioBitrate);
  av_channel_layout_default(&par->ch_layout, 2);
  par->sample_rate = sampleRate;
  par->format = AV_SAMPLE_FMT_FLTP;
  par->profile = FF_PROFILE_AAC_LOW;
  st->time_base = AVRational{1, 90000};
  file_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  setExtradata(par, extra);
  audioStreamIndex_ = st->index;
}

void MPEGTSStreamer::writeHeadersLocked() {
  {
    std::lock_guard ff(StaticSyncObject::sharedFFMPegObject());
    videoStreamIndex_ = -1;
    audioStreamIndex_ = -1;
    if (enableVideo()) addVideoStreamLocked(videoCodecData());
    if (enableAudio()) addAudioStreamLocked(audioCodecData());
    enableData_.store(false);
    armDeadline();
    const int ret = avformat_write_header(file_, nullptr);
    disarmDeadline();
    if (ret < 0) {
      errbuf_ = avErrorText(ret);
      HXLogError("{}: avformat_write_header: {}", maskedDst_, errbuf_);
      throw StreamingError(StreamingError::kName, "Could not write stream headers");
    }
  }
  writeHeader_ = false;
  if (!isStreaming_.load() && !isLocalArchive()) {
    streamCheckTimeNs_.store(steadyNowNs());
    const double segment = options_.muxer.segmentBufferLengthSec
                               ? *options_.muxer.segmentBufferLengthSec
                               : HXSettings::sharedManager().segmentBufferLength();
    const auto first = std::max<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kStreamCheckInterval),
        std::chrono::milliseconds(static_cast<int64_t>(segment * 2000.0)));
    scheduleStreamCheck(first, lastAVDTS_);
  }
  isStreaming_.store(true);
}

bool MPEGTSStreamer::rescalePacketTiming(NZPacket& packet) {
  if (abort_.load()) return false;
  std::lock_guard lock(writeMutex_);
  if (!file_) return false;
  if (writeHeader_) writeHeadersLocked();
  AVPacket* pkt = packet.avPacket();
  if (!pkt) return false;
  const bool isVideo = packet.type() == NZPacket::kTypeVideo;
  const int32_t index = isVideo ? videoStreamIndex_ : audioStreamIndex_;
  const int32_t in = packet.timescale();
  const AVRational out = index >= 0 ? file_->streams[index]->time_base : AVRational{0, 0};
  if (in <= 0 || out.den == 0) {
    HXLogError("Timebase not set properly.  input timebase = {} output timebase = {}", in, out.den);
    return false;
  }
  pkt->stream_index = index;
  int64_t pts = packet.pts();
  int64_t dts = packet.dts();
  if (in != out.den) {
    const auto rnd = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    pts = av_rescale_q_rnd(pts, AVRational{1, in}, out, rnd);
    dts = av_rescale_q_rnd(dts, AVRational{1, in}, out, rnd);
  }
  packet.setPts(pts);
  packet.setDts(dts);
  pkt->pts = pts;
  pkt->dts = dts;
  packet.setTimescale(out.den);
  return true;
}

void MPEGTSStreamer::freeFilterLocked() {
  if (bsfContext_) av_bsf_free(&bsfContext_);
}

AVPacketPtr MPEGTSStreamer::annexBLocked(AVPacket* pkt) {
  if (!bsfContext_) {
    const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_mp4toannexb");
    AVBSFContext* ctx = nullptr;
    if (!filter || av_bsf_alloc(filter, &ctx) < 0 ||
        avcodec_parameters_copy(ctx->par_in, file_->streams[videoStreamIndex_]->codecpar) < 0 ||
        (ctx->time_base_in = file_->streams[videoStreamIndex_]->time_base, av_bsf_init(ctx) < 0)) {
      av_bsf_free(&ctx);
      HXLogError("Could not init filter");
      return nullptr;
    }
    bsfContext_ = ctx;
  }
  AVPacketPtr in(av_packet_clone(pkt));
  AVPacketPtr out(av_packet_alloc());
  int ret = in && out ? av_bsf_send_packet(bsfContext_, in.get()) : AVERROR(ENOMEM);
  if (ret >= 0) ret = av_bsf_receive_packet(bsfContext_, out.get());
  if (ret < 0) {
    // A fresh filter for the next packet; this one is not written.
    freeFilterLocked();
    HXLogError("bitstream filter failure.  reinit.");
    return nullptr;
  }
  out->pos = pkt->pos;
  return out;
}

int32_t MPEGTSStreamer::writePacketCommon(NZPacket& packet) {
  if (abort_.load()) return -1;
  bool reopen = false;
  {
    std::lock_guard lock(writeMutex_);
    if (writeFailureCounter_ > kMaxWriteFailures) {
      HXLogError("Reached write frame failure threshold.");
      throw StreamingError(StreamingError::kName, "Write frame failures.");
    }
    if (!file_) {
      HXLogError("Write Packet Error: NULL file context");
      ++writeFailureCounter_;
      return -1;
    }
    if (!isStreaming_.load()) return -1;
    AVPacket* pkt = packet.avPacket();
    if (!pkt) {
      HXLogError("{}: packet without payload skipped", maskedDst_);
      return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool isVideo = packet.type() == NZPacket::kTypeVideo;
    if (isVideo) {
      if (videoPacketCounter_ == 0) statTrackingTimeStamp_ = pkt->dts;
      ++videoPacketCounter_;
      totalVideoBytes_ += packet.size();
      encodedBitrate_ += packet.encodedBitrate();
    }
    pkt->pos = -1;
    AVPacketPtr filtered;
    if (isVideo) {
      filtered = annexBLocked(pkt);
      if (!filtered) return 0;
    }
    AVPacket* toWrite = filtered ? filtered.get() : pkt;

    int ret = 0;
    if (toWrite->pts < 0) {
      HXLogInfo("skipping packet {} with pts {}", toWrite->stream_index, toWrite->pts);
    } else {
      armDeadline();
      ret = av_write_frame(file_, toWrite);
      disarmDeadline();
    }
    // A packetised output (UDP) already sends whole datagrams; a flush would send a short one.
    if (videoPacketCounter_ % kFlushEveryVideoPackets == 0 && file_->pb && file_->pb->max_packet_size == 0) {
      armDeadline();
      avio_flush(file_->pb);
      disarmDeadline();
      if (ret >= 0 && file_->pb->error < 0) ret = file_->pb->error;
    }
    writeTimeSec_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ret >= 0) {
      if (toWrite->pts >= 0) {
        writeFailureCounter_ = 0;
        lastAVDTS_ = toWrite->dts;
        lastAVDTSIndex_ = toWrite->stream_index;
      }
      return 0;
    }
    HXLogError("failed writing frame: [{}] / [{}] stream: [{}] last_dts: [{}] index: [{}]", toWrite->pts,
               toWrite->dts, toWrite->stream_index, lastAVDTS_, lastAVDTSIndex_);
    HXLogError("video index: [{}] audio index: [{}]", videoStreamIndex_, audioStreamIndex_);
    if (writeFailureCounter_++ >= kFailuresBeforeReopen) {
      HXLogError("Streamer::Couldn't write frames - Possible Network/Server Timeout");
      reopen = true;
    }
  }
  // Write failures never reach the session: the output is re-opened in place.
  if (reopen) reconnect();
  return 0;
}

bool MPEGTSStreamer::closeContextLocked() {
  if (!file_) return true;
  bool trailerOk = true;
  std::lock_guard ff(StaticSyncObject::sharedFFMPegObject());
  if (!writeHeader_) {
    armDeadline();
    trailerOk = av_write_trailer(file_) >= 0;
    disarmDeadline();
  }
  // A broken output is closed all the same: its socket or descriptor must not leak.
  if (file_->flags & AVFMT_FLAG_CUSTOM_IO) {
    if (file_->pb) av_freep(&file_->pb->buffer);
    avio_context_free(&file_->pb);
  } else if (!(file_->oformat->flags & AVFMT_NOFILE)) {
    armDeadline();
    avio_closep(&file_->pb);
    disarmDeadline();
  }
  avformat_free_context(file_);
  file_ = nullptr;
  return trailerOk;
}

void MPEGTSStreamer::reconnect() {
  const auto began = clock_->now();
  while (!stopping()) {
    HXLogInfo("Reconnect. Sigpipe may have occurred? {}", 0);
    for (auto waited = 0s; waited < kReopenDelay; waited += kReopenWaitSlice) {
      if (stopping()) return;
      clock_->sleepFor(kReopenWaitSlice);
    }
    if (stopping()) return;
    {
      std::lock_guard lock(writeMutex_);
      if (!closeContextLocked()) HXLogError("Unable to close connection:  Will still try to reconnect");
      freeFilterLocked();
    }
    bool opened = false;
    try {
      opened = initFileContext();
    } catch (const std::exception& e) {
      HXLogError("Error initializing file context: {}", e.what());
    }
    {
      std::lock_guard lock(writeMutex_);
      writeHeader_ = true;
    }
    if (opened || !isStreaming_.load()) return;
    if (isLocalArchive())
      throw StreamingError(StreamingError::kName, fmt::format("Could not connect to local file '{}'", maskedDst_));
    HXLogError("Could not reconnect.  Try again.  {}", maskedDst_);
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - began);
    if (ReconnectSchedule::shouldGiveUp(elapsed))
      throw StreamingError(StreamingError::kName, fmt::format("Could not connect to stream '{}'", maskedDst_));
  }
}

void MPEGTSStreamer::insertDataPacket(const nlohmann::json& values, const MediaTime& pts) {
  // The transport stream carries no data stream: timed data is never written.
  (void)values;
  (void)pts;
}

void MPEGTSStreamer::stopWithError(bool error) {
  (void)error;
  HXLogInfo("Streamer::Closing stream '{}'", maskedDst_);
  bool trailerOk = true;
  {
    std::lock_guard lock(writeMutex_);
    trailerOk = closeContextLocked();
    freeFilterLocked();
    if (!isStreaming_.load())
      HXLogError("RTMP Streamer is already stopped");
    else
      isStreaming_.store(false);
  }
  if (!trailerOk) throw StreamingError(StreamingError::kName, "Could not close connection");
}

void MPEGTSStreamer::scheduleStreamCheck(std::chrono::milliseconds delay, int64_t previousLastDts) {
  std::weak_ptr<MPEGTSStreamer> weak = weak_from_this();
  DispatchQueue::global(DispatchQueue::QoS::Background)->after(delay, [weak, previousLastDts] {
    if (auto self = weak.lock()) self->checkStreamState(previousLastDts);
  });
}

void MPEGTSStreamer::checkStreamState(int64_t previousLastDts) {
  if (!isStreaming_.load()) return;
  const int64_t sinceLast = steadyNowNs() - streamCheckTimeNs_.load();
  if (sinceLast > std::chrono::duration_cast<std::chrono::nanoseconds>(kStreamCheckSlow).count())
    HXLogInfo("Stream state timer running slow");
  sendUploadBitrateStats();
  int64_t current = 0;
  {
    std::lock_guard lock(writeMutex_);
    current = lastAVDTS_;
  }
  if (current == previousLastDts) HXLogError("Need to reset our stream: {} and {}", previousLastDts, current);
  scheduleStreamCheck(std::chrono::duration_cast<std::chrono::milliseconds>(kStreamCheckInterval), current);
  streamCheckTimeNs_.store(steadyNowNs());
}

void MPEGTSStreamer::sendUploadBitrateStats() {
  if (isLocalArchive() || !enableVideo()) return;
  UploadStats stats;
  stats.streamName = encoderInfo_ ? encoderInfo_->streamName() : std::string();
  {
    std::lock_guard lock(writeMutex_);
    // Time stamps are in the 1/90000 time base of the transport stream.
    const double duration = static_cast<double>(lastAVDTS_ - statTrackingTimeStamp_) / 90000.0;
    stats.averageEncodedBitrate = videoPacketCounter_ > 0 ? encodedBitrate_ / videoPacketCounter_ : 0.0;
    stats.bytesWritten = totalVideoBytes_;
    stats.streamDurationSec = videoPacketCounter_ > 0 && duration >= 0 ? duration : 0.0;
    stats.uploadTimeSec = std::max({writeTimeSec_, duration / 2.0, 0.0});
    videoPacketCounter_ = 0;
    writeTimeSec_ = 0;
    totalVideoBytes_ = 0;
    encodedBitrate_ = 0;
  }
  if (options_.muxer.uploadStatsSink) options_.muxer.uploadStatsSink(stats);
}

std::string MPEGTSStreamer::streamName() const {
  std::lock_guard lock(propsMutex_);
  return streamName_;
}
void MPEGTSStreamer::setStreamName(std::string name) {
  std::lock_guard lock(propsMutex_);
  streamName_ = std::move(name);
}
std::shared_ptr<NZCodecData> MPEGTSStreamer::videoCodecData() const {
  std::lock_guard lock(propsMutex_);
  return videoCodecData_;
}
void MPEGTSStreamer::setVideoCodecData(std::shared_ptr<NZCodecData> codecData) {
  std::lock_guard lock(propsMutex_);
  videoCodecData_ = std::move(codecData);
}
std::shared_ptr<NZCodecData> MPEGTSStreamer::audioCodecData() const {
  std::lock_guard lock(propsMutex_);
  return audioCodecData_;
}
void MPEGTSStreamer::setAudioCodecData(std::shared_ptr<NZCodecData> codecData) {
  std::lock_guard lock(propsMutex_);
  audioCodecData_ = std::move(codecData);
}
