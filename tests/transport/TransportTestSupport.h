// Shared pieces of the transport tests: encoded H.264/AAC packets made with libavcodec,
// a clock the test steps, a streaming service that records its events, a log waiter,
// and readers for ffprobe output and FLV tags. Each object is used by one test.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/HXEncoderConfig.h"
#include "foundation/HXUrl.h"
#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"
#include "foundation/StreamingServiceProtocol.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "support/StreamEventLog.h"
#include "support/TempDir.h"
#include "transport/HXBaseBroadcast.h"
#include "platform/Clock.h"
#include "support/ManualClock.h"

namespace transport_test {

using ::TempDir;

using namespace std::chrono_literals;
using PacketList = std::vector<std::shared_ptr<NZPacket>>;

// Encoded media: video at time scale 60000 (30 fps), audio at 48000 (1024-sample AAC).
struct EncodedMedia {
  PacketList video;
  PacketList audio;
  std::shared_ptr<NZCodecData> videoCodecData;
  std::shared_ptr<NZCodecData> audioCodecData;
};

inline std::shared_ptr<NZPacket> wrapPacket(const AVPacket* pkt, int32_t timescale, int32_t type,
                                            const std::shared_ptr<NZCodecData>& codecData) {
  auto p = std::make_shared<NZPacket>();
  p->setAvPacket(AVPacketPtr(av_packet_clone(pkt)));
  p->setPts(pkt->pts);
  p->setDts(pkt->dts);
  p->setTimescale(timescale);
  p->setSize(pkt->size);
  p->setKeyFrame((pkt->flags & AV_PKT_FLAG_KEY) != 0);
  p->setType(type);
  p->setEncodedBitrate(400000);
  p->setCodecData(codecData);
  return p;
}

// `seconds` of noisy 320x240 video (large enough packets to fill socket buffers) and a tone.
inline EncodedMedia encodeMedia(double seconds, int64_t startFrame = 0) {
  EncodedMedia media;
  // Video.
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* vc = avcodec_alloc_context3(x264);
  vc->width = 320;
  vc->height = 240;
  vc->pix_fmt = AV_PIX_FMT_YUV420P;
  vc->time_base = AVRational{1, 60000};
  vc->framerate = AVRational{30, 1};
  vc->gop_size = 30;
  vc->max_b_frames = 0;
  vc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(vc->priv_data, "preset", "ultrafast", 0);
  av_opt_set(vc->priv_data, "tune", "zerolatency", 0);
  EXPECT_GE(avcodec_open2(vc, x264, nullptr), 0);
  media.videoCodecData = std::make_shared<NZCodecData>(vc, nullptr);
  AVFrame* frame = av_frame_alloc();
  frame->format = vc->pix_fmt;
  frame->width = vc->width;
  frame->height = vc->height;
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  std::mt19937 rng(7);
  const int frames = static_cast<int>(seconds * 30);
  auto drainVideo = [&] {
    while (avcodec_receive_packet(vc, pkt) == 0) {
      if (pkt->duration == 0) pkt->duration = 2000;  // one frame at 30/s, as the program's encoder says
      media.video.push_back(wrapPacket(pkt, 60000, NZPacket::kTypeVideo, media.videoCodecData));
      av_packet_unref(pkt);
    }
  };
  for (int n = 0; n < frames; ++n) {
    av_frame_make_writable(frame);
    // Noise luma, four bytes per draw (a draw per byte costs seconds under the sanitizers).
    for (int y = 0; y < frame->height; ++y)
      for (int x = 0; x < frame->width; x += 4) {
        const auto bits = static_cast<uint32_t>(rng());
        std::memcpy(frame->data[0] + y * frame->linesize[0] + x, &bits, std::min<size_t>(4, frame->width - x));
      }
    for (int plane = 1; plane < 3; ++plane)
      for (int y = 0; y < frame->height / 2; ++y)
        std::fill_n(frame->data[plane] + y * frame->linesize[plane], frame->width / 2, static_cast<uint8_t>(128 + n));
    frame->pts = (startFrame + n) * 2000;
    avcodec_send_frame(vc, frame);
    drainVideo();
  }
  avcodec_send_frame(vc, nullptr);
  drainVideo();
  av_frame_free(&frame);
  avcodec_free_context(&vc);

  // Audio.
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  AVCodecContext* ac = avcodec_alloc_context3(aac);
  ac->sample_rate = 48000;
  ac->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&ac->ch_layout, 2);
  ac->bit_rate = 128000;
  ac->time_base = AVRational{1, 48000};
  ac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  EXPECT_GE(avcodec_open2(ac, aac, nullptr), 0);
  media.audioCodecData = std::make_shared<NZCodecData>(ac, nullptr);
  AVFrame* af = av_frame_alloc();
  af->format = ac->sample_fmt;
  af->nb_samples = ac->frame_size;
  av_channel_layout_copy(&af->ch_layout, &ac->ch_layout);
  af->sample_rate = 48000;
  av_frame_get_buffer(af, 0);
  const int64_t startSample = startFrame * 1600;
  const int64_t samples = static_cast<int64_t>(seconds * 48000);
  auto drainAudio = [&] {
    while (avcodec_receive_packet(ac, pkt) == 0) {
      media.audio.push_back(wrapPacket(pkt, 48000, NZPacket::kTypeAudio, media.audioCodecData));
      av_packet_unref(pkt);
    }
  };
  for (int64_t s = 0; s + ac->frame_size <= samples; s += ac->frame_size) {
    av_frame_make_writable(af);
    for (int ch = 0; ch < 2; ++ch) {
      auto* data = reinterpret_cast<float*>(af->data[ch]);
      for (int i = 0; i < ac->frame_size; ++i)
        data[i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(startSample + s + i) / 48000.0));
    }
    af->pts = startSample + s;
    avcodec_send_frame(ac, af);
    drainAudio();
  }
  avcodec_send_frame(ac, nullptr);
  drainAudio();
  av_frame_free(&af);
  avcodec_free_context(&ac);
  av_packet_free(&pkt);
  return media;
}

// Fresh copies (with the codec data) of `packets[from, to)`, as an encoder would hand them over.
inline PacketList copies(const PacketList& packets, size_t from = 0, size_t to = SIZE_MAX) {
  PacketList out;
  for (size_t i = from; i < std::min(to, packets.size()); ++i) {
    auto c = NZPacket::createByCopy(packets[i].get());
    c->setCodecData(packets[i]->codecData());
    out.push_back(c);
  }
  return out;
}

// The engine's view of a destination: type, selected broadcast, tunnelling permission;
// its event channel keeps every event for the test to read.
class TestService : public StreamingServiceProtocol, public StreamEventLog {
 public:
  TestService(int32_t type, std::shared_ptr<HXBaseBroadcast> broadcast, bool tunnelling = false)
      : type_(type), broadcast_(std::move(broadcast)), tunnelling_(tunnelling) {}
  int32_t type() const override { return type_; }
  std::string name() const override { return "Test Service"; }
  std::shared_ptr<HXBaseBroadcast> selectedBroadcast() const override { return broadcast_; }
  bool supportsRTMPTunneling() const override { return tunnelling_; }
  void streamEventOccurred(const std::string& title, const std::string& description, uint32_t level) override {
    add(title, description, level);
  }

 private:
  const int32_t type_;
  const std::shared_ptr<HXBaseBroadcast> broadcast_;
  const bool tunnelling_;
};

// A broadcast with one profile per name, the first being the highest-bitrate one.
inline std::shared_ptr<HXBaseBroadcast> makeBroadcast(const std::string& title, const std::string& url,
                                                      const std::vector<std::string>& profileNames) {
  auto b = std::make_shared<HXBaseBroadcast>();
  b->setTitle(title);
  b->setUrl(HXUrl(url));
  HXBaseBroadcast::ProfileMap profiles;
  int index = 0;
  for (const auto& name : profileNames) {
    auto cfg = std::make_shared<HXEncoderConfig>();
    cfg->setName(name);
    cfg->setWidth(320);
    cfg->setHeight(240);
    cfg->setRecommendedBitrate(2500000 / (index + 1));
    cfg->setAudioBitrate(128000);
    cfg->setEncoderIndex(index++);
    profiles[name] = cfg;
    if (index == 1) {
      b->setMaxBitrateEncoderProfile(cfg);
      b->setMaxBitrateProfileName(name);
    }
  }
  b->setProfileDictionary(profiles);
  return b;
}

// Waits for log lines without sleeping: every line wakes the waiters.
class LogWaiter {
 public:
  LogWaiter() {
    id_ = Log::addSink([this](const LogRecord& r) {
      {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(r.message);
      }
      cv_.notify_all();
    });
  }
  ~LogWaiter() { Log::removeSink(id_); }
  int count(const std::string& message) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), message));
  }
  int countContaining(const std::string& part) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool waitFor(const std::string& message, std::chrono::milliseconds timeout, int times = 1) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return std::count(lines_.begin(), lines_.end(), message) >= times; });
  }
  // Waits until a line containing `part` has arrived.
  bool waitForContaining(const std::string& part, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    });
  }

 private:
  int id_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// ffprobe's answer for one stream kind ("v:0", "a:0"): codec_name, time_base, start_time, nb_read_packets.
inline std::map<std::string, std::string> probeStream(const std::string& path, const std::string& selector) {
  Process::Options o;
  o.executable = "ffprobe";
  o.arguments = {"-v", "error", "-count_packets", "-select_streams", selector, "-show_entries",
                 "stream=codec_name,time_base,start_time,nb_read_packets", "-of", "default=noprint_wrappers=1", path};
  o.timeout = 60s;
  const auto r = Process::run(o);
  std::map<std::string, std::string> out;
  std::istringstream in(r.standardOutput);
  std::string line;
  while (std::getline(in, line))
    if (const auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  return out;
}

// True when ffmpeg decodes the whole file without an error.
inline bool decodesCleanly(const std::string& path) {
  Process::Options o;
  o.executable = "ffmpeg";
  o.arguments = {"-v", "error", "-xerror", "-i", path, "-f", "null", "-"};
  o.timeout = 120s;
  const auto r = Process::run(o);
  return r.succeeded() && r.standardError.empty();
}

struct FlvTag {
  uint8_t type;
  uint32_t timestamp;
  std::vector<uint8_t> body;
};

// The tags of an FLV file (empty when it is not one).
inline std::vector<FlvTag> readFlvTags(const std::string& path) {
  // Read whole: a character at a time costs seconds for a few megabytes under the sanitizers.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  std::vector<uint8_t> d(static_cast<size_t>(std::max<std::streamoff>(0, size)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(d.data()), static_cast<std::streamsize>(d.size()));
  d.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  std::vector<FlvTag> tags;
  if (d.size() < 13 || d[0] != 'F' || d[1] != 'L' || d[2] != 'V') return tags;
  const uint32_t headerSize = (d[5] << 24) | (d[6] << 16) | (d[7] << 8) | d[8];
  size_t pos = headerSize + 4;
  while (pos + 11 <= d.size()) {
    FlvTag t;
    t.type = d[pos] & 0x1F;
    const uint32_t size = (d[pos + 1] << 16) | (d[pos + 2] << 8) | d[pos + 3];
    t.timestamp = (d[pos + 4] << 16) | (d[pos + 5] << 8) | d[pos + 6] | (d[pos + 7] << 24);
    if (pos + 11 + size > d.size()) break;
    t.body.assign(d.begin() + static_cast<long>(pos + 11), d.begin() + static_cast<long>(pos + 11 + size));
    tags.push_back(std::move(t));
    pos += 11 + size + 4;
  }
  return tags;
}

// The packet time stamps ffprobe reads for one stream kind, in the stream's time base.
inline std::vector<int64_t> probePacketTimes(const std::string& path, const std::string& selector) {
  Process::Options o;
  o.executable = "ffprobe";
  o.arguments = {"-v", "error", "-select_streams", selector, "-show_entries", "packet=pts", "-of", "csv=p=0", path};
  o.timeout = 60s;
  const auto r = Process::run(o);
  std::vector<int64_t> out;
  std::istringstream in(r.standardOutput);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(std::stoll(line));
  return out;
}

// How many frames of one stream kind ffmpeg decodes from the whole file.
inline int64_t decodedFrameCount(const std::string& path, const std::string& selector) {
  Process::Options o;
  o.executable = "ffprobe";
  o.arguments = {"-v", "error", "-count_frames", "-select_streams", selector, "-show_entries",
                 "stream=nb_read_frames", "-of", "csv=p=0", path};
  o.timeout = 120s;
  const auto r = Process::run(o);
  try {
    return std::stoll(r.standardOutput);
  } catch (const std::exception&) {
    return -1;
  }
}

// The "duration" number of the file's onMetaData tag, in seconds; negative when absent.
inline double flvDeclaredDuration(const std::string& path) {
  static const std::string key = "duration";
  for (const auto& t : readFlvTags(path)) {
    if (t.type != 18) continue;
    const auto it = std::search(t.body.begin(), t.body.end(), key.begin(), key.end());
    const auto at = static_cast<size_t>(it - t.body.begin()) + key.size();
    if (it == t.body.end() || at + 9 > t.body.size() || t.body[at] != 0) return -1;
    uint64_t bits = 0;
    for (size_t i = 1; i <= 8; ++i) bits = (bits << 8) | t.body[at + i];
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  return -1;
}

}  // namespace transport_test
