/*
 * Muxes encoded packets into an MPEG transport stream. The output is either a URL opened through
 * the muxer base or a caller-supplied byte sink fed through a custom AVIO buffer. create() opens
 * the output at once. Headers are written on demand under writeMutex_ when a packet is rescaled.
 * Each packet gets 90 kHz timing, and video passes through the Annex B filter before writing.
 * Write failures beyond a threshold make reconnect() close and re-open the output in a stop-aware
 * wait loop, which gives up through ReconnectSchedule.
 */
#include "transport/MPEGTSStreamer.h"

#include "platform/Mutex.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <nlohmann/json.hpp>

#include "foundation/AvCheck.h"
#include "foundation/StaticSyncObject.h"
#include "platform/Log.h"
#include "transport/ReconnectSchedule.h"
#include "platform/Clock.h"
#include "transport/StreamingError.h"

namespace {

using namespace std::chrono_literals;

// Master-clock time stamps.
constexpr int32_t kTimeBase90kHz = 90000;
// The re-open wait is sliced so that a stop request ends it promptly.
constexpr auto kReopenWaitSlice = 1s;
// Seven transport packets: what one datagram or SRT message carries.
constexpr int kSinkBufferBytes = 1316;

}  // namespace

std::shared_ptr<MPEGTSStreamer> MPEGTSStreamer::create(const std::string& url, std::shared_ptr<EncoderInfo> info,
                                                       Options options) {
  // open() runs before the pointer is returned, so a failed connection throws out of create() and
  // the new streamer is destroyed with its shared_ptr.
  std::shared_ptr<MPEGTSStreamer> streamer(new MPEGTSStreamer(url, std::move(info), std::move(options)));
  streamer->open();
  return streamer;
}

MPEGTSStreamer::MPEGTSStreamer(std::string url, std::shared_ptr<EncoderInfo> info, Options options)
    : StreamMuxerBase(std::move(url), std::move(info), std::move(options.muxer), kTimeBase90kHz),
      stopRequested_(std::move(options.stopRequested)),
      byteSink_(std::move(options.byteSink)) {}

MPEGTSStreamer::~MPEGTSStreamer() {
  MutexLock lock(writeMutex_);
  closeContextLocked();
}

void MPEGTSStreamer::open() {
  HXLogInfo("Streamer::Starting:{}", maskedDst_);
  if (!initFileContext())
    throw StreamingError(StreamingError::kName, fmt::format("Could not connect to stream '{}'", maskedDst_));
}

// This static trampoline for AVIO gets opaque as the streamer passed to avio_alloc_context. The
// sink's return value goes back to FFmpeg unchanged.
int MPEGTSStreamer::sinkWrite(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<MPEGTSStreamer*>(opaque);
  return self->byteSink_(buf, size);
}

bool MPEGTSStreamer::stopping() const {
  // Stops on the internal abort flag or on the caller's stop callback; a missing callback counts
  // as not stopping.
  return abort_.load() || (stopRequested_ && stopRequested_());
}

bool MPEGTSStreamer::initFileContext() {
  AVFormatContext* ctx = allocOutputContext("mpegts");
  if (!ctx) return false;
  if (byteSink_) {
    // With a byte sink, AVIO writes through a 1316-byte buffer, so the sink receives chunks of up
    // to seven transport packets.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kSinkBufferBytes));
    ctx->pb = buffer ? avio_alloc_context(buffer, kSinkBufferBytes, 1, this, nullptr, &MPEGTSStreamer::sinkWrite,
                                          nullptr)
                     : nullptr;
    if (!ctx->pb) {
      av_free(buffer);
      HXLogError("{}: could not allocate the output buffer", maskedDst_);
      freeUnusedContext(ctx);
      return false;
    }
    // AVFMT_FLAG_CUSTOM_IO marks pb as the caller's own, so libavformat does not open or close a
    // file for it.
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  } else if (!openOutputFile(ctx)) {
    return false;
  }
  // Datagrams stay whole: no flush after every packet on a packetised output.
  if (ctx->pb && ctx->pb->max_packet_size > 0) ctx->flush_packets = 0;
  adoptOutput(ctx);
  return true;
}

void MPEGTSStreamer::writeHeadersLocked() {
  {
    // The shared FFmpeg lock serialises stream creation and header writing with every other holder
    // of that object.
    MutexLock ff(StaticSyncObject::sharedFFMPegObject());
    // Indices are reset before streams are added, so a disabled medium keeps -1 and gets no
    // stream.
    videoStreamIndex_ = -1;
    audioStreamIndex_ = -1;
    if (enableVideo()) addVideoStreamLocked(videoCodecData(), kTimeBase90kHz);
    if (enableAudio()) addAudioStreamLocked(audioCodecData(), kTimeBase90kHz);
    // Data is switched off here because the transport stream gets no data stream.
    enableData_.store(false);
    writeFormatHeaderLocked();
  }
  // Streaming starts only after the shared FFmpeg lock has been released.
  startStreamingLocked();
}

bool MPEGTSStreamer::rescalePacketTiming(NZPacket& packet) {
  // Checks the abort flag before taking the lock, so an aborting streamer returns without waiting
  // on writers.
  if (abort_.load()) return false;
  MutexLock lock(writeMutex_);
  if (!file_) return false;
  // Headers are written here on demand, so the stream indices and time bases read below exist
  // before the timing is rescaled.
  if (headerPendingLocked()) writeHeadersLocked();
  AVPacket* pkt = packet.avPacket();
  if (!pkt) return false;
  const bool isVideo = packet.type() == NZPacket::kTypeVideo;
  const int32_t index = isVideo ? videoStreamIndex_ : audioStreamIndex_;
  // For a medium without a stream, a 0/0 base is handed to rescaledTimes.
  const AVRational out = index >= 0 ? file_->streams[index]->time_base : AVRational{0, 0};
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;
  if (!rescaledTimes(packet, out.num, out.den, pts, dts, duration)) return false;
  pkt->stream_index = index;
  packet.setPts(pts);
  packet.setDts(dts);
  pkt->pts = pts;
  pkt->dts = dts;
  pkt->duration = duration;
  // Example: a stream time base of 1/90000 gives the packet a timescale of 90000.
  packet.setTimescale(out.den);
  return true;
}

void MPEGTSStreamer::freeFilterLocked() {
  if (bsfContext_) av_bsf_free(&bsfContext_);
}

// The filter is built from the video stream's parameters on the first video packet, then reused.
// The packet is cloned, so the caller's packet stays as it was, and a single output packet is
// received per input.
AVPacketPtr MPEGTSStreamer::annexBLocked(AVPacket* pkt) {
  if (!bsfContext_) {
    const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_mp4toannexb");
    AVBSFContext* ctx = nullptr;
    if (!filter || !checkAvLogged(av_bsf_alloc(filter, &ctx), "av_bsf_alloc") ||
        !checkAvLogged(avcodec_parameters_copy(ctx->par_in, file_->streams[videoStreamIndex_]->codecpar),
                       "avcodec_parameters_copy") ||
        (ctx->time_base_in = file_->streams[videoStreamIndex_]->time_base,
         !checkAvLogged(av_bsf_init(ctx), "av_bsf_init"))) {
      av_bsf_free(&ctx);
      HXLogError("Could not init filter");
      return nullptr;
    }
    bsfContext_ = ctx;
  }
  AVPacketPtr in(av_packet_clone(pkt));
  AVPacketPtr out(av_packet_alloc());
  bool filtered = checkAvLogged(in && out ? av_bsf_send_packet(bsfContext_, in.get()) : AVERROR(ENOMEM),
                                "av_bsf_send_packet");
  if (filtered) filtered = checkAvLogged(av_bsf_receive_packet(bsfContext_, out.get()), "av_bsf_receive_packet");
  if (!filtered) {
    // A fresh filter for the next packet; this one is not written.
    freeFilterLocked();
    HXLogError("bitstream filter failure.  reinit.");
    return nullptr;
  }
  // The filtered copy takes the position already set on the source packet.
  out->pos = pkt->pos;
  return out;
}

int32_t MPEGTSStreamer::writePacketCommon(NZPacket& packet) {
  if (abort_.load()) return -1;
  bool reopen = false;
  {
    MutexLock lock(writeMutex_);
    // The check throws only once the counter exceeds kMaxWriteFailures. A counter equal to it
    // still lets the write go ahead.
    if (writeFailureCounter_ > kMaxWriteFailures) {
      HXLogError("Reached write frame failure threshold.");
      throw StreamingError(StreamingError::kName, "Write frame failures.");
    }
    if (const auto refused = refuseWriteLocked(packet)) return *refused;
    AVPacket* pkt = packet.avPacket();
    const auto start = std::chrono::steady_clock::now();
    const bool isVideo = packet.type() == NZPacket::kTypeVideo;
    if (isVideo) countVideoPacketLocked(packet, pkt->dts);
    // A pos of -1 marks the byte position as unknown to the muxer.
    pkt->pos = -1;
    AVPacketPtr filtered;
    if (isVideo) {
      filtered = annexBLocked(pkt);
      // A filter failure drops this video packet and still reports success, so the session carries
      // on.
      if (!filtered) return 0;
    }
    AVPacket* toWrite = filtered ? filtered.get() : pkt;

    int ret = 0;
    // A negative pts is skipped but still counts as success. The failure counter and last DTS
    // change only when a packet is actually written.
    if (toWrite->pts < 0) {
      HXLogInfo("skipping packet {} with pts {}", toWrite->stream_index, toWrite->pts);
    } else {
      ret = writeFrameLocked(toWrite);
    }
    // A packetised output (UDP) already sends whole datagrams; a flush would send a short one.
    if (videoPacketCounter_ % kFlushEveryVideoPackets == 0 && file_->pb && file_->pb->max_packet_size == 0) {
      flushLocked();
      // A flush error replaces the result only when the write itself succeeded, so an earlier
      // write error is kept.
      if (ret >= 0 && file_->pb->error < 0) ret = file_->pb->error;
    }
    // The measured time includes the filter, the write and any flush.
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
    // noteWriteFailureLocked decides from the failure count whether to re-open. reconnect() runs
    // after the lock is released because it takes writeMutex_ itself.
    reopen = noteWriteFailureLocked(kFailuresBeforeReopen);
  }
  // Write failures never reach the session: the output is re-opened in place.
  if (reopen) reconnect();
  // Returns 0 even after a failed write, so the caller never sees the error directly.
  return 0;
}

bool MPEGTSStreamer::closeContextLocked() {
  bool trailerOk = true;
  if (file_) {
    MutexLock ff(StaticSyncObject::sharedFFMPegObject());
    // The trailer is written before the output is freed, and its result is returned so the caller
    // can log a failed close.
    trailerOk = writeTrailerLocked();
    // A broken output is closed all the same: its socket or descriptor must not leak.
    freeOutputLocked();
  }
  // The filter is dropped too, so a re-opened output builds a new one from its own stream
  // parameters.
  freeFilterLocked();
  return trailerOk;
}

void MPEGTSStreamer::reconnect() {
  const auto began = clock().now();
  while (!stopping()) {
    HXLogInfo("Reconnect. Sigpipe may have occurred? {}", 0);
    // The delay is slept in 1 s slices with a stop check before each, so a stop ends the wait
    // within about one slice.
    for (auto waited = 0s; waited < kReopenDelay; waited += kReopenWaitSlice) {
      if (stopping()) return;
      clock().sleepFor(kReopenWaitSlice);
    }
    if (stopping()) return;
    {
      MutexLock lock(writeMutex_);
      // The old output is closed even when its trailer fails, and the re-open is attempted anyway.
      if (!closeContextLocked()) HXLogError("Unable to close connection:  Will still try to reconnect");
    }
    bool opened = false;
    try {
      // An exception while opening is logged and treated like a failed open, so the loop can
      // retry.
      opened = initFileContext();
    } catch (const std::exception& e) {
      HXLogError("Error initializing file context: {}", e.what());
    }
    {
      MutexLock lock(writeMutex_);
      // noteReopenedLocked runs whether or not the open worked.
      noteReopenedLocked();
    }
    // Returns quietly on success or once streaming has ended. A local archive throws at its first
    // failure instead of retrying.
    if (opened || !isStreaming()) return;
    if (isLocalArchive())
      throw StreamingError(StreamingError::kName, fmt::format("Could not connect to local file '{}'", maskedDst_));
    HXLogError("Could not reconnect.  Try again.  {}", maskedDst_);
    // Elapsed time counts from the first attempt, so the schedule judges the whole outage, not a
    // single attempt.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock().now() - began);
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
  // The error flag is ignored, and a failure to close the output is raised as a StreamingError.
  if (!closeOutput()) throw StreamingError(StreamingError::kName, "Could not close connection");
}
