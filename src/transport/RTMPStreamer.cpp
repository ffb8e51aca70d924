/*
 * Muxes one rendition into FLV on a millisecond clock. create opens the output, the first
 * rescalePacketTiming after an open writes the header, and each audio/video write first sends the
 * queued AMF data packets that are due by its dts. Times are rebased so each stream starts at
 * zero, and the first packet seen fixes the start of both streams. Data packets are built on any
 * thread and wait in a queue under dataMutex_, while everything that touches the libavformat
 * context holds writeMutex_. A local archive is flushed by elapsed program time and deleted on
 * close if no frame reached it.
 */
#include "transport/RTMPStreamer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>

#include "encoding/EncoderInfo.h"
#include "foundation/AvCheck.h"
#include "foundation/HXUrl.h"
#include "foundation/HXUtils.h"
#include "foundation/StaticSyncObject.h"
#include "platform/Log.h"
#include "transport/AMFSerializer.h"
#include "transport/StreamUrlMasker.h"
#include "platform/Clock.h"
#include "transport/StreamingError.h"

namespace {

using namespace std::chrono_literals;

// An FLV tag carries a 24-bit data size.
constexpr size_t kMaxDataPacketBytes = 0xFFFFFF;
// Data more than this far ahead of the next audio/video packet is refused (FLV ms).
constexpr int64_t kMaxDataLeadMs = 600000;
// The threshold handed to noteWriteFailureLocked for audio/video write errors.
constexpr int32_t kFailuresBeforeReport = 20;
// Video and data streams count in milliseconds, and data packet times are rescaled to this base
// when they are queued.
constexpr int32_t kTimeBaseMs = 1000;
// The archive reaches the disk at least this often (FLV ms of program): a crash loses
// no more than that.
constexpr int64_t kArchiveFlushMs = 500;

}  // namespace

std::shared_ptr<RTMPStreamer> RTMPStreamer::create(const std::string& url, std::shared_ptr<EncoderInfo> info,
                                                   Options options) {
  // Only the masked form is logged; the raw URL goes only to the constructor.
  const std::string masked = StreamUrlMasker::maskedUrl(url);
  HXLogInfo("Streamer::Starting:{}", masked);
  std::shared_ptr<RTMPStreamer> streamer(new RTMPStreamer(url, std::move(info), std::move(options)));

  // Test hook: a marker file fakes one failed connection to port 1935.
  if (HXUrl(url).port() == 1935) {
    const std::string docs = HXUtils::userDocumentsPath();
    std::error_code ec;
    const auto marker = std::filesystem::path(docs) / "failPort1935";
    if (!docs.empty() && std::filesystem::exists(marker, ec)) {
      streamer->clock().sleepFor(5s);
      std::filesystem::remove(marker, ec);
      throw StreamingError(StreamingError::kRTMPName, fmt::format("Faked a RTMP Failure '{}'", "HAHAHHA"));
    }
  }

  // Opening does not write the header; the first rescalePacketTiming writes it.
  if (!streamer->initFileContext())
    throw StreamingError(StreamingError::kName, fmt::format("Could not connect to stream '{}'", masked));
  return streamer;
}

RTMPStreamer::RTMPStreamer(std::string url, std::shared_ptr<EncoderInfo> info, Options options)
    : StreamMuxerBase(std::move(url), std::move(info), std::move(options), kTimeBaseMs) {}

RTMPStreamer::~RTMPStreamer() {
  // The trailer is written and the context freed under the write lock, so no worker write can run
  // against a freed context.
  MutexLock lock(writeMutex_);
  closeContextLocked();
}

bool RTMPStreamer::initFileContext() {
  // adoptOutput makes the context file_ only after the destination opened.
  AVFormatContext* ctx = allocOutputContext("flv");
  if (!ctx || !openOutputFile(ctx)) return false;
  adoptOutput(ctx);
  return true;
}

void RTMPStreamer::addAMFDataStreamLocked() {
  // Until this index is set, writeDataPacketLocked discards every queued data packet.
  AVStream* st = avformat_new_stream(file_, nullptr);
  if (!st) throw StreamingError(StreamingError::kName, "Could not create data stream");
  if (!st->codecpar) throw StreamingError(StreamingError::kName, "Could not allocate codec context");
  st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  st->codecpar->codec_id = AV_CODEC_ID_NONE;
  st->codecpar->codec_tag = 12;
  st->time_base = AVRational{1, kTimeBaseMs};
  dataStreamIndex_ = st->index;
}

void RTMPStreamer::writeHeadersLocked() {
  {
    // Adding the streams and writing the header hold the process-wide libavformat lock, taken
    // after writeMutex_ as the lock order requires.
    MutexLock ff(StaticSyncObject::sharedFFMPegObject());
    if (enableVideo()) addVideoStreamLocked(videoCodecData(), kTimeBaseMs);
    // The AAC stream counts in samples.
    if (enableAudio()) addAudioStreamLocked(audioCodecData(), 0);
    if (enableData()) addAMFDataStreamLocked();
    writeFormatHeaderLocked();
    // The bases are read back after the header is written because libavformat may replace a
    // stream's time base while writing it; all later rescaling uses these copies.
    if (audioStreamIndex_ >= 0) {
      outputAudioTimeBaseNum_ = file_->streams[audioStreamIndex_]->time_base.num;
      outputAudioTimeBaseDen_ = file_->streams[audioStreamIndex_]->time_base.den;
    }
    if (videoStreamIndex_ >= 0) {
      outputVideoTimeBaseNum_ = file_->streams[videoStreamIndex_]->time_base.num;
      outputVideoTimeBaseDen_ = file_->streams[videoStreamIndex_]->time_base.den;
    }
  }
  startStreamingLocked();
}

bool RTMPStreamer::rescalePacketTiming(NZPacket& packet) {
  MutexLock lock(writeMutex_);
  if (!file_) return false;
  // A fresh or re-opened output gets its header on the first packet, and both start stamps reset
  // so the new output again begins at zero.
  if (headerPendingLocked()) {
    writeHeadersLocked();
    videoStartTimestamp_ = -1;
    audioStartTimestamp_ = -1;
  }
  AVPacket* pkt = packet.avPacket();
  if (!pkt) return false;
  const bool isVideo = packet.type() == NZPacket::kTypeVideo;
  // An audio denominator still at 0 means there is no audio stream, so audio packets are refused.
  if (!isVideo && outputAudioTimeBaseDen_ == 0) return false;

  const AVRational out = isVideo ? AVRational{outputVideoTimeBaseNum_, outputVideoTimeBaseDen_}
                                 : AVRational{outputAudioTimeBaseNum_, outputAudioTimeBaseDen_};
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;
  // A packet whose times cannot be rescaled to the output base is refused.
  if (!rescaledTimes(packet, out.num, out.den, pts, dts, duration)) return false;
  const AVRational videoTb{outputVideoTimeBaseNum_, outputVideoTimeBaseDen_};
  const AVRational audioTb{outputAudioTimeBaseNum_, outputAudioTimeBaseDen_};
  // The first packet of either kind sets both starts. Example: with video at 1/1000 and audio at
  // 1/44100, a first video pts of 2000 gives an audio start of 2000·44100/1000 = 88200, so both
  // streams begin at the same program instant.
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
  pkt->duration = duration;
  // writePacketCommon and the data drain rely on this index and on the rescaled times set here.
  pkt->stream_index = isVideo ? videoStreamIndex_ : audioStreamIndex_;
  packet.setTimescale(out.den);
  return true;
}

int32_t RTMPStreamer::writePacketCommon(NZPacket& packet) {
  // This is checked before taking writeMutex_, so an aborted stream returns -1 without waiting
  // behind a write in progress.
  if (abort_.load()) return -1;
  MutexLock lock(writeMutex_);
  // Whenever refuseWriteLocked answers a value, that value is returned and nothing is written.
  if (const auto refused = refuseWriteLocked(packet)) return *refused;
  AVPacket* pkt = packet.avPacket();
  const auto start = std::chrono::steady_clock::now();
  // -1 tells libavformat that the byte position is unknown.
  pkt->pos = -1;
  if (packet.type() == NZPacket::kTypeVideo) {
    // Rebasing makes each stream's first packet dts 0; for example a video dts of 2040 with a
    // start of 2000 becomes 40.
    pkt->pts -= videoStartTimestamp_;
    pkt->dts -= videoStartTimestamp_;
    countVideoPacketLocked(packet, pkt->dts);
  } else {
    pkt->pts -= audioStartTimestamp_;
    pkt->dts -= audioStartTimestamp_;
  }
  // Data packets due at or before this dts go out first, so the FLV stays interleaved in time
  // order.
  writeDataPacketLocked(pkt->dts);

  int ret = 0;
  // A packet older than its stream's start is skipped and returns 0. It does not count as a
  // failure and does not move lastAVDTS_.
  if (pkt->dts < 0) {
    HXLogInfo("skipping packet {} with dts {}", pkt->stream_index, pkt->dts);
  } else {
    ret = writeFrameLocked(pkt);
    if (ret >= 0) {
      // Success ends the failure run and records the last written dts; queued data packets are
      // checked against it as too late.
      writeFailureCounter_ = 0;
      lastAVDTS_ = pkt->dts;
      lastAVDTSIndex_ = pkt->stream_index;
    }
  }
  if (isLocalArchive()) {
    if (ret >= 0 && pkt->dts >= 0) {
      framesWritten_ = true;
      // The archive flushes on its first frame and then whenever 500 ms of program time has passed
      // since the last flush. With a flush at 0, a packet at 480 waits and one at 510 flushes.
      if (lastFlushDts_ < 0 || pkt->dts - lastFlushDts_ >= kArchiveFlushMs) {
        if (file_->pb) flushLocked();
        lastFlushDts_ = pkt->dts;
      }
    }
  } else if (videoPacketCounter_ % kFlushEveryVideoPackets == 0 && file_->pb) {
    flushLocked();
  }
  // The time spent writing and flushing accumulates in writeTimeSec_, including for failed writes.
  writeTimeSec_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ret >= 0) return 0;

  HXLogError("{}: failed writing frame: [{}] / [{}] stream: [{}] last_dts: [{}] index: [{}]", maskedDst_,
             pkt->pts, pkt->dts, pkt->stream_index, lastAVDTS_, lastAVDTSIndex_);
  // A failed write returns -1 only when noteWriteFailureLocked says so; otherwise 0 lets the
  // caller go on.
  return noteWriteFailureLocked(kFailuresBeforeReport) ? -1 : 0;
}

void RTMPStreamer::insertDataPacket(const nlohmann::json& values, const MediaTime& pts) {
  // A timescale of zero or below is refused before it can be used as a divisor.
  if (pts.timescale <= 0) {
    HXLogError("Invalid PTS timescale for data packet: {}", pts.timescale);
    return;
  }
  const std::vector<uint8_t> bytes = AMFSerializer::writeAsAMFToBuffer(values);
  // Empty payloads are refused, and so are those larger than an FLV tag's 24-bit size.
  if (bytes.empty() || bytes.size() > kMaxDataPacketBytes) {
    HXLogError("{}: data packet of {} bytes refused", maskedDst_, bytes.size());
    return;
  }
  AVPacketPtr pkt(av_packet_alloc());
  if (!pkt || !checkAvLogged(av_new_packet(pkt.get(), static_cast<int>(bytes.size())), "av_new_packet")) {
    HXLogError("{}: no memory for a data packet", maskedDst_);
    return;
  }
  std::memcpy(pkt->data, bytes.data(), bytes.size());
  pkt->flags |= AV_PKT_FLAG_KEY;
  // The master-clock time is converted to FLV milliseconds, rounded to nearest. Example: 1001 at
  // timescale 60000 is 16.68 ms, which becomes 17. It is not yet rebased; rebasing to the video
  // start happens when the packet is written.
  pkt->pts = pkt->dts = av_rescale_rnd(pts.value, 1000, pts.timescale, AV_ROUND_NEAR_INF);
  pkt->pos = -1;
  // Only the queue needs dataMutex_, so callers on other threads never wait for writeMutex_.
  MutexLock lock(dataMutex_);
  dataPacketQueue_.push_back(std::move(pkt));
}

void RTMPStreamer::writeDataPacketLocked(int64_t nextDts) {
  auto popFront = [this] {
    MutexLock lock(dataMutex_);
    dataPacketQueue_.pop_front();
  };
  while (true) {
    // The head pointer is read under dataMutex_ and used after releasing it. In this class the
    // queue is popped only here, under writeMutex_, and insertDataPacket only appends, so the head
    // stays in place.
    AVPacket* head = nullptr;
    {
      MutexLock lock(dataMutex_);
      if (dataPacketQueue_.empty()) return;
      head = dataPacketQueue_.front().get();
    }
    // Without a data stream there is nowhere to write them.
    if (!head || dataStreamIndex_ < 0) {
      popFront();
      continue;
    }
    // Data packets are rebased to the video start, as video packets are.
    int64_t dts = head->dts - videoStartTimestamp_;
    int64_t pts = head->pts - videoStartTimestamp_;
    // Each data dts is forced above the last one written. Example: last 100, new 95 gives a shift
    // of 6, so dts becomes 101 and pts moves by the same 6.
    if (dts <= lastDataDTS_) {
      const int64_t shift = lastDataDTS_ + 1 - dts;
      dts += shift;
      pts += shift;
    }
    // A packet more than 600000 ms ahead of the next audio/video dts is dropped and the drain goes
    // on.
    if (dts > nextDts + kMaxDataLeadMs) {
      HXLogError("Invalid data packet timestamp: {} > {}", dts, nextDts + kMaxDataLeadMs);
      popFront();
      continue;
    }
    // A packet not yet due gets its shifted time stored back un-rebased, because the next call
    // subtracts the start again. It stays at the head, so everything behind it waits too.
    if (dts > nextDts) {
      head->dts = dts + videoStartTimestamp_;
      head->pts = pts + videoStartTimestamp_;
      return;
    }
    lastDataDTS_ = dts;
    // A late packet is logged but still written.
    if (dts < lastAVDTS_) HXLogError("data packet arrived too late: {} last dts: {}", dts, lastAVDTS_);
    head->dts = dts;
    head->pts = pts;
    head->stream_index = dataStreamIndex_;
    const int ret = writeFrameLocked(head);
    // A failed data write is only logged: the packet is dropped and no failure is counted.
    if (ret < 0) {
      size_t count = 0;
      {
        MutexLock lock(dataMutex_);
        count = dataPacketQueue_.size();
      }
      HXLogError("Failed writing data packet");
      HXLogError("Packet details: dts {} lastpacket DTS {} nextDts? {} count = {}", dts, lastAVDTS_, nextDts,
                 count);
    }
    popFront();
  }
}

bool RTMPStreamer::closeContextLocked() {
  // Without an open context there is nothing to close, so repeated closes answer true.
  if (!file_) return true;
  MutexLock ff(StaticSyncObject::sharedFFMPegObject());
  const bool trailerOk = writeTrailerLocked();
  // Closed all the same: a broken connection must not keep its socket and context.
  if (!trailerOk) HXLogError("Could not close connection");
  freeOutputLocked();
  // An archive that never got a frame (a failed go-live) is not left behind.
  if (isLocalArchive() && !framesWritten_) {
    std::error_code ec;
    if (std::filesystem::remove(dst_, ec)) HXLogInfo("Removed archive without frames: {}", maskedDst_);
  }
  return trailerOk;
}

void RTMPStreamer::stopWithError(bool error) {
  (void)error;
  // The error flag makes no difference; both cases close the output.
  closeOutput();
}
