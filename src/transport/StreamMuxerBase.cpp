/*
 * Implements the shared libavformat muxer base. It builds output contexts whose blocking calls are
 * cut short by a steady-clock deadline or the abort flag, and checks the destination's host name
 * on a detached thread bounded by the I/O time-out before opening. It then adds H.264 and AAC
 * streams and writes the header, frames, flushes and trailer, bracketing each with armDeadline and
 * disarmDeadline. The expected order is allocOutputContext, openOutputFile, adoptOutput, the
 * add…StreamLocked calls, writeFormatHeaderLocked, then startStreamingLocked; closeOutput ends it
 * through the subclass's closeContextLocked. Once the first header is out on a network output, a
 * background chain of stream-state checks reports and resets the upload statistics every interval.
 */
#include "transport/StreamMuxerBase.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "encoding/EncoderInfo.h"
#include "foundation/AvCheck.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXSettings.h"
#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"
#include "foundation/StaticSyncObject.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "transport/StreamUrlMasker.h"
#include "platform/Clock.h"
#include "transport/StreamingError.h"

namespace {

using namespace std::chrono_literals;

// Period between stream-state checks, and also the lower bound of the first check's delay.
constexpr auto kStreamCheckInterval = 10s;
// A check that comes more than this long after the previous one is logged as running slow, one
// second of slack over the interval.
constexpr auto kStreamCheckSlow = 11s;

// Steady-clock nanoseconds, the same scale as ioDeadlineNs_ and streamCheckTimeNs_, so comparisons
// against them hold.
int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Allocates AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes past the data, while extradata_size counts
// only the copied bytes; the buffer then belongs to `par`.
void setExtradata(AVCodecParameters* par, const std::vector<uint8_t>& bytes) {
  par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) throw StreamingError(StreamingError::kName, "Could not allocate codec context");
  std::memcpy(par->extradata, bytes.data(), bytes.size());
  par->extradata_size = static_cast<int>(bytes.size());
}

// Reads one JSON field through a member-function pointer and converts it with integerValue; a null
// config gives 0, which makes addVideoStreamLocked fall back to the codec data's size.
int64_t profileInteger(const std::shared_ptr<HXEncoderConfig>& cfg,
                       const nlohmann::json& (HXEncoderConfig::*field)() const) {
  return cfg ? HXEncoderConfig::integerValue(((*cfg).*field)()) : 0;
}

// Any address family, stream sockets; true only when getaddrinfo succeeds and returns at least one
// address. An empty port passes a null service.
bool systemHostLookup(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &found);
  if (found) ::freeaddrinfo(found);
  return rc == 0 && found;
}

// in6_addr is large enough for either an IPv4 or an IPv6 result; a literal address needs no
// lookup.
bool isNumericHost(const std::string& host) {
  in6_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 || ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// One lookup's outcome, shared with the thread that runs it (which may outlive the wait).
struct HostLookupState {
  Mutex mutex;
  std::condition_variable_any done;
  // `resolved` is meaningful only once `finished` is set; both are written under `mutex` by the
  // lookup thread.
  bool finished = false;
  bool resolved = false;
};

}  // namespace

// maskedDst_ is initialised from dst_, which is declared earlier, so it already holds the moved-in
// URL; with no clock in the options, Clock::system() is used.
StreamMuxerBase::StreamMuxerBase(std::string url, std::shared_ptr<EncoderInfo> info, Options options,
                                 int64_t dtsPerSecond)
    : dst_(std::move(url)),
      maskedDst_(StreamUrlMasker::maskedUrl(dst_)),
      encoderInfo_(std::move(info)),
      muxerOptions_(std::move(options)),
      dtsPerSecond_(dtsPerSecond),
      clock_(muxerOptions_.clock ? muxerOptions_.clock : Clock::system()) {}

// The subclasses close the output: closing needs their own state.
StreamMuxerBase::~StreamMuxerBase() = default;

// FFmpeg polls this during blocking I/O, and a nonzero return aborts the call. A zero deadline
// means no limit. Example: armed at 5 s with a 10 s time-out, the deadline is 15 s, so a write
// still blocked at 15.001 s is interrupted.
int StreamMuxerBase::interruptCallback(void* opaque) {
  auto* self = static_cast<StreamMuxerBase*>(opaque);
  if (self->abort_.load()) return 1;
  const int64_t deadline = self->ioDeadlineNs_.load();
  return deadline != 0 && steadyNowNs() > deadline ? 1 : 0;
}

// The deadline covers a single blocking call: every call site pairs this with disarmDeadline, so
// idle time between calls never counts.
void StreamMuxerBase::armDeadline() {
  ioDeadlineNs_.store(steadyNowNs() +
                      std::chrono::duration_cast<std::chrono::nanoseconds>(muxerOptions_.ioTimeout).count());
}

// The limit is 1023 characters plus the terminator. The context is created under the shared FFmpeg
// lock, and `this` is its callback opaque, so the context must not outlive this object.
AVFormatContext* StreamMuxerBase::allocOutputContext(const char* formatName) {
  // libavformat copies the destination into a 1024-byte field.
  if (dst_.size() > 1023) {
    HXLogError("Destination too long ({} bytes): {}", dst_.size(), maskedDst_);
    return nullptr;
  }
  AVFormatContext* ctx = nullptr;
  MutexLock ff(StaticSyncObject::sharedFFMPegObject());
  const AVOutputFormat* format = av_guess_format(formatName, nullptr, nullptr);
  if (!format) throw StreamingError(StreamingError::kName, "Could not find output format");
  if (!checkAvLogged(avformat_alloc_output_context2(&ctx, format, nullptr, dst_.c_str()), "avformat_alloc_output_context2") ||
      !ctx)
    throw StreamingError(StreamingError::kName, "Could not alloc output format");
  // Installed before any I/O, so avio_open2 in openOutputFile gets it through
  // &ctx->interrupt_callback.
  ctx->interrupt_callback.callback = &StreamMuxerBase::interruptCallback;
  ctx->interrupt_callback.opaque = this;
  return ctx;
}

// A valid scheme holds only letters, digits, '+', '-' and '.'. A destination like "/tmp/a:b" has
// no "://" and passes without a lookup, as does any file: URL.
bool StreamMuxerBase::hostResolvesInTime() {
  // Only "scheme://host..." names a host: a local path may well hold colons.
  const auto schemeEnd = dst_.find("://");
  const std::string scheme = schemeEnd == std::string::npos ? std::string() : dst_.substr(0, schemeEnd);
  const bool validScheme = !scheme.empty() && std::all_of(scheme.begin(), scheme.end(), [](unsigned char ch) {
    return std::isalnum(ch) || ch == '+' || ch == '-' || ch == '.';
  });
  if (!validScheme || scheme == "file") return true;
  char proto[16] = {0};
  char host[1024] = {0};
  int port = -1;
  // Takes the host and port from the URL; brackets around an IPv6 literal are stripped before the
  // numeric test, so "[::1]" becomes "::1".
  av_url_split(proto, sizeof proto, nullptr, 0, host, sizeof host, &port, nullptr, 0, dst_.c_str());
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  // Returns true without a lookup when there is no protocol, no host, or a literal address.
  if (proto[0] == '\0' || name.empty() || isNumericHost(name)) return true;

  // The system resolver cannot be interrupted: it runs on its own thread while this one
  // waits no longer than the I/O time-out (or an abort).
  auto state = std::make_shared<HostLookupState>();
  // The lookup from the options replaces the system resolver when set. A missing port (-1) or port
  // 0 gives an empty service.
  auto lookup = muxerOptions_.hostLookup ? muxerOptions_.hostLookup : &systemHostLookup;
  const std::string service = port > 0 ? std::to_string(port) : std::string();
  // Everything the thread touches is captured by value, with the state held by a shared pointer,
  // so the thread may finish after this function has returned.
  std::thread([state, lookup, name, service] {
    const bool resolved = lookup(name, service);
    MutexLock lock(state->mutex);
    state->finished = true;
    state->resolved = resolved;
    state->done.notify_all();
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + muxerOptions_.ioTimeout;
  UniqueLock lock(state->mutex);
  // Waits in slices of at most 100 ms, so an abort, which sends no notification, is noticed within
  // one slice. The loop ends on an answer, an abort or the deadline.
  while (!state->finished && !abort_.load() && std::chrono::steady_clock::now() < deadline)
    state->done.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 100ms));
  // An abort before the answer also returns false, and is logged as no answer within the time-out.
  if (state->finished && state->resolved) return true;
  if (state->finished)
    HXLogError("{}: name lookup of the host found no address", maskedDst_);
  else
    HXLogError("{}: name lookup of the host gave no answer within {} ms", maskedDst_, muxerOptions_.ioTimeout.count());
  return false;
}

// On every failure the context is freed here, so the caller must not touch it afterwards; the open
// itself is bounded by the deadline.
bool StreamMuxerBase::openOutputFile(AVFormatContext* ctx) {
  if (!hostResolvesInTime()) {
    freeUnusedContext(ctx);
    return false;
  }
  armDeadline();
  const int ret = avio_open2(&ctx->pb, dst_.c_str(), AVIO_FLAG_WRITE, &ctx->interrupt_callback, nullptr);
  disarmDeadline();
  if (ret >= 0) return true;
  HXLogError("{}: could not open output: {}", maskedDst_, avErrorText(ret));
  freeUnusedContext(ctx);
  return false;
}

// Freed under the same shared FFmpeg lock as the allocation.
void StreamMuxerBase::freeUnusedContext(AVFormatContext* ctx) {
  MutexLock ff(StaticSyncObject::sharedFFMPegObject());
  avformat_free_context(ctx);
}

// From here on the context is file_, and it is released through closeContextLocked.
void StreamMuxerBase::adoptOutput(AVFormatContext* ctx) {
  MutexLock lock(writeMutex_);
  file_ = ctx;
}

// Missing extradata sets abort_, which also interrupts any blocking call, and throws. Width and
// height come from the config, and if either is not positive both come from the codec data.
// Example: a config of 0x720 uses the codec data's size.
void StreamMuxerBase::addVideoStreamLocked(const std::shared_ptr<NZCodecData>& codecData, int32_t timeBaseDen) {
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
  st->time_base = AVRational{1, timeBaseDen};
  setExtradata(par, extra);
  videoStreamIndex_ = st->index;
}

// Besides extradata this needs a positive sample rate. The layout is always default stereo, float
// planar, AAC-LC. A timeBaseDen of 0 uses the sample rate, so 48000 Hz gives 1/48000.
void StreamMuxerBase::addAudioStreamLocked(const std::shared_ptr<NZCodecData>& codecData, int32_t timeBaseDen) {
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
  st->time_base = AVRational{1, timeBaseDen > 0 ? timeBaseDen : sampleRate};
  // Set on the whole context, so it applies to every stream of the output.
  file_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  setExtradata(par, extra);
  audioStreamIndex_ = st->index;
}

// On failure errbuf_ keeps FFmpeg's error text for the subclass.
void StreamMuxerBase::writeFormatHeaderLocked() {
  armDeadline();
  const int ret = avformat_write_header(file_, nullptr);
  disarmDeadline();
  if (ret < 0) {
    errbuf_ = avErrorText(ret);
    HXLogError("{}: avformat_write_header: {}", maskedDst_, errbuf_);
    throw StreamingError(StreamingError::kName, "Could not write stream headers");
  }
}

// A refused transition does nothing. Only the move from AwaitingHeader starts the check chain, so
// a header after a reopen does not start a second one. The first delay is max(10 s, 2 × segment):
// a 6 s segment gives 12 s, a 3 s segment gives 10 s.
void StreamMuxerBase::startStreamingLocked() {
  const MuxerState before = muxerState_.state();
  if (!muxerState_.moveTo(MuxerState::Streaming)) return;
  if (before == MuxerState::AwaitingHeader && !isLocalArchive()) {
    streamCheckTimeNs_.store(steadyNowNs());
    const double segment = muxerOptions_.segmentBufferLengthSec
                               ? *muxerOptions_.segmentBufferLengthSec
                               : HXSettings::sharedManager().segmentBufferLength();
    const auto first = std::max<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kStreamCheckInterval),
        std::chrono::milliseconds(static_cast<int64_t>(segment * 2000.0)));
    // Passes the current lastAVDTS_ so the first check can tell whether any packet advanced it.
    scheduleStreamCheck(first, lastAVDTS_);
  }
}

// Rescales from 1/timescale, rounding to nearest and passing INT64_MIN/MAX through unchanged.
// Example: timescale 90000 to 1/1000 turns pts 180000 into 2000. Without an AVPacket the duration
// is 0.
bool StreamMuxerBase::rescaledTimes(const NZPacket& packet, int32_t outNum, int32_t outDen, int64_t& pts,
                                    int64_t& dts, int64_t& duration) {
  const int32_t in = packet.timescale();
  if (in <= 0 || outDen == 0) {
    HXLogError("Timebase not set properly.  input timebase = {} output timebase = {}", in, outDen);
    return false;
  }
  pts = packet.pts();
  dts = packet.dts();
  const AVPacket* pkt = packet.avPacket();
  duration = pkt ? pkt->duration : 0;
  if (in != outDen) {
    const AVRational out{outNum, outDen};
    const auto rnd = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    pts = av_rescale_q_rnd(pts, AVRational{1, in}, out, rnd);
    dts = av_rescale_q_rnd(dts, AVRational{1, in}, out, rnd);
    duration = av_rescale_q_rnd(duration, AVRational{1, in}, out, rnd);
  }
  return true;
}

// Returns -1 with no context (counted as a failure) or when not streaming (not counted); returns 0
// for a packet without payload, which is skipped without error; returns nullopt when the packet
// can be written.
std::optional<int32_t> StreamMuxerBase::refuseWriteLocked(NZPacket& packet) {
  if (!file_) {
    HXLogError("Write Packet Error: NULL file context");
    ++writeFailureCounter_;
    return -1;
  }
  if (!isStreaming()) return -1;
  if (!packet.avPacket()) {
    HXLogError("{}: packet without payload skipped", maskedDst_);
    return 0;
  }
  return std::nullopt;
}

// The first packet after a statistics reset marks the start dts of the next window.
void StreamMuxerBase::countVideoPacketLocked(const NZPacket& packet, int64_t dts) {
  if (videoPacketCounter_ == 0) statTrackingTimeStamp_ = dts;
  ++videoPacketCounter_;
  totalVideoBytes_ += packet.size();
  encodedBitrate_ += packet.encodedBitrate();
}

// The FFmpeg result is returned as is, and a negative one is also logged.
int StreamMuxerBase::writeFrameLocked(AVPacket* pkt) {
  armDeadline();
  const int ret = av_write_frame(file_, pkt);
  disarmDeadline();
  if (ret < 0) HXLogError("{}: {}", maskedDst_, AvError(ret, "av_write_frame").what());
  return ret;
}

void StreamMuxerBase::flushLocked() {
  armDeadline();
  avio_flush(file_->pb);
  disarmDeadline();
}

// Uses a post-increment: with 3, the first three consecutive failures return false and the fourth
// returns true. The counter is never reset here.
bool StreamMuxerBase::noteWriteFailureLocked(int32_t failuresBeforeReport) {
  HXLogError("video index: [{}] audio index: [{}]", videoStreamIndex_, audioStreamIndex_);
  if (writeFailureCounter_++ < failuresBeforeReport) return false;
  HXLogError("Streamer::Couldn't write frames - Possible Network/Server Timeout");
  return true;
}

// AwaitingHeader, Reopened or Stopped has no trailer to write and counts as success.
bool StreamMuxerBase::writeTrailerLocked() {
  // Only an output whose header went out (and was not reopened since) has a trailer.
  if (!muxerState_.is(MuxerState::Streaming)) return true;
  armDeadline();
  const int ret = av_write_trailer(file_);
  disarmDeadline();
  if (ret < 0) HXLogError("{}: {}", maskedDst_, AvError(ret, "av_write_trailer").what());
  return ret >= 0;
}

// A custom I/O context frees its buffer and context without closing; an AVFMT_NOFILE format has
// nothing to close; any other output closes under the deadline. In every case the context is freed
// and file_ is nulled, which requires file_ to be non-null.
void StreamMuxerBase::freeOutputLocked() {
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
}

// Holding writeMutex_ keeps the close from overlapping a write. The state moves to Stopped even
// when the close fails.
bool StreamMuxerBase::closeOutput() {
  HXLogInfo("Streamer::Closing stream '{}'", maskedDst_);
  MutexLock lock(writeMutex_);
  const bool closed = closeContextLocked();
  if (!isStreaming()) HXLogError("RTMP Streamer is already stopped");
  if (!muxerState_.is(MuxerState::Stopped)) muxerState_.moveTo(MuxerState::Stopped);
  return closed;
}

// A weak pointer keeps a pending timer from holding the muxer alive; once the muxer is destroyed,
// the chain ends.
void StreamMuxerBase::scheduleStreamCheck(std::chrono::milliseconds delay, int64_t previousLastDts) {
  std::weak_ptr<StreamMuxerBase> weak = weak_from_this();
  DispatchQueue::global(DispatchQueue::QoS::Background)->after(delay, [weak, previousLastDts] {
    if (auto self = weak.lock()) self->checkStreamState(previousLastDts);
  });
}

// Returning early when not streaming ends the chain for good. An unchanged lastAVDTS_ since the
// previous check means no packet advanced it during the interval, which is only logged.
void StreamMuxerBase::checkStreamState(int64_t previousLastDts) {
  if (!isStreaming()) return;
  const int64_t sinceLast = steadyNowNs() - streamCheckTimeNs_.load();
  if (sinceLast > std::chrono::duration_cast<std::chrono::nanoseconds>(kStreamCheckSlow).count())
    HXLogInfo("Stream state timer running slow");
  sendUploadBitrateStats();
  int64_t current = 0;
  {
    MutexLock lock(writeMutex_);
    current = lastAVDTS_;
  }
  if (current == previousLastDts) HXLogError("Need to reset our stream: {} and {}", previousLastDts, current);
  scheduleStreamCheck(std::chrono::duration_cast<std::chrono::milliseconds>(kStreamCheckInterval), current);
  streamCheckTimeNs_.store(steadyNowNs());
}

// Duration is (lastAVDTS_ − window start) / dtsPerSecond_: dts 25000 against 15000 at 1000 per
// second gives 10 s. Upload time is at least half the duration. The counters are reset even
// without a sink, and the sink is called outside the lock.
void StreamMuxerBase::sendUploadBitrateStats() {
  if (isLocalArchive() || !enableVideo()) return;
  UploadStats stats;
  stats.streamName = encoderInfo_ ? encoderInfo_->streamName() : std::string();
  {
    MutexLock lock(writeMutex_);
    const double duration = static_cast<double>(lastAVDTS_ - statTrackingTimeStamp_) / dtsPerSecond_;
    stats.averageEncodedBitrate = videoPacketCounter_ > 0 ? encodedBitrate_ / videoPacketCounter_ : 0.0;
    stats.bytesWritten = totalVideoBytes_;
    stats.streamDurationSec = videoPacketCounter_ > 0 && duration >= 0 ? duration : 0.0;
    stats.uploadTimeSec = std::max({writeTimeSec_, duration / 2.0, 0.0});
    videoPacketCounter_ = 0;
    writeTimeSec_ = 0;
    totalVideoBytes_ = 0;
    encodedBitrate_ = 0;
  }
  if (muxerOptions_.uploadStatsSink) muxerOptions_.uploadStatsSink(stats);
}

// Properties use their own propsMutex_, so they stay readable while a write holds writeMutex_
// during a blocking call.
std::string StreamMuxerBase::streamName() const {
  MutexLock lock(propsMutex_);
  return streamName_;
}
void StreamMuxerBase::setStreamName(std::string name) {
  MutexLock lock(propsMutex_);
  streamName_ = std::move(name);
}
std::shared_ptr<NZCodecData> StreamMuxerBase::videoCodecData() const {
  MutexLock lock(propsMutex_);
  return videoCodecData_;
}
void StreamMuxerBase::setVideoCodecData(std::shared_ptr<NZCodecData> codecData) {
  MutexLock lock(propsMutex_);
  videoCodecData_ = std::move(codecData);
}
std::shared_ptr<NZCodecData> StreamMuxerBase::audioCodecData() const {
  MutexLock lock(propsMutex_);
  return audioCodecData_;
}
void StreamMuxerBase::setAudioCodecData(std::shared_ptr<NZCodecData> codecData) {
  MutexLock lock(propsMutex_);
  audioCodecData_ = std::move(codecData);
}
