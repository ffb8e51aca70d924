// The own cloud destination from the production window, as an operator works it: the real
// login window signs in online against the local fake cloud platform, the destination
// panel picks the cloud, its site and a broadcast, and the window's TEST and GO LIVE
// buttons run a test stream, the countdown to live, the live stream and its stop into
// nginx-rtmp. The destinations' countdowns and cloud polls run on a manual clock that a
// driver moves whenever they wait and no cloud request is outstanding.
//
// The engine and the cloud client are made once per process, so this test needs a
// process of its own (as ctest runs every test); in a shared run after another engine it
// is skipped.
#include <gtest/gtest.h>

#include <atomic>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <deque>

#include "AppLaunch.h"
#include "app/HXEngine.h"
#include "app/ui/HXDestinationPanel.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "audio/HXAudioMixer.h"
#include "cloud/NZAPI.h"
#include "cloud/NZBroadcast.h"
#include "cloud/NZBroadcastDetails.h"
#include "cloud/ui/HXLoginWindowController.h"
#include "cloud/ui/HXWebViewWindowController.h"
#include "destinations/CloudDestinationTestSupport.h"
#include "destinations/HXStreamStatusModel.h"
#include "destinations/HXStreamingServiceManager.h"
#include "destinations/HXTessaryStreamingService.h"
#include "destinations/ui/HXBroadcastPageWindows.h"
#include "foundation/HXSettings.h"
#include "foundation/HXStreamStats.h"
#include "mixer/HXVideoMixer.h"
#include "servers/nginx-rtmp/NginxRtmpServer.h"
#include "support/ManualClock.h"
#include "support/ProgramProbe.h"
#include "support/ProgramRecording.h"
#include "support/UiEventually.h"

namespace fs = std::filesystem;
using namespace program_recording;
using app_launch::home;
using app_launch::Launch;
using destinations_test::cloudFixturesInto;
using destinations_test::SkippingClock;

namespace {

// The operator at the window's sheets: each is recorded and answered with its first
// button on a later turn.
struct SheetAnswers {
  void attach(HXMainBaseWindowController& window) {
    window.setSheetPresenter(
        [this](QWidget*, const HXMainBaseWindowController::Sheet& sheet, std::function<void(int)> answer) {
          sheets.push_back(sheet.message + (sheet.information.empty() ? "" : " / " + sheet.information));
          DispatchQueue::main()->async([answer] {
            if (answer) answer(HXMainBaseWindowController::kFirstButton);
          });
        });
  }
  bool saw(const std::string& text) const { return std::find(sheets.begin(), sheets.end(), text) != sheets.end(); }
  std::vector<std::string> sheets;
};

fs::path firstFlv(const fs::path& dir, const std::string& stem) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".flv" && e.path().filename().string().rfind(stem, 0) == 0) return e.path();
  return {};
}

// Picks `text` in a chooser as a click does.
bool choose(QComboBox* chooser, const std::string& text) {
  const int index = chooser->findText(QString::fromStdString(text));
  if (index < 0) return false;
  chooser->setCurrentIndex(index);
  emit chooser->activated(index);
  return true;
}

// Broadcast 501 as listed: its section's title first.
const std::string kTitle = "[NEWS] - Game 3";

}  // namespace

TEST(CloudGoLiveWindow, SignsInOnlineThenTestsGoesLiveAndStopsFromTheButtons) {
  if (HXEngine::shared()) GTEST_SKIP() << "the engine of this process was made by an earlier test";
  ASSERT_TRUE(NginxRtmpServer::available());
  TempDir work;
  NginxRtmpServer nginx(work.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  std::string error;
  auto server = CloudFakeServer::start(&error, cloudFixturesInto(work.path() / "fixtures", nginx.port()).string());
  ASSERT_TRUE(server) << error;
  if (!NZAPI::setSharedConfiguration(server->clientConfiguration()))
    GTEST_SKIP() << "the cloud client of this process was made by an earlier test";
  const std::string host = "127.0.0.1:" + std::to_string(server->port());

  ToneSource tone("strevio_cloud_window");
  ASSERT_TRUE(tone.started());
  auto clock = std::make_shared<ManualClock>();
  auto recorderClock = std::make_shared<SkippingClock>();
  std::vector<std::string> loginAlerts;
  Launch app(home().path() / "cloud-window.json", std::nullopt, [&](HXAppDelegate::Environment& e) {
    e.engineOptions.destinationClock = clock;
    e.engineOptions.recorderClock = recorderClock;
    // The real login window, offering the fake platform's host.
    e.makeLoginWindow = [&, host](HXLoginDelegate& delegate) -> std::unique_ptr<HXWindowController> {
      HXLoginWindowController::Environment login;
      login.delegate = &delegate;
      login.hosts = std::vector<std::string>{host};
      login.internetReachable = [] { return true; };
      login.hostReachable = [](const std::string&) { return true; };
      login.openBrowser = [](const std::string&) {};
      login.alert = [&](QWidget*, const std::string& title, const std::string&, std::function<void()> done) {
        loginAlerts.push_back(title);
        if (done) done();
      };
      login.reachabilityInterval = std::chrono::milliseconds(0);
      return std::make_unique<HXLoginWindowController>(std::move(login));
    };
  });
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXSettings::sharedManager().setEnforceBandwidthTest(false);  // Ready right after the login

  // Sign in online with the legacy form.
  auto* login = dynamic_cast<HXLoginWindowController*>(app.delegate->loginWindowController());
  ASSERT_NE(login, nullptr);
  ASSERT_TRUE(uiUntil([&] { return login->reachable() != -1; }));
  login->btnSwitchLoginPressed();
  ASSERT_TRUE(uiUntil([&] { return !login->isWebLogin(); }));
  login->usernameTextField()->setText("operator@example.test");
  login->passwordTextField()->setText("correct horse \"battery\"");
  login->loginButton()->click();
  ASSERT_TRUE(uiUntil([&] { return app.delegate->mainWindowController() != nullptr; }, 60s))
      << (loginAlerts.empty() ? "" : loginAlerts.back());
  EXPECT_FALSE(HXSettings::sharedManager().currentSessionIsOffline());
  ASSERT_EQ(server->requestsTo("/api/vorn/login").size(), 1u);

  auto* window = app.delegate->mainWindowController();
  SheetAnswers person;
  person.attach(*window);
  auto engine = window->engine();
  auto& registry = engine->serviceManager();
  auto cloud = registry.tessaryStreamingService();
  ASSERT_TRUE(cloud);
  // While held, the service's clock stays: the countdown to live must not run (and the
  // go-live set the live state) before the test has told the fake cloud the test stream
  // ended, or the test state would overwrite the live one.
  std::atomic<bool> holdClock{false};
  ManualClockDriver driver(clock, [cloud, &holdClock] { return cloud->outstandingRequests() == 0 && !holdClock; });
  auto& model = HXStreamStatusModel::sharedModel();
  std::vector<std::string> banners;
  const auto bannerToken = model.observers().add("statusLabelString", [&] {
    const auto text = model.statusLabelString();
    if (banners.empty() || banners.back() != text) banners.push_back(text);
  });
  std::vector<int32_t> statuses;
  const auto statusToken = registry.addPropertyObserver("streamingStatus", [&] {
    const int32_t status = registry.streamingStatus();
    if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
  });
  // Most of the recorder's wait between the test stream's stop and the live start passes
  // at once.
  const auto stopObserver = engine->recorder().addStateObserver([&](RecorderState state) {
    if (state == Recorder::kStopped) recorderClock->skip(std::chrono::seconds(25));
  });

  // The destination panel: the own cloud, its first site and broadcast 501.
  auto* panel = window->destinationPanel();
  ASSERT_TRUE(uiUntil([&] { return choose(panel->serviceChooser(), cloud->name()); }));
  ASSERT_TRUE(uiUntil([&] { return registry.streamingService() == cloud; }));
  ASSERT_TRUE(uiUntil([&] { return panel->siteChooser()->isVisible() || panel->siteChooser()->count() > 0; }));
  ASSERT_TRUE(uiUntil([&] { return choose(panel->siteChooser(), "North & South High"); }));
  ASSERT_TRUE(uiUntil([&] { return choose(panel->broadcastChooser(), kTitle); }, 60s));
  ASSERT_TRUE(uiUntil([&] {
    auto b = std::dynamic_pointer_cast<NZBroadcast>(cloud->selectedBroadcast());
    return b && b->identifier() == 501 && b->details() && cloud->outstandingRequests() == 0;
  }));
  EXPECT_EQ(panel->broadcastChooser()->currentText().toStdString(), kTitle);

  // Program: the tone for Audio 1, a red camera 1 cut to program.
  ASSERT_TRUE(uiUntil([&] { return engine->videoMixer()->processingThreadStarted(); }));
  ASSERT_TRUE(uiUntil([&] {
    if (!colourOnCamera1(*engine, HXColor{1, 0, 0, 1})) return false;
    window->reloadDeviceMenus();
    return tone.microphone(*engine) != nullptr && window->cutButton(0)->isEnabled();
  }));
  ASSERT_TRUE(choose(window->audioChooser(), tone.microphone(*engine)->name()));
  window->cutButton(0)->click();
  ASSERT_TRUE(uiUntil([&] {
    return engine->audioMixer()->hasActiveSource() && engine->settings().streamStats()->foundAudio() &&
           engine->videoMixer()->activeInput() != 0 && registry.streamingStatus() == HXStreamingStatusReady;
  }));

  QPushButton* go = window->streamButton();
  QPushButton* test = window->preTestButton();
  ASSERT_TRUE(uiUntil([&] { return test->isEnabled(); }));

  // TEST: the cloud confirms the test stream ("testing"), nginx takes "test501".
  statuses.clear();
  banners.clear();
  test->click();
  ASSERT_TRUE(uiUntil([&] { return registry.streamingStatus() == HXStreamingStatusPrebroadcastTest; }, 120s))
      << registry.streamingStatus();
  EXPECT_TRUE(person.saw("Starting prebroadcast test stream to event:\n" + kTitle + "\nPlease confirm this request."))
      << testing::PrintToString(person.sheets);
  fs::path testStream;
  ASSERT_TRUE(uiUntil(
      [&] {
        if (testStream.empty()) testStream = firstFlv(nginx.recordFolder(), "test501");
        return !testStream.empty() && videoPackets(testStream) >= 30 && go->isEnabled();
      },
      120s))
      << nginx.errorLog();
  EXPECT_TRUE(test->isChecked());

  // GO LIVE from the test stream: the test stream stops (the cloud reports its test state
  // again), the countdown runs, the go-live request goes out and the live stream starts.
  holdClock = true;
  go->click();
  ASSERT_TRUE(uiUntil([&] { return registry.streamingStatus() != HXStreamingStatusPrebroadcastTest; }, 120s));
  ASSERT_TRUE(server->setBroadcastStatus(501, "test"));
  holdClock = false;
  EXPECT_TRUE(person.saw("Starting live stream to event:\n" + kTitle + "\nPlease confirm this request to go live in 5 "
                         "seconds."))
      << testing::PrintToString(person.sheets);
  ASSERT_TRUE(uiUntil([&] { return registry.streamingStatus() == HXStreamingStatusStreamingToEvent; }, 180s))
      << registry.streamingStatus();
  fs::path liveStream;
  ASSERT_TRUE(uiUntil(
      [&] {
        if (liveStream.empty()) liveStream = firstFlv(nginx.recordFolder(), "game501");
        return !liveStream.empty() && videoPackets(liveStream) >= 30 && go->isEnabled();
      },
      120s))
      << nginx.errorLog();
  EXPECT_TRUE(go->isChecked());
  EXPECT_FALSE(test->isChecked());
  EXPECT_EQ(window->bannerLabel()->text().toStdString(), "Streaming Live");

  // Stop: confirmed, the end countdown, the recorder stops, the cloud confirms the stop
  // and its finish page opens.
  ASSERT_TRUE(server->setBroadcastStatus(501, "stopped"));
  go->click();
  ASSERT_TRUE(uiUntil(
      [&] {
        return registry.streamingStatus() == HXStreamingStatusReady &&
               engine->recorder().recorderState() == Recorder::kStopped && !cloud->waitingForGoLive() &&
               cloud->outstandingRequests() == 0 &&
               panel->cloudPageWindows()->window(HXBroadcastEditWindows::Kind::Finish) != nullptr;
      },
      180s))
      << registry.streamingStatus();
  EXPECT_TRUE(person.saw("Stopping stream to event:\n" + kTitle + "\nPlease confirm this request."))
      << testing::PrintToString(person.sheets);
  ASSERT_TRUE(engine->recorder().waitForStopped(180s));
  registry.removePropertyObserver(statusToken);
  model.observers().remove(bannerToken);
  engine->recorder().removeStateObserver(stopObserver);
  EXPECT_FALSE(go->isChecked());

  // The statuses the window went through ("verifying live" may show while a loaded
  // machine connects the live stream).
  statuses.erase(std::remove(statuses.begin(), statuses.end(), HXStreamingStatusVerifyingLive), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int32_t>{4, 5, 6, 7, 9, 10, 3}));
  // The texts the window showed, in order.
  const std::vector<std::string> expected = {"Initializing Stream...",
                                             "Verifying Test Transition...",
                                             "Prebroadcast Test Stream Started",
                                             "Prebroadcast streaming stopped",
                                             "Stream Count Down...",
                                             "Stream Is Live...",
                                             "Verifying Live Transition...",
                                             "Streaming Live",
                                             "Stopping stream.  Please wait.",
                                             "Streaming stopped"};
  auto at = banners.begin();
  for (const auto& text : expected) {
    at = std::find(at, banners.end(), text);
    ASSERT_NE(at, banners.end()) << "\"" << text << "\" in order among " << testing::PrintToString(banners);
  }

  // What the platform saw.
  const auto starts = server->requestsTo("/api/broadcast/start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].body.value("test_mode", false), true);
  EXPECT_EQ(starts[1].body.value("test_mode", true), false);
  EXPECT_EQ(starts[0].body.value("id", 0), 501);
  ASSERT_EQ(server->requestsTo("/api/broadcast/golive").size(), 1u);
  EXPECT_TRUE(server->requestsTo("/api/broadcast/stop").empty());  // confirmed, not forced
  EXPECT_FALSE(server->requestsTo("/api/broadcast/log/event").empty());
  EXPECT_TRUE(server->requestsTo("/api/broadcast/log/error").empty());

  // nginx took both streams: H.264 and AAC.
  expectH264AndAac(testStream);
  expectH264AndAac(liveStream);

  window->close();
  ASSERT_TRUE(uiUntil([&] { return app.log.contains("APP CLOSE COMPLETE"); }, 60s));
  clock->release();
}
