// The whole road through the engine as the application assembles it: the generated
// colour source on camera 1 -> its mixer slot -> the video mixer -> the recorder ->
// the encoders -> a record-to-file recording, with a tone through Audio 1 and the audio
// mixer. The file is judged by ffprobe and by decoding a frame back with the ffmpeg
// program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/HXEngine.h"
#include "audio/HXAudioMixer.h"
#include "audio/HXAudioObject.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXSettings.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXVideoMixer.h"
#include "platform/Keychain.h"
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

  // A small program keeps the encoders quick under the sanitizers.
  auto& advanced = engine->settings().advanced();
  advanced.setEnableAutomaticEncodingSettings(false);
  advanced.setSelectedVideoSize(HXSize{640, 360});
  advanced.setSelectedFrameRate(30);

  // Enumeration completes, the mixer's thread starts with the recorder's feed thread.
  ASSERT_TRUE(until([&] { return engine->videoMixer()->processingThreadStarted(); }));
  auto camera1 = std::dynamic_pointer_cast<HXAVObject>(engine->videoMixer()->getObjectForEnum(1));
  ASSERT_NE(camera1, nullptr);
  camera1->startVideoWithBackgroundColor(HXColor{1, 0, 0, 1});
  ASSERT_TRUE(until([&] { return camera1->selectedDevice() != nullptr; }));
  engine->videoMixer()->setActiveInput(1);

  // Audio 1 takes the tone and the main audio mixes it.
  std::shared_ptr<HXBaseDevice> microphone;
  ASSERT_TRUE(until([&] { return (microphone = tone.microphone(*engine)) != nullptr; }));
  auto audio1 = std::dynamic_pointer_cast<HXAudioObject>(engine->audioMixer()->getObjectForEnum(13));
  ASSERT_NE(audio1, nullptr);
  audio1->setSelectedDevice(microphone);

  // An offline session offers record-to-file; record the program into the test's folder.
  engine->settings().setCurrentSessionIsOffline(true);  // as the login window does
  engine->serviceManager().initializeServices(true);
  const fs::path recording = recordProgram(*engine, home.path() / "Recordings");
  ASSERT_FALSE(recording.empty());
  expectRedProgram(recording, *smallestPreset(*engine));
}
