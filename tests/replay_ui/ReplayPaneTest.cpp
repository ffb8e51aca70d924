// The Replay pane over a replay manager of its own: a channel the operator enables in the
// pane buffers its source and a press of the replay button writes its clip; every option
// reaches the manager and shows what the manager holds; the replay folder and the status
// page. With STREVIO_SHOT_DIR set the pane is saved there.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/HXCacheUtils.h"
#include "foundation/HXExtrasManager.h"
#include "replay/HXEncodedReplayObject.h"
#include "replay/ReplayTestSupport.h"
#include "replay/ui/HXReplayViewController.h"
#include "servers/nginx-rtmp/NginxRtmpServer.h"
#include "support/FreePort.h"
#include "support/UiEventually.h"

using namespace replaytest;
namespace fs = std::filesystem;

namespace {

struct PaneHarness {
  ReplayHarness replay;
  std::optional<std::string> nextFolder;  // what the folder chooser answers
  std::string chooserStart;
  std::vector<std::string> opened;
  std::unique_ptr<HXReplayViewController> pane;

  explicit PaneHarness(std::shared_ptr<HXNginXUtils> server = nullptr) : replay(false, 16 * kGiB, std::move(server)) {
    HXReplayViewController::Environment e;
    e.replayManager = replay.manager.get();
    e.chooseFolder = [this](const std::string& start, std::function<void(std::optional<std::string>)> done) {
      chooserStart = start;
      done(nextFolder);
    };
    e.openUrl = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    pane = std::make_unique<HXReplayViewController>(std::move(e));
    pane->resize(pane->minimumSize());
    pane->show();
  }
  ~PaneHarness() { pane.reset(); }
};

}  // namespace

TEST(ReplayPane, ChannelEnabledInThePaneIsCaptured) {
  PaneHarness h;
  auto& manager = *h.replay.manager;
  auto& camera = *manager.replay1();
  EXPECT_EQ(h.pane->identifier(), "ReplaySettings");
  EXPECT_EQ(h.pane->toolbarItemLabel(), "Replay");
  ASSERT_EQ(h.pane->channelCount(), 6u);
  QCheckBox* box = h.pane->channelCheckbox(0);
  EXPECT_EQ(box->text(), "Camera 1");
  EXPECT_EQ(h.pane->channelCheckbox(5)->text(), "Live View");
  // No device that can replay feeds the source yet: the row cannot be enabled.
  EXPECT_FALSE(box->isEnabled());

  // The slot reports a device that can replay; showing the pane picks that up.
  camera.setSupportsReplay(true);
  h.pane->viewWillAppear();
  ASSERT_TRUE(uiUntil([&] { return box->isEnabled(); }));
  EXPECT_FALSE(box->isChecked());

  h.pane->channelDuration(0)->setValue(3);
  EXPECT_EQ(camera.replayDuration(), 3.0f);
  box->click();
  EXPECT_TRUE(camera.replayEnabled());
  EXPECT_EQ(manager.replayDevicesConfigured(), 1);
  EXPECT_TRUE(manager.replayActive());
  ASSERT_TRUE(uiUntil([&] {
    return h.pane->secondsAvailableLabel()->text() == "Replay time available: 42.0 of 45.0 seconds";
  })) << h.pane->secondsAvailableLabel()->text().toStdString();

  int64_t sample = 480000;
  feedSource(manager, camera, 0, 120, sample);
  h.replay.capture();
  const auto clips = h.replay.loadedClips();
  ASSERT_EQ(clips.size(), 1u);
  const fs::path clip = fs::path(h.replay.replayFolder()) / "Camera 1 h01m02s03.mov";
  EXPECT_EQ(clips[0]["sourceURLs"], nlohmann::json::array({"file://" + clip.string()}));
  EXPECT_GT(fs::file_size(clip), 1000u);

  // Disabled from elsewhere (a nearly full disk): the pane follows.
  h.replay.center.post("CriticalDiskSpaceNotification");
  ASSERT_TRUE(uiUntil([&] { return !box->isChecked(); }));

  if (const char* dir = getenv("STREVIO_SHOT_DIR")) {
    box->click();
    manager.replay2()->setSupportsReplay(true);
    h.pane->viewWillAppear();
    ASSERT_TRUE(uiUntil([&] { return box->isChecked() && h.pane->channelCheckbox(1)->isEnabled(); }));
    EXPECT_TRUE(h.pane->grab().save(QString::fromUtf8(dir) + "/preferences-replay-pane.png"));
  }
}

TEST(ReplayPane, OptionsReachTheManagerAndShowItsValues) {
  PaneHarness h;
  auto& m = *h.replay.manager;
  struct Case {
    const char* name;
    QCheckBox* box;
    std::function<bool()> value;
    const char* key;
  };
  const Case cases[] = {
      {"real-time", h.pane->realtimeCheckbox(), [&] { return m.enableRealtimeEncoding(); }, HXReplayManager::kRealtimeKey},
      {"resolution", h.pane->fullResolutionCheckbox(), [&] { return m.preferFullResolution(); },
       HXReplayManager::kFullResolutionKey},
      {"frame rate", h.pane->fullFrameRateCheckbox(), [&] { return m.preferFullFrameRate(); },
       HXReplayManager::kFullFrameRateKey},
      {"threading", h.pane->threadingCheckbox(), [&] { return m.enableThreading(); }, HXReplayManager::kThreadingKey},
      {"compression", h.pane->highCompressionCheckbox(), [&] { return m.enableHighCompression(); },
       HXReplayManager::kHighCompressionKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool before = c.value();
    EXPECT_EQ(c.box->isChecked(), before);
    c.box->click();
    EXPECT_EQ(c.value(), !before);
    EXPECT_EQ(HXCacheUtils::loadFromCache(h.replay.defaults, c.key), nlohmann::json(!before));
    c.box->click();
    EXPECT_EQ(c.value(), before);
  }

  // Real-time encoding lifts the camera channels' maximum; the length box follows.
  if (!m.enableRealtimeEncoding()) h.pane->realtimeCheckbox()->click();
  ASSERT_TRUE(uiUntil([&] { return h.pane->channelDuration(0)->maximum() == 60; }));
  ASSERT_TRUE(uiUntil([&] { return h.pane->secondsAvailableLabel()->text() == "Replay time available: NA seconds"; }));
  h.pane->realtimeCheckbox()->click();
  ASSERT_TRUE(uiUntil([&] { return h.pane->channelDuration(0)->maximum() == 15; }));

  h.pane->replayRateBox()->setValue(0.5);
  EXPECT_EQ(m.replayRate(), 0.5f);
  EXPECT_EQ(HXCacheUtils::loadFromCache(h.replay.defaults, HXReplayManager::kRateKey), nlohmann::json(0.5));
  // The server is off at every start; its status page cannot be asked for then.
  EXPECT_FALSE(h.pane->replayServerCheckbox()->isChecked());
  EXPECT_FALSE(h.pane->replayStatusButton()->isEnabled());
}

TEST(ReplayPane, ReplayFolderChoiceAndStatusPage) {
  PaneHarness h;
  auto& m = *h.replay.manager;
  const std::string start = m.configuredReplayPath();
  EXPECT_EQ(h.pane->replayPathLabel()->text().toStdString(), start);

  // Cancel changes nothing.
  h.nextFolder.reset();
  h.pane->replayPathButton()->click();
  EXPECT_EQ(m.configuredReplayPath(), start);

  // A new folder is made and kept.
  const fs::path chosen = h.replay.dir.path() / "games" / "final";
  h.nextFolder = chosen.string();
  h.pane->replayPathButton()->click();
  EXPECT_FALSE(h.chooserStart.empty());
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(m.configuredReplayPath(), chosen.string());
  EXPECT_EQ(h.pane->replayPathLabel()->text().toStdString(), chosen.string());
  EXPECT_EQ(HXCacheUtils::loadFromCache(h.replay.defaults, HXReplayManager::kPathKey), nlohmann::json(chosen.string()));

  // A folder that cannot be made clears the stored choice; this run keeps its folder.
  const fs::path file = h.replay.dir.path() / "a-file";
  std::ofstream(file) << "x";
  h.nextFolder = (file / "replays").string();
  h.pane->replayPathButton()->click();
  EXPECT_TRUE(HXCacheUtils::loadFromCache(h.replay.defaults, HXReplayManager::kPathKey).is_null());
  EXPECT_EQ(m.configuredReplayPath(), chosen.string());

  // The status page opens in the browser at the manager's address.
  h.pane->replayStatusButtonPressed();
  ASSERT_EQ(h.opened.size(), 1u);
  EXPECT_EQ(h.opened[0], m.replayStatusURLString());
}

namespace {
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

// The server switch starts our local replay server (real-time encoding comes with it)
// and stops it again; the status page opens at the server's address.
TEST(ReplayPane, ServerSwitchStartsAndStopsTheLocalReplayServer) {
  if (!NginxRtmpServer::available()) GTEST_SKIP() << "nginx with the RTMP module is not installed";
  TempDir dir;
  UserDefaults defaults{dir.path() / "server-defaults.json"};
  NotificationCenter center;
  const int rtmpPort = freeLoopbackPort(), httpPort = freeLoopbackPort();
  defaults.setObject(HXNginXUtils::kRtmpPortKey, rtmpPort);
  defaults.setObject(HXNginXUtils::kHttpPortKey, httpPort);
  HXExtrasManager::Options extrasOptions;
  extrasOptions.defaults = &defaults;
  extrasOptions.extrasFolder = (dir.path() / "extras").string();
  extrasOptions.tempFolder = (dir.path() / "tmp").string();
  auto extras = HXExtrasManager::create(extrasOptions);
  HXNginXUtils::Options options;
  options.extras = extras.get();
  options.serverRoot = (dir.path() / "ovr").string();
  options.defaults = &defaults;
  options.center = &center;
  std::shared_ptr<HXNginXUtils> server = HXNginXUtils::create(options);
  server->setupAndUpdate(std::nullopt);  // as the launch's helper check does
  ASSERT_TRUE(server->ready());

  {
    PaneHarness h(server);
    auto& m = *h.replay.manager;
    QCheckBox* box = h.pane->replayServerCheckbox();
    EXPECT_FALSE(box->isChecked());
    box->click();
    ASSERT_TRUE(uiUntil([&] { return box->isEnabled() && m.enableReplayServer(); }));
    EXPECT_TRUE(server->isRunning());
    EXPECT_TRUE(accepts(httpPort));
    EXPECT_TRUE(h.pane->realtimeCheckbox()->isChecked());  // the server needs it
    EXPECT_TRUE(h.pane->replayStatusButton()->isEnabled());
    EXPECT_FALSE(h.pane->replayServerLabel()->text().isEmpty());
    h.pane->replayStatusButton()->click();
    ASSERT_EQ(h.opened.size(), 1u);
    EXPECT_NE(h.opened[0].find(":" + std::to_string(httpPort) + "/stat"), std::string::npos) << h.opened[0];

    box->click();
    ASSERT_TRUE(uiUntil([&] { return box->isEnabled() && !m.enableReplayServer(); }));
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(eventually([&] { return !accepts(httpPort); }));
    EXPECT_FALSE(h.pane->replayStatusButton()->isEnabled());
  }
  if (server->isRunning()) server->stopServer();
}
