// The overlay render loop's hand-off with 1920 x 1080 animated overlay pages on air (one,
// then three): the main thread snapshots the pages every 1/30 s, a mixer thread at 30 fps
// takes each set through the overlay manager and lays it over a 1080p program.
// Reported:
// - cpu_cores: CPU time of this process and its web engine helper processes per second
//   of wall time;
// - interval_median_ms, interval_p99_ms: time between new snapshot sets reaching the mixer;
// - age_median_ms, age_p99_ms: from a set being made on the main thread to the mixer
//   taking it;
// - snapshot_median_ms: main-thread time to snapshot every page on air (one tick's work);
// - sets_per_s: new sets the mixer took per second (the goal: 30 with one page).
// Pages render only on an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb; elsewhere
// (the smoke run) it reports an error and measures nothing. STREVIO_BENCH_OVERLAY_SECONDS
// sets the length of a run (default 3; 20 or more for a measurement).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/HXSettings.h"
#include "mixer/CompositeImage.h"
#include "mixer/NZImage.h"
#include "overlays/HXOverlayManager.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/NZOverlayFormProtocol.h"
#include "overlays/ui/NZOverlayPreviewTab.h"
#include "overlays/ui/NZOverlayPreviewTabContainer.h"
#include "overlays/ui/WebPageHost.h"
#include "platform/DispatchQueue.h"
#include "platform/Image.h"
#include "platform/Mutex.h"
#include "platform/NotificationCenter.h"
#include "platform/PixelBuffer.h"
#include "platform/UserDefaults.h"
#include "support/IsolatedSettings.h"
#include "support/TempDir.h"

// The web engine frees some objects through a base without a virtual destructor and
// keeps state at exit: findings in the library.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0:detect_leaks=0"; }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int kDefaultSeconds = 3;

// A full-canvas page: a banner that slides across and a ticking counter.
constexpr const char* kPage = R"HTML(<!doctype html><html><head><style>
body { margin: 0; background: transparent; width: 1280px; height: 720px; overflow: hidden; }
#bar { position: absolute; left: 0; bottom: 40px; width: 600px; height: 90px; background: rgba(0, 60, 160, 0.85);
       color: white; font: bold 48px sans-serif; animation: slide 4s linear infinite; }
@keyframes slide { from { transform: translateX(-600px); } to { transform: translateX(1280px); } }
</style></head><body><div id="bar">HOME 2 - 1 AWAY</div><script>
var n = 0; setInterval(function () { document.getElementById('bar').textContent = 'HOME 2 - 1 AWAY ' + (n++); }, 100);
function triggerEvent(name, data) {}
</script></body></html>)HTML";
constexpr const char* kPosition =
    R"({"destination": {"location": {"x": "0px", "y": "0px"}, "size": {"w": "1280px", "h": "720px"},
        "justification": {"x": "left", "y": "bottom"}}})";

class Form : public NZOverlayFormProtocol {
 public:
  explicit Form(fs::path path) : path_(std::move(path)) {}
  std::string userFilePath() const override { return path_.string(); }
  std::string instanceName() const override { return path_.filename().string(); }
  std::string overlayTitle() const override { return "Bench"; }

 private:
  fs::path path_;
};

double ticksToSeconds(unsigned long long ticks) { return double(ticks) / double(sysconf(_SC_CLK_TCK)); }

// utime + stime of a process from /proc; 0 when it is gone.
double processCpuSeconds(pid_t pid, pid_t* parent = nullptr) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  long ppid = 0;
  rest >> state >> ppid;
  std::string skip;
  for (int i = 0; i < 9; ++i) rest >> skip;  // pgrp .. cmajflt
  unsigned long long utime = 0, stime = 0;
  rest >> utime >> stime;
  if (parent) *parent = static_cast<pid_t>(ppid);
  return ticksToSeconds(utime + stime);
}

// This process and its descendants (the web engine's helpers).
double treeCpuSeconds() {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, double> cpu;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* entry = readdir(dir)) {
      const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
      if (pid <= 0) continue;
      pid_t parent = 0;
      cpu[pid] = processCpuSeconds(pid, &parent);
      parents[pid] = parent;
    }
    closedir(dir);
  }
  const pid_t self = getpid();
  double total = 0;
  for (const auto& [pid, seconds] : cpu) {
    for (pid_t p = pid; p > 1; p = parents.count(p) ? parents[p] : 0) {
      if (p == self) {
        total += seconds;
        break;
      }
    }
  }
  return total;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * double(values.size())))];
}

void spinUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  while (!done() && SteadyClock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    DispatchQueue::drainMain();
  }
}

// The overlay area, recording when each snapshot set is made.
class TimedArea : public HXOverlayViewController {
 public:
  using HXOverlayViewController::HXOverlayViewController;
  std::vector<std::shared_ptr<NZImage>> snapshotActiveOverlays() override {
    const auto start = SteadyClock::now();
    auto set = HXOverlayViewController::snapshotActiveOverlays();
    const auto end = SteadyClock::now();
    snapshotMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    if (!set.empty() && set.front()) {
      MutexLock lock(mutex);
      madeAt[set.front().get()] = end;
    }
    return set;
  }
  std::vector<double> snapshotMs;  // main thread
  std::optional<SteadyClock::time_point> takeMadeAt(const NZImage* first) {
    MutexLock lock(mutex);
    const auto it = madeAt.find(first);
    if (it == madeAt.end()) return std::nullopt;
    const auto at = it->second;
    madeAt.erase(madeAt.begin(), std::next(it));
    return at;
  }
  Mutex mutex;
  std::map<const NZImage*, SteadyClock::time_point> madeAt GUARDED_BY(mutex);
};

CompositeImagePtr program1080() {
  auto pixels = PixelBuffer::create(1920, 1080, kPixelFormatBGRA);
  {
    PixelBufferLock lock(pixels.get());
    std::fill_n(static_cast<uint8_t*>(pixels->baseAddress()), size_t(pixels->bytesPerRow()) * 1080, uint8_t(90));
  }
  return CompositeImage::withImage(std::make_shared<Image>(Image{pixels, Rect2D::make(0, 0, 1920, 1080)}));
}

void BM_OverlaySnapshotHandOff(benchmark::State& state) {
  const int pageCount = static_cast<int>(state.range(0));
  if (qgetenv("QT_QPA_PLATFORM") != "xcb") {
    state.SkipWithError("pages render on an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb");
    return;
  }
  const char* env = getenv("STREVIO_BENCH_OVERLAY_SECONDS");
  const int seconds = env ? std::max(1, atoi(env)) : kDefaultSeconds;

  TempDir dir;
  UserDefaults defaults(dir.path() / "UserDefaults.json");
  NotificationCenter center;
  auto settings = HXSettings::create(isolatedSettingsEnvironment(dir.path(), defaults, center));
  settings->setRenderedVideoSize(HXSize(1920, 1080));
  HXOverlayViewController::Environment areaEnv;
  areaEnv.notificationCenter = &center;
  areaEnv.settings = settings.get();
  areaEnv.backingScaleFactor = [] { return 1.0; };
  TimedArea area(areaEnv);
  HXOverlayManager::Environment managerEnv;
  managerEnv.notificationCenter = &center;
  auto manager = HXOverlayManager::create(std::move(managerEnv));
  manager->setOverlayVC(area.renderLoop());

  std::vector<std::unique_ptr<Form>> forms;
  NZOverlayPreviewTab* tab = area.previewTabContainer()->addPreviewTab();
  for (int i = 0; i < pageCount; ++i) {
    const fs::path folder = dir.path() / ("page" + std::to_string(i));
    fs::create_directories(folder);
    std::ofstream(folder / "overlay.html") << kPage;
    std::ofstream(folder / "position.json") << kPosition;
    forms.push_back(std::make_unique<Form>(folder));
    tab->addOverlay(std::nullopt, forms.back().get());
  }
  spinUntil([&] { return std::all_of(tab->overlays().begin(), tab->overlays().end(), [](NZOverlay* o) {
              return o->fullWebView() && o->fullWebView()->isReady();
            }); },
            120s);
  manager->enableSourceForOverlay(1);
  manager->addSelectedOverlays();

  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<bool> measuring{false};
    std::vector<double> intervalsMs, agesMs;  // the mixer thread's until it is joined
    std::thread mixer([&] {
      const CompositeImagePtr program = program1080();
      HXOverlayManager::OverlayList last;
      std::optional<SteadyClock::time_point> lastArrival;
      auto next = SteadyClock::now();
      while (!stop.load()) {
        auto out = manager->addOverlayToImage(program, 1920, 1080, 1);
        benchmark::DoNotOptimize(out);
        const auto now = SteadyClock::now();
        auto current = manager->currentOverlays();
        if (current && current != last && !current->empty()) {
          if (lastArrival && measuring.load()) {
            intervalsMs.push_back(std::chrono::duration<double, std::milli>(now - *lastArrival).count());
          }
          lastArrival = now;
          const auto madeAt = area.takeMadeAt(current->front().get());
          if (madeAt && measuring.load()) {
            agesMs.push_back(std::chrono::duration<double, std::milli>(now - *madeAt).count());
          }
          last = current;
        }
        next += 33333us;
        std::this_thread::sleep_until(next);
      }
    });
    // Settle, then measure.
    spinUntil([] { return false; }, 1s);
    area.snapshotMs.clear();
    measuring.store(true);
    const double cpuStart = treeCpuSeconds();
    const auto wallStart = SteadyClock::now();
    spinUntil([] { return false; }, std::chrono::seconds(seconds));
    const double cpu = treeCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
    stop.store(true);
    mixer.join();
    state.counters["cpu_cores"] = cpu / wall;
    state.counters["interval_median_ms"] = percentile(intervalsMs, 0.5);
    state.counters["interval_p99_ms"] = percentile(intervalsMs, 0.99);
    state.counters["age_median_ms"] = percentile(agesMs, 0.5);
    state.counters["age_p99_ms"] = percentile(agesMs, 0.99);
    state.counters["sets_per_s"] = double(intervalsMs.size()) / wall;
    state.counters["snapshot_median_ms"] = percentile(area.snapshotMs, 0.5);
    if (intervalsMs.empty()) state.SkipWithError("no snapshot set reached the mixer");
  }
  manager->clearAllOverlays();
  manager->setOverlayVC({});
}
BENCHMARK(BM_OverlaySnapshotHandOff)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  WebPageHost::prepareProcess();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
