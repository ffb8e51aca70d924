// The assembled engine on its real road against the ffmpeg program doing the same work.
// Ours: four generated 1920x1080 30 fps test-pattern sources (camera 1 on program, the
// PIP camera layered over it, cameras 2 and 3 running beside), a tone from a private
// sound server on Audio 1, the video and audio mixers, the recorder with 1080p, 720p and
// 480p H.264 renditions (libx264 veryfast, as the live encoders use it) and AAC, through
// the record-to-file destination (which writes the 1080p rendition; all three are
// encoded). Theirs, in the same run, as a child process: the same four pictures (the
// pattern rendered once to a raw BGRA file, looped), the PIP scaled and overlaid, split,
// scaled (bilinear) and encoded with the same x264 settings into three FLV files with
// AAC. Reported: CPU time (user + system, all threads) and peak resident memory of each
// and their ratios (ours / ffmpeg); also ffmpeg's CPU time for only reading its raw
// inputs, a cost our generated sources do not have, and the ratio without it.
//
// The engine is one per process and runs in real time, so a process measures one run:
// 30 frames by default (CI's smoke run), STREVIO_BENCH_ENGINE_FRAMES frames when set (600
// for the full measurement). ffmpeg encodes as many frames as our recording holds; if the
// recorder stops on an encoder backlog (the machine cannot keep up in real time),
// kept_up is 0 and both sides are measured over what was recorded.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchRenditions.h"
#include "app/HXEngine.h"
#include "audio/HXAudioMixer.h"
#include "audio/HXAudioObject.h"
#include "capture/HXAVCaptureDevice.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXAppleDevice.h"
#include "capture/HXCameraConstants.h"
#include "capture/HXTestPatternDevice.h"
#include "destinations/HXOfflineRecordingBuilder.h"
#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXSettings.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXPipManager.h"
#include "mixer/HXVideoMixer.h"
#include "platform/DispatchQueue.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "support/Eventually.h"
#include "support/PulseAudioServer.h"
#include "support/TempDir.h"
#include "transport/HXBaseBroadcast.h"
#include "transport/Recorder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
using bench::cpuSeconds;
using bench::kFps;
using bench::kRenditions;
using bench::peakMb;
using bench::RenditionSpec;
using bench::renditionConfig;
constexpr int kDefaultFrames = 30;
constexpr const char* kSinkName = "strevio_bench";

// This process's resident high-water mark so far, from /proc (ru_maxrss says the same).
double highWaterMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// The PIP's place in program pixels: the device's output rectangle (reference space
// 1280 x 720, origin bottom left) scaled to the program, top-left origin for ffmpeg.
struct PipPlace {
  int x, y, width, height;
};
PipPlace pipPlace(const Rect2D& r) {
  const double k = kHeight / HXPipManager::kReferenceHeight;
  const int w = static_cast<int>(std::lround(r.size.width * k)) & ~1;
  const int h = static_cast<int>(std::lround(r.size.height * k)) & ~1;
  return {static_cast<int>(std::lround(r.origin.x * k)),
          static_cast<int>(std::lround(kHeight - (r.origin.y + r.size.height) * k)), w, h};
}

// The pattern's first `frames` pictures (at most one period) as raw BGRA, one picture in
// memory at a time so the high-water mark of this process stays the engine's.
bool writePatternFile(const fs::path& path, int frames) {
  const int count = static_cast<int>(std::min<int64_t>(frames, HXTestPatternDevice::kPeriodFrames));
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!out) return false;
  std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4);
  for (int i = 0; i < count; ++i) {
    HXTestPatternDevice::renderPattern(i, kWidth, kHeight, kWidth * 4, picture.data());
    if (std::fwrite(picture.data(), 1, picture.size(), out.get()) != picture.size()) return false;
  }
  return true;
}

// Video frames in a recording, or -1.
int countFrames(const fs::path& file) {
  Process::Options o;
  o.executable = "ffprobe";
  o.arguments = {"-v", "error", "-select_streams", "v", "-count_packets", "-show_entries", "stream=nb_read_packets",
                 "-of", "csv=p=0", file.string()};
  o.timeout = 2min;
  const auto r = Process::run(o);
  if (!r.succeeded()) return -1;
  try {
    return std::stoi(r.standardOutput);
  } catch (const std::exception&) {
    return -1;
  }
}

struct OursResult {
  std::string error;  // empty on success
  double cpuSeconds = 0;
  int frames = 0;
  // False when the recorder stopped the recording itself (its encoders fell behind real
  // time); the measurement then covers what was recorded up to that point.
  bool keptUp = true;
  double peakBeforeMb = 0;  // the engine live with its sources, before the recording
  PipPlace pip{};
};

// The engine made once for this process, the four sources live on it, the PIP layered,
// the tone on Audio 1 and record-to-file set up with three renditions; then one recording
// of `frames` frames' time, measured from go-live to stopped.
OursResult runEngine(int frames, const fs::path& home) {
  OursResult result;
  const auto fail = [&](std::string why) {
    result.error = std::move(why);
    return result;
  };
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (home / "Documents").c_str(), 1);
  static UserDefaults defaults(home / "defaults.json");
  static Keychain keychain(home / "keychain");

  HXEngine::Options options;
  options.resourcesDir = fs::path(STREVIO_SOURCE_DIR) / "resources";
  options.defaults = &defaults;
  options.keychain = &keychain;
  options.videoOptions.x264Preset = "veryfast";
  options.videoOptions.allowHardware = false;
  options.archiveFolder = (home / "archive").string();
  fs::create_directories(options.archiveFolder);
  const auto engine = HXEngine::create(options);
  if (!engine) return fail("engine could not be made");

  auto& advanced = engine->settings().advanced();
  advanced.setEnableAutomaticEncodingSettings(false);
  advanced.setSelectedVideoSize(HXSize{kWidth, kHeight});
  advanced.setSelectedFrameRate(kFps);
  if (!eventually([&] { return engine->videoMixer()->processingThreadStarted(); })) return fail("mixer did not start");
  if (engine->settings().renderedVideoSize().height() != kHeight) return fail("program is not 1080p");

  // Four generated cameras in the registry, bound to cameras 1 to 3 and the PIP camera.
  const int32_t slots[] = {1, HXCameraConstants::kPIPCamera, 2, 3};
  std::vector<std::shared_ptr<HXTestPatternDevice>> sources;
  for (int32_t slot : slots) {
    sources.push_back(HXTestPatternDevice::initWithName("Pattern " + std::to_string(slot)));
    engine->devices()->addDevice(sources.back());
  }
  if (!eventually([&] {
        const auto listed = engine->devices()->devices();
        return std::all_of(sources.begin(), sources.end(), [&](const auto& s) {
          return std::find(listed.begin(), listed.end(), s) != listed.end();
        });
      }))
    return fail("sources not listed");
  for (size_t i = 0; i < sources.size(); ++i) {
    auto slot = std::dynamic_pointer_cast<HXAVObject>(engine->videoMixer()->getObjectForEnum(slots[i]));
    if (!slot) return fail("no camera slot");
    slot->setSelectedDevice(sources[i]);
    if (!eventually([&] { return slot->selectedDevice() == sources[i] && slot->isActiveSource(); }))
      return fail("source did not go live");
  }
  engine->videoMixer()->setActiveInput(1);

  // The PIP camera's picture over the program, as the operator's hot key does it.
  const auto pip = HXPipManager::sharedManager();
  const auto& pipSource = sources[1];
  pipSource->setPipPreviewEnabled(true);
  pip->updatePipSources();
  NotificationCenter::defaultCenter().post("HotKeyPIPAdd");
  if (!eventually([&] { return pipSource->pipActive() && !pip->pipImages().empty(); }))
    return fail("PIP not layered: sources " + std::to_string(pip->pipSources().size()) + " active " +
                std::to_string(pipSource->pipActive()) + " images " + std::to_string(pip->pipImages().size()));
  result.pip = pipPlace(pipSource->pipOutputRect());

  // Audio 1 takes the tone from the sound server's monitor.
  std::shared_ptr<HXBaseDevice> microphone;
  if (!eventually([&] {
        for (const auto& d : engine->devices()->devices()) {
          auto capture = std::dynamic_pointer_cast<HXAppleDevice>(d);
          if (capture && capture->captureDevice()->uniqueID() == std::string(kSinkName) + ".monitor") microphone = d;
        }
        return microphone != nullptr;
      }))
    return fail("no microphone");
  auto audio1 = std::dynamic_pointer_cast<HXAudioObject>(engine->audioMixer()->getObjectForEnum(13));
  if (!audio1) return fail("no Audio 1 slot");
  audio1->setSelectedDevice(microphone);

  // Record-to-file of an offline session, with the three renditions.
  auto& registry = engine->serviceManager();
  engine->settings().setCurrentSessionIsOffline(true);
  registry.initializeServices(true);
  if (!eventually([&] {
        auto s = registry.streamingService();
        return s && s->type() == StreamingServiceProtocol::kTypeRecordToFile;
      }))
    return fail("no record-to-file service");
  auto service = registry.streamingService();
  const fs::path folder = home / "Recordings";
  fs::create_directories(folder);
  HXOfflineRecordingBuilder builder(folder.string());
  builder.showCreate();
  builder.setEventName("Engine Bench");
  builder.setSelectedEncoderConfig(renditionConfig(kRenditions[0], 0));
  auto broadcast = builder.create(*service);
  if (!broadcast) return fail("no recording");
  HXBaseBroadcast::ProfileMap profiles;
  for (int i = 0; i < static_cast<int>(std::size(kRenditions)); ++i)
    profiles[kRenditions[i].name] = renditionConfig(kRenditions[i], i);
  broadcast->setMaxBitrateEncoderProfile(profiles[kRenditions[0].name]);
  broadcast->setMaxBitrateProfileName(kRenditions[0].name);
  broadcast->setProfileDictionary(profiles);

  registry.updateStreamingStatus(HXStreamingStatusReady);
  if (!eventually([&] { return registry.streamingStatus() == HXStreamingStatusReady; })) return fail("not ready");

  result.peakBeforeMb = highWaterMb();
  const double before = cpuSeconds(RUSAGE_SELF);
  service->startStream();
  if (!eventually([&] { return registry.streamingStatus() == HXStreamingStatusStreamingToEvent; }, 60s))
    return fail("recording did not start");
  const auto stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(frames * 1000 / kFps);
  const auto streaming = [&] { return registry.streamingStatus() == HXStreamingStatusStreamingToEvent; };
  eventually([&] { return std::chrono::steady_clock::now() >= stopAt || !streaming(); },
        std::chrono::milliseconds(frames * 1000 / kFps + 1000));
  result.keptUp = streaming();
  if (result.keptUp) service->stopStream();
  if (!eventually([&] { return engine->recorder().recorderState() == Recorder::kStopped; }, 10min) ||
      !engine->recorder().waitForStopped(10min))
    return fail("recording did not stop");
  result.cpuSeconds = cpuSeconds(RUSAGE_SELF) - before;

  for (auto& source : sources) source->stopVideoCapture();
  fs::path recording;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".flv") recording = e.path();
  if (recording.empty()) return fail("no recording file");
  // STREVIO_BENCH_ENGINE_KEEP=<file>: a copy of our recording, for a look at the pictures.
  if (const char* keep = std::getenv("STREVIO_BENCH_ENGINE_KEEP"))
    fs::copy_file(recording, keep, fs::copy_options::overwrite_existing);
  result.frames = countFrames(recording);
  if (result.frames <= 0) return fail("recording has no video");
  return result;
}

// ffmpeg's inputs of runFfmpeg(): the four streams of the same options.
std::vector<std::string> ffmpegInputs(int frames, const fs::path& pattern) {
  const std::string seconds = std::to_string(static_cast<double>(frames) / kFps);
  std::vector<std::string> arguments;
  // Each input stops after the frames to encode, so the two unused ones are not read ahead.
  for (int i = 0; i < 4; ++i) {
    for (const std::string& a : {std::string("-stream_loop"), std::string("-1"), std::string("-t"), seconds,
                                 std::string("-f"), std::string("rawvideo"), std::string("-pix_fmt"),
                                 std::string("bgra"), std::string("-s"),
                                 std::to_string(kWidth) + "x" + std::to_string(kHeight), std::string("-r"),
                                 std::to_string(kFps), std::string("-i"), pattern.string()})
      arguments.push_back(a);
  }
  return arguments;
}

// ffmpeg reading its four inputs and nothing else: raw pictures arrive as fresh packet
// memory, which costs it far more than our generated sources cost us. Answers false on
// failure.
bool runFfmpegInputsOnly(int frames, const fs::path& pattern) {
  Process::Options o;
  o.executable = "ffmpeg";
  o.arguments = {"-v", "error", "-y"};
  for (auto& a : ffmpegInputs(frames, pattern)) o.arguments.push_back(std::move(a));
  for (const char* a : {"-filter_complex", "[0:v]nullsink;[1:v]nullsink;[2:v]nullsink;[3:v]null[o]", "-map", "[o]",
                        "-f", "null", "-"})
    o.arguments.push_back(a);
  o.timeout = 30min;
  return Process::run(o).succeeded();
}

// ffmpeg doing the engine's work; answers its peak resident memory in MiB, or a negative
// value on failure.
double runFfmpeg(int frames, const fs::path& dir, const fs::path& pattern, const PipPlace& pip) {
  const std::string seconds = std::to_string(static_cast<double>(frames) / kFps);
  std::vector<std::string> args = {"-v", "error", "-y"};
  for (auto& a : ffmpegInputs(frames, pattern)) args.push_back(std::move(a));
  const std::string graph =
      "[1:v]scale=" + std::to_string(pip.width) + ":" + std::to_string(pip.height) + ":flags=bilinear[pip];" +
      "[0:v][pip]overlay=x=" + std::to_string(pip.x) + ":y=" + std::to_string(pip.y) + ":format=rgb[prog];" +
      "[2:v]nullsink;[3:v]nullsink;[prog]split=3[a][b][c];" +
      "[a]scale=flags=bilinear,format=yuv420p[a2];" +
      "[b]scale=1280:720:flags=bilinear,format=yuv420p[b2];" +
      "[c]scale=854:480:flags=bilinear,format=yuv420p[c2]";
  for (const std::string& a : {std::string("-f"), std::string("lavfi"), std::string("-i"),
                               std::string("sine=frequency=440:sample_rate=48000"), std::string("-filter_complex"),
                               graph})
    args.push_back(a);
  const std::pair<const char*, const RenditionSpec*> outs[] = {
      {"[a2]", &kRenditions[0]}, {"[b2]", &kRenditions[1]}, {"[c2]", &kRenditions[2]}};
  for (const auto& [label, r] : outs) {
    for (auto& a : bench::ffmpegRenditionOptions(*r, label, "4:a")) args.push_back(std::move(a));
    for (const std::string& a : {std::string("-frames:v"), std::to_string(frames), std::string("-t"), seconds,
                                 (dir / (std::string("ffmpeg_") + r->name + ".flv")).string()})
      args.push_back(a);
  }
  return bench::runFfmpegMeasuringPeakMb(args, dir / "ffmpeg_time.txt");
}

void BM_Engine(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  Log::setLevel(LogLevel::Error);
  const int frames = static_cast<int>(state.range(0));
  static TempDir work;  // lives with the engine, for the process
  const fs::path home = work.path() / "home";
  const fs::path dir = work.path() / "ffmpeg";
  fs::create_directories(home);
  fs::create_directories(dir);

  // The program's sound: a private sound server whose null sink plays a tone; its
  // monitor is the microphone the engine finds. It and the tone player live past the
  // measurements, so their CPU time is counted on neither side.
  static PulseAudioServer pulse(kSinkName);
  if (!pulse.started()) return state.SkipWithError("sound server did not start");
  Process::Options tone;
  tone.executable = "ffmpeg";
  tone.arguments = {"-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                    "-t", "3600", "-f", "pulse", "-device", kSinkName, "tone"};
  auto player = Process::launch(tone, [](const Process::Result&) {});
  struct StopPlayer {
    std::shared_ptr<Process> p;
    ~StopPlayer() {
      if (p) {
        p->terminate();
        p->waitUntilExit();
      }
    }
  } stopPlayer{player};

  const fs::path pattern = dir / "pattern.bgra";
  if (!writePatternFile(pattern, frames)) return state.SkipWithError("pattern file not written");

  double ours = 0, theirs = 0, oursPeak = 0, theirsPeak = 0;
  int encoded = 0;
  bool keptUp = true;
  double peakBefore = 0;
  double theirInputs = 0;
  for (auto _ : state) {
    const OursResult r = runEngine(frames, home);
    if (!r.error.empty()) {
      state.SkipWithError(r.error.c_str());
      break;
    }
    ours = r.cpuSeconds;
    oursPeak = peakMb(RUSAGE_SELF);
    encoded = r.frames;
    keptUp = r.keptUp;
    peakBefore = r.peakBeforeMb;
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    const double ffmpegPeak = runFfmpeg(encoded, dir, pattern, r.pip);
    if (ffmpegPeak < 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    theirs = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    theirsPeak = ffmpegPeak;
    const double inputsBefore = cpuSeconds(RUSAGE_CHILDREN);
    if (!runFfmpegInputsOnly(encoded, pattern)) {
      state.SkipWithError("ffmpeg failed reading its inputs");
      break;
    }
    theirInputs = cpuSeconds(RUSAGE_CHILDREN) - inputsBefore;
    state.SetIterationTime(ours + theirs);
  }
  fs::remove(pattern);
  if (ours <= 0 || theirs <= 0) return;
  state.counters["ours_cpu_s"] = ours;
  state.counters["ffmpeg_cpu_s"] = theirs;
  state.counters["cpu_ratio"] = ours / theirs;
  state.counters["ours_peak_mb"] = oursPeak;
  state.counters["ffmpeg_peak_mb"] = theirsPeak;
  state.counters["mem_ratio"] = theirsPeak > 0 ? oursPeak / theirsPeak : 0;
  state.counters["frames_encoded"] = encoded;
  state.counters["kept_up"] = keptUp ? 1 : 0;
  state.counters["ours_peak_before_recording_mb"] = peakBefore;
  // ffmpeg's work apart from reading its raw inputs, against all of ours (sources included).
  state.counters["ffmpeg_inputs_cpu_s"] = theirInputs;
  const double netRatio = theirs > theirInputs ? ours / (theirs - theirInputs) : 0;
  state.counters["cpu_ratio_without_ffmpeg_inputs"] = netRatio;
  std::printf(
      "engine vs ffmpeg, %d frames%s: CPU %.2f s vs %.2f s (ratio %.2f; %.2f against ffmpeg without the %.2f s of "
      "reading its inputs), peak %.0f MB vs %.0f MB (ratio %.2f)\n",
      encoded, keptUp ? "" : " (the recorder fell behind real time and stopped)", ours, theirs, ours / theirs, netRatio,
      theirInputs, oursPeak, theirsPeak, theirsPeak > 0 ? oursPeak / theirsPeak : 0);
}

int framesFromEnvironment() {
  const char* v = std::getenv("STREVIO_BENCH_ENGINE_FRAMES");
  return v ? std::max(1, std::atoi(v)) : kDefaultFrames;
}

}  // namespace

// One engine per process: one registered run.
static const int kRun = [] {
  benchmark::RegisterBenchmark("BM_Engine", BM_Engine)
      ->Arg(framesFromEnvironment())
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return 0;
}();

BENCHMARK_MAIN();
