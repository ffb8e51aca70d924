// H.264 encoder overhead: the same 1080p30 frames encoded by our encoder (frame hand-off,
// conversion, libx264 through libavcodec, length-prefixed packets and codec data) and by
// the ffmpeg program with identical x264 settings. Both report processor time (user +
// system, all threads) as their iteration time; the ratio is printed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "encoding/EncoderDelegateProtocol.h"
#include "encoding/EncoderInfo.h"
#include "encoding/VideoEncoder_Toolbox.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/NZPacket.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "platform/Process.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// 90 frames at 30 fps is three seconds of video, which the kbps counter divides by.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 90, kFps = 30;
constexpr int64_t kBitrate = 6000000;
// The same x264 preset is passed to our encoder and to the ffmpeg command line.
constexpr const char* kPreset = "veryfast";

// Sums user and system time. RUSAGE_SELF covers every thread of this process; RUSAGE_CHILDREN
// covers only child processes that have already been waited for.
double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 + double(usage.ru_stime.tv_sec) +
         double(usage.ru_stime.tv_usec) * 1e-6;
}

// Planar 4:2:0 pictures with moving detail, so that the encoder has work on every frame.
struct Frames {
  std::vector<std::vector<uint8_t>> pictures;
  std::string rawPath;
  Frames() {
    // 4:2:0 stores chroma at a quarter of the luma size per plane, so 2,073,600 luma bytes give
    // 3,110,400 per picture.
    const size_t lumaSize = size_t(kWidth) * kHeight;
    const size_t size = lumaSize * 3 / 2;
    rawPath = (std::filesystem::temp_directory_path() / "strevio_bench_h264.yuv").string();
    std::ofstream raw(rawPath, std::ios::binary);
    // A linear congruential generator with a fixed seed, so every run produces identical pictures.
    uint32_t noise = 12345;
    for (int f = 0; f < kFrames; ++f) {
      std::vector<uint8_t> p(size);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          noise = noise * 1664525u + 1013904223u;
          const double wave = 60.0 * std::sin((x + 4 * f) * 0.02) * std::cos((y - 3 * f) * 0.015);
          // The wave spans -60..60 and the noise 0..7, so the sample stays within 68..195 and fits
          // a byte.
          p[size_t(y) * kWidth + x] = static_cast<uint8_t>(128 + wave + ((noise >> 28) & 7));
        }
      // Chroma values stay within 128..135 and shift with each frame.
      for (size_t i = lumaSize; i < size; ++i) p[i] = static_cast<uint8_t>(128 + ((i + f * 7) % 64) / 8);
      // The same bytes go to the raw file in frame order, so ffmpeg reads exactly the pictures our
      // encoder receives.
      raw.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
      pictures.push_back(std::move(p));
    }
  }
  ~Frames() { std::filesystem::remove(rawPath); }

  std::shared_ptr<HXVideoFrame> frame(int index) {
    auto frame = std::make_shared<HXVideoFrame>();
    frame->data = pictures[size_t(index)].data();  // borrowed; not disposable
    frame->setWidth(kWidth);
    frame->setHeight(kHeight);
    frame->setBytesPerRow(kWidth);
    frame->setCvPixelFormat(kPixelFormatY420);
    frame->setLength(static_cast<int32_t>(pictures[size_t(index)].size()));
    // Timestamps are in 1/60000 s steps of 2000 per frame, e.g. frame 45 lands at 90000/60000 =
    // 1.5 s.
    frame->setFrameTimeStamp(MediaTime::make(int64_t(index) * 60000 / kFps, 60000));
    frame->setFrameDuration(MediaTime::make(60000 / kFps, 60000));
    return frame;
  }
};

// Built on first use, before any CPU reading is taken, so generating the frames is charged to
// neither benchmark.
Frames& frames() {
  static Frames f;
  return f;
}

class CountingDelegate : public EncoderDelegateProtocol {
 public:
  void encodedFramesCompleted(const NZPacketArray& packets, EncoderProtocol*) override {
    for (const auto& p : packets) bytes += p->size();
    count += packets.size();
  }
  void encoderStopped(EncoderProtocol*) override {}
  size_t count = 0;
  int64_t bytes = 0;
};

// Running CPU totals and run counts, which main turns into the per-run ratio.
double g_ours = 0, g_ffmpeg = 0;
int g_oursRuns = 0, g_ffmpegRuns = 0;

void BM_OurH264Encoder(benchmark::State& state) {
  Log::setLevel(LogLevel::Error);
  av_log_set_level(AV_LOG_ERROR);
  auto config = std::make_shared<HXEncoderConfig>();
  config->setName("bench");
  config->setWidth(kWidth);
  config->setHeight(kHeight);
  config->setRecommendedBitrate(kBitrate);
  config->setFrameRate(kFps);
  // ffmpeg gets -g 60, which is two seconds at 30 fps.
  config->setKeyFrameInterval(2);
  config->setCodecProfile("main");
  // No B-frames on either side, matching -bf 0.
  config->setBFrames(0);
  config->setShouldMonitorBitrate(false);
  Frames& f = frames();
  for (auto _ : state) {
    auto delegate = std::make_shared<CountingDelegate>();
    VideoToolboxEncoderOptions options;
    options.x264Preset = kPreset;
    options.allowHardware = false;
    options.maxQueuedFrames = kFrames;
    const double before = cpuSeconds(RUSAGE_SELF);
    {
      VideoEncoder_Toolbox encoder(std::make_shared<EncoderInfo>(config), options);
      encoder.setDelegate(delegate);
      for (int i = 0; i < kFrames; ++i) encoder.asyncEncodeVideo(f.frame(i), nullptr);
      encoder.finishAndFlushEncoder();
    }
    const double cpu = cpuSeconds(RUSAGE_SELF) - before;
    // Every frame must come back as a packet; on a mismatch the time is still recorded.
    if (delegate->count != size_t(kFrames)) state.SkipWithError("frames lost");
    state.SetIterationTime(cpu);
    // Bytes become kilobits per second of video, e.g. 2,250,000 bytes * 8 / 3 s / 1000 = 6000.
    state.counters["kbps"] = double(delegate->bytes) * 8 / (double(kFrames) / kFps) / 1000;
    g_ours += cpu;
    ++g_oursRuns;
  }
}
BENCHMARK(BM_OurH264Encoder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FfmpegProgram(benchmark::State& state) {
  Frames& f = frames();
  Process::Options options;
  options.executable = "ffmpeg";
  // Raw 4:2:0 input from the shared file; the null muxer discards the output, so only encoding is
  // measured.
  options.arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                       "-s", "1920x1080", "-r", "30", "-i", f.rawPath, "-c:v", "libx264", "-preset", kPreset,
                       "-tune", "zerolatency", "-profile:v", "main", "-b:v", std::to_string(kBitrate), "-g", "60",
                       "-bf", "0", "-forced-idr", "1", "-f", "null", "-"};
  for (auto _ : state) {
    // The child's time appears here only after it has been waited for, so the second reading
    // follows the end of the run.
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    const auto result = Process::run(options);
    const double cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    if (!result.succeeded()) state.SkipWithError(result.standardError.c_str());
    state.SetIterationTime(cpu);
    g_ffmpeg += cpu;
    ++g_ffmpegRuns;
  }
}
BENCHMARK(BM_FfmpegProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_oursRuns && g_ffmpegRuns) {
    // Compares mean CPU per run, e.g. 1.2 s against 1.0 s prints 1.200. The guard skips the ratio
    // when either benchmark did not run.
    const double ratio = (g_ours / g_oursRuns) / (g_ffmpeg / g_ffmpegRuns);
    std::printf("CPU time ratio (our encoder / ffmpeg program): %.3f (target <= 1.1)\n", ratio);
  }
  return 0;
}
