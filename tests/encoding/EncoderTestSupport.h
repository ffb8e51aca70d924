// Helpers of the encoder tests: profiles, synthetic frames and audio blocks, packet
// collectors, and checks of encoded output through libavformat/libavcodec and ffprobe.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "encoding/EncoderDelegateProtocol.h"
#include "encoding/EncoderDestination.h"
#include "encoding/EncoderProtocol.h"
#include "encoding/LiveReplayDelegate.h"
#include "foundation/AVUtils.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"
#include "foundation/SampleData.h"
#include "foundation/StreamEventChannel.h"
#include "platform/PixelBuffer.h"
#include "platform/Process.h"
#include "support/StreamEventLog.h"
#include "support/TempDir.h"

namespace enctest {

// Upper bound for every wait in the collectors below; a wait that runs past it returns false
// instead of hanging the test.
constexpr auto kWait = std::chrono::seconds(60);

// Keeps the codecs' own banners out of the test output.
inline const bool kQuietCodecs = [] {
  // Runs once, during static initialization of the inline variable, before any test code, so only
  // libav errors reach the test output.
  av_log_set_level(AV_LOG_ERROR);
  return true;
}();

// Builds an H.264 profile whose maximum bitrate is twice and minimum a quarter of `bitrate`
// (2000000 gives 4000000 and 500000); audio is always AAC, 48 kHz, stereo, 128000 b/s, and an
// empty `level` leaves the codec level unset.
inline std::shared_ptr<HXEncoderConfig> makeProfile(const std::string& name, int width, int height, int64_t bitrate,
                                                    double frameRate = 30.0, double keyFrameInterval = 2.0,
                                                    const std::string& profile = "main", const std::string& level = "",
                                                    int bFrames = 0) {
  auto config = std::make_shared<HXEncoderConfig>();
  config->setName(name);
  config->setDescript(name + " profile");
  config->setWidth(width);
  config->setHeight(height);
  config->setRecommendedBitrate(bitrate);
  config->setMaxBitrate(bitrate * 2);
  config->setMinBitrate(bitrate / 4);
  config->setFrameRate(frameRate);
  config->setKeyFrameInterval(keyFrameInterval);
  config->setCodec("h264");
  config->setCodecProfile(profile);
  if (!level.empty()) config->setCodecLevel(level);
  config->setBFrames(bFrames);
  config->setAudioCodec("aac");
  config->setAudioSampleRate(48000);
  config->setAudioBitrate(128000);
  config->setAudioChannels(2);
  return config;
}

// A frame of malloc'd pixels (I420 or 2vuy) with a pattern that moves with `index`,
// stamped at time scale 60000.
inline std::shared_ptr<HXVideoFrame> makeFrame(int width, int height, int index, double fps = 30.0,
                                               uint32_t format = kPixelFormatY420) {
  auto frame = std::make_shared<HXVideoFrame>();
  // The stride is the format's minimum row size, so the layout has no row padding beyond what the
  // format itself needs; the layout supplies each plane's offset, row size and height.
  const int32_t stride = PixelBuffer::minBytesPerRow(format, width);
  const auto layout = PixelBuffer::layoutFor(format, width, height, stride);
  auto* bytes = static_cast<uint8_t*>(std::malloc(layout.totalSize));
  if (format == kPixelFormatY420) {
    // The luma plane gets a diagonal ramp that shifts by 4 per frame index and wraps at 256, so
    // consecutive frames always differ.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) bytes[y * stride + x] = static_cast<uint8_t>((x + y + index * 4) & 0xFF);
    // Each chroma plane is flat: plane 1 is 128 + index % 32 and plane 2 is 128 - index % 32; for
    // example, index 40 gives 136 and 120.
    for (int p = 1; p < layout.planeCount; ++p)
      std::memset(bytes + layout.offset[p], 128 + (p == 1 ? index % 32 : -(index % 32)),
                  static_cast<size_t>(layout.bytesPerRow[p]) * layout.height[p]);
  } else {
    // For the packed format, every byte pair carries one ramp value, shifted by 3 per index.
    for (size_t i = 0; i < layout.totalSize; ++i) bytes[i] = static_cast<uint8_t>((i / 2 + index * 3) & 0xFF);
  }
  // The malloc'd buffer is handed to the frame here; this function keeps no pointer to it.
  frame->data = bytes;
  frame->setVideoDisposable(true);
  frame->setWidth(width);
  frame->setHeight(height);
  frame->setBytesPerRow(stride);
  frame->setCvPixelFormat(format);
  frame->setLength(static_cast<int32_t>(layout.totalSize));
  // The frame step is rounded to whole ticks of 1/60000 s: 30 fps gives 2000 and 29.97 fps gives
  // 2002. Stamps start at 600000, that is 10 s, so at 30 fps index 3 is stamped 606000.
  const int64_t step = static_cast<int64_t>(std::llround(60000.0 / fps));
  frame->setFrameTimeStamp(MediaTime::make(600000 + index * step, 60000));
  frame->setFrameDuration(MediaTime::make(step, 60000));
  return frame;
}


// A block of a 1 kHz sine (amplitude 0.5) at `start` samples, time scale 48000.
inline std::shared_ptr<SampleData> makeBlock(int64_t start, int samples = 1024, bool secondChannel = true) {
  auto description = HXAudioDescription::makeFloatStereo48k();
  auto block = std::make_shared<SampleData>();
  block->bufferList = AVUtils::AEAllocateAndInitAudioBufferList(*description, samples);
  // Fills every buffer in the list; for the float stereo description that means one plane per
  // channel.
  for (uint32_t c = 0; c < block->bufferList->numberBuffers; ++c) {
    auto* s = static_cast<float*>(block->bufferList->buffers[c].data);
    for (int i = 0; i < samples; ++i) s[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * (start + i) / 48000.0));
  }
  // Frees the second plane's samples and zeroes its size, leaving a list whose second channel
  // carries no data.
  if (!secondChannel) {
    std::free(block->bufferList->buffers[1].data);
    block->bufferList->buffers[1].data = nullptr;
    block->bufferList->buffers[1].dataByteSize = 0;
  }
  block->setAudioDescription(description);
  block->setNumSamples(samples);
  block->setFrameTimeStamp(MediaTime::make(start, 48000));
  block->setFrameDuration(MediaTime::make(samples, 48000));
  block->setIsValid(true);
  return block;
}

// Collects an encoder's output.
class PacketCollector : public EncoderDelegateProtocol {
 public:
  // Appends packets in arrival order under the mutex and wakes waitForPackets; batches_ counts the
  // calls.
  void encodedFramesCompleted(const NZPacketArray& packets, EncoderProtocol*) override {
    std::lock_guard lock(mutex_);
    for (const auto& p : packets) packets_.push_back(p);
    ++batches_;
    cv_.notify_all();
  }
  // Counts each stop callback so a test can check how often the encoder reported stopping.
  void encoderStopped(EncoderProtocol*) override {
    std::lock_guard lock(mutex_);
    ++stopped_;
    cv_.notify_all();
  }
  bool waitForPackets(size_t n) {
    std::unique_lock lock(mutex_);
    // The predicate form returns at once if enough packets already arrived, and it ignores
    // spurious wakeups; the result is false only when kWait passes first.
    return cv_.wait_for(lock, kWait, [&] { return packets_.size() >= n; });
  }
  NZPacketArray packets() const {
    std::lock_guard lock(mutex_);
    // Returns a copy under the lock, so callers can read it while the encoder keeps posting.
    return packets_;
  }
  int stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  NZPacketArray packets_;
  int batches_ = 0;
  int stopped_ = 0;
};

// A stream session stand-in that records what it is given.
class RecordingDestination : public EncoderDestination {
 public:
  // Video packets are flattened per stream name, while audio keeps each call as its own batch so
  // tests can see batch boundaries.
  void postVideoFrames(const std::vector<std::shared_ptr<NZPacket>>& packets, const std::string& name) override {
    std::lock_guard lock(mutex_);
    for (const auto& p : packets) video_[name].push_back(p);
    cv_.notify_all();
  }
  void postAudioFrames(const std::vector<std::shared_ptr<NZPacket>>& packets, const std::string& name) override {
    // While blocking is on, the posting thread parks here after raising audioBlocked_, which lets
    // a test hold the audio path still until setBlockAudio(false).
    if (blockAudio_) {
      std::unique_lock lock(mutex_);
      audioBlocked_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !blockAudio_; });
    }
    std::lock_guard lock(mutex_);
    audioBatches_[name].push_back(packets);
    cv_.notify_all();
  }
  void stopStream(bool immediately) override {
    std::lock_guard lock(mutex_);
    // Records each stop request's flag in call order.
    stops_.push_back(immediately);
  }

  // Notifies after releasing the lock, so a woken audio poster can take the mutex immediately.
  void setBlockAudio(bool block) {
    {
      std::lock_guard lock(mutex_);
      blockAudio_ = block;
    }
    cv_.notify_all();
  }
  // audioBlocked_ is never reset, so after the first blocked call this returns true at once.
  bool waitUntilAudioBlocked() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return audioBlocked_; });
  }
  bool waitForVideo(const std::string& name, size_t n) {
    std::unique_lock lock(mutex_);
    // operator[] creates an empty entry for a name never posted, so such a wait simply runs until
    // kWait passes.
    return cv_.wait_for(lock, kWait, [&] { return video_[name].size() >= n; });
  }
  NZPacketArray video(const std::string& name) {
    std::lock_guard lock(mutex_);
    return video_[name];
  }
  std::vector<NZPacketArray> audio(const std::string& name) {
    std::lock_guard lock(mutex_);
    return audioBatches_[name];
  }
  std::vector<bool> stops() {
    std::lock_guard lock(mutex_);
    return stops_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, NZPacketArray> video_;
  std::map<std::string, std::vector<NZPacketArray>> audioBatches_;
  std::vector<bool> stops_;
  bool blockAudio_ = false;
  bool audioBlocked_ = false;
};

// Records replay packets whether or not replay is reported as enabled; replayEnabled just returns
// the constructor's flag.
class RecordingReplay : public LiveReplayDelegate {
 public:
  explicit RecordingReplay(bool enabled) : enabled_(enabled) {}
  bool replayEnabled() const override { return enabled_; }
  void encodedFramesCompleted(const std::vector<std::shared_ptr<NZPacket>>& packets, EncoderProtocol*) override {
    std::lock_guard lock(mutex_);
    for (const auto& p : packets) packets_.push_back(p);
  }
  NZPacketArray packets() {
    std::lock_guard lock(mutex_);
    return packets_;
  }

 private:
  bool enabled_;
  std::mutex mutex_;
  NZPacketArray packets_;
};

// Routes each event from the channel interface into the log's add, so tests can inspect events
// through StreamEventLog.
class RecordingEvents : public StreamEventChannel, public StreamEventLog {
 public:
  void streamEventOccurred(const std::string& title, const std::string& description, uint32_t level) override {
    add(title, description, level);
  }
};


// Writes the packets into a file (format from the name) with one stream described by
// `codecData`; time stamps are in the packets' time scale. Answers false on any failure.
inline bool writeMedia(const std::string& path, const NZCodecData& codecData, const NZPacketArray& packets,
                       bool audio) {
  AVFormatContext* out = nullptr;
  // The container format is chosen from the file name's extension.
  if (avformat_alloc_output_context2(&out, nullptr, nullptr, path.c_str()) < 0) return false;
  AVStream* stream = avformat_new_stream(out, nullptr);
  bool ok = stream != nullptr;
  // All stamps are taken in the first packet's time scale; with no packets, 1 is used and only a
  // header and a trailer are written.
  const int32_t timescale = packets.empty() ? 1 : packets.front()->timescale();
  if (ok) {
    auto params = codecData.codecParameters();
    if (params) {
      // When the codec data carries full parameters they are copied; otherwise minimal AAC or
      // H.264 parameters are built from `audio`, the dimensions and the extradata.
      avcodec_parameters_copy(stream->codecpar, params.get());
    } else {
      stream->codecpar->codec_type = audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
      stream->codecpar->codec_id = audio ? AV_CODEC_ID_AAC : AV_CODEC_ID_H264;
      stream->codecpar->width = codecData.width();
      stream->codecpar->height = codecData.height();
      const auto extra = codecData.extraData();
      // libav requires extradata to be followed by zeroed padding bytes, which av_mallocz
      // supplies.
      stream->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      std::memcpy(stream->codecpar->extradata, extra.data(), extra.size());
      stream->codecpar->extradata_size = static_cast<int>(extra.size());
    }
    // Clearing the tag lets the muxer choose the tag that fits the container.
    stream->codecpar->codec_tag = 0;
    // This is only a request; avformat_write_header may replace the time base, which is why each
    // packet is rescaled below.
    stream->time_base = AVRational{1, timescale};
    ok = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
  }
  for (size_t i = 0; ok && i < packets.size(); ++i) {
    // Works on a clone, so the caller's packets are not changed; the wrapper's pts, dts and key
    // flag then replace the clone's values.
    AVPacket* p = av_packet_clone(packets[i]->avPacket());
    if (!p) {
      ok = false;
      break;
    }
    p->pts = packets[i]->pts();
    p->dts = packets[i]->dts();
    p->stream_index = 0;
    // Replaces all flags, so only the key flag survives.
    p->flags = packets[i]->keyFrame() ? AV_PKT_FLAG_KEY : 0;
    av_packet_rescale_ts(p, AVRational{1, timescale}, stream->time_base);
    // av_interleaved_write_frame takes over the packet's data reference, so av_packet_free here
    // releases only the emptied packet.
    ok = av_interleaved_write_frame(out, p) >= 0;
    av_packet_free(&p);
  }
  // The trailer is written only if every earlier step succeeded, but the file is closed and the
  // context freed in all cases.
  if (ok) ok = av_write_trailer(out) >= 0;
  if (out->pb) avio_closep(&out->pb);
  avformat_free_context(out);
  return ok;
}

// ffprobe's JSON answer for `path` with the given sections; null on failure.
inline nlohmann::json ffprobe(const std::string& path, std::vector<std::string> sections) {
  Process::Options options;
  options.executable = "ffprobe";
  // With sections such as {"-show_streams"}, the command becomes ffprobe -v error -print_format
  // json -show_streams <path>.
  options.arguments = {"-v", "error", "-print_format", "json"};
  for (auto& s : sections) options.arguments.push_back(s);
  options.arguments.push_back(path);
  options.timeout = std::chrono::milliseconds(60000);
  const auto result = Process::run(options);
  if (!result.succeeded()) return nullptr;
  // Parsing with exceptions off turns bad output into a discarded value rather than null, so
  // callers check is_object().
  return nlohmann::json::parse(result.standardOutput, nullptr, false);
}

// ok is true only if the decoder opened and accepted every packet; frames counts decoded pictures,
// and width and height come from the last one.
struct DecodedVideo {
  int frames = 0;
  int width = 0;
  int height = 0;
  bool ok = false;
};

// Decodes length-prefixed H.264 packets with the avcC record of `codecData`.
inline DecodedVideo decodeH264(const NZCodecData& codecData, const NZPacketArray& packets) {
  DecodedVideo result;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  // The extradata gives the decoder the parameter sets and NAL length size needed for
  // length-prefixed packets.
  const auto extra = codecData.extraData();
  c->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(c->extradata, extra.data(), extra.size());
  c->extradata_size = static_cast<int>(extra.size());
  // A single decoding thread keeps all decoding on the calling thread.
  c->thread_count = 1;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return result;
  }
  AVFrame* frame = av_frame_alloc();
  result.ok = true;
  // Pulls every frame that is ready; the loop ends on EAGAIN or at end of stream.
  const auto drain = [&] {
    while (avcodec_receive_frame(c, frame) == 0) {
      ++result.frames;
      result.width = frame->width;
      result.height = frame->height;
    }
  };
  for (const auto& p : packets) {
    // A rejected packet marks the result as failed, but decoding continues so the frame count
    // still covers the rest.
    if (avcodec_send_packet(c, p->avPacket()) < 0) result.ok = false;
    drain();
  }
  // A null packet starts draining, which releases frames the decoder held back for reordering.
  avcodec_send_packet(c, nullptr);
  drain();
  av_frame_free(&frame);
  avcodec_free_context(&c);
  return result;
}

// Decodes AAC packets; answers the left channel's samples keyed by each packet's pts.
inline std::map<int64_t, std::vector<float>> decodeAac(const NZCodecData& codecData, const NZPacketArray& packets) {
  std::map<int64_t, std::vector<float>> out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  const auto extra = codecData.extraData();
  c->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(c->extradata, extra.data(), extra.size());
  c->extradata_size = static_cast<int>(extra.size());
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return out;
  }
  AVFrame* frame = av_frame_alloc();
  for (const auto& p : packets) {
    // Rejected packets are skipped silently, so the map simply lacks their samples.
    if (avcodec_send_packet(c, p->avPacket()) < 0) continue;
    while (avcodec_receive_frame(c, frame) == 0) {
      // libavcodec's AAC decoder outputs planar float, so plane 0 holds the left channel. A later
      // frame with the same pts overwrites an earlier one.
      const auto* left = reinterpret_cast<const float*>(frame->extended_data[0]);
      out[frame->pts].assign(left, left + frame->nb_samples);
    }
  }
  av_frame_free(&frame);
  avcodec_free_context(&c);
  return out;
}

inline double rms(const float* s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
  // Returns 0 for an empty range; makeBlock's sine of amplitude 0.5 gives about 0.354, that is
  // 0.5/√2.
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

}  // namespace enctest
