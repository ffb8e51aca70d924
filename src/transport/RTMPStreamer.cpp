#include "transport/RTMPStreamer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "encoding/EncoderInfo.h"
#include "encoding/HXEncoderConfig.h"
#include "foundation/AvCheck.h"
#include "foundation/HXSettings.h"
#include "foundation/HXUrl.h"
#include "foundation/HXUtils.h"
#include "foundation/NZCodecData.h"
#include "foundation/StaticSyncObject.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "transport/AMFSerializer.h"
#include "transport/StreamUrlMasker.h"
#include "transport/StreamerClock.h"
#include "transport/StreamingError.h"

namespace {

using namespace std::chrono_literals;

// An FLV tag carries a 24-bit data size.
constexpr size_t kMaxDataPacketBytes = 0xFFFFFF;
// Data more than this far ahead of the next audio/video packet is refused (FLV ms).
constexpr int64_t kMaxDataLeadMs = 600000;
constexpr int32_t kFailuresBeforeReport = 20;
constexpr int64_t kFlushEveryVideoPackets = 100;
constexpr auto kStreamCheckInterval = 10s;
constexpr auto kStreamCheckSlow = 11s;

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

std::shared_ptr<RTMPStreamer> RTMPStreamer::create(const std::string& url, std::shared_ptr<EncoderInfo> info,
                                                   Options options) {
  const std::string masked = StreamUrlMasker::maskedUrl(url);
  HXLogInfo("Streamer::Starting:{}", masked);
  std::shared_ptr<RTMPStreamer> streamer(new RTMPStreamer(url, std::move(info), std::move(options)));

  // Test hook: a marker file fakes one failed connection to port 1935.
  if (HXUrl(url).port() == 1935) {
    const std::string docs = HXUtils::userDocumentsPath();
    std::error_code ec;
    const auto marker = std::filesystem::path(docs) / "failPort1935";
    if (!docs.empty() && std::filesystem::exists(marker, ec)) {
      streamer->clock_->sleepFor(5s);
      std::filesystem::remove(marker, ec);
      throw StreamingError(StreamingError::kRTMPName, fmt::format("Faked a RTMP Failure '{}'", "HAHAHHA"));
    }
  }

  if (!streamer->initFileContext())
    throw StreamingError(StreamingError::kName, fmt::format("Could not connect to stream '{}'", masked));
  return streamer;
}

RTMPStreamer::RTMPStreamer(std::string url, std::shared_ptr<EncoderInfo> info, Options options)
    : dst_(std::move(url)),
      maskedDst_(StreamUrlMasker::maskedUrl(dst_)),
      encoderInfo_(std::move(info)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<StreamerClock>()) {}

RTMPStreamer::~RTMPStreamer() {
  std::lock_guard lock(writeMutex_);
  closeContextLocked();
}

int RTMPStreamer::interruptCallback(void* opaque) {
  auto* self = static_cast<RTMPStreamer*>(opaque);
  if (self->abort_.load()) return 1;
  const int64_t deadline = self->ioDeadlineNs_.load();
  return deadline != 0 && steadyNowNs() > deadline ? 1 : 0;
}

void RTMPStreamer::armDeadline() {
  ioDeadlineNs_.store(steadyNowNs() +
                      std::chrono::duration_cast<std::chrono::nanoseconds>(options_.ioTimeout).count());
}

bool RTMPStreamer::initFileContext() {
  // libavformat copies the destination into a 1024-byte field.
  if (dst_.size() > 1023) {
    HXLogError("Destination too long ({} bytes): {}", dst_.size(), maskedDst_);
    return false;
  }
  AVFormatContext* ctx = nullptr;
  {
    std::lock_guard ff(StaticSyncObject::sharedFFMPegObject());
    const AVOutputFormat* format = av_guess_format("flv", nullptr, nullptr);
    if (!format) throw StreamingError(StreamingError::kName, "Could not find output format");
    if (avformat_alloc_output_context2(&ctx, format, nullptr, dst_.c_str()) < 0 || !ctx)
      throw StreamingError(StreamingError::kName, "Could not alloc output format");
    ctx->interrupt_callback.callback = &RTMPStreamer::interruptCallback;
    ctx->interrupt_callback.opaque = this;
  }
  armDeadline();
  const int ret = avio_open2(&ctx->pb, dst_.c_str(), AVIO_FLAG_WRITE, &ctx->interrupt_callback, nullptr);
  disarmDeadline();
  if (ret < 0) {
    HXLogError("{}: could not open output: {}", maskedDst_, avErrorText(ret));
    std::lock_guard ff(StaticSyncObject::sharedFFMPegObject());
    avformat_free_context(ctx);
    return false;
  }
  std::lock_guard lock(writeMutex_);
  file_ = ctx;
  return true;
}

void RTMPStreamer::addVideoStreamLocked(const std::shared_ptr<NZCodecData>& codecData) {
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
  st->time_base = AVRational{1, 1000};
  setExtradata(par, extra);
  videoStreamIndex_ = st->index;
}

void RTMPStreamer::addAudioStreamLocked(const std::shared_ptr<NZCodecData>& codecData) {
  const auto extra = codecData ? codecData->extraData() : std::vector<uint8_t>();
  const int sampleRate = codecData ? codecData->audioSampleRate() : 0;
  if (extra.empty() || sampleRate <= 0) {
    abort_.store(true);
    HXLogError("{}: no audio codec data for stream [{}]", maskedDst_, streamName());
    throw StreamingError(StreamingError::kCodecDataName, "Invalid audio codec data");
  }
  AVStream* st = avformat_new_stream(file_, nullptr);
  if (!st) {
    abort_.store(true);
    throw StreamingError(StreamingError::kName, "Could not create audio stream");
  }
  if (!st->codecpar) {
    abort_.store(true);
    throw StreamingError(StreamingError::kName, "Could not allocate codec context");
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
  st->time_base = AVRational{1, sampleRate};
  file_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  setExtradata(par, extra);
  audioStreamIndex_ = st->index;
}

void RTMPStreamer::addAMFDataStreamLocked() {
  AVStream* st = avformat_new_stream(file_, nullptr);
  if (!st) throw StreamingError(StreamingError::kName, "Could not create data stream");
  if (!st->codecpar) throw StreamingError(StreamingError::kName, "Could not allocate codec context");
  st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  st->codecpar->codec_id = AV_CODEC_ID_NONE;
  st->codecpar->codec_tag = 12;
  st->time_base = AVRational{1, 1000};
  dataStreamIndex_ = st->index;
}

void RTMPStreamer::writeHeadersLocked() {
  {
    std::lock_guard ff(StaticSyncObject::sharedFFMPegObject());
    if (enableVideo()) addVideoStreamLocked(videoCodecData());
    if (enableAudio()) addAudioStreamLocked(audioCodecData());
    if (enableData()) addAMFDataStreamLocked();
    armDeadline();
    const int ret = avformat_write_header(file_, nullptr);
    disarmDeadline();
    if (ret < 0) {
      errbuf_ = avErrorText(ret);
      HXLogError("{}: avformat_write_header: {}", maskedDst_, errbuf_);
      throw StreamingError(StreamingError::kName, "Could not write stream headers");
    }
    if (audioStreamIndex_ >= 0) {
      outputAudioTimeBaseNum_ = file_->streams[audioStreamIndex_]->time_base.num;
      outputAudioTimeBaseDen_ = file_->streams[audioStreamIndex_]->time_base.den;
    }
    if (videoStreamIndex_ >= 0) {
      outputVideoTimeBaseNum_ = file_->streams[videoStreamIndex_]->time_base.num;
      outputVideoTimeBaseDen_ = file_->streams[videoStreamIndex_]->time_base.den;
    }
  }
  writeHeaders_ = false;
  if (!isStreaming_.load() && !isLocalArchive()) {
    streamCheckTimeNs_.store(steadyNowNs());
    const double segment = options_.segmentBufferLengthSec
                               ? *options_.segmentBufferLengthSec
                               : HXSettings::sharedManager().segmentBufferLength();
    const auto first = std::max<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kStreamCheckInterval),
        std::chrono::milliseconds(static_cast<int64_t>(segment * 2000.0)));
    scheduleStreamCheck(first, lastAVDTS_);
  }
  isStreaming_.store(true);
}

bool RTMPStreamer::rescalePacketTiming(NZPacket& packet) {
  std::lock_guard lock(writeMutex_);
  if (!file_) return false;
  if (writeHeaders_) {
    writeHeadersLocked();
    videoStartTimestamp_ = -1;
    audioStartTimestamp_ = -1;
  }
  AVPacket* pkt = packet.avPacket();
  if (!pkt) return false;
  const bool isVideo = packet.type() == NZPacket::kTypeVideo;
  if (!isVideo && outputAudioTimeBaseDen_ == 0) return false;

  const int32_t in = packet.timescale();
  const AVRational out = isVideo ? AVRational{outputVideoTimeBaseNum_, outputVideoTimeBaseDen_}
                                 : AVRational{outputAudioTimeBaseNum_, outputAudioTimeBaseDen_};
  if (in <= 0 || out.den == 0) {
    HXLogError("Timebase not set properly.  input timebase = {} output timebase = {}", in, out.den);
    return false;
  }
  int64_t pts = packet.pts();
  int64_t dts = packet.dts();
  if (in != out.den) {
    const auto rnd = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    pts = av_rescale_q_rnd(pts, AVRational{1, in}, out, rnd);
    dts = av_rescale_q_rnd(dts, AVRational{1, in}, out, rnd);
  }
  const AVRational videoTb{outputVideoTimeBaseNum_, outputVideoTimeBaseDen_};
  const AVRational audioTb{outputAudioTimeBaseNum_, outputAudioTimeBaseDen_};
  if (isVideo && videoStartTimestamp_ == -1) {
    videoStartTimestamp_ = pts;
    audioStartTimestamp_ = audioTb.den ? av_rescale_q(pts, videoTb, audioTb) : 0;
  } else if (!isVideo && audioStartTimestamp_ == -1) {
    audioStartTimestamp_ = pts;
    videoStartTimestamp_ = videoTb.den ? av_rescale_q(pts, audioTb, videoTb) : 0;
  }
  packet.setPts(pts);
  packet.setDts(dts);
  pkt->pts = pts;
  pkt->dts = dts;
  pkt->stream_index = isVideo ? videoStreamIndex_ : audioStreamIndex_;
  packet.setTimescale(out.den);
  return true;
}

int32_t RTMPStreamer::writePacketCommon(NZPacket& packet) {
  if (abort_.load()) return -1;
  std::lock_guard lock(writeMutex_);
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
  pkt->pos = -1;
  if (packet.type() == NZPacket::kTypeVideo) {
    pkt->pts -= videoStartTimestamp_;
    pkt->dts -= videoStartTimestamp_;
    if (videoPacketCounter_ == 0) statTrackingTimeStamp_ = pkt->dts;
    ++videoPacketCounter_;
    totalVideoBytes_ += packet.size();
    encodedBitrate_ += packet.encodedBitrate();
  } else {
    pkt->pts -= audioStartTimestamp_;
    pkt->dts -= audioStartTimestamp_;
  }
  writeDataPacketLocked(pkt->dts);

  int ret = 0;
  if (pkt->dts < 0) {
    HXLogInfo("skipping packet {} with dts {}", pkt->stream_index, pkt->dts);
  } else {
    armDeadline();
    ret = av_write_frame(file_, pkt);
    disarmDeadline();
    if (ret >= 0) {
      writeFailureCounter_ = 0;
      lastAVDTS_ = pkt->dts;
      lastAVDTSIndex_ = pkt->stream_index;
    }
  }
  if (videoPacketCounter_ % kFlushEveryVideoPackets == 0 && file_->pb) {
    armDeadline();
    avio_flush(file_->pb);
    disarmDeadline();
  }
  writeTimeSec_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ret >= 0) return 0;

  HXLogError("{}: failed writing frame: [{}] / [{}] stream: [{}] last_dts: [{}] index: [{}]", maskedDst_,
             pkt->pts, pkt->dts, pkt->stream_index, lastAVDTS_, lastAVDTSIndex_);
  HXLogError("video index: [{}] audio index: [{}]", videoStreamIndex_, audioStreamIndex_);
  const int32_t before = writeFailureCounter_++;
  if (before >= kFailuresBeforeReport) {
    HXLogError("Streamer::Couldn't write frames - Possible Network/Server Timeout");
    return -1;
  }
  return 0;
}

void RTMPStreamer::insertDataPacket(const nlohmann::json& values, const MediaTime& pts) {
  if (pts.timescale <= 0) {
    HXLogError("Invalid PTS timescale for data packet: {}", pts.timescale);
    return;
  }
  const std::vector<uint8_t> bytes = AMFSerializer::writeAsAMFToBuffer(values);
  if (bytes.empty() || bytes.size() > kMaxDataPacketBytes) {
    HXLogError("{}: data packet of {} bytes refused", maskedDst_, bytes.size());
    return;
  }
  AVPacketPtr pkt(av_packet_alloc());
  if (!pkt || av_new_packet(pkt.get(), static_cast<int>(bytes.size())) < 0) {
    HXLogError("{}: no memory for a data packet", maskedDst_);
    return;
  }
  std::memcpy(pkt->data, bytes.data(), bytes.size());
  pkt->flags |= AV_PKT_FLAG_KEY;
  pkt->pts = pkt->dts = av_rescale_rnd(pts.value, 1000, pts.timescale, AV_ROUND_NEAR_INF);
  pkt->pos = -1;
  std::lock_guard lock(dataMutex_);
  dataPacketQueue_.push_back(std::move(pkt));
}

void RTMPStreamer::writeDataPacketLocked(int64_t nextDts) {
  auto popFront = [this] {
    std::lock_guard lock(dataMutex_);
    dataPacketQueue_.pop_front();
  };
  while (true) {
    AVPacket* head = nullptr;
    {
      std::lock_guard lock(dataMutex_);
      if (dataPacketQueue_.empty()) return;
      head = dataPacketQueue_.front().get();
    }
    // Without a data stream there is nowhere to write them.
    if (!head || dataStreamIndex_ < 0) {
      popFront();
      continue;
    }
    int64_t dts = head->dts - videoStartTimestamp_;
    int64_t pts = head->pts - videoStartTimestamp_;
    if (dts <= lastDataDTS_) {
      const int64_t shift = lastDataDTS_ + 1 - dts;
      dts += shift;
      pts += shift;
    }
    if (dts > nextDts + kMaxDataLeadMs) {
      HXLogError("Invalid data packet timestamp: {} > {}", dts, nextDts + kMaxDataLeadMs);
      popFront();
      continue;
    }
    if (dts > nextDts) {
      head->dts = dts + videoStartTimestamp_;
      head->pts = pts + videoStartTimestamp_;
      return;
    }
    lastDataDTS_ = dts;
    if (dts < lastAVDTS_) HXLogError("data packet arrived too late: {} last dts: {}", dts, lastAVDTS_);
    head->dts = dts;
    head->pts = pts;
    head->stream_index = dataStreamIndex_;
    armDeadline();
    const int ret = av_write_frame(file_, head);
    disarmDeadline();
    if (ret < 0) {
      size_t count = 0;
      {
        std::lock_guard lock(dataMutex_);
        count = dataPacketQueue_.size();
      }
      HXLogError("Failed writing data packet");
      HXLogError("Packet details: dts {} lastpacket DTS {} nextDts? {} count = {}", dts, lastAVDTS_, nextDts,
                 count);
    }
    popFront();
  }
}

void RTMPStreamer::closeContextLocked() {
  if (!file_) return;
  std::lock_guard ff(StaticSyncObject::sharedFFMPegObject());
  if (!writeHeaders_) {
    armDeadline();
    const int ret = av_write_trailer(file_);
    disarmDeadline();
    // Closed all the same: a broken connection must not keep its socket and context.
    if (ret < 0) HXLogError("Could not close connection");
  }
  if (!(file_->oformat->flags & AVFMT_NOFILE)) {
    armDeadline();
    avio_closep(&file_->pb);
    disarmDeadline();
  }
  avformat_free_context(file_);
  file_ = nullptr;
}

void RTMPStreamer::stopWithError(bool error) {
  (void)error;
  HXLogInfo("Streamer::Closing stream '{}'", maskedDst_);
  std::lock_guard lock(writeMutex_);
  closeContextLocked();
  if (!isStreaming_.load())
    HXLogError("RTMP Streamer is already stopped");
  else
    isStreaming_.store(false);
}

void RTMPStreamer::scheduleStreamCheck(std::chrono::milliseconds delay, int64_t previousLastDts) {
  std::weak_ptr<RTMPStreamer> weak = weak_from_this();
  DispatchQueue::global(DispatchQueue::QoS::Background)->after(delay, [weak, previousLastDts] {
    if (auto self = weak.lock()) self->checkStreamState(previousLastDts);
  });
}

void RTMPStreamer::checkStreamState(int64_t previousLastDts) {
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

void RTMPStreamer::sendUploadBitrateStats() {
  if (isLocalArchive() || !enableVideo()) return;
  UploadStats stats;
  stats.streamName = encoderInfo_ ? encoderInfo_->streamName() : std::string();
  {
    std::lock_guard lock(writeMutex_);
    const double duration = static_cast<double>(lastAVDTS_ - statTrackingTimeStamp_) / 1000.0;
    stats.averageEncodedBitrate = videoPacketCounter_ > 0 ? encodedBitrate_ / videoPacketCounter_ : 0.0;
    stats.bytesWritten = totalVideoBytes_;
    stats.streamDurationSec = videoPacketCounter_ > 0 && duration >= 0 ? duration : 0.0;
    stats.uploadTimeSec = std::max({writeTimeSec_, duration / 2.0, 0.0});
    videoPacketCounter_ = 0;
    writeTimeSec_ = 0;
    totalVideoBytes_ = 0;
    encodedBitrate_ = 0;
  }
  if (options_.uploadStatsSink) options_.uploadStatsSink(stats);
}

std::string RTMPStreamer::streamName() const {
  std::lock_guard lock(propsMutex_);
  return streamName_;
}
void RTMPStreamer::setStreamName(std::string name) {
  std::lock_guard lock(propsMutex_);
  streamName_ = std::move(name);
}
std::shared_ptr<NZCodecData> RTMPStreamer::videoCodecData() const {
  std::lock_guard lock(propsMutex_);
  return videoCodecData_;
}
void RTMPStreamer::setVideoCodecData(std::shared_ptr<NZCodecData> codecData) {
  std::lock_guard lock(propsMutex_);
  videoCodecData_ = std::move(codecData);
}
std::shared_ptr<NZCodecData> RTMPStreamer::audioCodecData() const {
  std::lock_guard lock(propsMutex_);
  return audioCodecData_;
}
void RTMPStreamer::setAudioCodecData(std::shared_ptr<NZCodecData> codecData) {
  std::lock_guard lock(propsMutex_);
  audioCodecData_ = std::move(codecData);
}
