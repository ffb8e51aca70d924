// The go-live pipeline against the ffmpeg program doing the same work: one 1920x1080
// 30 fps program (a generated test pattern, read from raw I420) with its mix, encoded by the recorder into 1080p, 720p and
// 480p H.264 renditions (libx264 veryfast) and one AAC track, written to FLV; ffmpeg
// generates, splits, scales and encodes the same into three FLV files with the x264
// settings and scaler our live encoders use (zero-latency tuning, no B-frames, bilinear). Reported: CPU
// time (user + system, all threads) and peak resident memory of each, and their ratios.
// Frames per run: the benchmark's argument (CI's smoke run takes the small one);
// STREVIO_BENCH_PIPELINE_FRAMES adds a run of that many (600 for the full measurement).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchRenditions.h"
#include "encoding/EncoderInfo.h"
#include "encoding/EncoderProtocol.h"
#include "encoding/LiveReplayDelegate.h"
#include "foundation/AVUtils.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXManualClockSource.h"
#include "foundation/HXUrl.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/NZPacket.h"
#include "foundation/SampleData.h"
#include "foundation/StreamingServiceProtocol.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "platform/Process.h"
#include "transport/HXBaseBroadcast.h"
#include "transport/Recorder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Runs the recorder in-process on a looped raw I420 source with a generated sine mix, then runs an
// ffmpeg child process on the same file, and compares the two. sourceFile renders the pictures
// once. runPipeline pushes programFrame pictures into a hand-off array and mixBlock audio into the
// recorder, and waits on PacketCounter's slowest rendition so it never runs far ahead of the
// encoders. runFfmpeg builds a filter graph with one FLV output per rendition. BM_Pipeline
// measures the recorder with RUSAGE_SELF and ffmpeg with RUSAGE_CHILDREN, and reports their sum as
// manual time.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
using bench::cpuSeconds;
using bench::kFps;
using bench::kRenditions;
using bench::peakMb;
using bench::RenditionSpec;
using bench::renditionConfig;

// Gives the recorder a record-to-file service whose selected broadcast is the one runPipeline
// builds. Stream events are only logged, so a failing output does not stop the run.
class OfflineService : public StreamingServiceProtocol {
 public:
  explicit OfflineService(std::shared_ptr<HXBaseBroadcast> b) : broadcast_(std::move(b)) {}
  int32_t type() const override { return kTypeRecordToFile; }
  std::string name() const override { return "Bench"; }
  std::shared_ptr<HXBaseBroadcast> selectedBroadcast() const override { return broadcast_; }
  void streamEventOccurred(const std::string& title, const std::string& description, uint32_t level) override {
    HXLogWarning("Stream event [{}] [{}] level {}", title, description, level);
  }

 private:
  std::shared_ptr<HXBaseBroadcast> broadcast_;
};

// Counts each rendition's packets, to pace the program to what the encoders take.
class PacketCounter : public LiveReplayDelegate {
 public:
  bool replayEnabled() const override { return true; }
  // Only the first packet of a batch decides whether it counts as video. A batch from an encoder
  // without info is dropped, and so is an empty batch. Counts are keyed by stream name, so each
  // rendition needs a distinct name.
  void encodedFramesCompleted(const std::vector<std::shared_ptr<NZPacket>>& packets, EncoderProtocol* encoder) override {
    const auto info = encoder ? encoder->encoderInfo() : nullptr;
    if (!info || packets.empty() || packets.front()->type() != NZPacket::kTypeVideo) return;
    std::lock_guard lock(mutex_);
    counts_[info->streamName()] += packets.size();
  }
  // Answers 0 until every rendition in kRenditions has reported at least once, so pacing never
  // reads a minimum over part of the encoders. After that it answers the minimum: counts 30, 28
  // and 29 give 28.
  size_t slowest() {
    std::lock_guard lock(mutex_);
    if (counts_.size() < std::size(kRenditions)) return 0;
    size_t m = SIZE_MAX;
    for (const auto& [name, n] : counts_) m = std::min(m, n);
    return m;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, size_t> counts_;
};


// 60 frames is two seconds at 30 fps. programFrame loops over them with index % 60.
constexpr int kSourceFrames = 60;

// The source both sides encode: ffmpeg's test pattern rendered once, outside the timing,
// to raw I420 (x264's cost depends on the pictures, so both must see the same ones).
std::filesystem::path sourceFile(const std::filesystem::path& dir) {
  // A source.yuv that already exists is reused without running ffmpeg. BM_Pipeline deletes the
  // directory at the end, so each process renders it once.
  const auto path = dir / "source.yuv";
  if (std::filesystem::exists(path)) return path;
  Process::Options o;
  o.executable = "ffmpeg";
  o.arguments = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v",
                 std::to_string(kSourceFrames), "-pix_fmt", "yuv420p", "-f", "rawvideo", path.string()};
  Process::run(o);
  return path;
}

// Source frame `index` (looped) in fresh memory the encoder takes over.
std::shared_ptr<HXVideoFrame> programFrame(std::ifstream& source, int index) {
  auto frame = std::make_shared<HXVideoFrame>();
  // The buffer layout may pad rows, while the file is tightly packed at 1920 * 1080 * 3 / 2 =
  // 3,110,400 bytes per frame. The file is therefore read one row of w bytes at a time into rows
  // of bytesPerRow. Index 61 seeks to offset 3,110,400, which is frame 1.
  const int32_t stride = PixelBuffer::minBytesPerRow(kPixelFormatY420, kWidth);
  const auto layout = PixelBuffer::layoutFor(kPixelFormatY420, kWidth, kHeight, stride);
  auto* bytes = static_cast<uint8_t*>(std::malloc(layout.totalSize));
  const std::streamoff frameSize = kWidth * kHeight * 3 / 2;
  source.seekg(frameSize * (index % kSourceFrames));
  for (int p = 0; p < layout.planeCount; ++p) {
    // Plane 0 is full-size luma; every later plane is half width and half height.
    const int w = p == 0 ? kWidth : kWidth / 2;
    const int h = p == 0 ? kHeight : kHeight / 2;
    for (int y = 0; y < h; ++y)
      source.read(reinterpret_cast<char*>(bytes + layout.offset[p] + static_cast<size_t>(y) * layout.bytesPerRow[p]), w);
  }
  frame->data = bytes;
  frame->setVideoDisposable(true);
  frame->setWidth(kWidth);
  frame->setHeight(kHeight);
  frame->setBytesPerRow(stride);
  frame->setCvPixelFormat(kPixelFormatY420);
  frame->setLength(static_cast<int32_t>(layout.totalSize));
  // Timestamps count in units of 1/60000 s. 2000 units is one 30 fps frame, and 600000 is 10 s,
  // which matches the audio start of 480000 / 48000.
  frame->setFrameTimeStamp(MediaTime::make(600000 + index * 2000, 60000));
  frame->setFrameDuration(MediaTime::make(2000, 60000));
  return frame;
}

// Builds a 1024-sample block of a 1 kHz sine at half amplitude in every channel buffer. The phase
// comes from the absolute sample index, so consecutive blocks join without a step.
std::shared_ptr<SampleData> mixBlock(int64_t start) {
  auto d = HXAudioDescription::makeFloatStereo48k();
  auto block = std::make_shared<SampleData>();
  block->bufferList = AVUtils::AEAllocateAndInitAudioBufferList(*d, 1024);
  for (uint32_t c = 0; c < block->bufferList->numberBuffers; ++c) {
    auto* s = static_cast<float*>(block->bufferList->buffers[c].data);
    for (int i = 0; i < 1024; ++i)
      s[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * static_cast<double>(start + i) / 48000.0));
  }
  block->setAudioDescription(d);
  block->setNumSamples(1024);
  block->setFrameTimeStamp(MediaTime::make(start, 48000));
  block->setFrameDuration(MediaTime::make(1024, 48000));
  block->setIsValid(true);
  return block;
}

// One go-live of `frames` frames through the recorder; answers the slowest rendition's packets.
size_t runPipeline(int frames, const std::filesystem::path& dir, const std::filesystem::path& sourcePath) {
  std::ifstream pictures(sourcePath, std::ios::binary);
  auto broadcast = std::make_shared<HXBaseBroadcast>();
  broadcast->setTitle("Bench");
  broadcast->setUrl(HXUrl("file://" + (dir / "ours.flv").string()));
  HXBaseBroadcast::ProfileMap profiles;
  int index = 0;
  for (const auto& r : kRenditions) {
    auto c = renditionConfig(r, index);
    if (index++ == 0) {
      broadcast->setMaxBitrateEncoderProfile(c);
      broadcast->setMaxBitrateProfileName(r.name);
    }
    profiles[r.name] = c;
  }
  broadcast->setProfileDictionary(profiles);
  auto service = std::make_shared<OfflineService>(broadcast);
  auto counter = std::make_shared<PacketCounter>();
  // The manual clock starts at sample 480000, which is 10 s at 48 kHz, so it lines up with the
  // first video timestamp.
  auto source = std::make_shared<HXManualClockSource>(48000, 480000);
  Recorder::HandOffArray handOff;

  Recorder::Environment env;
  env.streamingService = [service] { return std::static_pointer_cast<StreamingServiceProtocol>(service); };
  env.masterClock = HXAVClockReference::initOnce(source);
  env.encoderVideoArray = [&handOff] { return &handOff; };
  env.onMain = [](std::function<void()> work) { work(); };
  env.videoOptions.x264Preset = "veryfast";
  env.videoOptions.allowHardware = false;
  env.liveReplayDelegate = [counter] { return counter; };
  env.keepAwakeCommand = {"true"};
  Recorder recorder(std::move(env));
  recorder.startProcessThread();
  recorder.startWithSuccessBlock([] {}, [] {});

  // Each frame is worth 1600 samples (48000 / 30). After frame 0 the limit is 481600, so one block
  // is sent (480000 to 481024). After frame 1 the limit is 483200, so blocks at 481024 and 482048
  // are sent. The clock is moved to each block's start before that block is handed over.
  int64_t nextSample = 480000;
  for (int i = 0; i < frames; ++i) {
    // Paced to the encoders, as a live program whose encoders keep up.
    const auto stalledSince = std::chrono::steady_clock::now();
    // Waits while frame i is 24 or more frames ahead of the slowest rendition. The wait is capped
    // at 5 s per frame, so a stalled encoder cannot hang the run.
    while (static_cast<int64_t>(i) - static_cast<int64_t>(counter->slowest()) >= 24 &&
           std::chrono::steady_clock::now() - stalledSince < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    handOff.push(programFrame(pictures, i));
    for (const int64_t until = 480000 + (i + 1) * 1600; nextSample + 1024 <= until; nextSample += 1024) {
      source->setValue(nextSample);
      recorder.processAudioSampleData(mixBlock(nextSample));
    }
  }
  // The loop below waits until only one item is left in the array. This trailing frame is
  // therefore the one left behind, and every numbered frame has been taken before the stop.
  handOff.push(programFrame(pictures, frames));
  while (handOff.count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  recorder.stopWithError(false);
  recorder.waitForStopped(std::chrono::minutes(10));
  return counter->slowest();
}

// ffmpeg doing the recorder's work; answers its peak resident memory in MiB, or a
// negative value on failure.
double runFfmpeg(int frames, const std::filesystem::path& dir, const std::filesystem::path& sourcePath) {
  // The duration is frames / 30: 30 frames give 1 s. The input loops endlessly through
  // -stream_loop -1, and each output's -t ends it.
  const std::string seconds = std::to_string(static_cast<double>(frames) / kFps);
  std::vector<std::string> args = {
      "-v", "error", "-y", "-stream_loop", "-1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1920x1080", "-r",
      "30", "-i", sourcePath.string(), "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-filter_complex",
      "[0:v]split=3[a][b][c];[b]scale=1280:720:flags=bilinear[b2];[c]scale=854:480:flags=bilinear[c2]"};
  // Filter labels are paired with renditions in order: [a] is unscaled, [b2] is 1280x720 and [c2]
  // is 854x480. Every output takes its audio from input 1, the sine.
  const std::pair<const char*, const RenditionSpec*> outs[] = {
      {"[a]", &kRenditions[0]}, {"[b2]", &kRenditions[1]}, {"[c2]", &kRenditions[2]}};
  for (const auto& [label, r] : outs) {
    for (auto& a : bench::ffmpegRenditionOptions(*r, label, "1:a")) args.push_back(std::move(a));
    for (const std::string& a : {std::string("-t"), seconds, (dir / (std::string("ffmpeg_") + r->name + ".flv")).string()})
      args.push_back(a);
  }
  return bench::runFfmpegMeasuringPeakMb(args, dir / "ffmpeg_time.txt");
}

void BM_Pipeline(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  Log::setLevel(LogLevel::Error);
  const int frames = static_cast<int>(state.range(0));
  const auto dir = std::filesystem::temp_directory_path() / "strevio-bench-pipeline";
  const auto sourceDir = std::filesystem::temp_directory_path() / "strevio-bench-pipeline-source";
  std::filesystem::create_directories(sourceDir);
  const auto sourcePath = sourceFile(sourceDir);
  double ours = 0, theirs = 0, oursPeak = 0, theirsPeak = 0;
  size_t encoded = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // RUSAGE_SELF covers every thread of this process, harness included. peakMb is the process's
    // peak so far, which is why the larger value is kept.
    const double before = cpuSeconds(RUSAGE_SELF);
    encoded = runPipeline(frames, dir, sourcePath);
    ours += cpuSeconds(RUSAGE_SELF) - before;
    oursPeak = std::max(oursPeak, peakMb(RUSAGE_SELF));
    // RUSAGE_CHILDREN counts only children that have been waited for, so ffmpeg's time shows up
    // only after it exits.
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    const double ffmpegPeak = runFfmpeg(frames, dir, sourcePath);
    if (ffmpegPeak < 0) state.SkipWithError("ffmpeg failed");
    theirs += cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    theirsPeak = std::max(theirsPeak, ffmpegPeak);
    // Manual time is the running total over both sides, not only this iteration's.
    state.SetIterationTime(ours + theirs);
  }
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(sourceDir);
  // CPU figures are averages per iteration, peaks are the maxima, and frames_encoded comes from
  // the last iteration.
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_cpu_s"] = ours / n;
  state.counters["ffmpeg_cpu_s"] = theirs / n;
  state.counters["cpu_ratio"] = theirs > 0 ? ours / theirs : 0;
  state.counters["ours_peak_mb"] = oursPeak;
  state.counters["ffmpeg_peak_mb"] = theirsPeak;
  state.counters["mem_ratio"] = theirsPeak > 0 ? oursPeak / theirsPeak : 0;
  state.counters["frames_encoded"] = static_cast<double>(encoded);
}

// Answers 0 when the variable is unset, which means no extra run. Any set value, including a
// non-numeric one, gives at least 1 frame.
int framesFromEnvironment() {
  const char* v = std::getenv("STREVIO_BENCH_PIPELINE_FRAMES");
  return v ? std::max(1, std::atoi(v)) : 0;
}

}  // namespace

BENCHMARK(BM_Pipeline)->Arg(30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Runs at static initialisation, before BENCHMARK_MAIN parses arguments, so BM_Pipeline/env is
// registered only when the variable is set. The stored value itself is not used.
static const int kExtraRun = [] {
  if (const int frames = framesFromEnvironment())
    benchmark::RegisterBenchmark("BM_Pipeline/env", BM_Pipeline)
        ->Arg(frames)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  return 0;
}();

BENCHMARK_MAIN();
