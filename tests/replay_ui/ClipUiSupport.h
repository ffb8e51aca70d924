// Shared set-up of the clip window tests: clip files made by the ffmpeg program, a
// strip owner that records what the strip tells it, and clip panels whose players run
// on a stepped master clock with a private notification centre and settings store.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/HXUtils.h"
#include "mixer/HXTransitionControl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "replay/ClipTestSupport.h"
#include "replay/HXAVPlayerController.h"
#include "replay/HXVideoAsset.h"
#include "replay/ui/HXVideoClipViewController.h"
#include "replay/ui/HXVideoScrollViewController.h"
#include "replay/ui/HXVideoScrollViewProtocol.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

namespace clipui {

// `count` copies of the 2 s clip with audio, named clip000.mov onwards, in `dir`.
inline std::vector<std::string> clipCopies(const TempDir& dir, int count, const std::string& source) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip%03d.mov", i);
    const std::string path = dir.file(name);
    std::error_code ec;
    std::filesystem::create_hard_link(source, path, ec);
    if (ec) std::filesystem::copy_file(source, path, ec);
    paths.push_back(path);
  }
  return paths;
}

inline std::vector<std::string> urls(const std::vector<std::string>& paths) { return HXUtils::pathsToURLs(paths); }

// A strip's owner that records errors and selections.
struct RecordingOwner : HXVideoScrollViewProtocol {
  bool allow = true;
  bool replay = false;
  bool localAd = false;
  bool cache = true;
  std::vector<std::pair<std::string, std::string>> errors;
  std::vector<std::shared_ptr<HXVideoAsset>> selections;
  bool allowVideoSelection() override { return allow; }
  void selectedVideoAssetChanged(const std::shared_ptr<HXVideoAsset>& asset) override { selections.push_back(asset); }
  void showError(const std::string& title, const std::string& message) override { errors.emplace_back(title, message); }
  bool isReplayController() const override { return replay; }
  bool isLocalAdController() const override { return localAd; }
  bool enableVideoCache() const override { return cache; }
  std::string videoCacheKey() const override { return "com.corvanetech.stv.video_clip_cache"; }
  std::string enableCacheKey() const override { return videoCacheKey() + ".enable"; }
};

// Settings, notifications and the master clock of one test.
struct ClipUiEnv {
  TempDir dir;
  UserDefaults defaults{dir.path() / "defaults.json"};
  // Clip audio configurations announce their changes later, from a pool thread, possibly
  // after the test's objects are gone: the centre outlives every test.
  static NotificationCenter& processCenter() {
    static NotificationCenter* shared = new NotificationCenter();
    return *shared;
  }
  NotificationCenter& center = processCenter();
  std::shared_ptr<HXManualClockSource> source = std::make_shared<HXManualClockSource>(60000, 6000000);
  std::shared_ptr<HXAVClockReference> clock = HXAVClockReference::initOnce(source);
  std::atomic<int32_t> activeInput{1};
  std::vector<std::shared_ptr<HXAVPlayerController>> registered;
  // The switcher the panels' transition bars drive (no mixer behind it).
  std::shared_ptr<HXTransitionControl> transitions = [this] {
    HXTransitionControl::Environment e;
    e.notificationCenter = &center;
    e.afterOnMain = [](std::chrono::nanoseconds, std::function<void()>) {};
    return HXTransitionControl::create(e);
  }();

  HXVideoScrollViewController::Environment stripEnvironment() {
    HXVideoScrollViewController::Environment e;
    e.defaults = &defaults;
    e.center = &center;
    e.replayRate = [] { return 0.5f; };
    return e;
  }
  HXVideoClipViewController::Environment panelEnvironment() {
    HXVideoClipViewController::Environment e;
    e.defaults = &defaults;
    e.center = &center;
    e.makePlayer = [this](const std::string& name, int32_t id) {
      HXAVPlayerController::Environment p;
      p.base.masterClock = clock;
      p.base.notificationCenter = &center;
      p.audio.defaults = &defaults;
      p.activeInput = [this] { return activeInput.load(); };
      p.isInputLive = [this](int32_t s) { return activeInput.load() == s; };
      p.processAVObject = [](const HXBaseAVObject*) {};
      p.targetFrameRate = 30;
      p.refreshThread = false;
      return HXAVPlayerController::create(name, id, p);
    };
    e.registerPlayer = [this](const std::shared_ptr<HXAVPlayerController>& p) { registered.push_back(p); };
    e.applyGraphics = [](int32_t, bool) {};
    e.transitionControl = transitions;
    e.strip = stripEnvironment();
    return e;
  }
};

// Waits until the strip has loaded every file it was given.
inline bool loaded(HXVideoScrollViewController& strip) { return uiUntil([&] { return strip.idle(); }); }

}  // namespace clipui
