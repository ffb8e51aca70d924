/*
 * Runs live capture from one device. startRunning opens the device through libavdevice, passing
 * options taken from its active format, opens a decoder for each audio and video stream, and
 * starts a thread that reads, decodes and delivers. Video frames become 2vuy pixel buffers with
 * timing on a 60000 timescale; audio frames are described as linear PCM and handed over as a
 * buffer list. mutex_ guards the input and the outputs, while waitMutex_ and waitCondition_ let
 * stopRunning wake the thread from its pacing and retry waits.
 */
#include "capture/HXAVCaptureSession.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>
#include <linux/videodev2.h>

#include <chrono>
#include <vector>

#include "capture/HXAVCaptureDevice.h"
#include "foundation/AudioBufferList.h"
#include "foundation/AvCheck.h"
#include "foundation/HXAudioDescription.h"
#include "platform/Log.h"
#include "platform/MediaTime.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

namespace {

// Video time stamps and durations use this timescale; at 30 fps a frame lasts 2000 units.
constexpr int32_t kVideoTimescale = 60000;

// The V4L2 input's name for a camera pixel format; none leaves the driver's choice.
const char* v4l2InputFormat(uint32_t fourcc) {
  // Only these six camera formats are mapped. Any other gives null, and then no input_format
  // option is set.
  switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
      return "mjpeg";
    case V4L2_PIX_FMT_YUYV:
      return "yuyv422";
    case V4L2_PIX_FMT_UYVY:
      return "uyvy422";
    case V4L2_PIX_FMT_NV12:
      return "nv12";
    case V4L2_PIX_FMT_YUV420:
      return "yuv420p";
    case V4L2_PIX_FMT_H264:
      return "h264";
    default:
      return nullptr;
  }
}

void registerDevicesOnce() {
  // Device registration runs once per process, however many sessions start.
  static std::once_flag once;
  std::call_once(once, [] { avdevice_register_all(); });
}

// Description of a decoded block in the capture layer's PCM layout; false for sample
// formats the audio path does not read.
bool describeAudio(const AVFrame& frame, AudioStreamBasicDescription& out) {
  const auto format = AVSampleFormat(frame.format);
  const int bytes = av_get_bytes_per_sample(format);
  // Unknown or absent sample formats report zero bytes and are refused here.
  if (bytes <= 0) return false;
  // Planar and packed variants share their flags: fltp maps to flt, so it is float and also
  // non-interleaved.
  const AVSampleFormat packed = av_get_packed_sample_fmt(format);
  const bool isFloat = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
  // Unsigned 8-bit gets neither the float flag nor the signed flag.
  const bool isSigned = packed == AV_SAMPLE_FMT_S16 || packed == AV_SAMPLE_FMT_S32 || packed == AV_SAMPLE_FMT_S64;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int channels = frame.ch_layout.nb_channels;
  if (channels <= 0) return false;
  out = {};
  out.sampleRate = frame.sample_rate;
  out.formatID = HXAudioDescription::kAudioFormatLinearPCM;
  out.formatFlags = (isFloat ? HXAudioDescription::kAudioFormatFlagIsFloat : 0) |
                    (isSigned ? HXAudioDescription::kAudioFormatFlagIsSignedInteger : 0) |
                    (planar ? HXAudioDescription::kAudioFormatFlagIsNonInterleaved : 0);
  out.framesPerPacket = 1;
  out.channelsPerFrame = channels;
  out.bitsPerChannel = bytes * 8;
  // Each planar buffer holds one channel, so one frame in it is one sample; interleaved stereo s16
  // takes 4 bytes per frame.
  out.bytesPerFrame = planar ? bytes : bytes * channels;
  out.bytesPerPacket = out.bytesPerFrame;
  return true;
}

}  // namespace

// Owns all library state for one run. streams runs parallel to format->streams by index, and codec
// stays null for streams that are neither video nor audio.
struct HXAVCaptureSession::Reader {
  AVFormatContext* format = nullptr;
  struct Stream {
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
  };
  std::vector<Stream> streams;
  SwsContext* scaler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  bool paced = false;
  std::chrono::steady_clock::time_point start;
  std::string name;

  ~Reader() {
    for (auto& s : streams) avcodec_free_context(&s.codec);
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&frame);
    // The format context is closed last, after the codecs made from its streams.
    if (format) avformat_close_input(&format);
  }
};

// Sessions are built only through create, so a shared_ptr owns them, which the shared_from_this in
// startRunning needs.
std::shared_ptr<HXAVCaptureSession> HXAVCaptureSession::create(Observers observers) {
  return std::shared_ptr<HXAVCaptureSession>(new HXAVCaptureSession(std::move(observers)));
}

HXAVCaptureSession::HXAVCaptureSession(Observers observers) : observers_(std::move(observers)) {}

HXAVCaptureSession::~HXAVCaptureSession() { stopRunning(); }

void HXAVCaptureSession::setInput(std::shared_ptr<HXAVCaptureDevice> device) {
  MutexLock lock(mutex_);
  device_ = std::move(device);
}

std::shared_ptr<HXAVCaptureDevice> HXAVCaptureSession::input() const {
  MutexLock lock(mutex_);
  return device_;
}

void HXAVCaptureSession::setVideoOutput(VideoOutput output) {
  MutexLock lock(mutex_);
  videoOutput_ = std::move(output);
}

void HXAVCaptureSession::setAudioOutput(AudioOutput output) {
  MutexLock lock(mutex_);
  audioOutput_ = std::move(output);
}

bool HXAVCaptureSession::hasVideoOutput() const {
  MutexLock lock(mutex_);
  return bool(videoOutput_);
}

bool HXAVCaptureSession::hasAudioOutput() const {
  MutexLock lock(mutex_);
  return bool(audioOutput_);
}

bool HXAVCaptureSession::startRunning(std::string* error) {
  // A running session returns true without opening again. A thread that has already finished is
  // joined before a new run starts.
  if (running_.load()) return true;
  if (thread_.joinable()) thread_.join();
  auto device = input();
  // Any failure leaves reader_ cleared and the reason in error, if one was given.
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    reader_.reset();
    return false;
  };
  if (!device) return fail("No input device");
  registerDevicesOnce();
  // The stop flag is cleared before the open, otherwise the interrupt callback would abort the new
  // open at once.
  stopRequested_.store(false);
  auto reader = std::make_unique<Reader>();
  reader->paced = device->paced();
  reader->name = device->localizedName();
  try {
    const AVInputFormat* input = av_find_input_format(device->inputFormatName().c_str());
    if (!input) return fail(fmt::format("No capture input \"{}\"", device->inputFormatName()));
    AVDictionary* options = nullptr;
    if (auto active = device->activeFormat()) {
      // Size and pixel format are passed to V4L2 only; a 1280 by 720 format becomes "1280x720".
      if (active->width > 0 && active->height > 0 && device->inputFormatName() == "v4l2") {
        av_dict_set(&options, "video_size", fmt::format("{}x{}", active->width, active->height).c_str(), 0);
        if (const char* pixels = v4l2InputFormat(active->mediaSubtype)) av_dict_set(&options, "input_format", pixels, 0);
      }
      if (active->streamDescription && device->inputFormatName() == "pulse") {
        av_dict_set_int(&options, "sample_rate", int64_t(active->streamDescription->sampleRate), 0);
        av_dict_set_int(&options, "channels", active->streamDescription->channelsPerFrame, 0);
      }
    }
    reader->format = checkAvPtr(avformat_alloc_context(), "avformat_alloc_context");
    // The lambda captures nothing, so it converts to the plain function pointer the library wants.
    // With this as its opaque value, a stop request aborts a blocking open or read.
    reader->format->interrupt_callback.callback = [](void* opaque) -> int {
      return static_cast<HXAVCaptureSession*>(opaque)->stopRequested_.load() ? 1 : 0;
    };
    reader->format->interrupt_callback.opaque = this;
    // Failures from checkAv and checkAvPtr land in the AvError catch below; reader then frees
    // whatever was already opened.
    const int opened = avformat_open_input(&reader->format, device->url().c_str(), input, &options);
    av_dict_free(&options);
    checkAv(opened, "avformat_open_input");
    // Every stream gets an entry so that a packet's stream index selects its entry directly. A
    // video or audio stream without a decoder fails the whole start.
    for (unsigned i = 0; i < reader->format->nb_streams; ++i) {
      AVStream* stream = reader->format->streams[i];
      Reader::Stream entry{stream, nullptr};
      const auto type = stream->codecpar->codec_type;
      if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) return fail(fmt::format("No decoder for {}", avcodec_get_name(stream->codecpar->codec_id)));
        entry.codec = checkAvPtr(avcodec_alloc_context3(codec), "avcodec_alloc_context3");
        checkAv(avcodec_parameters_to_context(entry.codec, stream->codecpar), "avcodec_parameters_to_context");
        checkAv(avcodec_open2(entry.codec, codec, nullptr), "avcodec_open2");
      }
      reader->streams.push_back(entry);
    }
    reader->packet = checkAvPtr(av_packet_alloc(), "av_packet_alloc");
    reader->frame = checkAvPtr(av_frame_alloc(), "av_frame_alloc");
  } catch (const AvError& e) {
    return fail(e.what());
  }
  // Paced sources deliver each frame at this start time plus its time stamp.
  reader->start = std::chrono::steady_clock::now();
  reader_ = std::move(reader);
  running_.store(true);
  if (observers_.didStartRunning) observers_.didStartRunning();
  // The thread holds a shared_ptr, which keeps the session alive while it reads. It works on the
  // raw Reader pointer, which reader_ keeps alive until stopRunning resets it after the join.
  thread_ = std::thread([self = shared_from_this(), r = reader_.get()] { self->readLoop(r); });
  return true;
}

void HXAVCaptureSession::stopRunning() {
  {
    // The flag is set under the lock the waits use, so a waiter cannot check the flag and then
    // miss the notify.
    MutexLock lock(waitMutex_);
    stopRequested_.store(true);
  }
  waitCondition_.notify_all();
  // When stopRunning runs on the reader thread, for example from inside an output or observer, the
  // thread cannot join itself, so it is detached and ends after the current callback.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    // The reader ends by itself once its output returns; it owns us until then.
    thread_.detach();
    return;
  }
  if (thread_.joinable()) thread_.join();
  // The Reader is freed only after the thread using it has ended.
  reader_.reset();
}

void HXAVCaptureSession::readLoop(Reader* r) {
  std::string failure;
  while (!stopRequested_.load()) {
    const int ret = av_read_frame(r->format, r->packet);
    // EAGAIN means no data yet: the thread waits up to 5 ms, or less if a stop arrives, and reads
    // again.
    if (ret == AVERROR(EAGAIN)) {
      UniqueLock lock(waitMutex_);
      waitCondition_.wait_for(lock, std::chrono::milliseconds(5), [this]() REQUIRES(waitMutex_) { return stopRequested_.load(); });
      continue;
    }
    if (ret < 0) {
      // End of input, and errors that follow a stop request, end the loop quietly. Any other error
      // is reported through runtimeError.
      if (ret != AVERROR_EOF && !stopRequested_.load()) failure = fmt::format("{}: {}", r->name, avErrorText(ret));
      break;
    }
    const auto index = size_t(r->packet->stream_index);
    // Packets from streams without a decoder are dropped.
    if (index >= r->streams.size() || !r->streams[index].codec) {
      av_packet_unref(r->packet);
      continue;
    }
    Reader::Stream& s = r->streams[index];
    if (avcodec_send_packet(s.codec, r->packet) < 0) {
      av_packet_unref(r->packet);
      continue;
    }
    av_packet_unref(r->packet);
    // One packet may yield several frames, and all of them are drained before the next read.
    while (avcodec_receive_frame(s.codec, r->frame) == 0) {
      AVFrame* f = r->frame;
      const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
      // Paced sources wait until pts seconds after start: pts 90000 in a 1/90000 time base is due
      // one second in. A stop request cuts the wait short.
      if (r->paced && pts != AV_NOPTS_VALUE) {
        const double due = double(pts) * av_q2d(s.stream->time_base);
        UniqueLock lock(waitMutex_);
        waitCondition_.wait_until(lock, r->start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(due)),
                                  [this] { return stopRequested_.load(); });
      }
      if (stopRequested_.load()) break;
      if (s.codec->codec_type == AVMEDIA_TYPE_VIDEO) {
        VideoOutput output;
        {
          // The output is copied under the lock and called outside it, so the lock is not held
          // while the output runs.
          MutexLock lock(mutex_);
          output = videoOutput_;
        }
        if (output && f->width > 0 && f->height > 0) {
          auto picture = PixelBuffer::create(f->width, f->height, kPixelFormat2vuy);
          // The cached scaler is reused while the frame size and format stay the same. Only the
          // pixel layout changes to UYVY; the size is kept.
          r->scaler = sws_getCachedContext(r->scaler, f->width, f->height, AVPixelFormat(f->format), f->width,
                                           f->height, AV_PIX_FMT_UYVY422, SWS_BILINEAR, nullptr, nullptr, nullptr);
          PixelBufferLock lock(picture.get());
          if (picture && r->scaler && lock.locked()) {
            uint8_t* planes[4] = {static_cast<uint8_t*>(picture->baseAddress()), nullptr, nullptr, nullptr};
            int strides[4] = {picture->bytesPerRow(), 0, 0, 0};
            // The target is the single packed plane of the pixel buffer.
            sws_scale(r->scaler, f->data, f->linesize, 0, f->height, planes, strides);
            lock.unlock();
            SampleBuffer sample;
            SampleTimingInfo timing;
            // Without a stream rate, 30 fps is assumed. The duration is 60000 times den over num,
            // so 30000/1001 gives 2002.
            const AVRational rate = s.stream->avg_frame_rate.num > 0 ? s.stream->avg_frame_rate : AVRational{30, 1};
            timing.duration = MediaTime::make(av_rescale(kVideoTimescale, rate.den, rate.num), kVideoTimescale);
            timing.presentationTimeStamp = MediaTime::make(
                pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, s.stream->time_base, {1, kVideoTimescale}),
                kVideoTimescale);
            timing.decodeTimeStamp = timing.presentationTimeStamp;
            sample.timing.push_back(timing);
            sample.imageBuffer = picture;
            output(sample);
          }
        }
      } else {
        AudioOutput output;
        {
          MutexLock lock(mutex_);
          output = audioOutput_;
        }
        AudioStreamBasicDescription description;
        if (output && describeAudio(*f, description)) {
          const bool planar = (description.formatFlags & HXAudioDescription::kAudioFormatFlagIsNonInterleaved) != 0;
          // Planar audio gets one buffer per channel, and interleaved audio gets one buffer
          // holding every channel; stereo fltp gives two buffers of 4 times nb_samples bytes each.
          const uint32_t buffers = planar ? uint32_t(description.channelsPerFrame) : 1;
          AudioBufferList* list = allocateAudioBufferListHeader(buffers);
          if (list) {
            for (uint32_t i = 0; i < buffers; ++i) {
              list->buffers[i].numberChannels = planar ? 1 : uint32_t(description.channelsPerFrame);
              list->buffers[i].dataByteSize = uint32_t(f->nb_samples * description.bytesPerFrame);
              // The buffers point straight into the frame's data, which is unreferenced after this
              // frame, so they are valid only during the output call.
              list->buffers[i].data = f->extended_data[i];
            }
            // Audio stamps use the frame's sample rate as timescale.
            const MediaTime stamp = MediaTime::make(
                pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, s.stream->time_base, {1, f->sample_rate}),
                f->sample_rate);
            output(description, *list, f->nb_samples, stamp);
            freeAudioBufferList(list, false);
          }
        }
      }
      av_frame_unref(f);
    }
  }
  // running_ is cleared before the observers are told, so they see the session as stopped.
  running_.store(false);
  if (!failure.empty() && observers_.runtimeError) observers_.runtimeError(failure);
  if (observers_.didStopRunning) observers_.didStopRunning();
}
