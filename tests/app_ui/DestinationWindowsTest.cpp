// The destinations' own windows under the offscreen platform, opened from the production
// window's destination panel: the record-to-file window, and the custom destination's
// create/edit window (refusals that store nothing, a cancel that stores nothing, the
// password only in the keychain), a go-live to nginx-rtmp with the broadcast made there
// (checked with ffprobe), and its removal in the finish window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <deque>
#include <fstream>
#include <sstream>

#include "AppLaunch.h"
#include "app/ui/HXDestinationPanel.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "audio/HXAudioMixer.h"
#include "destinations/HXOfflineStreamingService.h"
#include "destinations/HXRTMPStreamingService.h"
#include "destinations/HXRtmpBroadcast.h"
#include "destinations/HXStreamingServiceManager.h"
#include "destinations/ui/HXOfflineBroadcastWindowController.h"
#include "destinations/ui/HXOfflineDestinationWindows.h"
#include "destinations/ui/HXRtmpBroadcastFinishWindowController.h"
#include "destinations/ui/HXRtmpBroadcastWindowController.h"
#include "destinations/ui/HXRtmpDestinationWindows.h"
#include "destinations/ui/HXRtmpStreamingServiceViewController.h"
#include "destinations/ui/HXStreamingServiceViewController.h"
#include "app/ui/HXPreferencesWindowController.h"
#include "app/ui/HXAdvancedPreferencesViewController.h"
#include "app/ui/HXNetworkPreferencesViewController.h"
#include <thread>
#include <QAction>
#include <QCheckBox>
#include <QToolBar>
#include "destinations/ui/HXWindowSheet.h"
#include "encoding/ui/HXEncoderConfigViewController.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXSettings.h"
#include "foundation/HXStreamStats.h"
#include "capture/HXCameraConstants.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXVideoMixer.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "servers/nginx-rtmp/NginxRtmpServer.h"
#include "support/ProgramProbe.h"
#include "support/ProgramRecording.h"
#include "support/UiEventually.h"

namespace fs = std::filesystem;
using namespace program_recording;
using app_launch::home;
using app_launch::Launch;

namespace {

// The operator at the destination windows' sheets: each is recorded and answered on a
// later turn, by the queued answers first, then with the first button.
struct SheetReader {
  SheetReader() {
    HXWindowSheet::setPresenter([this](QWidget*, const HXWindowSheet& sheet, HXWindowSheet::Answer answer) {
      sheets.push_back(sheet.message + (sheet.information.empty() ? "" : " / " + sheet.information));
      int response = HXWindowSheet::kFirstButton;
      if (!answers.empty()) {
        response = answers.front();
        answers.pop_front();
      }
      DispatchQueue::main()->async([answer, response] {
        if (answer) answer(response);
      });
    });
  }
  ~SheetReader() { HXWindowSheet::setPresenter({}); }
  std::vector<std::string> sheets;
  std::deque<int> answers;
};

void type(QLineEdit* field, const std::string& text) {
  field->clear();
  field->insert(QString::fromStdString(text));
}

std::string fileText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void chooseService(HXDestinationPanel& panel, const std::string& name) {
  auto* chooser = panel.serviceChooser();
  ASSERT_TRUE(uiUntil([&] { return chooser->findText(QString::fromStdString(name)) >= 0; })) << name;
  const int index = chooser->findText(QString::fromStdString(name));
  ASSERT_GE(index, 0) << name;
  chooser->setCurrentIndex(index);
  emit chooser->activated(index);
}

void shoot(QWidget& window, const char* name) {
  if (const char* dir = getenv("STREVIO_SCREENSHOT_DIR")) window.grab().save(QString::fromUtf8(dir) + "/" + name);
}

}  // namespace

TEST(DestinationWindows, RecordingAndCustomDestinationMadeInTheirWindowsAndStreamedToNginx) {
  ASSERT_TRUE(NginxRtmpServer::available());
  ToneSource tone("strevio_destinations");
  ASSERT_TRUE(tone.started());
  const fs::path defaultsFile = home().path() / "destinations.json";
  Launch app(defaultsFile);
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXSettings::sharedManager().setCurrentSessionIsOffline(true);
  app.delegate->initializeServices(true);
  app.delegate->loginSuccessful();
  auto* window = app.delegate->mainWindowController();
  ASSERT_NE(window, nullptr);
  auto engine = window->engine();
  auto& registry = engine->serviceManager();
  HXDestinationPanel* panel = window->destinationPanel();
  ASSERT_NE(panel, nullptr);
  SheetReader reader;

  // --- Record to file: a typed "/" becomes "_", the file goes into the chosen folder;
  // create on an existing recording edits it, and an emptied name comes back.
  auto offline = registry.offlineStreamingService();
  chooseService(*panel, offline->name());
  ASSERT_TRUE(uiUntil([&] { return registry.streamingService() == offline && panel->createButton()->isVisible(); }));
  EXPECT_TRUE(panel->removeButton()->isHidden());
  panel->createButton()->click();
  auto& recordWindow = panel->offlineWindows()->window();
  ASSERT_TRUE(uiUntil([&] { return recordWindow.isVisible(); }));
  EXPECT_EQ(recordWindow.windowTitle(), "Create Offline Recording");
  EXPECT_EQ(recordWindow.eventNameTextField()->text(), "myStreamName");
  const fs::path folder = home().path() / "Recordings";
  fs::create_directories(folder);
  recordWindow.setOutputFolder(folder.string());
  recordWindow.eventNameTextField()->clear();
  for (const char* keys : {"a", "/", "b"}) {
    recordWindow.eventNameTextField()->insert(keys);
    emit recordWindow.eventNameTextField()->textEdited(recordWindow.eventNameTextField()->text());
  }
  EXPECT_EQ(recordWindow.eventNameTextField()->text(), "a_b");
  EXPECT_EQ(recordWindow.outputPathLabel()->text().toStdString(), (folder / "a_b.flv").string());
  shoot(recordWindow, "record-to-file-window.png");
  recordWindow.createButton()->click();
  ASSERT_TRUE(uiUntil([&] { return !recordWindow.isVisible() && offline->selectedBroadcast(); }));
  EXPECT_EQ(offline->selectedBroadcast()->title(), "a_b");
  EXPECT_EQ(offline->selectedBroadcast()->url()->path(), (folder / "a_b.flv").string());
  ASSERT_TRUE(uiUntil([&] { return panel->broadcastChooser()->currentText() == "a_b"; }));
  panel->createButton()->click();
  ASSERT_TRUE(uiUntil([&] { return recordWindow.isVisible(); }));
  EXPECT_EQ(recordWindow.windowTitle(), "Edit 'a_b'");
  recordWindow.eventNameTextField()->clear();
  EXPECT_FALSE(recordWindow.saveButtonPressed());
  EXPECT_EQ(recordWindow.eventNameTextField()->text(), "a_b");
  EXPECT_TRUE(recordWindow.isVisible());
  recordWindow.close();

  // --- The custom destination's create window (an offline session lists only the
  // recording, so the destination is switched as a signed-in session's chooser does).
  auto rtmp = registry.rtmpStreamingService();
  registry.setStreamingService(rtmp);
  ASSERT_TRUE(uiUntil([&] { return registry.streamingService() == rtmp && panel->createButton()->isEnabled(); }));
  auto& create = panel->rtmpWindows()->broadcastWindow();
  auto openCreate = [&] {
    panel->createButton()->click();
    ASSERT_TRUE(uiUntil([&] { return create.isVisible(); }));
    EXPECT_EQ(create.windowTitle(), "Create Broadcast");
    EXPECT_FALSE(create.broadcastId());
    for (auto* f : {create.eventDescriptionTextField(), create.rtmpURLTextField(), create.streamNameTextField(),
                    create.usernameTextField(), create.passwordSecureTextField()})
      EXPECT_TRUE(f->text().isEmpty());
  };
  auto fill = [&](const std::vector<std::string>& texts) {
    const std::vector<QLineEdit*> fields = {create.eventDescriptionTextField(), create.rtmpURLTextField(),
                                            create.streamNameTextField(), create.usernameTextField(),
                                            create.passwordSecureTextField()};
    for (size_t i = 0; i < texts.size(); ++i) type(fields[i], texts[i]);
  };
  openCreate();

  // Refused saves: an alert, the window stays, nothing is stored.
  struct Refusal {
    std::vector<std::string> texts;  // description, address, stream name
    std::string sheet;
  };
  const std::vector<Refusal> refusals = {
      {{"", "", ""}, "Broadcast Error / Broadcast description cannot be empty."},
      {{"Game", "", "key"}, "Broadcast Error / Broadcast host URL cannot be empty."},
      {{"Game", "rtmp://my host/live", "key"},
       "Invalid RTMP URL / rtmp://my host/live/key\n\nis not a valid RTMP URL.\n\nPlease enter a URL of the form "
       "rtmp://hostname/applicationname/streamname"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.sheet);
    reader.sheets.clear();
    fill(r.texts);
    create.saveButton()->click();
    EXPECT_EQ(reader.sheets, std::vector<std::string>{r.sheet});
    EXPECT_TRUE(create.isVisible());
    EXPECT_TRUE(rtmp->loadBroadcastsFromDefaults().empty());
  }

  // A cancelled window stores nothing.
  TempDir work;
  NginxRtmpServer nginx(work.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  const std::string server = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live";
  const std::string secret = "s3cret pass:@/";
  fill({"Game Night", server, "windowed", "operator", secret});
  create.cancelButton()->click();
  EXPECT_FALSE(create.isVisible());
  EXPECT_TRUE(rtmp->loadBroadcastsFromDefaults().empty());

  // Saved: selected, its record stored without the password, which is in the keychain.
  openCreate();
  fill({"Game Night", server, "windowed", "operator", secret});
  auto preset = smallestPreset(*engine);
  ASSERT_NE(preset, nullptr);
  create.encoderViewController()->setSelectedEncoderConfig(preset);
  shoot(create, "custom-destination-window.png");
  reader.sheets.clear();
  create.saveButton()->click();
  EXPECT_TRUE(reader.sheets.empty());
  EXPECT_FALSE(create.isVisible());
  ASSERT_TRUE(uiUntil([&] { return rtmp->selectedBroadcast() != nullptr; }));
  auto stored = rtmp->loadBroadcastsFromDefaults();
  ASSERT_EQ(stored.size(), 1u);
  const std::string firstId = stored[0]->identifierString().value_or("");
  EXPECT_FALSE(firstId.empty());
  EXPECT_EQ(stored[0]->password(), secret);
  EXPECT_EQ(stored[0]->username(), "operator");
  EXPECT_EQ(stored[0]->encoderConfigUuid(), preset->uuid().get<std::string>());
  EXPECT_EQ(Keychain::standardKeychain().password(rtmp->broadcastDefaultsKey(), firstId), secret);
  EXPECT_EQ(fileText(defaultsFile).find("s3cret"), std::string::npos);

  // Edit keeps the identifier; the same texts created again make a second broadcast,
  // which is selected.
  ASSERT_TRUE(uiUntil([&] { return panel->editButton()->isEnabled(); }));
  EXPECT_EQ(panel->broadcastChooser()->currentText(), "Game Night");
  panel->editButton()->click();
  ASSERT_TRUE(uiUntil([&] { return create.isVisible(); }));
  EXPECT_EQ(create.windowTitle(), "Edit 'Game Night'");
  EXPECT_EQ(create.broadcastId(), firstId);
  EXPECT_EQ(create.passwordSecureTextField()->text().toStdString(), secret);
  EXPECT_EQ(create.selectedEncoderConfig(), preset);
  type(create.streamNameTextField(), "/live-stream");
  create.saveButton()->click();
  ASSERT_TRUE(uiUntil([&] { return !create.isVisible(); }));
  stored = rtmp->loadBroadcastsFromDefaults();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->identifierString(), firstId);
  EXPECT_EQ(stored[0]->streamName(), "/live-stream");
  openCreate();
  fill({"Game Night", server, "windowed", "operator", secret});
  create.encoderViewController()->setSelectedEncoderConfig(preset);
  create.saveButton()->click();
  ASSERT_TRUE(uiUntil([&] {
    auto b = std::dynamic_pointer_cast<HXRtmpBroadcast>(rtmp->selectedBroadcast());
    return b && b->identifierString() != firstId;
  }));
  stored = rtmp->loadBroadcastsFromDefaults();
  ASSERT_EQ(stored.size(), 2u);
  const std::string secondId = stored[0]->identifierString().value_or("");
  EXPECT_NE(secondId, firstId);
  ASSERT_TRUE(uiUntil([&] { return panel->broadcastChooser()->count() == 2; }));

  // --- Go live to nginx-rtmp with the broadcast made in the window.
  window->setSheetPresenter(
      [](QWidget*, const HXMainBaseWindowController::Sheet&, std::function<void(int)> answer) {
        DispatchQueue::main()->async([answer] {
          if (answer) answer(HXMainBaseWindowController::kFirstButton);
        });
      });
  NotificationCenter::defaultCenter().post(
      "StreamTestComplete", nullptr,
      {{"result", {{"didPass", true}, {"bandwidth", 20000000}, {"protocol", "s3"}, {"port", 443}}}});
  auto& advanced = engine->settings().advanced();
  advanced.setEnableAutomaticEncodingSettings(false);
  advanced.setSelectedVideoSize(HXSize{640, 360});
  ASSERT_TRUE(uiUntil([&] { return engine->videoMixer()->processingThreadStarted(); }));
  // Camera 1 shows blue.
  ASSERT_TRUE(uiUntil([&] {
    if (!colourOnCamera1(*engine, HXColor{0, 0, 1, 1})) return false;
    window->reloadDeviceMenus();
    return tone.microphone(*engine) != nullptr && window->cutButton(0)->isEnabled();
  }));
  window->audioChooser()->setCurrentIndex(
      window->audioChooser()->findText(QString::fromStdString(tone.microphone(*engine)->name())));
  emit window->audioChooser()->activated(window->audioChooser()->currentIndex());
  window->cutButton(0)->click();
  ASSERT_TRUE(uiUntil([&] {
    return engine->audioMixer()->hasActiveSource() && engine->settings().streamStats()->foundAudio() &&
           engine->videoMixer()->activeInput() != 0;
  }));
  QPushButton* go = window->streamButton();
  ASSERT_TRUE(uiUntil([&] { return registry.streamingStatus() == HXStreamingStatusReady && go->isEnabled(); }));
  go->click();
  fs::path received;
  ASSERT_TRUE(uiUntil(
      [&] {
        if (received.empty())
          for (const auto& e : fs::directory_iterator(nginx.recordFolder()))
            if (e.path().extension() == ".flv") received = e.path();
        return !received.empty() && go->isEnabled() && videoPackets(received) >= 30;
      },
      120s))
      << nginx.errorLog();
  // While live the destination and its broadcasts stay as they are.
  EXPECT_TRUE(uiUntil([&] {
    return !panel->serviceChooser()->isEnabled() && !panel->createButton()->isEnabled() &&
           !panel->editButton()->isEnabled();
  }));
  go->click();
  ASSERT_TRUE(uiUntil(
      [&] {
        return registry.streamingStatus() == HXStreamingStatusReady &&
               engine->recorder().recorderState() == Recorder::kStopped;
      },
      180s));
  ASSERT_TRUE(engine->recorder().waitForStopped(180s));
  expectH264AndAac(received);

  // --- The finish window after the normal stop: keep changes nothing; a cancelled
  // removal neither; a confirmed one removes the broadcast and its keychain item and
  // selects the first remaining one.
  auto& finish = panel->rtmpWindows()->finishWindow();
  ASSERT_TRUE(uiUntil([&] { return finish.isVisible(); }, 120s));
  EXPECT_EQ(finish.windowTitle(), "Finish 'Game Night'");
  finish.keepButton()->click();
  EXPECT_FALSE(finish.isVisible());
  EXPECT_EQ(rtmp->loadBroadcastsFromDefaults().size(), 2u);
  ASSERT_TRUE(uiUntil([&] { return panel->removeButton()->isEnabled(); }));
  panel->removeButton()->click();
  ASSERT_TRUE(uiUntil([&] { return finish.isVisible(); }));
  reader.sheets.clear();
  reader.answers = {HXWindowSheet::kSecondButton};
  finish.removeButton()->click();
  ASSERT_TRUE(uiUntil([&] { return app.log.contains("Delete request cancelled"); }));
  EXPECT_EQ(reader.sheets, std::vector<std::string>{
                               "Removing broadcast:\n'Game Night'\nThis cannot be undone.  Please confirm this request."});
  EXPECT_TRUE(finish.isVisible());
  EXPECT_EQ(rtmp->loadBroadcastsFromDefaults().size(), 2u);
  finish.removeButton()->click();
  ASSERT_TRUE(uiUntil([&] { return app.log.contains("Delete request confirmed") && !finish.isVisible(); }));
  stored = rtmp->loadBroadcastsFromDefaults();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->identifierString(), firstId);
  EXPECT_FALSE(Keychain::standardKeychain().password(rtmp->broadcastDefaultsKey(), secondId));
  EXPECT_EQ(Keychain::standardKeychain().password(rtmp->broadcastDefaultsKey(), firstId), secret);
  ASSERT_TRUE(uiUntil([&] {
    auto b = std::dynamic_pointer_cast<HXRtmpBroadcast>(rtmp->selectedBroadcast());
    return b && b->identifierString() == firstId;
  }));

  // --- The preferences window opens on the service pane when asked from anywhere; the
  // pane shows the current destination's own view and follows a switch made elsewhere.
  auto* preferences = window->preferencesWindow();
  ASSERT_NE(preferences, nullptr);
  EXPECT_FALSE(preferences->isVisible());
  NotificationCenter::defaultCenter().post("ShowStreamServiceSettings", nullptr, {});
  ASSERT_TRUE(uiUntil([&] { return preferences->isVisible(); }));
  EXPECT_EQ(preferences->windowTitle(), "Preferences");
  auto* pane = dynamic_cast<HXStreamingServiceViewController*>(preferences->selectedViewController());
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(preferences->selectedToolbarItem(), "StreamingService");
  auto* rtmpView = qobject_cast<HXRtmpStreamingServiceViewController*>(pane->serviceView());
  ASSERT_NE(rtmpView, nullptr);
  EXPECT_EQ(rtmpView->rtmpStreamingService(), rtmp);
  shoot(*preferences, "preferences-service-pane.png");
  rtmpView->createButton()->click();
  ASSERT_TRUE(uiUntil([&] { return create.isVisible(); }));
  EXPECT_EQ(create.windowTitle(), "Create Broadcast");
  create.cancelButton()->click();
  EXPECT_EQ(rtmp->loadBroadcastsFromDefaults().size(), 1u);
  registry.setStreamingService(offline);
  ASSERT_TRUE(uiUntil([&] { return pane->serviceView() == nullptr; }));
  EXPECT_EQ(pane->streamingServicePopUpButton()->currentText().toStdString(), offline->name());
  registry.setStreamingService(rtmp);
  ASSERT_TRUE(uiUntil([&] { return pane->serviceView() == rtmpView && rtmpView->isVisible(); }));

  // --- The Network pane shows the test results that arrive from the test's thread; a
  // passed test stores its site as the region, a failed one keeps it and lists why.
  for (QAction* item : preferences->toolbar()->actions())
    if (item->objectName() == "NetworkPreferences") item->trigger();
  auto* network = dynamic_cast<HXNetworkPreferencesViewController*>(preferences->selectedViewController());
  ASSERT_NE(network, nullptr);
  EXPECT_FALSE(network->bandwidthTestPerformButton()->isEnabled());  // offline session
  auto& settings = engine->settings();
  const std::string region = settings.bandwidthTestRegion();
  EXPECT_EQ(network->siteSwitchButton()->currentText().toStdString(), region);
  ASSERT_GE(network->siteSwitchButton()->count(), 2);
  network->siteSwitchButton()->setCurrentIndex(1);
  emit network->siteSwitchButton()->activated(1);
  const std::string other = network->siteSwitchButton()->currentText().toStdString();
  EXPECT_EQ(settings.bandwidthTestRegion(), region);  // only a passed test changes it
  auto postResult = [](json result) {
    std::thread([result] {
      NotificationCenter::defaultCenter().post("StreamTestComplete", nullptr, {{"result", result}});
    }).join();
  };
  postResult({{"didPass", false}, {"bandwidth", 0}, {"failureArray", {"No route", "Timed out", "Closed"}}});
  ASSERT_TRUE(uiUntil([&] { return network->testStatusLabel()->text() == "Test Failed"; }));
  EXPECT_EQ(network->testMbpsLabel()->text(), "0.00");
  EXPECT_EQ(network->testStatusMoreInfoInformativeText(), "No route\r\nTimed out\r\nClosed");
  EXPECT_EQ(settings.bandwidthTestRegion(), region);
  postResult({{"didPass", true}, {"bandwidth", 5000000}});
  ASSERT_TRUE(uiUntil([&] { return network->testStatusLabel()->text() == "Test Success"; }));
  EXPECT_EQ(network->testMbpsLabel()->text(), "4.77");
  EXPECT_TRUE(network->testStatusMoreInfoButton()->isHidden());
  EXPECT_EQ(settings.bandwidthTestRegion(), other);
  shoot(*preferences, "preferences-network-pane.png");

  // --- The Advanced pane edits the advanced settings: hand-made choices while automatic
  // settings are off, kept through "Restore Defaults" and back when switched off again.
  for (QAction* item : preferences->toolbar()->actions())
    if (item->objectName() == "AdvancedPreferences") item->trigger();
  auto* advancedPane = dynamic_cast<HXAdvancedPreferencesViewController*>(preferences->selectedViewController());
  ASSERT_NE(advancedPane, nullptr);
  ASSERT_FALSE(advanced.enableAutomaticEncodingSettings());
  EXPECT_EQ(advancedPane->videoSizePopUp()->currentText(), "640 x 360");
  EXPECT_TRUE(advancedPane->frameRatePopUp()->isEnabled());
  const int rate15 = advancedPane->frameRatePopUp()->findText("15");
  ASSERT_GE(rate15, 0);
  advancedPane->frameRatePopUp()->setCurrentIndex(rate15);
  emit advancedPane->frameRatePopUp()->activated(rate15);
  EXPECT_EQ(advanced.selectedFrameRate(), 15.0f);
  shoot(*preferences, "preferences-advanced-pane.png");
  advancedPane->restoreDefaultsButton()->click();
  EXPECT_TRUE(advanced.enableAutomaticEncodingSettings());
  ASSERT_TRUE(uiUntil([&] { return advancedPane->automaticCheckbox()->isChecked(); }));
  EXPECT_FALSE(advancedPane->frameRatePopUp()->isEnabled());
  advancedPane->automaticCheckbox()->click();
  EXPECT_FALSE(advanced.enableAutomaticEncodingSettings());
  ASSERT_TRUE(uiUntil([&] {
    return advancedPane->frameRatePopUp()->currentText() == "15" &&
           advancedPane->videoSizePopUp()->currentText() == "640 x 360" && advancedPane->frameRatePopUp()->isEnabled();
  }));
  preferences->close();

  window->close();
  ASSERT_TRUE(uiUntil([&] { return app.log.contains("APP CLOSE COMPLETE"); }, 60s));
}
