// The application's start-up, hand-over, quit refusal and close sequence under Qt's
// offscreen platform: the real delegate, overlay store, engine and production window, a
// stand-in login window driven by the test as a person would sign in offline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/ui/HXAppDelegate.h"
#include "app/ui/HXDiskCleanupWindowController.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "audio/HXAudioMixer.h"
#include "audio/HXAudioObject.h"
#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXExtraUtil.h"
#include "foundation/HXExtrasManager.h"
#include "foundation/HXSettings.h"
#include "foundation/HXUtils.h"
#include "foundation/HXStreamStats.h"
#include "foundation/ui/HXWindowController.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/ui/HXRenderWidget.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "replay/HXNginXUtils.h"
#include "replay/HXVideoExporter.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ProgramRecording.h"
#include "support/TempDir.h"
#include "AppLaunch.h"

namespace fs = std::filesystem;
using namespace program_recording;
using app_launch::home;
using app_launch::Launch;

namespace {

fs::path storeFile() { return home().path() / "data" / "Strevio" / "stores" / "Overlay.sqlite"; }

int indexOf(const std::vector<std::string>& lines, const std::string& line) {
  auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

}  // namespace

TEST(AppDelegate, DamagedInstallationGuardShowsOnlyTheFatalErrorAndClearsItself) {
  Launch app(home().path() / "guard.json");
  app.defaults.setObject(HXAppDelegate::kCoreDataFailure, true);
  EXPECT_FALSE(app.delegate->applicationDidFinishLaunching());
  EXPECT_EQ(app.alerts, std::vector<std::string>{
                            "Fatal Error / Strevio installation has been corrupted.  Please reinstall the application."});
  EXPECT_EQ(app.terminated, 1);
  EXPECT_EQ(app.loginWindows, 0);
  EXPECT_FALSE(app.defaults.boolForKey(HXAppDelegate::kCoreDataFailure));
  // The next launch reaches the login window.
  Launch next(home().path() / "guard.json");
  EXPECT_TRUE(next.delegate->applicationDidFinishLaunching());
  EXPECT_EQ(next.loginWindows, 1);
}

TEST(AppDelegate, DamagedOverlayStoreIsSetAsideAndTheNextLaunchStartsEmpty) {
  fs::create_directories(storeFile().parent_path());
  std::ofstream(storeFile()) << std::string(4096, 'x');
  Launch app(home().path() / "store.json");
  EXPECT_FALSE(app.delegate->applicationDidFinishLaunching());
  ASSERT_EQ(app.alerts.size(), 1u);
  EXPECT_EQ(app.alerts[0],
            "Fatal Error / Strevio Installation Error.\nOverlay database corrupted.\nPlease re-install application "
            "and contact support if issue continues.");
  EXPECT_EQ(app.loginWindows, 0);
  int setAside = 0;
  for (const auto& e : fs::directory_iterator(storeFile().parent_path()))
    if (e.path().filename().string().rfind("Overlay.sqlite.damaged-", 0) == 0) ++setAside;
  EXPECT_EQ(setAside, 1);  // the overlay library is kept aside, not deleted

  Launch next(home().path() / "store.json");
  EXPECT_TRUE(next.delegate->applicationDidFinishLaunching());
  EXPECT_TRUE(fs::exists(storeFile()));
  EXPECT_EQ(next.loginWindows, 1);
}

// Making the replay server's manager at launch ends a server an earlier run left with the
// installed program's "stop", which may take seconds: the launch goes on meanwhile.
TEST(AppDelegate, LaunchGoesOnWhileTheReplayServersStopRuns) {
  // An installed start/stop program whose "stop" waits until the test lets it go.
  const std::string testHome = home().path().string();  // sets HOME first
  ASSERT_EQ(UserDefaults::standardPath().string().rfind(testHome, 0), 0u) << UserDefaults::standardPath() << " is outside " << testHome;
  const fs::path release = home().path() / "stop-release";
  const fs::path ended = home().path() / "stop-ended";
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  const fs::path folder = fs::path(HXUtils::userExtrasPath()) / HXNginXUtils::kFolder;
  fs::create_directories(folder);
  const fs::path program = folder / HXNginXUtils::kExecutable;
  std::ofstream(program) << "#!/bin/sh\n[ \"$1\" = stop ] || exit 0\nread line < '" << release.string()
                         << "'\ntouch '" << ended.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  UserDefaults::standardUserDefaults().setObject(
      HXExtrasManager::kInstalledKey, nlohmann::json{{program.string(), HXExtraUtil::sha256OfFile(program.string())}});

  Launch app(home().path() / "helpers.json", std::nullopt,
             [](HXAppDelegate::Environment& e) { e.checkHelperProgramsAtLaunch = true; });
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  EXPECT_EQ(app.loginWindows, 1);
  // Launched, with the stop still waiting for its pipe (a write end opens only while a
  // reader is there): a launch that had waited for it would have seen it killed.
  int fd = -1;
  ASSERT_TRUE(eventually([&] { return (fd = ::open(release.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
  EXPECT_EQ(::write(fd, "go\n", 3), 3);
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return fs::exists(ended); }));
}

// One application run: launch, offline sign-in, the production window with a live
// program, quit refused while streaming and while exporting, a recording of the colour
// source, then the close sequence.
TEST(AppDelegate, OfflineSessionRecordsTheProgramAndClosesInOrder) {
  ToneSource tone("strevio_app");
  ASSERT_TRUE(tone.started());
  Launch app(home().path() / "run.json");
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  EXPECT_TRUE(app.loginShownAfterBanner);
  EXPECT_TRUE(fs::exists(storeFile()));
  EXPECT_TRUE(app.log.contains("++++++++++++++++++++++++++++++++[Strevio - " STREVIO_TEST_VERSION
                               "]++++++++++++++++++++++++++++++++"));

  // The login window's offline hand-over (web mode admits at once).
  auto& settings = HXSettings::sharedManager();
  settings.setCurrentSessionIsOffline(true);
  app.delegate->initializeServices(true);
  app.delegate->loginSuccessful();
  auto* window = app.delegate->mainWindowController();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(app.delegate->loginWindowController()->isVisible());
  EXPECT_NE(app.delegate->getTavrel(), nullptr);
  auto engine = window->engine();
  std::vector<std::string> sheets;
  window->setSheetPresenter([&](QWidget*, const HXMainBaseWindowController::Sheet& sheet, std::function<void(int)>) {
    sheets.push_back(sheet.message);
  });
  auto& registry = engine->serviceManager();
  // Offline with the bandwidth test enforced: the status is left as it is.
  EXPECT_EQ(registry.streamingStatus(), HXStreamingStatusInitialize);
  // A bandwidth test's outcome sets the status: failed, then passed with its figures.
  auto& center = NotificationCenter::defaultCenter();
  center.post("StreamTestComplete", nullptr,
              {{"result", {{"didPass", false}, {"bandwidth", 0}, {"failureArray", {"S3 bandwidth test failure"}}}}});
  // A failed test ends in Ready after its sheet, with the figures cleared.
  ASSERT_TRUE(eventually([&] {
    return app.log.contains(R"(Bandwidth test got an error: ["S3 bandwidth test failure"])") &&
           registry.streamingStatus() == HXStreamingStatusReady;
  }));
  EXPECT_EQ(engine->settings().streamStats()->detectedNetworkUploadSpeed(), 0);
  EXPECT_EQ(sheets, std::vector<std::string>{"Stream verification test failed"});
  center.post("StreamTestComplete", nullptr,
              {{"result", {{"didPass", true}, {"bandwidth", 2500000}, {"protocol", "s3"}, {"port", 443}}}});
  ASSERT_TRUE(eventually([&] {
    return registry.streamingStatus() == HXStreamingStatusReady &&
           engine->settings().streamStats()->detectedNetworkUploadSpeed() == 2500000;
  }));

  // The disk clean-up window opens on its notification, posted from another thread.
  std::thread([&] { center.post("SHOW_DISK_CLEANUP"); }).join();
  ASSERT_TRUE(eventually([&] { return window->diskCleanupWindow() && window->diskCleanupWindow()->isVisible(); }));
  EXPECT_EQ(window->diskCleanupWindow()->tableView()->rowCount(), 5);
  window->diskCleanupWindow()->btnCancelPressed();

  auto& advanced = engine->settings().advanced();
  advanced.setEnableAutomaticEncodingSettings(false);
  advanced.setSelectedVideoSize(HXSize{640, 360});
  ASSERT_TRUE(eventually([&] { return engine->videoMixer()->processingThreadStarted(); }));

  // Without cameras the colour source stands behind the program; camera 1 takes it in
  // red, and the operator picks the tone for Audio 1 and cuts camera 1 to program.
  ASSERT_TRUE(eventually([&] {
    if (!colourOnCamera1(*engine, HXColor{1, 0, 0, 1})) return false;
    window->reloadDeviceMenus();
    return tone.microphone(*engine) != nullptr && window->cutButton(0)->isEnabled();
  }));
  EXPECT_EQ(window->cameraChooser(0)->currentText(), "Custom Color");
  const QString microphone = QString::fromStdString(tone.microphone(*engine)->name());
  window->audioChooser()->setCurrentIndex(window->audioChooser()->findText(microphone));
  emit window->audioChooser()->activated(window->audioChooser()->currentIndex());
  window->cutButton(0)->click();
  // The program view shows the red program.
  ASSERT_TRUE(eventually([&] {
    const QImage shown = window->renderWidget() ? window->renderWidget()->currentImage() : QImage();
    if (shown.isNull()) return false;
    const QColor c = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    return c.red() > 200 && c.green() < 50;
  }));

  // Quit and close are refused while a stream is active, then while an export runs.
  registry.updateStreamingStatus(HXStreamingStatusStarting);
  ASSERT_TRUE(eventually([&] { return registry.streamingStatus() == HXStreamingStatusStarting; }));
  EXPECT_FALSE(app.delegate->applicationShouldTerminate());
  EXPECT_TRUE(app.log.contains("Attempted application close while streaming.  Prompting user."));
  window->close();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(app.log.contains("Attempted window close while streaming.  Prompting user."));
  registry.updateStreamingStatus(HXStreamingStatusReady);
  ASSERT_TRUE(eventually([&] { return registry.streamingStatus() == HXStreamingStatusReady; }));
  HXVideoExporter::sharedManager().setExporting(true);
  EXPECT_FALSE(app.delegate->applicationShouldTerminate());
  window->close();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(app.log.contains("Attempted window close while exporting.  Prompting user."));
  HXVideoExporter::sharedManager().setExporting(false);
  EXPECT_TRUE(app.delegate->applicationShouldTerminate());
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != window && w->isVisible() && w->inherits("QDialog")) w->close();

  // A recording of the program, as the operator makes it in this session.
  const fs::path recording = recordProgram(*engine, home().path() / "Recordings");
  ASSERT_FALSE(recording.empty());
  expectRedProgram(recording, *smallestPreset(*engine));

  // The close sequence: clean-up, every window told, the mixers stopped, then complete.
  app.log.clear();
  window->close();
  ASSERT_TRUE(eventually([&] { return app.log.contains("APP CLOSE COMPLETE"); }, std::chrono::seconds(30)));
  ASSERT_TRUE(eventually([&] { return !window->isVisible(); }, std::chrono::seconds(30)));
  const auto lines = app.log.messages();
  const std::vector<std::string> order = {"Closing main window", "Clearing tmp folder", "Stopping live view",
                                          "Finished window close", "Stopping audio/video mixers",
                                          "APP CLOSE COMPLETE"};
  int previous = -1;
  for (const auto& line : order) {
    const int at = indexOf(lines, line);
    EXPECT_GT(at, previous) << line;
    previous = at;
  }
  EXPECT_TRUE(app.log.contains("Closing HXGoLiveWindowController"));
}
