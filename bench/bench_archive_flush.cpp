// What the local archive's flush policy costs: one minute of program (30 video frames of
// 8 KiB and about 47 AAC packets a second) written into an FLV file, once as the archive
// (flushed every half second of program) and once with the network output's policy
// (flushed every 100th video packet). "writes" is the number of write calls the process
// made per program second (from /proc/self/io), "bytes" the file's length.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"
#include "platform/Log.h"
#include "support/TempDir.h"
#include "transport/RTMPStreamer.h"

namespace {

constexpr int kSeconds = 60;
constexpr int kVideoBytes = 8192;
constexpr int kAudioBytes = 380;

int64_t writeCalls() {
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (in >> key >> value)
    if (key == "syscw:") return value;
  return 0;
}

std::shared_ptr<NZPacket> makePacket(int32_t type, int64_t pts, int32_t timescale, int bytes, bool key,
                                     std::mt19937& rng) {
  AVPacketPtr pkt(av_packet_alloc());
  av_new_packet(pkt.get(), bytes);
  for (int i = 0; i < bytes; ++i) pkt->data[i] = static_cast<uint8_t>(rng());
  pkt->data[0] = 0x21;  // no ADTS sync word: raw AAC as the encoder gives it
  pkt->pts = pkt->dts = pts;
  pkt->duration = type == NZPacket::kTypeVideo ? 2000 : 1024;
  if (key) pkt->flags |= AV_PKT_FLAG_KEY;
  auto p = std::make_shared<NZPacket>();
  p->setAvPacket(std::move(pkt));
  p->setPts(pts);
  p->setDts(pts);
  p->setTimescale(timescale);
  p->setSize(bytes);
  p->setKeyFrame(key);
  p->setType(type);
  return p;
}

void BM_ArchiveMinute(benchmark::State& state) {
  Log::setLevel(LogLevel::Error);
  const bool archive = state.range(0) != 0;
  auto video = std::make_shared<NZCodecData>();
  // An avcC record (version 1, Baseline 3.0) without parameter sets: the muxer copies it.
  video->setExtraData({1, 0x42, 0x00, 0x1e, 0xff, 0xe0, 0x00});
  video->setWidth(1280);
  video->setHeight(720);
  auto audio = std::make_shared<NZCodecData>();
  audio->setExtraData({0x11, 0x90});  // AAC LC, 48 kHz, stereo
  audio->setAudioSampleRate(48000);
  std::mt19937 rng(3);
  int64_t writes = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    const auto path = (dir.path() / "archive.flv").string();
    RTMPStreamer::Options options;
    options.segmentBufferLengthSec = 5;
    auto muxer = RTMPStreamer::create(path, nullptr, options);
    muxer->setIsLocalArchive(archive);
    muxer->setVideoCodecData(video);
    muxer->setAudioCodecData(audio);
    std::vector<std::shared_ptr<NZPacket>> packets;
    int64_t a = 0;
    for (int64_t v = 0; v < kSeconds * 30; ++v) {
      packets.push_back(makePacket(NZPacket::kTypeVideo, v * 2000, 60000, kVideoBytes, v % 60 == 0, rng));
      for (; a * 1024 * 60000 < (v + 1) * 2000 * 48000; ++a)
        packets.push_back(makePacket(NZPacket::kTypeAudio, a * 1024, 48000, kAudioBytes, true, rng));
    }
    const int64_t before = writeCalls();
    state.ResumeTiming();
    for (auto& p : packets)
      if (muxer->rescalePacketTiming(*p)) muxer->writePacketCommon(*p);
    muxer->stopWithError(false);
    state.PauseTiming();
    writes = writeCalls() - before;
    bytes = static_cast<int64_t>(std::filesystem::file_size(path));
    state.ResumeTiming();
  }
  state.counters["writes"] = static_cast<double>(writes) / kSeconds;
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_ArchiveMinute)->ArgName("archive")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
