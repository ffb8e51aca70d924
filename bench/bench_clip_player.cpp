// A 1080p30 H.264 clip playing into its mixer slot: each iteration is one 60 Hz refresh
// (decode what is due, queue one frame, the mixer takes it). "cpu_per_playback_s" is the
// processor time of the whole process (the decode-ahead thread included) per second of
// clip played: below 1 keeps up on one core. "rss_mb" is the process's resident memory
// while playing, which holds the pictures decoded ahead.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "foundation/HXAVClockReference.h"
#include "foundation/HXManualClockSource.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "replay/HXAVPlayerController.h"
#include "replay/HXVideoAsset.h"
#include "replay/HXVideoAssetProtocol.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

namespace {

// Answers the second field of /proc/self/statm (resident pages) times the page size, in MiB: 25600
// pages of 4096 bytes give 100; 0 when the file cannot be read.
double residentMegabytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_ClipPlayback1080p30(benchmark::State& state) {
  Log::setLevel(LogLevel::Error);
  TempDir dir;
  // Four seconds of 1080p30 test pattern with a 440 Hz tone, a key frame every 60 frames.
  const std::string path = dir.file("clip1080.mp4");
  Process::Options make;
  make.executable = "ffmpeg";
  make.arguments = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:d=4",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=4", "-c:v", "libx264", "-preset",
                    "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path};
  if (!Process::run(make).succeeded()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  UserDefaults defaults{dir.path() / "defaults.json"};
  NotificationCenter center;
  auto source = std::make_shared<HXManualClockSource>(60000, 6000000);
  HXAVPlayerController::Environment env;
  env.base.masterClock = HXAVClockReference::initOnce(source);
  env.base.notificationCenter = &center;
  env.audio.defaults = &defaults;
  // The same slot number the player is created with below.
  env.activeInput = [] { return 17; };
  env.isInputLive = [](int32_t) { return true; };
  env.processAVObject = [](const HXBaseAVObject*) {};
  // No refresh thread: each iteration of the loop below stands in for one refresh.
  env.refreshThread = false;
  auto player = HXAVPlayerController::create("Video Clip", 17, env);
  struct Loaded : HXVideoAssetProtocol {
    std::atomic<bool> done{false};
    void assetLoaded(HXVideoAsset&) override { done = true; }
  };
  auto loaded = std::make_shared<Loaded>();
  auto asset = HXVideoAsset::create(path, loaded);
  if (!eventually([&] { return loaded->done.load(); })) {
    state.SkipWithError("clip did not load");
    return;
  }
  player->setVideoAsset(asset);
  // Looping lets the 4-second clip cover any number of iterations.
  player->setLoopVideo(true);
  player->play(true);
  // The loop times here are MediaTime values on the 60000-tick timescale used below.
  double rss = 0;
  const std::clock_t cpuStart = std::clock();
  for (auto _ : state) {
    // 1000 ticks of 60000 are 1/60 s, one 60 Hz refresh.
    source->advance(1000);
    player->pullFrame();
    // Every third refresh: 20 times a second.
    if (state.iterations() % 3 == 0) player->checkEndTime();
    benchmark::DoNotOptimize(player->requestVideoFrame(MediaTime::make(source->value(), 60000)));
    // Drains every queued audio frame so audio cannot pile up behind video.
    while (player->requestAudioFrame(MediaTime{})) {
    }
    // Sampled every 600 refreshes, 10 s of playback, so /proc is rarely read.
    if (state.iterations() % 600 == 0) rss = std::max(rss, residentMegabytes());
  }
  // std::clock counts processor time of all the process's threads, the decode-ahead thread
  // included.
  const double cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  // Iterations over 60 give seconds played: 1200 refreshes are 20 s, so 5 s of CPU reports 0.25.
  state.counters["cpu_per_playback_s"] = cpuSeconds / (double(state.iterations()) / 60.0);
  state.counters["rss_mb"] = std::max(rss, residentMegabytes());
}
BENCHMARK(BM_ClipPlayback1080p30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
