// The real application delegate made for a test under Qt's offscreen platform: its own
// folders for the process, a stand-in login window, alerts and termination recorded.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/HXAppDelegate.h"
#include "foundation/ui/HXWindowController.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace app_launch {

namespace fs = std::filesystem;

// The application's folders for the whole process (the engine is made once).
inline const TempDir& home() {
  static TempDir* dir = [] {
    auto* d = new TempDir();
    setenv("HOME", d->path().c_str(), 1);
    setenv("XDG_DATA_HOME", (d->path() / "data").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (d->path() / "Documents").c_str(), 1);
    return d;
  }();
  return *dir;
}

struct Launch {
  // cameraSlots: the mixer's camera slots when this launch makes the process's engine;
  // adjust: changes to the environment before the delegate is made.
  explicit Launch(const fs::path& defaultsFile, std::optional<int32_t> cameraSlots = std::nullopt,
                  const std::function<void(HXAppDelegate::Environment&)>& adjust = {})
      : defaults(defaultsFile) {
    HXAppDelegate::Environment e;
    e.defaults = &defaults;
    e.applicationSupportPath = (home().path() / "data" / "Strevio").string();
    e.engineOptions.resourcesDir = fs::path(STREVIO_SOURCE_DIR) / "resources";
    e.engineOptions.videoOptions.x264Preset = "ultrafast";
    e.engineOptions.videoOptions.allowHardware = false;
    e.engineOptions.maxCameraSupport = cameraSlots;
    e.makeLoginWindow = [this](HXLoginDelegate&) {
      ++loginWindows;
      loginShownAfterBanner = log.contains("<APP LAUNCH>");
      return std::make_unique<HXWindowController>("HXLoginWindowController");
    };
    e.alert = [this](const std::string& title, const std::string& body, std::function<void()> done) {
      alerts.push_back(title + " / " + body);
      if (done) done();
    };
    e.terminate = [this] { ++terminated; };
    // The main menu's dialogs answer as the test says; delayed work runs at once.
    e.menu.confirm = [this](const std::string& title, const std::string&, std::function<void()> yes,
                            std::function<void()> no) {
      alerts.push_back(title);
      if (confirmMenu) yes();
      else no();
    };
    e.menu.alert = [this](const std::string& title, const std::string& body) { alerts.push_back(title + " / " + body); };
    e.menu.openUrl = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    // Tutorials are named as "<title> <address>" among the opened addresses.
    e.menu.openTutorial = [this](const std::string& title, const std::string& url) {
      opened.push_back(title + " " + url);
      return true;
    };
    e.menu.later = [](int, std::function<void()> work) { work(); };
    e.menu.crash = [this] { ++crashes; };
    e.installCrashHandler = false;
    e.sendContactForm = [this](const std::string& to, const std::string& text, bool withLogs, bool) {
      formsSent.push_back(to + "|" + text + "|" + (withLogs ? "logs" : "no logs"));
    };
    e.sendCrashReport = [this](const std::string& report) { crashReportsSent.push_back(report); };
    e.startLogging = false;
    e.findNetworkTime = false;
    e.checkHelperProgramsAtLaunch = false;  // the replay suite checks the helpers against a local host
    if (adjust) adjust(e);
    delegate = std::make_unique<HXAppDelegate>(std::move(e));
  }
  LogCapture log;
  UserDefaults defaults;
  std::unique_ptr<HXAppDelegate> delegate;
  std::vector<std::string> alerts;
  int loginWindows = 0;
  bool loginShownAfterBanner = false;
  int terminated = 0;
  bool confirmMenu = false;
  std::vector<std::string> opened;
  int crashes = 0;
  std::vector<std::string> crashReportsSent;
  std::vector<std::string> formsSent;
};

}  // namespace app_launch
