// The record-to-file destination: its construction values and texts, the window's
// recording builder (name correction, output path, create and save), the create and
// edit commands with and without an installed window, and numbered files in place of
// existing recordings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DestinationsTestSupport.h"
#include "destinations/HXOfflineBroadcastWindows.h"
#include "destinations/HXOfflineRecordingBuilder.h"
#include "destinations/HXOfflineStreamingService.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXUtils.h"
#include "support/LogCapture.h"
#include "transport/HXBaseBroadcast.h"

namespace fs = std::filesystem;
using destinations_test::DestinationRig;

namespace {

std::shared_ptr<HXEncoderConfig> preset(const std::string& name) {
  auto config = std::make_shared<HXEncoderConfig>();
  config->setName(name);
  return config;
}

// Records what the service asked of its window ("create", "edit <title>", "close").
class FakeWindows : public HXOfflineBroadcastWindows {
 public:
  void showCreateWindow() override { calls.push_back("create"); }
  void showEditWindow(std::shared_ptr<HXBaseBroadcast> broadcast) override {
    calls.push_back("edit " + broadcast->title().value_or(""));
  }
  void close() override { calls.push_back("close"); }
  std::vector<std::string> calls;
};

void touch(const fs::path& path) { std::ofstream(path) << "an earlier recording"; }

struct OfflineTest : ::testing::Test {
  OfflineTest() { fs::create_directories(folder); }
  std::string pathOf(const std::shared_ptr<HXBaseBroadcast>& b) {
    return HXOfflineRecordingBuilder::recordingPath(*b).value_or("");
  }

  DestinationRig rig;
  std::shared_ptr<HXOfflineStreamingService> service = rig.manager->offlineStreamingService();
  fs::path folder = rig.dir.path() / "Offline Streams";
  HXOfflineRecordingBuilder builder{folder.string()};
};

}  // namespace

TEST_F(OfflineTest, ConstructionValuesAndTexts) {
  EXPECT_EQ(service->type(), 0);
  EXPECT_EQ(service->name(), "Record To File");
  EXPECT_EQ(service->broadcastManagementSupport(), 12);
  EXPECT_FALSE(service->createBroadcastHidden());
  EXPECT_FALSE(service->editBroadcastHidden());
  EXPECT_TRUE(service->finishBroadcastHidden());
  EXPECT_TRUE(service->createBroadcastEnabled());
  EXPECT_EQ(service->defaultSiteTextString(), "Record To File");
  EXPECT_EQ(service->defaultBroadcastTextString(), "Create A Broadcast");
  const auto state = service->serviceStateString();
  EXPECT_EQ(state.text, "Ready to record");
  EXPECT_EQ(state.color, HXUtils::brandColor());
  EXPECT_EQ(service->serviceStateColor(), HXUtils::brandColor());

  const std::vector<std::pair<int32_t, std::string>> texts = {
      {0, "Stream Status Undefined"},
      {1, "Stream Status Undefined"},
      {2, "Stream Status Undefined"},
      {3, "Ready"},
      {4, "Initializing Recording..."},
      {5, "Prebroadcast Test Stream Started"},
      {6, "Count Down To Live..."},
      {7, "Recording Is Live..."},
      {8, "Recording Is Live..."},
      {9, "Recording Live"},
      {10, "Stopping recording.  Please wait."},
      {11, "ERROR: Check Network and Refresh Broadcasts"},
      {12, "Stream Status Undefined"},
  };
  for (const auto& [status, text] : texts) EXPECT_EQ(service->stringForServiceStatus(status), text) << status;
}

TEST_F(OfflineTest, NameCorrectionOutputPathAndFileUrl) {
  builder.showCreate();
  EXPECT_EQ(builder.windowTitle(), "Create Offline Recording");
  EXPECT_FALSE(builder.enableEditMode());
  EXPECT_EQ(builder.eventName(), "myStreamName");
  EXPECT_EQ(builder.fullOutputPath(), (folder / "myStreamName.flv").string());

  EXPECT_EQ(builder.setEventName("a/b"), "a_b");
  EXPECT_EQ(builder.eventName(), "a_b");
  EXPECT_EQ(builder.fullOutputPath(), (folder / "a_b.flv").string());
  EXPECT_EQ(HXOfflineRecordingBuilder::correctedName("/../x//"), "_.._x__");

  LogCapture log;
  builder.setOutputFolder("/tmp/my recordings");
  EXPECT_TRUE(log.contains("setting output path to: file:///tmp/my%20recordings"));
  EXPECT_EQ(builder.fullOutputPath(), "/tmp/my recordings/a_b.flv");

  // The file URL carries any name through the URL parser and back.
  for (const std::string path : {"/tmp/plain.flv", "/tmp/a b/%41 #1?x=ü.flv", "/tmp/[x]@y:z.flv"}) {
    const HXUrl url(HXOfflineRecordingBuilder::fileUrlText(path));
    ASSERT_TRUE(url.isValid()) << path;
    EXPECT_EQ(url.protocol(), "file");
    EXPECT_EQ(url.path(), path);
  }
}

TEST_F(OfflineTest, CreateBindsTheOnlyRecordingAndSaveChangesItInPlace) {
  rig.manager->setStreamingService(service);
  rig.drain();
  builder.showCreate();
  builder.setSelectedEncoderConfig(preset("720p30"));
  builder.setEventName("");
  EXPECT_EQ(builder.create(*service), nullptr);  // an empty name does nothing
  EXPECT_FALSE(service->broadcasts().has_value() && !service->broadcasts()->empty());

  builder.setEventName("Game 1/2");
  const auto broadcast = builder.create(*service);
  ASSERT_NE(broadcast, nullptr);
  rig.drain();
  EXPECT_EQ(service->selectedBroadcast(), broadcast);
  ASSERT_TRUE(service->broadcasts().has_value());
  EXPECT_EQ(service->broadcasts()->size(), 1u);
  EXPECT_EQ(rig.manager->streamingStatus(), HXStreamingStatusReady);
  EXPECT_EQ(broadcast->title(), "Game 1_2");
  EXPECT_EQ(broadcast->protocol(), HXBaseBroadcast::kProtocolNone);
  EXPECT_EQ(pathOf(broadcast), (folder / "Game 1_2.flv").string());
  EXPECT_EQ(broadcast->selectedEncoderConfig()->nameString(), "720p30");
  EXPECT_EQ(broadcast->transcodeCount(), 1);

  // A reload without a broadcast (every site selection, re-activation) keeps the recording.
  service->updateBroadcasts({});
  service->deactivateStreamingService();
  service->activateStreamingService();
  rig.drain();
  EXPECT_EQ(service->selectedBroadcast(), broadcast);

  builder.showEdit(*broadcast);
  EXPECT_EQ(builder.windowTitle(), "Edit 'Game 1_2'");
  EXPECT_TRUE(builder.enableEditMode());
  EXPECT_EQ(builder.eventName(), "Game 1_2");
  EXPECT_EQ(builder.outputFolder(), folder.string());
  EXPECT_EQ(builder.selectedEncoderConfig()->nameString(), "720p30");

  // Saving with an empty name puts the old one back and keeps the window open.
  builder.setEventName("");
  EXPECT_FALSE(builder.save(*service));
  EXPECT_EQ(builder.eventName(), "Game 1_2");

  builder.setEventName("Final");
  builder.setSelectedEncoderConfig(preset("360p30"));
  EXPECT_TRUE(builder.save(*service));
  EXPECT_EQ(service->selectedBroadcast(), broadcast);
  EXPECT_EQ(service->broadcasts()->size(), 1u);
  EXPECT_EQ(broadcast->title(), "Final");
  EXPECT_EQ(pathOf(broadcast), (folder / "Final.flv").string());
  EXPECT_EQ(broadcast->maxBitrateProfileName(), "360p30");

  // Creating again replaces the recording.
  builder.showCreate();
  const auto second = builder.create(*service);
  rig.drain();
  EXPECT_EQ(service->selectedBroadcast(), second);
  EXPECT_EQ(service->broadcasts()->size(), 1u);
}

TEST_F(OfflineTest, CreateAndEditUseTheInstalledWindowOrOnlyLog) {
  rig.manager->setStreamingService(service);
  rig.drain();
  LogCapture log;
  service->createBroadcast();
  service->editBroadcast();
  EXPECT_EQ(log.count("Record To File: No broadcast window available"), 2);

  auto windows = std::make_shared<FakeWindows>();
  service->setBroadcastWindows(windows);
  service->createBroadcast();
  service->editBroadcast();  // nothing to edit yet
  EXPECT_EQ(log.count("Record To File: No recording to edit"), 1);
  builder.showCreate();
  builder.create(*service);
  rig.drain();
  service->createBroadcast();  // a recording exists: create edits it
  service->editBroadcast();
  rig.manager->setStreamingService(nullptr);
  EXPECT_EQ(windows->calls, (std::vector<std::string>{"create", "edit myStreamName", "edit myStreamName", "close"}));
}

TEST_F(OfflineTest, AnExistingRecordingFileIsNeverOverwritten) {
  struct Case {
    const char* name;
    std::vector<const char*> existing;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"Game", {}, "Game.flv"},
      {"Game", {"Game.flv"}, "Game_1.flv"},
      {"Game", {"Game.flv", "Game_1.flv", "Game_3.flv"}, "Game_2.flv"},
      {"Match_7", {"Match_7.flv"}, "Match_7_1.flv"},  // the operator's digits stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const fs::path dir = folder / c.expected;
    fs::create_directories(dir);
    for (const char* file : c.existing) touch(dir / file);
    LogCapture log;
    HXOfflineRecordingBuilder b(dir.string());
    b.showCreate();
    b.setEventName(c.name);
    const auto broadcast = b.create(*service);
    ASSERT_NE(broadcast, nullptr);
    EXPECT_EQ(pathOf(broadcast), (dir / c.expected).string());
    EXPECT_EQ(broadcast->title(), c.name);
    if (!c.existing.empty()) {
      EXPECT_EQ(log.count(fmt::format("Recording file already exists: {}.  Recording to {}",
                                      (dir / (std::string(c.name) + ".flv")).string(), (dir / c.expected).string())),
                1);
    }
    for (const char* file : c.existing) {
      std::ifstream in(dir / file);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier recording");
    }
  }

  // A start within the same second as an earlier one: the streamer's date-stamped file of
  // that second takes the name.
  for (const fs::path again = folder / "Again.flv";;) {
    const std::string taken = HXUtils::dateStringAppender(again.string());
    touch(taken);
    builder.setEventName("Again");
    const auto b = builder.create(*service);
    if (HXUtils::dateStringAppender(again.string()) != taken) {  // the second ticked: once more
      fs::remove(taken);
      continue;
    }
    EXPECT_EQ(pathOf(b), (folder / "Again_1.flv").string());
    break;
  }

  // At start: a file that appeared since the recording was made (a dangling link counts).
  builder.showCreate();
  builder.setEventName("Live");
  const auto broadcast = builder.create(*service);
  EXPECT_FALSE(HXOfflineRecordingBuilder::avoidExistingRecording(*broadcast));
  EXPECT_EQ(pathOf(broadcast), (folder / "Live.flv").string());
  fs::create_symlink(folder / "nowhere", folder / "Live.flv");
  EXPECT_TRUE(HXOfflineRecordingBuilder::avoidExistingRecording(*broadcast));
  EXPECT_EQ(pathOf(broadcast), (folder / "Live_1.flv").string());
  EXPECT_EQ(broadcast->title(), "Live");
}
