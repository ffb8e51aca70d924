/*
 * Writes encoded H.264 and AAC packets into an FFmpeg output. The container is chosen from the
 * address: "flv" for rtmp and rtmps, otherwise from the file extension. The output is opened at
 * construction or by startSession, while streams and the header are added lazily when the first
 * packet arrives. A header_ state machine (None, Pending, Written, Failed, Closed) keeps a muxer
 * to one output, and a failed header is final. rescalePacketTiming converts each packet into its
 * stream's time base and shifts both streams to a common zero before writePacket interleaves it.
 * Calls that change FFmpeg's global state hold the shared FFmpeg mutex.
 */
#include "encoding/Muxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/AvCheck.h"
#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"
#include "foundation/StaticSyncObject.h"
#include "platform/CallStack.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// A new stream with its codec parameters, or null (logged under the caller's name).
AVStream* newStream(AVFormatContext* context, const char* caller) {
  // Only a failed stream allocation is reported here; the stream stays in the context either way.
  AVStream* st = avformat_new_stream(context, nullptr);
  if (!st) {
    HXLogError("{}: Could not create stream: {}", caller, CallStack::symbols());
    return nullptr;
  }
  if (!st->codecpar) {
    HXLogError("{}: Could not allocate codec context: {}", caller, CallStack::symbols());
    return nullptr;
  }
  return st;
}

// openOutput refuses addresses of this many bytes or more.
constexpr size_t kMaxUrlBytes = 1024;

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "scheme" of "scheme://…"; empty for a plain path (a path may hold colons).
std::string schemeOf(const std::string& url) {
  // "C:\\out.mp4" has no "://" and counts as a plain path; "://x" is refused by the end == 0 test.
  const auto end = url.find("://");
  if (end == std::string::npos || end == 0) return {};
  const std::string scheme = url.substr(0, end);
  const bool valid = std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
  return valid ? lowered(scheme) : std::string();
}

bool setExtraData(AVCodecParameters* par, const std::vector<uint8_t>& bytes) {
  // The buffer is zeroed and padded by AV_INPUT_BUFFER_PADDING_SIZE, as FFmpeg readers of
  // extradata expect; the padding is not counted in extradata_size.
  par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return false;
  std::memcpy(par->extradata, bytes.data(), bytes.size());
  par->extradata_size = static_cast<int>(bytes.size());
  return true;
}

}  // namespace

Muxer::Muxer() = default;

Muxer::Muxer(std::string urlString, std::shared_ptr<NZCodecData> videoCodecData,
             std::shared_ptr<NZCodecData> audioCodecData)
    : urlString_(std::move(urlString)),
      videoCodecData_(std::move(videoCodecData)),
      audioCodecData_(std::move(audioCodecData)) {
  // Opens the output at once; a failed open marks the header Failed, so no packet is ever written
  // through this muxer.
  deleteExistingFile();
  header_ = HeaderState::Pending;
  if (!openOutput()) header_ = HeaderState::Failed;
}

Muxer::~Muxer() { releaseOutput(); }

std::string Muxer::containerForUrl(const std::string& url) {
  const std::string scheme = schemeOf(url);
  if (scheme == "rtmp" || scheme == "rtmps") return "flv";
  std::string path = url;
  if (!scheme.empty()) {
    // Only the path of a URL names a file: leave out the query and the fragment.
    path = url.substr(scheme.size() + 3);
    path = path.substr(0, path.find_first_of("?#"));
  }
  const std::string ext = lowered(fs::path(path).extension().string());
  if (ext == ".mp4" || ext == ".mov" || ext == ".m4v") return "mp4";
  if (ext == ".flv") return "flv";
  return {};
}

void Muxer::deleteExistingFile() const {
  if (urlString_.empty()) return;
  const std::string scheme = schemeOf(urlString_);
  fs::path path;
  if (scheme.empty())
    path = urlString_;
  else if (scheme == "file")
    path = urlString_.substr(7);
  else
    return;
  std::error_code ec;
  // Only a regular file is removed, and errors are swallowed through ec, so a missing file or a
  // directory is left alone.
  if (fs::is_regular_file(path, ec)) fs::remove(path, ec);
}

bool Muxer::startSession() {
  if (urlString_.empty()) {
    HXLogError("url not set");
    return false;
  }
  if (!enableVideo() && !enableAudio()) {
    HXLogError("Video or audio codec data required");
    return false;
  }
  // A muxer from the constructor with an address is already Pending or Failed, so startSession
  // only opens a muxer that was built empty.
  if (context_ || header_ != HeaderState::None) {
    HXLogError("Muxer for {} was already opened", urlString_);
    return false;
  }
  deleteExistingFile();
  header_ = HeaderState::Pending;
  if (!openOutput()) {
    header_ = HeaderState::Failed;
    HXLogError("Unable to open file context");
    return false;
  }
  return true;
}

bool Muxer::openOutput() {
  if (urlString_.size() >= kMaxUrlBytes) {
    HXLogError("Output address too long ({} bytes)", urlString_.size());
    return false;
  }
  const std::string container = containerForUrl(urlString_);
  AVFormatContext* ctx = nullptr;
  {
    MutexLock ff(StaticSyncObject::sharedFFMPegObject());
    // An empty container never reaches av_guess_format; it fails as an unknown format.
    const AVOutputFormat* format = container.empty() ? nullptr : av_guess_format(container.c_str(), nullptr, nullptr);
    if (!format || avformat_alloc_output_context2(&ctx, format, nullptr, urlString_.c_str()) < 0 || !ctx) {
      HXLogError("Could not alloc output format");
      return false;
    }
  }
  // The address is opened without the shared FFmpeg lock held, so a slow connect does not block
  // other holders of that lock.
  const int ret = avio_open2(&ctx->pb, urlString_.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
  if (ret < 0) {
    HXLogError("Unable to open avio context: {}", ret);
    MutexLock ff(StaticSyncObject::sharedFFMPegObject());
    // On failure the context is freed and context_ stays null, so finish and the destructor have
    // nothing to release.
    avformat_free_context(ctx);
    return false;
  }
  context_ = ctx;
  return true;
}

bool Muxer::addVideoStream() {
  const auto extra = videoCodecData_ ? videoCodecData_->extraData() : std::vector<uint8_t>();
  if (extra.empty()) {
    HXLogError("{}: Invalid codec data: {}", __func__, CallStack::symbols());
    return false;
  }
  AVStream* st = newStream(context_, __func__);
  if (!st) return false;
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  par->bit_rate = videoCodecData_->bitrate();
  par->width = videoCodecData_->width();
  par->height = videoCodecData_->height();
  const int32_t timebase = videoCodecData_->codecTimebase();
  // A codec timebase that is not positive falls back to 1/90000.
  st->time_base = AVRational{1, timebase > 0 ? timebase : 90000};
  if (!setExtraData(par, extra)) return false;
  videoStreamIndex_ = st->index;
  return true;
}

bool Muxer::addAudioStream() {
  const auto extra = audioCodecData_ ? audioCodecData_->extraData() : std::vector<uint8_t>();
  const int32_t sampleRate = audioCodecData_ ? audioCodecData_->audioSampleRate() : 0;
  if (extra.empty() || sampleRate <= 0) {
    HXLogError("{}: Invalid codec data: {}", __func__, CallStack::symbols());
    return false;
  }
  AVStream* st = newStream(context_, __func__);
  if (!st) return false;
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_AAC;
  par->bit_rate = audioCodecData_->bitrate();
  // Stereo, float planar, AAC LC with 1024-sample frames; the time base of 1/sampleRate makes a
  // packet's duration its sample count.
  av_channel_layout_default(&par->ch_layout, 2);
  par->sample_rate = sampleRate;
  par->format = AV_SAMPLE_FMT_FLTP;
  par->profile = FF_PROFILE_AAC_LOW;
  par->frame_size = 1024;
  st->time_base = AVRational{1, sampleRate};
  sourceAudioSampleRate_ = static_cast<uint32_t>(sampleRate);
  if (!setExtraData(par, extra)) return false;
  audioStreamIndex_ = st->index;
  return true;
}

bool Muxer::addDataStream() {
  AVStream* st = newStream(context_, __func__);
  if (!st) return false;
  st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  st->codecpar->codec_id = AV_CODEC_ID_TEXT;
  st->codecpar->codec_tag = 12;
  // Millisecond time base.
  st->time_base = AVRational{1, 1000};
  dataStreamIndex_ = st->index;
  return true;
}

bool Muxer::writeHeaderIfPending() {
  if (header_ == HeaderState::Written) return true;
  // A refused header is final: the streams are added once, and a muxer serves one output.
  if (header_ != HeaderState::Pending || !context_) return false;
  MutexLock ff(StaticSyncObject::sharedFFMPegObject());
  // Streams are added in the order video, audio, data, and the chain stops at the first failure.
  // The stream indices therefore follow this order.
  const bool streams = (!enableVideo() || addVideoStream()) && (!enableAudio() || addAudioStream()) &&
                       (!enableData_ || addDataStream());
  if (!streams) {
    header_ = HeaderState::Failed;
    return false;
  }
  const int ret = avformat_write_header(context_, nullptr);
  if (ret < 0) {
    headerError_ = avErrorText(ret);
    HXLogError("Streamer::avformat_write_header error: {}", headerError_);
    header_ = HeaderState::Failed;
    return false;
  }
  // The denominators are read back after the header, because avformat_write_header may replace the
  // time bases the streams asked for (flv uses 1/1000).
  if (videoStreamIndex_ >= 0) outputVideoTimebase_ = context_->streams[videoStreamIndex_]->time_base.den;
  if (audioStreamIndex_ >= 0) outputAudioTimebase_ = context_->streams[audioStreamIndex_]->time_base.den;
  header_ = HeaderState::Written;
  return true;
}

bool Muxer::rescalePacketTiming(NZPacket& packet) {
  if (header_ == HeaderState::Pending) {
    if (!writeHeaderIfPending()) return false;
    // Both origins are cleared when the header is written, so the next packet of either kind sets
    // time zero.
    videoStart_ = -1;
    audioStart_ = -1;
  }
  if (header_ != HeaderState::Written) return false;

  const bool video = packet.type() == NZPacket::kTypeVideo;
  const int32_t streamIndex = video ? videoStreamIndex_ : audioStreamIndex_;
  const int32_t in = packet.timescale();
  const int32_t out = video ? outputVideoTimebase_ : outputAudioTimebase_;
  if (in <= 0 || out <= 0 || streamIndex < 0) {
    HXLogError("Timebase not set properly.  input timebase = {} output timebase = {}", in, out);
    return false;
  }
  const AVRational inBase{1, in};
  const AVRational outBase = context_->streams[streamIndex]->time_base;
  const auto rnd = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
  int64_t pts = packet.pts();
  int64_t dts = packet.dts();
  int64_t duration = packet.avPacket() ? packet.avPacket()->duration : 0;
  // Skipped only when the source timescale equals the output denominator and the output base is
  // 1/n, because rescaling would then change nothing.
  if (in != out || outBase.num != 1) {
    pts = av_rescale_q_rnd(pts, inBase, outBase, rnd);
    dts = av_rescale_q_rnd(dts, inBase, outBase, rnd);
    duration = av_rescale_q_rnd(duration, inBase, outBase, rnd);
  }

  // The first packet of either kind fixes time zero for both streams.
  const auto otherBase = [&](int32_t index) {
    return index >= 0 ? context_->streams[index]->time_base : outBase;
  };
  // The origin instant is converted into both bases. A first video packet at pts 2000 in timescale
  // 1000 gives videoStart_ 180000 at 1/90000 and audioStart_ 96000 at 1/48000. An audio packet at
  // 2500 then becomes 120000 - 96000 = 24000, half a second.
  if (video && videoStart_ < 0) {
    videoStart_ = pts;
    audioStart_ = av_rescale_q_rnd(packet.pts(), inBase, otherBase(audioStreamIndex_), rnd);
  } else if (packet.type() == NZPacket::kTypeAudio && audioStart_ < 0) {
    audioStart_ = pts;
    videoStart_ = av_rescale_q_rnd(packet.pts(), inBase, otherBase(videoStreamIndex_), rnd);
  }
  if (video) {
    pts -= videoStart_;
    dts -= videoStart_;
  } else if (packet.type() == NZPacket::kTypeAudio) {
    pts -= audioStart_;
    dts -= audioStart_;
  }

  packet.setPts(pts);
  packet.setDts(dts);
  packet.setTimescale(out);
  // The AVPacket gets the same values as the NZPacket, since writePacket writes the AVPacket.
  if (AVPacket* pkt = packet.avPacket()) {
    pkt->pts = pts;
    pkt->dts = dts;
    pkt->duration = duration;
    pkt->stream_index = streamIndex;
  }
  return true;
}

bool Muxer::writePacket(NZPacket& packet) {
  if (header_ == HeaderState::Pending && !writeHeaderIfPending()) return false;
  if (header_ != HeaderState::Written) return false;
  AVPacket* pkt = packet.avPacket();
  if (!pkt) {
    HXLogError("failed writing frame: packet without data");
    return false;
  }
  if (pkt->stream_index < 0 || pkt->stream_index >= static_cast<int>(context_->nb_streams)) {
    // A missing or out-of-range index is taken from the packet type; anything that is not video
    // goes to the audio stream.
    pkt->stream_index = packet.type() == NZPacket::kTypeVideo ? videoStreamIndex_ : audioStreamIndex_;
    if (pkt->stream_index < 0) {
      HXLogError("failed writing frame: no stream for packet type {}", packet.type());
      return false;
    }
  }
  pkt->pos = -1;
  // A skipped packet still returns true, so callers do not treat it as a write failure.
  if (pkt->pts < 0) {  // also AV_NOPTS_VALUE
    HXLogInfo("skipping packet {} with pts {}", pkt->stream_index, pkt->pts);
    return true;
  }
  // Copied for the error log: av_interleaved_write_frame takes over the packet's data and leaves
  // the AVPacket blank.
  const int64_t pts = pkt->pts;
  const int64_t dts = pkt->dts;
  const int ret = av_interleaved_write_frame(context_, pkt);
  if (ret < 0) {
    HXLogError("failed writing frame: {} / {} ({})", pts, dts, avErrorText(ret));
    return false;
  }
  return true;
}

bool Muxer::finish() {
  if (!context_) return true;
  bool ok = true;
  // A trailer is written only after a successful header; otherwise the output is just released.
  if (header_ == HeaderState::Written) {
    MutexLock ff(StaticSyncObject::sharedFFMPegObject());
    const int ret = av_write_trailer(context_);
    if (ret != 0) {
      HXLogError("Could not close connection: {}", avErrorText(ret));
      ok = false;
    }
  }
  releaseOutput();
  return ok;
}

void Muxer::releaseOutput() {
  if (!context_) return;
  // The byte stream is closed before the context is freed, because freeing the context does not
  // close pb.
  avio_closep(&context_->pb);
  MutexLock ff(StaticSyncObject::sharedFFMPegObject());
  avformat_free_context(context_);
  context_ = nullptr;
  // Failed is kept so a refused output stays distinguishable from one that closed normally; either
  // state stops startSession from reopening.
  if (header_ != HeaderState::Failed) header_ = HeaderState::Closed;
}
