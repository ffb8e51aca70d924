// The stream and test controls of the production window: the buttons' table over the
// streaming status, the status line's texts at both sides of their thresholds, the stream
// clock on an injected clock, and, under the offscreen platform, go-lives started and
// stopped from the window's own buttons to a file and to nginx-rtmp, checked with ffprobe.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <deque>
#include <thread>

#include "AppLaunch.h"
#include "app/HXStatusLineFormat.h"
#include "app/HXStreamButtonTable.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "app/ui/HXStreamStatusView.h"
#include "audio/HXAudioMixer.h"
#include "destinations/HXOfflineRecordingBuilder.h"
#include "destinations/HXOfflineStreamingService.h"
#include "destinations/HXRTMPStreamingService.h"
#include "destinations/HXRtmpBroadcast.h"
#include "destinations/HXStreamStatusModel.h"
#include "destinations/HXStreamingServiceManager.h"
#include "destinations/HXStreamingStatusManager.h"
#include "foundation/ui/HXAlertPopover.h"
#include "transport/HXStreamStatusNotification.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXSettings.h"
#include "foundation/HXStreamStats.h"
#include "foundation/HXUtils.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXVideoMixer.h"
#include "platform/MediaTime.h"
#include "platform/NotificationCenter.h"
#include "servers/nginx-rtmp/NginxRtmpServer.h"
#include "support/ProgramProbe.h"
#include "support/ProgramRecording.h"
#include "support/UiEventually.h"

namespace fs = std::filesystem;
using namespace program_recording;
using app_launch::home;
using app_launch::Launch;
using E = HXStreamButtonTable::Enable;
using S = HXStreamButtonTable::State;

// Each case feeds HXStreamButtonTable::rowFor one Inputs and compares the whole Row. In every Row
// the first pair is the test button's enable and state, the second the stream button's. So test
// mode 0 enables only the stream button, 2 only the test button, and 1 both.
TEST(StreamButtonTable, EveryStatusAndTestMode) {
  using Row = HXStreamButtonTable::Row;
  // Recorder state 0, no broadcast update, service type 1 and no cloud status are the defaults, so
  // most cases name only a status, a test mode and the expected row.
  struct Case {
    int32_t status;
    int32_t testMode;
    Row row;
    int32_t recorderState = 0;
    bool updating = false;
    int32_t serviceType = 1;
    std::optional<std::string> cloudStatus = std::nullopt;
  };
  const Row allOff{{E::Disabled, S::Off}, {E::Disabled, S::Off}};
  // Same pairs as allOff; only the Row's third member is set to true.
  const Row busy{{E::Disabled, S::Off}, {E::Disabled, S::Off}, true};
  // Unchanged states leave each button's checked state as it is while both are disabled.
  const Row frozen{{E::Disabled, S::Unchanged}, {E::Disabled, S::Unchanged}};
  const Row testing{{E::EnabledAfterDelay, S::On}, {E::EnabledAfterDelay, S::Off}};
  // The stream button's enable is Unchanged here, where testing enables it after the delay; only
  // the cloud cases below produce this row.
  const Row held{{E::EnabledAfterDelay, S::On}, {E::Unchanged, S::Off}};
  const Row live{{E::Unchanged, S::Off}, {E::EnabledAfterDelay, S::On}};
  const Row both{{E::Enabled, S::Off}, {E::Enabled, S::Off}};
  const Row testOnly{{E::Enabled, S::Off}, {E::Disabled, S::Off}};
  const Row streamOnly{{E::Disabled, S::Off}, {E::Enabled, S::Off}};
  // Trace for status 5: service type 2 with the cloud status exactly "test" gives held. "testing",
  // an empty string, or type 1 with "test" all give testing, so the match is exact and tied to
  // type 2.
  const Case cases[] = {
      {0, 1, allOff},
      {1, 1, allOff},
      {10, 1, allOff},
      {3, 0, streamOnly},
      {3, 1, both},
      {3, 2, testOnly},
      {2, 1, both},
      {11, 2, testOnly},
      {3, 1, busy, /*recorder running*/ 1},
      {11, 0, busy, 0, /*updating a broadcast*/ true},
      {4, 1, frozen},
      {6, 1, frozen},
      {7, 1, frozen},
      {5, 1, testing},
      {5, 1, held, 0, false, /*own cloud*/ 2, "test"},
      {5, 1, testing, 0, false, 2, "testing"},
      {5, 1, testing, 0, false, 2, ""},
      {5, 1, testing, 0, false, 1, "test"},  // only the own cloud holds
      {8, 1, live},
      {9, 0, live},
      {12, 1, Row{}},
  };
  // Names the inputs of the failing case, because several cases share the same status and row.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.status << ", test mode " << c.testMode << ", recorder "
                                    << c.recorderState << ", type " << c.serviceType);
    HXStreamButtonTable::Inputs in;
    in.status = c.status;
    in.testMode = c.testMode;
    // Every case has a broadcast, so the test mode is honoured; the case after the loop leaves it
    // unset.
    in.hasBroadcast = true;
    in.recorderState = c.recorderState;
    in.updatingBroadcast = c.updating;
    in.serviceType = c.serviceType;
    in.cloudDetailsStatus = c.cloudStatus;
    EXPECT_EQ(HXStreamButtonTable::rowFor(in), c.row);
  }
  // Without a broadcast the test mode counts as 0: only the stream button.
  HXStreamButtonTable::Inputs none;
  none.status = 3;
  none.testMode = 2;
  // Status 3 with test mode 2 would be testOnly with a broadcast (see the cases above); without
  // one the row flips to streamOnly.
  EXPECT_EQ(HXStreamButtonTable::rowFor(none), streamOnly);
}

// The bandwidth threshold is 2097152 bps, that is 2 × 1048576. 2097151 still prints as "2.00" but
// gets the Low Bandwidth text and level 1. 5000000 / 1048576 = 4.768, shown as 4.77.
TEST(StatusLineFormat, BannersAndColoursAtBothSidesOfTheirThresholds) {
  struct Bandwidth {
    int64_t bps;
    std::string text;
    int32_t level;
  };
  for (const auto& c : std::vector<Bandwidth>{{2097152, "Bandwidth Result: 2.00 Mbps", 3},
                                              {2097151, "Low Bandwidth: 2.00 Mbps", 1},
                                              {5000000, "Bandwidth Result: 4.77 Mbps", 3},
                                              {0, "Low Bandwidth: 0.00 Mbps", 1}}) {
    const auto b = HXStatusLineFormat::bandwidthResult(c.bps);
    EXPECT_EQ(b.text, c.text) << c.bps;
    EXPECT_EQ(b.level, c.level) << c.bps;
  }
  using C = HXStatusLineFormat::PerformanceColor;
  struct Rate {
    float display;
    C colour;
  };
  // Against an expected 60, 54.1 is still yellow while 54 is already orange, so that edge belongs
  // to the lower band. 75, above the rate, stays light grey like 59.5.
  for (const auto& c : std::vector<Rate>{{59.5f, C::LightGrey}, {55, C::Yellow}, {54.1f, C::Yellow}, {54, C::Orange},
                                         {48.5f, C::Orange}, {45, C::Red}, {75, C::LightGrey}})
    EXPECT_EQ(HXStatusLineFormat::performanceColor(c.display, 60), c.colour) << c.display;
  // The display rate of 75 is shown as 60.0, and the render rate 29.96 is rounded to one decimal,
  // giving 30.0.
  EXPECT_EQ(HXStatusLineFormat::performanceString(29.96f, 75), "30.0 / 60.0");
  EXPECT_EQ(HXStatusLineFormat::renderString(1280, 720, "High"), "1280x720 : High");

  // Progress dots: "Verifying Live..." grows to nine points, folds to one, grows again.
  std::string text = "Verifying Live...";
  std::vector<std::string> seen;
  for (int i = 0; i < 8; ++i) seen.push_back(text = HXStatusLineFormat::progressTick(text));
  EXPECT_EQ(seen[5], "Verifying Live.........");
  EXPECT_EQ(seen[6], "Verifying Live.");
  EXPECT_EQ(seen[7], "Verifying Live..");

  // Below a minute the countdown is written in seconds; at 90 it switches to mm:ss, giving 01:30.
  EXPECT_EQ(HXStatusLineFormat::countdownText(30), "30 seconds");
  EXPECT_EQ(HXStatusLineFormat::countdownText(59), "59 seconds");
  EXPECT_EQ(HXStatusLineFormat::countdownText(90), "01:30");
}

// At timescale 600, 599/600 truncates to 0 seconds and 59*600+599 to 59. 3661 s reads 01:01:01,
// and a negative time is shown as 00:00:00.
TEST(StatusLineFormat, StreamClockReadsHoursMinutesSecondsOfLiveTime) {
  struct Case {
    MediaTime time;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{MediaTime::make(0, 600), "00:00:00"},
                                         {MediaTime::make(599, 600), "00:00:00"},
                                         {MediaTime::make(59 * 600 + 599, 600), "00:00:59"},
                                         {MediaTime::make(3661 * 600, 600), "01:01:01"},
                                         {MediaTime::make(-600, 600), "00:00:00"}})
    EXPECT_EQ(HXUtils::formattedTimeStringForLiveVideoTime(c.time), c.text) << c.time.value;
}

namespace {

// The operator at the sheets: each is recorded and answered on a later turn, by the
// queued answers first, then with the first button.
struct Operator {
  // Replaces the window's sheets with this recorder, so no modal dialog blocks the offscreen run.
  // Each sheet's message, plus " / information" when present, is appended to sheets.
  void attach(HXMainBaseWindowController& window) {
    window.setSheetPresenter(
        [this](QWidget*, const HXMainBaseWindowController::Sheet& sheet, std::function<void(int)> answer) {
          sheets.push_back(sheet.message + (sheet.information.empty() ? "" : " / " + sheet.information));
          // With no queued answer the first button is chosen, so an unprepared confirmation is
          // accepted.
          int response = HXMainBaseWindowController::kFirstButton;
          if (!answers.empty()) {
            response = answers.front();
            answers.pop_front();
          }
          // The answer is posted to the main queue rather than called here, so the window receives
          // it on a later turn, after the presenting call has returned. answer and response are
          // captured by value because the presenter's arguments are gone by then.
          DispatchQueue::main()->async([answer, response] {
            if (answer) answer(response);
          });
        });
  }
  std::vector<std::string> sheets;
  std::deque<int> answers;
};

// The error_code overload makes a folder that does not exist yet yield an empty list instead of
// throwing, so callers can poll before the first file appears.
std::vector<fs::path> flvFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".flv") out.push_back(e.path());
  return out;
}

}  // namespace

// One session at the production window: refusals and confirmations, a recording and a
// stream to nginx-rtmp started and stopped with the window's buttons.
TEST(StreamControls, GoLiveFromTheWindowToAFileAndToNginxRtmp) {
  // The test needs the nginx-rtmp binary and a running tone source; the tone later becomes the
  // Audio 1 microphone.
  ASSERT_TRUE(NginxRtmpServer::available());
  ToneSource tone("strevio_controls");
  ASSERT_TRUE(tone.started());
  Launch app(home().path() / "controls.json");
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXSettings::sharedManager().setCurrentSessionIsOffline(true);
  app.delegate->initializeServices(true);
  app.delegate->loginSuccessful();
  auto* window = app.delegate->mainWindowController();
  ASSERT_NE(window, nullptr);
  Operator person;
  person.attach(*window);
  auto engine = window->engine();
  auto& registry = engine->serviceManager();
  auto& model = HXStreamStatusModel::sharedModel();
  std::vector<std::string> banners;
  // Every statusLabelString change is recorded, so short-lived banners can be checked after later
  // ones replace them.
  const auto bannerToken =
      model.observers().add("statusLabelString", [&] { banners.push_back(model.statusLabelString()); });
  QPushButton* go = window->streamButton();
  QPushButton* test = window->preTestButton();
  QLabel* clock = window->streamingTimeLabel();
  ASSERT_TRUE(go && test && clock && window->bannerLabel());

  // Offline, before a bandwidth result: both buttons are off and disabled.
  EXPECT_FALSE(go->isEnabled());
  EXPECT_FALSE(test->isEnabled());
  EXPECT_EQ(clock->text(), "00:00:00");

  // A low result warns in orange, then the status handler shows the Ready text in green.
  NotificationCenter::defaultCenter().post(
      "StreamTestComplete", nullptr,
      {{"result", {{"didPass", true}, {"bandwidth", 2097151}, {"protocol", "s3"}, {"port", 443}}}});
  // 2097151 bps is just under the threshold, so the orange Low Bandwidth banner must appear among
  // the recorded banners before the final Ready.
  ASSERT_TRUE(uiUntil([&] {
    return registry.streamingStatus() == HXStreamingStatusReady && !banners.empty() && banners.back() == "Ready";
  }));
  EXPECT_NE(std::find(banners.begin(), banners.end(), "Low Bandwidth: 2.00 Mbps"), banners.end());
  EXPECT_TRUE(app.log.contains("Low Bandwidth shown to user: Low Bandwidth: 2.00 Mbps"));
  EXPECT_EQ(window->currentLevel(), 3);

  // The performance texts come from the render path's thread.
  std::thread([] {
    NotificationCenter::defaultCenter().post("UpdatePerformanceBanner", nullptr,
                                             {{"displayRate", 75}, {"renderRate", 29.96}, {"renderWidth", 1280},
                                              {"renderHeight", 720}, {"renderQuality", "High"}});
  }).join();
  ASSERT_TRUE(uiUntil([&] { return window->renderLabel()->text() == "1280x720 : High"; }));
  EXPECT_EQ(window->performanceLabel()->text(), "30.0 / 60.0");
  EXPECT_EQ(model.performanceString(), "30.0 / 60.0");

  // A progress banner grows its dots and is not dismissed as an error; dismissing the
  // message shows Ready and stops the dots.
  window->updateMessageBanner("Verifying Live...", 2, true);
  ASSERT_TRUE(uiUntil([&] { return window->messageProgressRunning(); }));
  window->updateMessageProgress();
  EXPECT_EQ(window->bannerLabel()->text(), "Verifying Live....");
  window->dismissErrorBanner();
  // Runs queued main-queue work, so a dismissal wrongly queued by dismissErrorBanner would show up
  // before the level check.
  DispatchQueue::drainMain();
  EXPECT_EQ(window->currentLevel(), 2);
  window->dismissMessageBanner();
  ASSERT_TRUE(uiUntil([&] { return window->bannerLabel()->text() == "Ready" && !window->messageProgressRunning(); }));
  EXPECT_EQ(window->currentLevel(), 3);

  // The stream clock on an injected clock: one timer however often started; the text
  // goes back to "00:00:00" when it is killed.
  int64_t seconds = 0;
  // The injected clock turns the local seconds into MediaTime at timescale 600. 3725 s then reads
  // 01:02:05.
  window->setLiveTimeText(
      [&] { return HXUtils::formattedTimeStringForLiveVideoTime(MediaTime::make(seconds * 600, 600)); });
  // Starting twice and then killing once leaves no timer running, which shows that the second
  // start does not add another timer.
  window->startStreamingTimer();
  window->startStreamingTimer();
  EXPECT_TRUE(window->streamingTimerRunning());
  seconds = 3725;
  window->streamTimeUpdate();
  EXPECT_EQ(clock->text(), "01:02:05");
  EXPECT_EQ(model.streamingTimeString(), "01:02:05");
  window->killStreamingTimer();
  EXPECT_FALSE(window->streamingTimerRunning());
  ASSERT_TRUE(uiUntil([&] { return clock->text() == "00:00:00"; }));
  window->killStreamingTimer();  // without a timer the text is still reset
  window->setLiveTimeText([] { return HXUtils::formattedTimeStringForCurrentLiveVideoTime(); });

  // A recording to file is selected: the go-live button records, enabled alone.
  auto preset = smallestPreset(*engine);
  ASSERT_NE(preset, nullptr);
  auto offline = registry.offlineStreamingService();
  const fs::path folder = home().path() / "ControlsRecordings";
  fs::create_directories(folder);
  // Creates an offline broadcast named "Program" that writes into folder and becomes the selected
  // offline service.
  HXOfflineRecordingBuilder builder(folder.string());
  builder.showCreate();
  builder.setEventName("Program");
  builder.setSelectedEncoderConfig(preset);
  ASSERT_TRUE(builder.create(*offline));
  ASSERT_TRUE(uiUntil(
      [&] { return registry.streamingService() == offline && offline->selectedBroadcast() && go->isEnabled(); }));
  EXPECT_EQ(go->property("imageName").toString(), "Record_Off");
  EXPECT_EQ(go->property("alternateImageName").toString(), "Record_On");
  EXPECT_EQ(go->text(), "RECORD");

  // No audio source yet: refused, the button back off, the audio/video pane asked for.
  int avSettings = 0;
  auto& center = NotificationCenter::defaultCenter();
  ScopedObserver av(center, center.addObserver("ShowAVSettings", nullptr, [&](const Notification&) { ++avSettings; }));
  // With no audio source the press is refused: an error sheet, ShowAVSettings posted once, and the
  // button unchecked but still enabled.
  go->click();
  ASSERT_TRUE(uiUntil([&] { return avSettings == 1; }));
  EXPECT_EQ(person.sheets, std::vector<std::string>{"Start Error / Please select an audio device to begin streaming."});
  EXPECT_FALSE(go->isChecked());
  EXPECT_TRUE(go->isEnabled());

  // The operator picks the tone for Audio 1 and cuts the red camera 1 to program.
  auto& advanced = engine->settings().advanced();
  // Fixed 640x360 output instead of automatic settings keeps the recording small and predictable.
  advanced.setEnableAutomaticEncodingSettings(false);
  advanced.setSelectedVideoSize(HXSize{640, 360});
  ASSERT_TRUE(uiUntil([&] { return engine->videoMixer()->processingThreadStarted(); }));
  // Menus are reloaded on each poll, so the tone's microphone appears in the chooser once the
  // device list has it.
  ASSERT_TRUE(uiUntil([&] {
    if (!colourOnCamera1(*engine, HXColor{1, 0, 0, 1})) return false;
    window->reloadDeviceMenus();
    return tone.microphone(*engine) != nullptr && window->cutButton(0)->isEnabled();
  }));
  const QString microphone = QString::fromStdString(tone.microphone(*engine)->name());
  window->audioChooser()->setCurrentIndex(window->audioChooser()->findText(microphone));
  // setCurrentIndex does not emit activated, so the signal is emitted by hand, as a user choice
  // would.
  emit window->audioChooser()->activated(window->audioChooser()->currentIndex());
  window->cutButton(0)->click();
  ASSERT_TRUE(uiUntil([&] {
    return engine->audioMixer()->hasActiveSource() && engine->settings().streamStats()->foundAudio() &&
           engine->videoMixer()->activeInput() != 0;
  }));

  // A press after a failed bandwidth test goes back to Ready at once, so the same press
  // reaches its confirmation; cancelled, both buttons are off.
  registry.setStreamingStatus(HXStreamingStatusTestingBandwidthError);
  person.sheets.clear();
  person.answers = {HXMainBaseWindowController::kFirstButton, HXMainBaseWindowController::kSecondButton};
  go->click();
  ASSERT_TRUE(uiUntil([&] { return app.log.contains("Start request cancelled"); }));
  EXPECT_EQ(person.sheets,
            (std::vector<std::string>{"Stream verification test failed.\n\nPlease check network connection and "
                                      "settings.\n\nOpen Preferences menu for more information concerning the failure.",
                                      "Starting offline stream to event:\nProgram\nPlease confirm this request."}));
  EXPECT_EQ(registry.streamingStatus(), HXStreamingStatusReady);
  EXPECT_FALSE(go->isChecked());
  EXPECT_FALSE(test->isChecked());

  // Record: confirmed, the status goes live, the light blinks red, the clock runs.
  person.sheets.clear();
  banners.clear();
  go->click();
  ASSERT_TRUE(uiUntil([&] { return registry.streamingStatus() == HXStreamingStatusStreamingToEvent; }));
  EXPECT_EQ(person.sheets,
            std::vector<std::string>{"Starting offline stream to event:\nProgram\nPlease confirm this request."});
  EXPECT_TRUE(go->isChecked());
  EXPECT_EQ(go->text(), "STOP RECORDING");
  // Up to 120 s for the clock to move and the button to re-enable after the delayed enable.
  ASSERT_TRUE(uiUntil([&] { return clock->text() != "00:00:00" && go->isEnabled(); }, 120s));
  EXPECT_EQ(window->statusView()->mode(), HXStreamStatusView::Mode::Ready);
  EXPECT_NE(
      std::find(banners.begin(), banners.end(), offline->stringForServiceStatus(HXStreamingStatusStreamingToEvent)),
      banners.end());
  fs::path recording;
  // Picks the first .flv that appears, then waits until it holds at least 30 video packets.
  ASSERT_TRUE(uiUntil(
      [&] {
        if (recording.empty()) {
          auto files = flvFiles(folder);
          if (!files.empty()) recording = files.front();
        }
        return !recording.empty() && videoPackets(recording) >= 30;
      },
      120s));
  const std::string clockWhileLive = clock->text().toStdString();
  // A screenshot is saved only when the environment variable names a folder.
  if (const char* dir = getenv("STREVIO_SCREENSHOT_DIR"))  // a picture of the live window when asked
    window->grab().save(QString::fromUtf8(dir) + "/go-live-controls-live.png");

  // A cancelled stop leaves the recording running and the button on.
  person.answers = {HXMainBaseWindowController::kSecondButton};
  go->click();
  ASSERT_TRUE(uiUntil([&] { return app.log.contains("Stop cancelled"); }));
  EXPECT_TRUE(go->isChecked());
  EXPECT_EQ(registry.streamingStatus(), HXStreamingStatusStreamingToEvent);

  // Stop: confirmed; back to Ready with the clock at "00:00:00".
  person.sheets.clear();
  // Confirmed by the default first button; the recorder may take up to 180 s to stop.
  go->click();
  ASSERT_TRUE(uiUntil(
      [&] {
        return registry.streamingStatus() == HXStreamingStatusReady &&
               engine->recorder().recorderState() == Recorder::kStopped && clock->text() == "00:00:00" &&
               model.statusLabelString() == offline->stringForServiceStatus(HXStreamingStatusReady);
      },
      180s));
  EXPECT_EQ(person.sheets,
            std::vector<std::string>{"Stopping stream to event:\nProgram\nPlease confirm this request."});
  EXPECT_NE(clockWhileLive, "00:00:00");
  EXPECT_FALSE(window->streamingTimerRunning());
  EXPECT_EQ(window->statusView()->mode(), HXStreamStatusView::Mode::Clear);
  EXPECT_FALSE(window->messageProgressRunning());
  EXPECT_EQ(window->currentLevel(), 3);
  // Waits for the recorder to finish before reading the file, so the probe sees a finalized
  // recording. It must show camera 1's red.
  ASSERT_TRUE(engine->recorder().waitForStopped(180s));
  expectRedProgram(recording, *preset);

  // The same to nginx-rtmp through the custom destination.
  TempDir work;
  NginxRtmpServer nginx(work.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  auto rtmp = registry.rtmpStreamingService();
  // The URL carries the port nginx chose; the stream name is appended to it.
  const json record = {{"identifier", "controls"},
                       {"title", "Game Night"},
                       {"rtmpUrl", "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/"},
                       {"streamName", "/controls"},
                       {"encoderConfigUuid", preset->uuid()}};
  ASSERT_TRUE(rtmp->addOrUpdateBroadcast(std::make_shared<HXRtmpBroadcast>(record, "default", &engine->presets())));
  registry.setStreamingService(rtmp);
  // Setting Ready enables the go-live button for the RTMP broadcast, now labelled GO LIVE.
  registry.updateStreamingStatus(HXStreamingStatusReady);
  ASSERT_TRUE(uiUntil([&] { return rtmp->selectedBroadcast() && go->isEnabled() && go->text() == "GO LIVE"; }));
  EXPECT_EQ(go->property("imageName").toString(), "Live_Off");
  person.sheets.clear();
  go->click();
  ASSERT_TRUE(uiUntil([&] { return registry.streamingStatus() == HXStreamingStatusStreamingToEvent; }));
  EXPECT_EQ(person.sheets,
            std::vector<std::string>{"Starting live stream to event:\nGame Night\nPlease confirm this request."});
  fs::path received;
  ASSERT_TRUE(uiUntil(
      [&] {
        if (received.empty()) {
          auto files = flvFiles(nginx.recordFolder());
          if (!files.empty()) received = files.front();
        }
        return !received.empty() && clock->text() != "00:00:00" && go->isEnabled() && videoPackets(received) >= 30;
      },
      120s))
      << nginx.errorLog();
  // A network warning from the bitrate manager's thread shows the warning button, whose
  // popover tells the operator; the recovery hides it.
  QPushButton* info = window->streamSettingsInfoButton();
  // Posts a backlog report from a separate thread. 0.5 and 10 s raise the network warning; 1.0 and
  // 0 s clear it.
  auto report = [](float scaler, float backlog) {
    auto s = std::make_shared<HXStreamStatusNotification>();
    s->bitRateScaler = scaler;
    s->streamingBacklogSeconds = backlog;
    std::thread([s] {
      NotificationCenter::defaultCenter().post(HXStreamingStatusManager::kStreamerBacklog, s);
    }).join();
  };
  report(0.5f, 10);
  ASSERT_TRUE(uiUntil([&] { return info->isVisible(); }));
  EXPECT_EQ(info->property("imageName").toString(), "stream_caution_small");
  info->click();
  ASSERT_NE(HXAlertPopover::current(), nullptr);
  EXPECT_TRUE(HXAlertPopover::current()->isVisible());
  EXPECT_EQ(HXAlertPopover::current()->findChild<QLabel*>("messageText")->text(), "Network Bandwidth Issue");
  EXPECT_TRUE(window->statusManager()->alertShowing());
  // The popover's first button dismisses the alert; the warning button stays until the recovery
  // report.
  HXAlertPopover::current()->buttons().front()->click();
  EXPECT_FALSE(window->statusManager()->alertShowing());
  report(1.0f, 0);
  ASSERT_TRUE(uiUntil([&] { return !info->isVisible() && !window->statusManager()->errorTitle(); }));

  // No answers queued: the stop confirmation is accepted with the first button.
  go->click();
  ASSERT_TRUE(uiUntil(
      [&] {
        return registry.streamingStatus() == HXStreamingStatusReady &&
               engine->recorder().recorderState() == Recorder::kStopped && clock->text() == "00:00:00";
      },
      180s));
  ASSERT_TRUE(engine->recorder().waitForStopped(180s));
  // The stream nginx recorded must carry H.264 video and AAC audio.
  expectH264AndAac(received);
  // Removed before the test returns, because the observer captures banners and model by reference.
  model.observers().remove(bannerToken);

  // The window's close sequence.
  window->close();
  // Closing runs the application's close sequence; the test waits up to 60 s for its last log
  // line.
  ASSERT_TRUE(uiUntil([&] { return app.log.contains("APP CLOSE COMPLETE"); }, 60s));
}
