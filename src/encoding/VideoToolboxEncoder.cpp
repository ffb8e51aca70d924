/*
 * Runs an H.264 encoder on libavcodec behind a bounded job queue. The constructor opens a session,
 * trying VA-API (h264_vaapi on a render node) and then libx264, and starts an output thread.
 * encodeSampleBuffer queues jobs under queueMutex_. outputLoop pops each job and, under
 * lockObject_, converts the picture into a pooled buffer (uploading it to a hardware surface for
 * VA-API), sends it to the codec and collects packets rewritten from Annex B into length-prefixed
 * units, which it hands to the delegate after the lock is released. A job with no frame drains the
 * codec and closes the session, and finishEncoding waits on that job's promise.
 */
#include "encoding/VideoToolboxEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "encoding/EncoderInfo.h"
#include "encoding/VideoToolboxEncoderDelegate.h"
#include "foundation/AvCheck.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SWScaleAPI.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {

// Deleters that let unique_ptr release libav objects through their free functions, which take the
// address of the pointer.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct BufferUnref {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
struct PoolUninit {
  void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Start and length of each NAL unit of an Annex B stream.
std::vector<std::pair<const uint8_t*, size_t>> splitAnnexB(const uint8_t* data, size_t size) {
  std::vector<std::pair<const uint8_t*, size_t>> units;
  size_t i = 0;
  // Returns the index of the next 00 00 01 at or after `from`, or `size` when there is none. A
  // 4-byte start code is found at its last three bytes, and its leading zero is trimmed as a
  // trailing zero of the unit before it.
  const auto findStart = [&](size_t from) -> size_t {
    for (size_t k = from; k + 3 <= size; ++k)
      if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
    return size;
  };
  // E.g. 00 00 00 01 67 AA 00 00 01 68 BB: the first start code is at 1, so the units are (4, 2
  // bytes) and (9, 2 bytes).
  i = findStart(0);
  while (i < size) {
    const size_t begin = i + 3;
    size_t next = findStart(begin);
    size_t end = next;
    while (end > begin && data[end - 1] == 0) --end;  // zero bytes before the next start code
    // Two start codes back to back give an empty unit, which is skipped.
    if (end > begin) units.emplace_back(data + begin, end - begin);
    i = next;
  }
  return units;
}

// Parameter sets from codec extra data in Annex B or avcC form.
void parameterSets(const uint8_t* data, size_t size, std::vector<uint8_t>& sps, std::vector<uint8_t>& pps) {
  // Null or too short extra data leaves sps and pps untouched.
  if (!data || size < 4) return;
  // avcC begins with version 1. Byte 5 holds the SPS count in its low 5 bits, and each set follows
  // as a 16-bit big-endian length and its payload. After them come a PPS count byte and the PPS
  // entries in the same form.
  if (data[0] == 1 && size >= 8) {  // avcC
    size_t pos = 5;
    const int spsCount = data[pos++] & 0x1F;
    for (int i = 0; i < spsCount && pos + 2 <= size; ++i) {
      const size_t n = (size_t(data[pos]) << 8) | data[pos + 1];
      pos += 2;
      if (pos + n > size) return;
      // Only the first set of each kind is kept, and sets the caller has already filled stay as
      // they are.
      if (sps.empty()) sps.assign(data + pos, data + pos + n);
      pos += n;
    }
    if (pos >= size) return;
    const int ppsCount = data[pos++];
    for (int i = 0; i < ppsCount && pos + 2 <= size; ++i) {
      const size_t n = (size_t(data[pos]) << 8) | data[pos + 1];
      pos += 2;
      if (pos + n > size) return;
      if (pps.empty()) pps.assign(data + pos, data + pos + n);
      pos += n;
    }
    return;
  }
  // Otherwise the data is read as Annex B. NAL type (low 5 bits of the header byte) 7 is an SPS
  // and 8 is a PPS, and the first of each wins.
  for (auto [p, n] : splitAnnexB(data, size)) {
    const int type = p[0] & 0x1F;
    if (type == 7 && sps.empty()) sps.assign(p, p + n);
    if (type == 8 && pps.empty()) pps.assign(p, p + n);
  }
}

// The units of an Annex B packet, each behind a 4-byte big-endian length; parameter
// sets and delimiters stay out (the stream's codec data carries them).
AVPacketPtr lengthPrefixed(const AVPacket& in) {
  const auto units = splitAnnexB(in.data, static_cast<size_t>(in.size));
  // The first pass sizes the output so that one allocation holds every kept unit plus its 4-byte
  // length; e.g. units of 5 and 1200 bytes give 1213.
  size_t total = 0;
  for (auto [p, n] : units) {
    const int type = p[0] & 0x1F;
    // Types 7, 8 and 9 are SPS, PPS and access unit delimiter.
    if (type == 7 || type == 8 || type == 9) continue;
    total += 4 + n;
  }
  AVPacketPtr out(av_packet_alloc());
  // Returns null when the packet cannot be allocated; receivePacketsLocked then drops that packet.
  if (!out || !checkAvLogged(av_new_packet(out.get(), static_cast<int>(total)), "av_new_packet")) return nullptr;
  uint8_t* w = out->data;
  for (auto [p, n] : units) {
    const int type = p[0] & 0x1F;
    if (type == 7 || type == 8 || type == 9) continue;
    // Big-endian length: n = 1200 (0x4B0) is written as 00 00 04 B0.
    w[0] = uint8_t(n >> 24);
    w[1] = uint8_t(n >> 16);
    w[2] = uint8_t(n >> 8);
    w[3] = uint8_t(n);
    std::memcpy(w + 4, p, n);
    w += 4 + n;
  }
  // A failed property copy is only logged; the timing and flags below are set from the input
  // either way.
  checkAvLogged(av_packet_copy_props(out.get(), &in), "av_packet_copy_props");
  out->pts = in.pts;
  out->dts = in.dts;
  out->duration = in.duration;
  out->flags = in.flags;
  return out;
}

// A requested path is used only when it exists, and an empty result makes the hardware attempt
// fail. With no request, it returns the first of renderD128 through renderD191 that exists.
std::string findRenderNode(const std::string& requested) {
  if (!requested.empty()) return std::filesystem::exists(requested) ? requested : std::string();
  for (int i = 128; i < 192; ++i) {
    std::string node = "/dev/dri/renderD" + std::to_string(i);
    std::error_code ec;
    // The error_code form treats a path it cannot probe as absent instead of throwing.
    if (std::filesystem::exists(node, ec)) return node;
  }
  return {};
}

// Converts a MediaTime to session ticks; a non-positive timescale gives AV_NOPTS_VALUE. E.g. value
// 1001 at timescale 30000 becomes 2002.
int64_t rescaleToSession(const MediaTime& t) {
  if (t.timescale <= 0) return AV_NOPTS_VALUE;
  if (t.timescale == VideoToolboxEncoder::kSessionTimescale) return t.value;
  return av_rescale_q(t.value, AVRational{1, t.timescale}, AVRational{1, VideoToolboxEncoder::kSessionTimescale});
}

}  // namespace

// State of one open codec. compressionSession_ owns it, and resetting or replacing that pointer
// closes the codec.
struct VideoToolboxEncoder::Session {
  std::unique_ptr<AVCodecContext, CodecContextFree> context;
  std::unique_ptr<AVBufferRef, BufferUnref> hwDevice;
  std::unique_ptr<AVBufferPool, PoolUninit> pool;
  SWScaleAPI scaler;
  bool hardware = false;
  int32_t width = 0;
  int32_t height = 0;
  // The layout the scaler writes and the codec or the upload reads: 420v (NV12) for VA-API, planar
  // Y420 for libx264.
  uint32_t softwareFormat = kPixelFormatY420;
  // Output row stride of the scaler, used to place the planes of each picture.
  int32_t lineSize = 0;
  // Counts frames the codec accepted; updateBitrateProperty refuses VA-API changes once it is
  // nonzero.
  int64_t framesSent = 0;
  // An entry is added at send and removed when the packet with that pts comes out or when the send
  // fails.
  std::map<int64_t, int64_t> durations;  // pts -> duration of frames in flight
  // The first SPS and PPS of the codec's global header, without start codes, copied into every
  // sample.
  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;
};

// initEncoder may fail and leave no session. The thread still starts, and encodeSampleBuffer then
// refuses frames.
VideoToolboxEncoder::VideoToolboxEncoder(const HXEncoderConfig& config, VideoToolboxEncoderDelegate* delegate,
                                         Options options)
    : delegate_(delegate), options_(std::move(options)) {
  initEncoder(config);
  outputThread_ = std::thread([this] { outputLoop(); });
}

// Stops the output thread before touching the session. stopping_ wakes the loop, which still runs
// every queued job and returns only once the queue is empty. It also wakes any submitter waiting
// for space, which then returns false.
VideoToolboxEncoder::~VideoToolboxEncoder() {
  {
    MutexLock lock(queueMutex_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  spaceCv_.notify_all();
  if (outputThread_.joinable()) outputThread_.join();
  // The queue lock is released before this one is taken, keeping the two mutexes apart.
  MutexLock lock(lockObject_);
  HXLogInfo("Release compression session");
  if (compressionSession_)
    closeSessionLocked();
  else
    HXLogVerbose("{}: Invalid compression session", "dealloc");
}

// Builds and opens one codec, returning null on any failure so that initEncoder can fall back from
// hardware to software. Its only member of the encoder in use is options_.
std::unique_ptr<VideoToolboxEncoder::Session> VideoToolboxEncoder::openSession(const HXEncoderConfig& config,
                                                                              bool hardware) {
  auto session = std::make_unique<Session>();
  session->width = static_cast<int32_t>(HXEncoderConfig::integerValue(config.width()));
  session->height = static_cast<int32_t>(HXEncoderConfig::integerValue(config.height()));
  std::string node;
  const AVCodec* codec = nullptr;
  if (hardware) {
    node = findRenderNode(options_.renderNode);
    // Without a usable render node, the hardware attempt fails before any allocation.
    if (node.empty()) return nullptr;
    codec = avcodec_find_encoder_by_name("h264_vaapi");
  } else {
    codec = avcodec_find_encoder_by_name("libx264");
  }
  if (!codec) return nullptr;

  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  // Owned from here, so every later early return frees the context.
  session->context.reset(c);
  session->hardware = hardware;
  c->width = session->width;
  c->height = session->height;
  // Times travel in session ticks, so pts values pass through without rescaling.
  c->time_base = AVRational{1, kSessionTimescale};
  double frameRate = HXEncoderConfig::doubleValue(config.frameRate());
  // Non-positive, NaN or over-1000 rates fall back to 30. av_d2q turns e.g. 25.0 into 25/1.
  if (!(frameRate > 0.0 && frameRate <= 1000.0)) frameRate = 30.0;
  c->framerate = av_d2q(frameRate, 100000);
  // The global header puts SPS and PPS into extradata, which parameterSets reads after the open.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  // Key frames: intra only below one second, else at most interval x rate frames apart.
  const int64_t interval = HXEncoderConfig::integerValue(config.keyFrameInterval());
  if (interval < 1) {
    c->gop_size = 1;
  } else {
    int64_t frames = interval * HXEncoderConfig::integerValue(config.frameRate());
    // keyFrameInterval is in seconds; e.g. 2 at 30 fps gives gop_size 60, capped at 100000. A
    // product below 1 uses 60.
    c->gop_size = frames < 1 ? 60 : static_cast<int>(std::min<int64_t>(frames, 100000));
  }
  const int64_t bFrames = HXEncoderConfig::integerValue(config.bFrames());
  // Clamped to 0..16, so negative counts become 0.
  c->max_b_frames = bFrames != 0 ? static_cast<int>(std::clamp<int64_t>(bFrames, 0, 16)) : 0;
  const int64_t bitrate = HXEncoderConfig::integerValue(config.recommendedBitrate());
  // A non-positive bitrate keeps the codec's default.
  if (bitrate > 0) c->bit_rate = bitrate;
  // The level is always the encoder's own choice; the profile's level is informational.
  const bool high = EncoderInfo::appleVideoProfileLevel(&config) == EncoderInfo::VideoProfileLevel::H264HighAutoLevel;

  // VA-API needs a device on the render node and a frames context of surfaces backed by NV12 at
  // the session size, starting with a pool of 20.
  if (hardware) {
    AVBufferRef* device = nullptr;
    if (!checkAvLogged(av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0),
                       "av_hwdevice_ctx_create"))
      return nullptr;
    session->hwDevice.reset(device);
    AVBufferRef* framesRef = av_hwframe_ctx_alloc(device);
    if (!framesRef) return nullptr;
    auto* frames = reinterpret_cast<AVHWFramesContext*>(framesRef->data);
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = session->width;
    frames->height = session->height;
    frames->initial_pool_size = 20;
    if (!checkAvLogged(av_hwframe_ctx_init(framesRef), "av_hwframe_ctx_init")) {
      // Not yet handed to the context, so it is released here.
      av_buffer_unref(&framesRef);
      return nullptr;
    }
    c->hw_frames_ctx = framesRef;  // the context owns it now
    c->pix_fmt = AV_PIX_FMT_VAAPI;
    c->profile = high ? FF_PROFILE_H264_HIGH : FF_PROFILE_H264_MAIN;
    session->softwareFormat = kPixelFormat420v;
  } else {
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // Failed option sets are only logged, and the open goes on.
    checkAvLogged(av_opt_set(c->priv_data, "preset", options_.x264Preset.c_str(), 0), "av_opt_set(preset)");
    // Real time: no look-ahead latency unless frames are reordered anyway.
    if (c->max_b_frames == 0) checkAvLogged(av_opt_set(c->priv_data, "tune", "zerolatency", 0), "av_opt_set(tune)");
    checkAvLogged(av_opt_set(c->priv_data, "profile", high ? "high" : "main", 0), "av_opt_set(profile)");
    checkAvLogged(av_opt_set_int(c->priv_data, "forced-idr", 1, 0), "av_opt_set_int(forced-idr)");
    session->softwareFormat = kPixelFormatY420;
  }

  if (int ret = avcodec_open2(c, codec, nullptr); !checkAvLogged(ret, "avcodec_open2")) {
    HXLogError("VTCompressionSessionCreate returned {}", ret);
    return nullptr;
  }
  // avcodec_open2 fills extradata; if it is empty, sps and pps stay empty.
  parameterSets(c->extradata, static_cast<size_t>(c->extradata_size), session->sps, session->pps);

  // The scaler's output matches the codec's input size and layout. Its buffer length, plus libav's
  // input padding, sizes each pooled buffer.
  session->scaler.setOutputSize(Size2D{double(session->width), double(session->height)});
  session->scaler.setOutputFormat(static_cast<int32_t>(session->softwareFormat));
  session->scaler.setScalingQuality(SWScaleAPI::kQualityLow);
  session->lineSize = session->scaler.outputLineSize();
  const int32_t bufferSize = session->scaler.outputBufferLength();
  if (bufferSize <= 0) return nullptr;
  session->pool.reset(av_buffer_pool_init(static_cast<size_t>(bufferSize) + AV_INPUT_BUFFER_PADDING_SIZE, nullptr));
  if (!session->pool) return nullptr;
  return session;
}

// Closes any open session first, then tries hardware (when allowed) and then software. On failure
// there is no session and usingHardware_ is false. lastPTS_ is reset either way.
bool VideoToolboxEncoder::initEncoder(const HXEncoderConfig& config) {
  MutexLock lock(lockObject_);
  if (compressionSession_) closeSessionLocked();
  std::unique_ptr<Session> session;
  if (options_.allowHardware) session = openSession(config, true);
  if (!session) session = openSession(config, false);
  const int64_t width = HXEncoderConfig::integerValue(config.width());
  const int64_t height = HXEncoderConfig::integerValue(config.height());
  if (!session) {
    HXLogError("VTCompressionSessionCreate returned {}", -1);
    usingHardware_ = false;
    lastPTS_ = MediaTime::invalid();
    return false;
  }
  usingHardware_ = session->hardware;
  HXLogInfo("session [{}] x [{}] is using hardware = {}", width, height, session->hardware ? 1 : 0);
  compressionSession_ = std::move(session);
  lastPTS_ = MediaTime::invalid();
  return true;
}

void VideoToolboxEncoder::updateBitrateProperty(int64_t bitsPerSecond) {
  MutexLock lock(lockObject_);
  Session* s = compressionSession_.get();
  if (!s) {
    HXLogError("{}: Invalid compression session", "updateBitrateProperty");
    return;
  }
  // A non-positive rate is refused (EINVAL logged), and the session keeps its current rate.
  if (bitsPerSecond <= 0) {
    HXLogError("VTSessionSetProperty(AvgBitRate) returned {}", AVERROR(EINVAL));
    return;
  }
  // libx264 picks up a changed target at its next frame; VA-API only before the first.
  if (s->hardware && s->framesSent > 0) {
    HXLogError("VTSessionSetProperty(AvgBitRate) returned {}", AVERROR(ENOSYS));
    return;
  }
  s->context->bit_rate = bitsPerSecond;
}

// Only checks that a session exists; the frame is read later on the output thread. If the session
// closes before then, encodeJobLocked logs the error and skips the frame.
bool VideoToolboxEncoder::encodeSampleBuffer(std::shared_ptr<HXVideoFrame> frame, const SampleTiming& timing,
                                             bool forceKeyFrame) {
  if (!frame) return false;
  {
    MutexLock lock(lockObject_);
    if (!compressionSession_) {
      HXLogError("{}: Invalid compression session", "encodeSampleBuffer");
      return false;
    }
  }
  {
    UniqueLock lock(queueMutex_);
    // wait_for can return at the deadline with the predicate still false, so the size is checked
    // again below.
    spaceCv_.wait_for(lock, options_.fullQueueWait,
                      [&]() REQUIRES(queueMutex_) { return stopping_ || queue_.size() < options_.maxQueuedFrames; });
    if (stopping_) return false;
    if (queue_.size() >= options_.maxQueuedFrames) {
      // A queue still full after the wait counts as a dropped frame.
      droppedFrames_.fetch_add(1);
      HXLogError("VTCompressionSessionEncodeFrame returned {}", AVERROR(EAGAIN));
      return false;
    }
    queue_.push_back(Job{std::move(frame), timing, forceKeyFrame, nullptr});
  }
  queueCv_.notify_one();
  // lastPTS_ is the last queued time, not the last encoded one. It is set after the queue lock is
  // released so the two locks are never held together.
  MutexLock lock(lockObject_);
  lastPTS_ = timing.presentationTimeStamp;
  return true;
}

// Queues a drain job behind every pending frame and blocks until the output thread has run it and
// delivered its samples. It returns at once when stopping. Called from the delegate (the output
// thread), it would wait on itself. The session is closed afterwards, so new frames need
// initEncoder.
void VideoToolboxEncoder::finishEncoding() {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  {
    MutexLock lock(queueMutex_);
    if (stopping_) return;
    queue_.push_back(Job{nullptr, {}, false, done});
  }
  queueCv_.notify_one();
  finished.wait();
}

void VideoToolboxEncoder::log(const std::string& text) { HXLogInfo("{}", text); }

bool VideoToolboxEncoder::hasSession() const {
  MutexLock lock(lockObject_);
  return compressionSession_ != nullptr;
}

MediaTime VideoToolboxEncoder::lastPTS() const {
  MutexLock lock(lockObject_);
  return lastPTS_;
}

// Runs jobs in queue order. Encoding happens under lockObject_, but the delegate is called with
// neither lock held.
void VideoToolboxEncoder::outputLoop() {
  for (;;) {
    Job job;
    {
      UniqueLock lock(queueMutex_);
      queueCv_.wait(lock, [&]() REQUIRES(queueMutex_) { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping with nothing left
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // One slot was freed, so one waiting submitter may proceed.
    spaceCv_.notify_one();
    std::vector<EncodedSampleBuffer> samples;
    {
      MutexLock lock(lockObject_);
      encodeJobLocked(job, samples);
    }
    for (auto& sample : samples)
      if (delegate_) delegate_->encoderDidEncodeSampleBuffer(*this, sample);
    job.frame.reset();  // the source frame goes back to its owner once consumed
    // Set only after this job's samples have been delivered, so finishEncoding returns after the
    // last delivery.
    if (job.done) job.done->set_value();
  }
}

void VideoToolboxEncoder::encodeJobLocked(const Job& job, std::vector<EncodedSampleBuffer>& out) {
  Session* s = compressionSession_.get();
  if (!job.frame) {  // drain and close
    if (!s) {
      HXLogError("{}: Invalid compression session", "finishEncoding");
      return;
    }
    // A null frame starts draining; AVERROR_EOF (already draining) is also accepted before the
    // remaining packets are collected. A drain job closes the session in every case.
    if (int ret = avcodec_send_frame(s->context.get(), nullptr);
        ret != AVERROR_EOF && !checkAvLogged(ret, "avcodec_send_frame"))
      HXLogError("VTCompressionSessionCompleteFrames returned {}", ret);
    else
      receivePacketsLocked(out);
    closeSessionLocked();
    return;
  }
  if (!s) {
    HXLogError("{}: Invalid compression session", "encodeSampleBuffer");
    return;
  }

  // The picture of the frame: its pixel buffer when it has one, else its own memory.
  const HXVideoFrame& frame = *job.frame;
  // Starts from the frame's own memory and geometry. A pixel buffer overrides them and must stay
  // locked while the scaler reads it.
  const void* base = frame.data;
  int32_t width = frame.width(), height = frame.height(), bytesPerRow = frame.bytesPerRow();
  uint32_t format = frame.cvPixelFormat();
  std::unique_ptr<PixelBufferLock> bufferLock;
  if (frame.pixelBufferRef) {
    bufferLock = std::make_unique<PixelBufferLock>(frame.pixelBufferRef.get());
    if (!bufferLock->locked()) {
      HXLogError("VTCompressionSessionEncodeFrame returned {}", bufferLock->status());
      return;
    }
    base = frame.pixelBufferRef->baseAddress();
    width = frame.pixelBufferRef->width();
    height = frame.pixelBufferRef->height();
    bytesPerRow = frame.pixelBufferRef->bytesPerRow();
    format = frame.pixelBufferRef->pixelFormat();
  }

  // buf[0] takes ownership of the pooled buffer, so freeing the frame returns it to the pool. When
  // the frame cannot be allocated, the buffer is released directly.
  AVBufferRef* buffer = av_buffer_pool_get(s->pool.get());
  FramePtr picture(av_frame_alloc());
  if (!buffer || !picture) {
    av_buffer_unref(&buffer);
    HXLogError("VTCompressionSessionEncodeFrame returned {}", AVERROR(ENOMEM));
    return;
  }
  picture->buf[0] = buffer;
  // Converts any input size and format to the session's size and softwareFormat in one step.
  s->scaler.setInputSize(Size2D{double(width), double(height)});
  s->scaler.setInputFormat(static_cast<int32_t>(format));
  s->scaler.setInputLineSize(bytesPerRow);
  s->scaler.setInputBuffer(base);
  s->scaler.setOutputBuffer(buffer->data);
  bool converted = false;
  try {
    converted = s->scaler.convertFrame();
  } catch (const AvError& e) {
    HXLogError("{}", e.what());
  }
  // Unlocks the pixel buffer as soon as the conversion has read it, even on failure.
  bufferLock.reset();
  if (!converted) {
    HXLogError("VTCompressionSessionEncodeFrame returned {}", AVERROR(EINVAL));
    return;
  }
  // Plane pointers and strides come from the layout the scaler wrote into the buffer, one entry
  // per plane.
  const auto layout = PixelBuffer::layoutFor(s->softwareFormat, s->width, s->height, s->lineSize);
  picture->format = s->softwareFormat == kPixelFormat420v ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  picture->width = s->width;
  picture->height = s->height;
  for (int i = 0; i < layout.planeCount; ++i) {
    picture->data[i] = buffer->data + layout.offset[i];
    picture->linesize[i] = layout.bytesPerRow[i];
  }

  FramePtr submitted = std::move(picture);
  // VA-API does not take system memory, so the converted picture is uploaded to a surface from the
  // session's frames context, and that surface is sent instead.
  if (s->hardware) {
    FramePtr surface(av_frame_alloc());
    if (!surface ||
        !checkAvLogged(av_hwframe_get_buffer(s->context->hw_frames_ctx, surface.get(), 0), "av_hwframe_get_buffer") ||
        !checkAvLogged(av_hwframe_transfer_data(surface.get(), submitted.get(), 0), "av_hwframe_transfer_data")) {
      HXLogError("VTCompressionSessionEncodeFrame returned {}", AVERROR(EIO));
      return;
    }
    submitted = std::move(surface);
  }
  // The duration is remembered under the pts because packets may come back reordered and without a
  // duration.
  const int64_t pts = rescaleToSession(job.timing.presentationTimeStamp);
  submitted->pts = pts;
  submitted->pict_type = job.forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (pts != AV_NOPTS_VALUE) s->durations[pts] = rescaleToSession(job.timing.duration);
  if (int ret = avcodec_send_frame(s->context.get(), submitted.get()); !checkAvLogged(ret, "avcodec_send_frame")) {
    HXLogError("VTCompressionSessionEncodeFrame returned {}", ret);
    // Forgets the duration of a frame the codec refused.
    s->durations.erase(pts);
    return;
  }
  ++s->framesSent;
  // Collects the packets that are ready; with B-frames or look-ahead there may be none yet.
  receivePacketsLocked(out);
}

// Pulls packets until the codec wants input (EAGAIN) or is drained (EOF). A packet that cannot be
// repackaged is dropped and the loop goes on; any other receive error stops it.
void VideoToolboxEncoder::receivePacketsLocked(std::vector<EncodedSampleBuffer>& out) {
  Session* s = compressionSession_.get();
  AVPacketPtr packet(av_packet_alloc());
  if (!packet) return;
  for (;;) {
    const int ret = avcodec_receive_packet(s->context.get(), packet.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (!checkAvLogged(ret, "avcodec_receive_packet")) {
      log(fmt::format("VTCompressionOutputCallback returned: {}", ret));
      return;
    }
    EncodedSampleBuffer sample;
    sample.packet = lengthPrefixed(*packet);
    if (!sample.packet) {
      log(fmt::format("VTCompressionOutputCallback returned: {}", AVERROR(ENOMEM)));
      av_packet_unref(packet.get());
      continue;
    }
    int64_t duration = packet->duration;
    // The packet's own duration wins when positive; otherwise the remembered one for its pts is
    // used. E.g. pts 2002 stored with 1001 and a packet of duration 0 gives 1001. The entry is
    // erased once matched.
    if (auto it = s->durations.find(packet->pts); it != s->durations.end()) {
      if (duration <= 0 && it->second != AV_NOPTS_VALUE) duration = it->second;
      s->durations.erase(it);
    }
    sample.packet->duration = duration;
    sample.presentationTime = MediaTime::make(packet->pts, kSessionTimescale);
    sample.decodingTime =
        packet->dts == AV_NOPTS_VALUE ? MediaTime::invalid() : MediaTime::make(packet->dts, kSessionTimescale);
    sample.duration = MediaTime::make(duration, kSessionTimescale);
    sample.notSync = (packet->flags & AV_PKT_FLAG_KEY) == 0;
    // Each sample carries the parameter sets, because lengthPrefixed strips them from the payload.
    sample.sequenceParameterSet = s->sps;
    sample.pictureParameterSet = s->pps;
    av_packet_unref(packet.get());
    out.push_back(std::move(sample));
  }
}

// Destroying the session frees the codec without draining it.
void VideoToolboxEncoder::closeSessionLocked() {
  compressionSession_.reset();
  usingHardware_ = false;
}
