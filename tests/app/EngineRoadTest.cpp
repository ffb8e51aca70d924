// The whole road through the engine as the application assembles it: the generated
// colour source on camera 1 -> its mixer slot -> the video mixer (with a generated
// pattern on the PIP camera layered over the program) -> the recorder -> the encoders ->
// a record-to-file recording, with a tone through Audio 1 and the audio mixer. The file
// is judged by ffprobe and by decoding frames back with the ffmpeg program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "app/HXEngine.h"
#include "audio/HXAudioMixer.h"
#include "audio/HXAudioObject.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXCameraConstants.h"
#include "capture/HXTestPatternDevice.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXSettings.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXPipManager.h"
#include "mixer/HXVideoMixer.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/ProgramRecording.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace program_recording;

TEST(EngineRoad, ColourSourceReachesARecordingThroughMixerRecorderAndEncoders) {
  ToneSource tone("strevio_road");
  ASSERT_TRUE(tone.started());
  TempDir home;
  // Every folder of the application below the test's own home.
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (home.path() / "Documents").c_str(), 1);
  UserDefaults defaults(home.path() / "defaults.json");
  Keychain keychain(home.path() / "keychain");
  // The bandwidth-test key pair comes from the encrypted store.
  ASSERT_TRUE(keychain.setPassword(HXEngine::kSpeedTestKeychainService, HXEngine::kSpeedTestKeychainKeyId, "AKIDROAD"));
  ASSERT_TRUE(keychain.setPassword(HXEngine::kSpeedTestKeychainService, HXEngine::kSpeedTestKeychainSecret, "road-secret"));

  HXEngine::Options options;
  options.resourcesDir = fs::path(STREVIO_SOURCE_DIR) / "resources";
  options.defaults = &defaults;
  options.keychain = &keychain;
  options.videoOptions.x264Preset = "ultrafast";
  options.videoOptions.allowHardware = false;
  options.archiveFolder = (home.path() / "archive").string();
  fs::create_directories(options.archiveFolder);
  const auto engine = HXEngine::create(options);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(HXEngine::create(options), engine);  // one engine per process
  for (const auto& target : engine->settings().speedTestConfigs()) {
    EXPECT_EQ(target.key, "AKIDROAD") << target.name;
    EXPECT_EQ(target.secret, "road-secret") << target.name;
    EXPECT_TRUE(target.isValid()) << target.name;
  }

  // A small program keeps the encoders quick under the sanitizers.
  auto& advanced = engine->settings().advanced();
  advanced.setEnableAutomaticEncodingSettings(false);
  advanced.setSelectedVideoSize(HXSize{640, 360});
  advanced.setSelectedFrameRate(30);

  // Enumeration completes, the mixer's thread starts with the recorder's feed thread.
  ASSERT_TRUE(eventually([&] { return engine->videoMixer()->processingThreadStarted(); }));
  auto camera1 = std::dynamic_pointer_cast<HXAVObject>(engine->videoMixer()->getObjectForEnum(1));
  ASSERT_NE(camera1, nullptr);
  ASSERT_TRUE(eventually([&] { return colourOnCamera1(*engine, HXColor{1, 0, 0, 1}); }));
  engine->videoMixer()->setActiveInput(1);

  // A moving pattern on the PIP camera, layered over the program as the hot key does it.
  auto pattern = HXTestPatternDevice::initWithName("Road Pattern");
  engine->devices()->addDevice(pattern);
  ASSERT_TRUE(eventually([&] {
    const auto listed = engine->devices()->devices();
    return std::find(listed.begin(), listed.end(), pattern) != listed.end();
  }));
  auto pipCamera =
      std::dynamic_pointer_cast<HXAVObject>(engine->videoMixer()->getObjectForEnum(HXCameraConstants::kPIPCamera));
  ASSERT_NE(pipCamera, nullptr);
  pipCamera->setSelectedDevice(pattern);
  ASSERT_TRUE(eventually([&] { return pipCamera->isActiveSource(); }));
  pattern->setPipPreviewEnabled(true);
  const auto pip = HXPipManager::sharedManager();
  pip->updatePipSources();
  NotificationCenter::defaultCenter().post("HotKeyPIPAdd");
  ASSERT_TRUE(eventually([&] { return pattern->pipActive() && !pip->pipImages().empty(); }));

  // Audio 1 takes the tone and the main audio mixes it.
  std::shared_ptr<HXBaseDevice> microphone;
  ASSERT_TRUE(eventually([&] { return (microphone = tone.microphone(*engine)) != nullptr; }));
  auto audio1 = std::dynamic_pointer_cast<HXAudioObject>(engine->audioMixer()->getObjectForEnum(13));
  ASSERT_NE(audio1, nullptr);
  audio1->setSelectedDevice(microphone);

  // An offline session offers record-to-file; record the program into the test's folder.
  engine->settings().setCurrentSessionIsOffline(true);  // as the login window does
  engine->serviceManager().initializeServices(true);
  const fs::path recording = recordProgram(*engine, home.path() / "Recordings");
  ASSERT_FALSE(recording.empty());
  expectRedProgram(recording, *smallestPreset(*engine));
  // The pattern sits in the PIP's rectangle: 240 x 135 at (360, 23) in a 640 x 360 program.
  const auto inPip = frameColour(recording, 9, "crop=220:115:370:33");
  ASSERT_EQ(inPip.size(), 3u);
  EXPECT_GT(inPip[1], 80);  // the bars, ramp and checker are far from pure red
  EXPECT_GT(inPip[2], 60);
}
