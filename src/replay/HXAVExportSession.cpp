/*
 * Renders a time range of one clip, or of a composition of clips, into an MP4 file with H.264
 * video and, when any clip has sound, AAC audio. exportAsynchronously runs run() on a detached
 * thread and turns its outcome into a Status: a normal return, a thrown Cancelled, or any other
 * exception. It deletes the output unless the export completed. run goes through the output frames
 * in order, reading each picture through a VideoFeed, optionally passing it through pictureFilter,
 * converting it to YUV 4:2:0 and encoding it. It then pulls the audio up to that frame's end into
 * a FIFO, and Output owns every FFmpeg object, so a throw frees them.
 */
#include "replay/HXAVExportSession.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/AvCheck.h"
#include "foundation/AudioBufferList.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SampleData.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "replay/HXClipAudioReader.h"
#include "replay/HXClipReader.h"

namespace fs = std::filesystem;

namespace {

// The AAC encoder takes 1024 samples per channel in each frame except the last.
constexpr int kAacFrame = 1024;

// Not derived from std::exception, so the export thread can tell cancellation apart from failure.
struct Cancelled {};

// The encoders, the scaler and the MP4 output of one export.
struct Output {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* samples = nullptr;
  AVPacket* packet = nullptr;
  AVAudioFifo* fifo = nullptr;
  SwsContext* scaler = nullptr;
  SwsContext* canvasScaler = nullptr;
  std::shared_ptr<PixelBuffer> canvas;
  int64_t audioPts = 0;
  bool headerWritten = false;

  // After a successful run, avio_closep has already set format->pb to null, so the file is closed
  // only on the error paths.
  ~Output() {
    sws_freeContext(scaler);
    sws_freeContext(canvasScaler);
    if (fifo) av_audio_fifo_free(fifo);
    av_packet_free(&packet);
    av_frame_free(&samples);
    av_frame_free(&picture);
    avcodec_free_context(&audio);
    avcodec_free_context(&video);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // Hands every packet the encoder has ready to the interleaving writer.
  void drain(AVCodecContext* encoder, AVStream* stream) {
    while (true) {
      // Loops until the encoder needs more input (EAGAIN) or is fully flushed (EOF); any other
      // error throws through checkAv.
      const int ret = avcodec_receive_packet(encoder, packet);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      checkAv(ret, "avcodec_receive_packet");
      // Converts from the encoder's time base (1/fps or 1/48000) to the stream's, which
      // avformat_write_header may have changed.
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      checkAv(av_interleaved_write_frame(format, packet), "av_interleaved_write_frame");
    }
  }

  void encodeAudio(bool flush) {
    // Without flush only whole 1024-sample frames are sent: with 2500 samples queued, two frames
    // go and 452 wait. A flush then sends the 452 as a short frame.
    while (av_audio_fifo_size(fifo) >= kAacFrame || (flush && av_audio_fifo_size(fifo) > 0)) {
      const int n = std::min(kAacFrame, av_audio_fifo_size(fifo));
      // A fresh buffer each time, since the encoder may still hold a reference to the previous
      // one.
      av_frame_unref(samples);
      samples->nb_samples = n;
      samples->format = audio->sample_fmt;
      samples->sample_rate = audio->sample_rate;
      checkAv(av_channel_layout_copy(&samples->ch_layout, &audio->ch_layout), "av_channel_layout_copy");
      checkAv(av_frame_get_buffer(samples, 0), "av_frame_get_buffer");
      if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(samples->data), n) != n)
        throw std::runtime_error("audio buffer read failed");
      // audioPts counts samples, matching the 1/48000 time base.
      samples->pts = audioPts;
      audioPts += n;
      checkAv(avcodec_send_frame(audio, samples), "avcodec_send_frame");
      drain(audio, audioStream);
    }
  }
};

// The audio of one clip from a clip time on, at 48 kHz stereo; silence where the clip
// has none or has ended.
class AudioFeed {
 public:
  // Without a reader or with a rate of 0 or less, reader_ stays null and take answers only
  // silence.
  AudioFeed(const std::string& path, MediaTime from, MediaTime clipDuration) : clipDuration_(clipDuration) {
    reader_ = HXClipAudioReader::open(path);
    if (!reader_ || reader_->sampleRate() <= 0) {
      reader_.reset();
      return;
    }
    inRate_ = reader_->sampleRate();
    reader_->seek(from);
    // skipBefore_ is the start in input samples, compared with frameTimeStamp values: from 2.5 s
    // at 44100 Hz gives 110250.
    skipBefore_ = llround(from.seconds() * inRate_);
    cursor_ = from;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // Converts only the rate; both sides are stereo planar float.
    checkAv(swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLTP, HXAVExportSession::kAudioSampleRate, &stereo,
                                AV_SAMPLE_FMT_FLTP, inRate_, 0, nullptr),
            "swr_alloc_set_opts2");
    checkAv(swr_init(swr_), "swr_init");
  }
  ~AudioFeed() { swr_free(&swr_); }

  // Exactly `n` samples per channel.
  void take(int64_t n, std::vector<float>& left, std::vector<float>& right) {
    while (reader_ && !ended_ && static_cast<int64_t>(left_.size()) < n) pull();
    left.assign(static_cast<size_t>(n), 0.0f);
    right.assign(static_cast<size_t>(n), 0.0f);
    const int64_t have = std::min<int64_t>(n, static_cast<int64_t>(left_.size()));
    std::copy(left_.begin(), left_.begin() + have, left.begin());
    std::copy(right_.begin(), right_.begin() + have, right.begin());
    left_.erase(left_.begin(), left_.begin() + have);
    right_.erase(right_.begin(), right_.begin() + have);
  }

 private:
  void pull() {
    // Each pull advances the cursor half a second and takes the blocks before it.
    cursor_ = cursor_ + MediaTime::make(1, 2);
    const auto blocks = reader_->blocksBefore(cursor_);
    // Ends only when no blocks come and the cursor is past the clip's duration, so an empty
    // stretch inside the clip keeps pulling.
    if (blocks.empty() && cursor_ > clipDuration_) ended_ = true;
    for (const auto& block : blocks) {
      // Blocks with fewer than two planes are skipped.
      if (!block || !block->bufferList || block->bufferList->numberBuffers < 2) continue;
      const auto* l = static_cast<const float*>(block->bufferList->buffers[0].data);
      const auto* r = static_cast<const float*>(block->bufferList->buffers[1].data);
      int64_t first = block->frameTimeStamp().value;
      int count = block->numSamples();
      // The block holding the start may begin before it.
      const int64_t skip = std::clamp<int64_t>(skipBefore_ - first, 0, count);
      // With skipBefore_ 110250 and a block starting at 110000 with 1024 samples, 250 are dropped
      // and 774 used; later blocks give skip 0.
      l += skip;
      r += skip;
      count -= static_cast<int>(skip);
      if (count <= 0) continue;
      // An upper bound on the output for count inputs, including samples the resampler still
      // holds.
      const int capacity = swr_get_out_samples(swr_, count);
      std::vector<float> outL(static_cast<size_t>(capacity)), outR(static_cast<size_t>(capacity));
      uint8_t* out[2] = {reinterpret_cast<uint8_t*>(outL.data()), reinterpret_cast<uint8_t*>(outR.data())};
      const uint8_t* in[2] = {reinterpret_cast<const uint8_t*>(l), reinterpret_cast<const uint8_t*>(r)};
      // converted may be less than capacity; the resampler keeps the rest for its next call.
      const int converted = checkAv(swr_convert(swr_, out, capacity, in, count), "swr_convert");
      left_.insert(left_.end(), outL.begin(), outL.begin() + converted);
      right_.insert(right_.end(), outR.begin(), outR.begin() + converted);
    }
  }

  std::unique_ptr<HXClipAudioReader> reader_;
  SwrContext* swr_ = nullptr;
  int32_t inRate_ = 0;
  int64_t skipBefore_ = 0;
  MediaTime cursor_ = MediaTime::zero();
  MediaTime clipDuration_;
  bool ended_ = false;
  std::deque<float> left_, right_;
};

// The pictures of one clip from a clip time on: the one showing at each later time.
class VideoFeed {
 public:
  VideoFeed(const std::string& path, MediaTime from) {
    reader_ = HXClipReader::open(path);
    // An unreadable clip aborts the whole export as Failed.
    if (!reader_) throw std::runtime_error("cannot read the video of " + path);
    reader_->seek(from);
    next_ = reader_->nextPicture();
  }
  std::shared_ptr<HXVideoFrame> at(MediaTime clipTime) {
    // Takes pictures while the next one shows no later than clipTime, and always takes at least
    // one. With pictures at 0.00, 0.04 and 0.08, at(0.05) answers the 0.04 one. When the reader
    // runs out, the last picture keeps being answered.
    while (next_.frame && (!current_.frame || next_.time <= clipTime)) {
      current_ = std::move(next_);
      next_ = reader_->nextPicture();
    }
    return current_.frame;
  }

 private:
  std::unique_ptr<HXClipReader> reader_;
  HXClipReader::Picture current_, next_;
};

}  // namespace

std::shared_ptr<HXAVExportSession> HXAVExportSession::create(Request request) {
  // Always owned by a shared_ptr, because exportAsynchronously calls shared_from_this.
  return std::shared_ptr<HXAVExportSession>(new HXAVExportSession(std::move(request)));
}

HXAVExportSession::~HXAVExportSession() = default;

void HXAVExportSession::fitWithin(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight,
                                  int32_t& outWidth, int32_t& outHeight) {
  // The scale never exceeds 1, so nothing is enlarged. The 1e-9 keeps an exact fit from rounding
  // down: 1000x563 into 640x360 scales by about 0.63943. That gives 639.43 and 360.0, hence
  // 638x360.
  double scale = std::min({1.0, static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height});
  // Even sizes for 4:2:0, rounded down so the result never exceeds the bounds.
  outWidth = std::max<int32_t>(2, static_cast<int32_t>(width * scale + 1e-9) & ~1);
  outHeight = std::max<int32_t>(2, static_cast<int32_t>(height * scale + 1e-9) & ~1);
}

HXAVExportSession::Status HXAVExportSession::status() const {
  MutexLock lock(mutex_);
  return status_;
}

std::string HXAVExportSession::errorText() const {
  MutexLock lock(mutex_);
  return error_;
}

HXAVExportSession::Status HXAVExportSession::waitUntilFinished() {
  UniqueLock lock(mutex_);
  // Returns at once when the export never started, answering the current status.
  finishedCv_.wait(lock, [&]() REQUIRES(mutex_) { return finished_ || !started_.load(); });
  return status_;
}

void HXAVExportSession::exportAsynchronously(std::function<void(Status)> done) {
  // Only the first call starts a thread; later ones return without effect.
  if (started_.exchange(true)) return;
  {
    MutexLock lock(mutex_);
    status_ = Status::Exporting;
  }
  // The thread keeps the session alive until the completion has run.
  std::thread([self = shared_from_this(), done = std::move(done)] {
    Status status = Status::Completed;
    std::string error;
    try {
      self->run();
    } catch (const Cancelled&) {
      status = Status::Cancelled;
      error = "Export cancelled";
    } catch (const std::exception& e) {
      status = Status::Failed;
      error = e.what();
    }
    if (status != Status::Completed) {
      std::error_code ec;
      fs::remove(self->request_.outputURL, ec);
    } else {
      // Only completion sets 1.0; the frame loop stops at 0.99.
      self->progress_.store(1.0f);
    }
    {
      MutexLock lock(self->mutex_);
      self->status_ = status;
      self->error_ = error;
    }
    // done runs without the lock and before finished_ is set, so waitUntilFinished returns after
    // it.
    if (done) done(status);
    {
      MutexLock lock(self->mutex_);
      self->finished_ = true;
    }
    self->finishedCv_.notify_all();
  }).detach();
}

void HXAVExportSession::run() {
  const Request& r = request_;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink counts as existing too.
  if (r.outputURL.empty() || fs::exists(fs::symlink_status(r.outputURL, ec)))
    throw std::runtime_error("the output file exists already: " + r.outputURL);

  // The timeline: the composition's clips, or the one clip.
  std::vector<HXAssetComp::Segment> segments;
  int32_t width = 0, height = 0;
  AVRational rate{30, 1};
  if (r.composition) {
    segments = r.composition->comp();
    // Rounded down to even sizes for 4:2:0.
    width = r.composition->videoComp().renderWidth & ~1;
    height = r.composition->videoComp().renderHeight & ~1;
    const MediaTime fd = r.composition->videoComp().frameDuration;
    // A frame duration of 1001/30000 gives the rate 30000/1001, about 29.97 fps; otherwise 30/1
    // stays.
    if (fd.isNumeric() && fd.value > 0) rate = AVRational{fd.timescale, static_cast<int>(fd.value)};
  } else {
    auto reader = HXClipReader::open(r.asset);
    if (!reader || !reader->duration().isNumeric()) throw std::runtime_error("cannot read " + r.asset);
    HXAssetComp::Segment s;
    s.path = r.asset;
    s.insertAt = MediaTime::zero();
    s.duration = reader->duration();
    s.hasAudio = reader->hasAudio();
    segments.push_back(s);
    fitWithin(reader->width(), reader->height(), kMaxWidth, kMaxHeight, width, height);
    // Rates outside 1 to 60 keep 30; av_d2q approximates the rest as a fraction with terms up to
    // 100000.
    if (reader->frameRate() >= 1.0 && reader->frameRate() <= 60.0) rate = av_d2q(reader->frameRate(), 100000);
  }
  if (segments.empty() || width <= 0 || height <= 0) throw std::runtime_error("nothing to export");
  bool anyAudio = false;
  for (const auto& s : segments) anyAudio = anyAudio || s.hasAudio;
  const double total = (segments.back().insertAt + segments.back().duration).seconds();
  // start 5 s with a duration of 20 s on a 12 s timeline gives end 12. A start past the end clamps
  // to it and makes the range empty.
  const double start = std::clamp(r.start.isNumeric() ? r.start.seconds() : 0.0, 0.0, total);
  double end = r.duration.isNumeric() ? start + r.duration.seconds() : total;
  end = std::min(end, total);
  if (!(end > start)) throw std::runtime_error("the time range is empty");
  const double fps = av_q2d(rate);
  // For 7 s at 30 fps this gives 210 frames and 336000 audio samples, with at least one frame.
  const int64_t frames = std::max<int64_t>(1, std::llround((end - start) * fps));
  const int64_t audioTotal = std::llround((end - start) * kAudioSampleRate);

  // Output: MP4 with H.264 and, when any clip has sound, AAC.
  Output out;
  checkAv(avformat_alloc_output_context2(&out.format, nullptr, "mp4", r.outputURL.c_str()),
          "avformat_alloc_output_context2");
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!h264) throw std::runtime_error("no H.264 encoder");
  out.video = checkAvPtr(avcodec_alloc_context3(h264), "avcodec_alloc_context3");
  out.video->width = width;
  out.video->height = height;
  out.video->pix_fmt = AV_PIX_FMT_YUV420P;
  out.video->time_base = av_inv_q(rate);
  out.video->framerate = rate;
  // A keyframe every two seconds.
  out.video->gop_size = std::max(1, static_cast<int>(std::lround(fps * 2)));
  out.video->max_b_frames = 2;
  // No target bit rate: crf 20 sets a constant quality, and the preset, profile and crf options
  // belong to libx264.
  out.video->bit_rate = 0;
  // Set when the container wants codec headers in the stream description instead of in the
  // packets.
  if (out.format->oformat->flags & AVFMT_GLOBALHEADER) out.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(out.video->priv_data, "preset", "veryfast", 0);
  av_opt_set(out.video->priv_data, "profile", "high", 0);
  av_opt_set(out.video->priv_data, "crf", "20", 0);
  checkAv(avcodec_open2(out.video, h264, nullptr), "avcodec_open2");
  out.videoStream = checkAvPtr(avformat_new_stream(out.format, nullptr), "avformat_new_stream");
  checkAv(avcodec_parameters_from_context(out.videoStream->codecpar, out.video), "avcodec_parameters_from_context");
  out.videoStream->time_base = out.video->time_base;
  out.videoStream->avg_frame_rate = rate;

  if (anyAudio) {
    const AVCodec* aac = checkAvPtr(avcodec_find_encoder(AV_CODEC_ID_AAC), "avcodec_find_encoder");
    out.audio = checkAvPtr(avcodec_alloc_context3(aac), "avcodec_alloc_context3");
    out.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    out.audio->sample_rate = kAudioSampleRate;
    out.audio->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    out.audio->bit_rate = 160000;
    out.audio->time_base = AVRational{1, kAudioSampleRate};
    if (out.format->oformat->flags & AVFMT_GLOBALHEADER) out.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    checkAv(avcodec_open2(out.audio, aac, nullptr), "avcodec_open2");
    out.audioStream = checkAvPtr(avformat_new_stream(out.format, nullptr), "avformat_new_stream");
    checkAv(avcodec_parameters_from_context(out.audioStream->codecpar, out.audio), "avcodec_parameters_from_context");
    out.audioStream->time_base = out.audio->time_base;
    // The FIFO grows on write; 4096 is only its first capacity.
    out.fifo = checkAvPtr(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, kAacFrame * 4), "av_audio_fifo_alloc");
  }
  out.picture = checkAvPtr(av_frame_alloc(), "av_frame_alloc");
  out.samples = checkAvPtr(av_frame_alloc(), "av_frame_alloc");
  out.packet = checkAvPtr(av_packet_alloc(), "av_packet_alloc");
  out.picture->format = AV_PIX_FMT_YUV420P;
  out.picture->width = width;
  out.picture->height = height;
  // Allocated once and reused for every frame.
  checkAv(av_frame_get_buffer(out.picture, 0), "av_frame_get_buffer");

  checkAv(avio_open(&out.format->pb, r.outputURL.c_str(), AVIO_FLAG_WRITE), "avio_open");
  AVDictionary* muxOptions = nullptr;
  // faststart moves the index to the front of the file when the trailer is written.
  av_dict_set(&muxOptions, "movflags", "+faststart", 0);
  const int header = avformat_write_header(out.format, &muxOptions);
  av_dict_free(&muxOptions);
  checkAv(header, "avformat_write_header");

  // Answers the first segment ending after t, and the last segment for later times: with [0,4) and
  // [4,10), t = 4.0 gives 1.
  auto segmentAt = [&](double t) {
    for (size_t i = 0; i < segments.size(); ++i)
      if (t < (segments[i].insertAt + segments[i].duration).seconds()) return i;
    return segments.size() - 1;
  };
  auto clipTime = [&](size_t i, double t) {
    // Time within the segment's clip, clamped at 0, at a timescale of 60000.
    return MediaTime::fromSeconds(std::max(0.0, t - segments[i].insertAt.seconds()), 60000);
  };

  std::unique_ptr<VideoFeed> video;
  // SIZE_MAX means no feed yet, so the first frame opens one.
  size_t videoSegment = SIZE_MAX;
  std::unique_ptr<AudioFeed> audio;
  size_t audioSegment = SIZE_MAX;
  int64_t audioWritten = 0;
  std::vector<float> left, right;

  for (int64_t n = 0; n < frames; ++n) {
    if (cancelled_.load()) throw Cancelled{};
    // With start 5 s at 30 fps, frame 45 shows at 6.5 s.
    const double t = start + n / fps;
    const size_t k = segmentAt(t);
    // A feed is opened, with a seek, only when the segment changes; within a segment pictures are
    // read in sequence.
    if (k != videoSegment) {
      video = std::make_unique<VideoFeed>(segments[k].path, clipTime(k, t));
      videoSegment = k;
    }
    const auto frame = video->at(clipTime(k, t));
    if (!frame || !frame->pixelBufferRef) throw std::runtime_error("no picture at " + std::to_string(t) + " s");
    std::shared_ptr<PixelBuffer> source = frame->pixelBufferRef;
    if (r.pictureFilter) {
      // Drawn on at the output size, then converted for the encoder.
      if (!out.canvas) out.canvas = PixelBuffer::create(width, height, kPixelFormatBGRA);
      if (!out.canvas) throw std::runtime_error("no picture memory");
      {
        PixelBufferLock in(source.get());
        PixelBufferLock canvasLock(out.canvas.get());
        if (!in.locked() || !canvasLock.locked()) throw std::runtime_error("picture not readable");
        // sws_getCachedContext reuses the context while the sizes and formats stay the same.
        out.canvasScaler = sws_getCachedContext(out.canvasScaler, source->width(), source->height(), AV_PIX_FMT_BGRA,
                                                width, height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!out.canvasScaler) throw std::runtime_error("no scaler");
        const uint8_t* src[4] = {static_cast<const uint8_t*>(source->baseAddress()), nullptr, nullptr, nullptr};
        const int srcStride[4] = {source->bytesPerRow(), 0, 0, 0};
        uint8_t* dst[4] = {static_cast<uint8_t*>(out.canvas->baseAddress()), nullptr, nullptr, nullptr};
        const int dstStride[4] = {out.canvas->bytesPerRow(), 0, 0, 0};
        sws_scale(out.canvasScaler, src, srcStride, 0, source->height(), dst, dstStride);
      }
      // The filter's result, the canvas or another BGRA buffer, goes through the second scaler
      // like any source.
      source = r.pictureFilter(out.canvas);
      if (!source) throw std::runtime_error("the picture could not be drawn on");
    }
    {
      PixelBufferLock lock(source.get());
      if (!lock.locked()) throw std::runtime_error("picture not readable");
      out.scaler = sws_getCachedContext(out.scaler, source->width(), source->height(), AV_PIX_FMT_BGRA, width, height,
                                        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
      if (!out.scaler) throw std::runtime_error("no scaler");
      // The encoder may still reference the buffer from the previous frame.
      checkAv(av_frame_make_writable(out.picture), "av_frame_make_writable");
      const uint8_t* src[4] = {static_cast<const uint8_t*>(source->baseAddress()), nullptr, nullptr, nullptr};
      const int srcStride[4] = {source->bytesPerRow(), 0, 0, 0};
      sws_scale(out.scaler, src, srcStride, 0, source->height(), out.picture->data, out.picture->linesize);
    }
    // The frame index is the pts in the 1/fps time base.
    out.picture->pts = n;
    checkAv(avcodec_send_frame(out.video, out.picture), "avcodec_send_frame");
    out.drain(out.video, out.videoStream);

    if (out.audio) {
      // Audio up to the end of frame n: at 30 fps, frame 0 needs round(48000/30) = 1600 samples,
      // capped at audioTotal.
      const int64_t target = std::min<int64_t>(audioTotal, std::llround((n + 1) / fps * kAudioSampleRate));
      while (audioWritten < target) {
        const double at = start + static_cast<double>(audioWritten) / kAudioSampleRate;
        const size_t a = segmentAt(at);
        const double segEnd = (segments[a].insertAt + segments[a].duration).seconds();
        // A chunk stops at the segment's end so that the next chunk opens the next feed. With
        // segment 0 ending at 4.0 s from start 0, 191000 written and target 192600, count is 1000.
        // The next pass reads segment 1, and the minimum of 1 keeps the loop moving.
        const int64_t segEndSamples =
            a + 1 == segments.size() ? target : std::llround((segEnd - start) * kAudioSampleRate);
        const int64_t count = std::max<int64_t>(1, std::min(target, segEndSamples) - audioWritten);
        if (a != audioSegment) {
          // A segment without sound gets no feed and is filled with zeros.
          audio = segments[a].hasAudio
                      ? std::make_unique<AudioFeed>(segments[a].path, clipTime(a, at), segments[a].duration)
                      : nullptr;
          audioSegment = a;
        }
        if (audio) {
          audio->take(count, left, right);
        } else {
          left.assign(static_cast<size_t>(count), 0.0f);
          right.assign(static_cast<size_t>(count), 0.0f);
        }
        void* planes[2] = {left.data(), right.data()};
        if (av_audio_fifo_write(out.fifo, planes, static_cast<int>(count)) != count)
          throw std::runtime_error("audio buffer write failed");
        audioWritten += count;
        out.encodeAudio(false);
      }
    }
    // Scaled to 0.99 so that 1.0 marks completion; onProgress runs only when the whole percentage
    // rises. For 210 frames, frame 0 reaches 0.47 % and is not reported, while frame 2 reaches
    // 1.41 % and is.
    const float now = static_cast<float>(n + 1) / static_cast<float>(frames) * 0.99f;
    if (r.onProgress && std::floor(now * 100) > std::floor(progress_.load() * 100)) r.onProgress(now);
    progress_.store(now);
  }

  // A null frame starts the flush, and drain writes the frames the encoder still held back.
  checkAv(avcodec_send_frame(out.video, nullptr), "avcodec_send_frame");
  out.drain(out.video, out.videoStream);
  if (out.audio) {
    // Sends the last, shorter-than-1024 frame before the AAC flush.
    out.encodeAudio(true);
    checkAv(avcodec_send_frame(out.audio, nullptr), "avcodec_send_frame");
    out.drain(out.audio, out.audioStream);
  }
  checkAv(av_write_trailer(out.format), "av_write_trailer");
  // The close result is checked, so a failed final write ends the export as Failed.
  checkAv(avio_closep(&out.format->pb), "avio_closep");
}
