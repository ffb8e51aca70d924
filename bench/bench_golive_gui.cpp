// The production window running on the real engine, as the operator sees it: four
// generated 1080p30 sources on cameras 1 to 4 (camera 1 a solid colour on program,
// cameras 2 to 4 moving test patterns), the program view and the four previews drawn
// under Qt's offscreen platform (or the X server of xvfb-run with QT_QPA_PLATFORM=xcb).
// Reported:
// - gui_cpu_per_s: CPU time of the GUI thread per second of wall time while it draws;
// - latency_median_ms, latency_p99_ms: from changing camera 1's colour to the first
//   paint of the program view that shows it. This covers the rest of the generator's
//   frame (up to 33 ms), the mixer, the renderer's one frame of delay and the hop to
//   the GUI thread.
// The engine is one per process and runs in real time, so a process measures one run of
// STREVIO_BENCH_GOLIVE_SECONDS seconds (default 3, CI's smoke run; 20 or more for a
// measurement). The `bench` build leaves the windows out: measure in a Release build that
// has them (-DCMAKE_BUILD_TYPE=Release -DSTREVIO_BUILD_TESTS=OFF -DSTREVIO_BUILD_BENCH=ON).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/HXEngine.h"
#include "app/ui/HXAppDelegate.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXImageDevice.h"
#include "capture/HXTestPatternDevice.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXSettings.h"
#include "foundation/ui/HXWindowController.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXTransitionControl.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/ui/HXRenderWidget.h"
#include "platform/DispatchQueue.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int kDefaultSeconds = 3;
// A new colour is asked for this often, once the last one has been seen.
constexpr auto kProbeInterval = 150ms;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs the GUI thread as the widget tests do: the main queue drained and Qt's events
// processed, until `done` or the time-out.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
  return DispatchQueue::runMainUntil(
      [&] {
        QCoreApplication::processEvents();
        return done();
      },
      timeout);
}

std::optional<QColor> middle(const HXRenderWidget* view) {
  const QImage shown = view->currentImage();
  if (shown.isNull()) return std::nullopt;
  return shown.pixelColor(shown.width() / 2, shown.height() / 2);
}

bool isRed(std::optional<QColor> c) { return c && c->red() > 200 && c->green() < 60 && c->blue() < 60; }
bool isBlue(std::optional<QColor> c) { return c && c->blue() > 200 && c->red() < 60 && c->green() < 60; }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<size_t>(std::clamp(p * double(v.size() - 1) + 0.5, 0.0, double(v.size() - 1)));
  return v[i];
}

// Watches the program view's paints: a probe is done at the first paint showing its colour.
class PaintProbe : public QObject {
 public:
  explicit PaintProbe(HXRenderWidget* view) : view_(view) { view_->installEventFilter(this); }
  void start(bool wantBlue) {
    wantBlue_ = wantBlue;
    startedAt_ = SteadyClock::now();
  }
  bool pending() const { return startedAt_.has_value(); }
  std::vector<double> latenciesMs;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_ && event->type() == QEvent::Paint && startedAt_) {
      const auto seen = middle(view_);
      if (wantBlue_ ? isBlue(seen) : isRed(seen)) {
        latenciesMs.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - *startedAt_).count());
        startedAt_.reset();
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  HXRenderWidget* view_;
  bool wantBlue_ = false;
  std::optional<SteadyClock::time_point> startedAt_;
};

void BM_GoLiveWindowDrawing(benchmark::State& state) {
  const char* secondsText = std::getenv("STREVIO_BENCH_GOLIVE_SECONDS");
  const int seconds = std::max(1, secondsText ? std::atoi(secondsText) : kDefaultSeconds);
  static TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (home.path() / "Documents").c_str(), 1);
  static UserDefaults defaults(home.path() / "defaults.json");
  static Keychain keychain(home.path() / "keychain");

  HXAppDelegate::Environment e;
  e.defaults = &defaults;
  e.applicationSupportPath = (home.path() / "data" / "Strevio").string();
  e.engineOptions.resourcesDir = fs::path(STREVIO_SOURCE_DIR) / "resources";
  e.engineOptions.keychain = &keychain;
  e.engineOptions.videoOptions.allowHardware = false;
  e.makeLoginWindow = [](HXLoginDelegate&) { return std::make_unique<HXWindowController>("HXLoginWindowController"); };
  e.alert = [](const std::string&, const std::string&, std::function<void()> done) {
    if (done) done();
  };
  e.terminate = [] {};
  e.startLogging = false;
  e.findNetworkTime = false;
  static auto* delegate = new HXAppDelegate(std::move(e));  // lives as long as the engine
  if (!delegate->applicationDidFinishLaunching()) return state.SkipWithError("launch failed");
  HXSettings::sharedManager().setCurrentSessionIsOffline(true);
  delegate->initializeServices(true);
  delegate->loginSuccessful();
  auto* window = dynamic_cast<HXGoLiveWindowController*>(delegate->mainWindowController());
  if (!window || !window->engine()) return state.SkipWithError("no production window");
  auto engine = window->engine();
  auto& advanced = engine->settings().advanced();
  advanced.setEnableAutomaticEncodingSettings(false);
  advanced.setSelectedVideoSize(HXSize{1920, 1080});
  advanced.setSelectedFrameRate(30);

  // Camera 1: a colour the probe switches; cameras 2 to 4: moving patterns.
  auto colour = HXImageDevice::initWithNameAndBackgroundColor("Probe", HXColor{1, 0, 0, 1});
  std::vector<std::shared_ptr<HXBaseDevice>> sources{colour};
  for (int i = 2; i <= 4; ++i) sources.push_back(HXTestPatternDevice::initWithName("Pattern " + std::to_string(i)));
  for (const auto& s : sources) engine->devices()->addDevice(s);
  auto slot = [&](int32_t id) {
    return std::dynamic_pointer_cast<HXAVObject>(engine->videoMixer()->getObjectForEnum(id));
  };
  if (!spinUntil([&] {
        const auto listed = slot(4)->devices();
        return std::all_of(sources.begin(), sources.end(),
                           [&](const auto& s) { return std::find(listed.begin(), listed.end(), s) != listed.end(); });
      }))
    return state.SkipWithError("sources not listed");
  for (int32_t id = 1; id <= 4; ++id) slot(id)->setSelectedDevice(sources[id - 1]);
  engine->transitionControl()->transitionToSource(1, HXTransitionControl::kCut, 0);
  if (!spinUntil([&] { return window->renderWidget() && isRed(middle(window->renderWidget())); }))
    return state.SkipWithError("program view shows no camera 1");
  PaintProbe probe(window->renderWidget());

  for (auto _ : state) {
    bool blue = false;
    QTimer prober;
    prober.setInterval(kProbeInterval);
    QObject::connect(&prober, &QTimer::timeout, [&] {
      if (probe.pending()) return;
      blue = !blue;
      probe.start(blue);
      colour->setBackgroundColor(blue ? HXColor{0, 0, 1, 1} : HXColor{1, 0, 0, 1});
    });
    const auto wallStart = SteadyClock::now();
    const auto until = wallStart + std::chrono::seconds(seconds);
    const double cpuStart = threadCpuSeconds();
    prober.start();
    spinUntil([&] { return SteadyClock::now() >= until; }, std::chrono::seconds(seconds + 5));
    const double cpu = threadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
    state.counters["gui_cpu_per_s"] = cpu / wall;
    state.counters["latency_median_ms"] = percentile(probe.latenciesMs, 0.5);
    state.counters["latency_p99_ms"] = percentile(probe.latenciesMs, 0.99);
    state.counters["samples"] = double(probe.latenciesMs.size());
    if (probe.latenciesMs.empty()) state.SkipWithError("the program view never showed a change");
  }
  for (int32_t id = 1; id <= 4; ++id) slot(id)->setSelectedDevice(nullptr);
}
BENCHMARK(BM_GoLiveWindowDrawing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
