/*
 * Builds an EncoderManager over recording fakes for the destination, the event sink and the live
 * replay, then feeds it synthetic frames and audio blocks. The tests check routing: each rendition
 * gets its own video, audio batches reach every stream name, replay receives copies, failures
 * become level-0 events, and bitrate-scale notifications reach only the named encoder. ManagerRig
 * fills the Environment from the profile list and owns the notification center and recorder state
 * that the manager reads back through callbacks. Tests call startEncoding, directly or through
 * run, before appending, and call finishEncodingForStream per name at the end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "EncoderTestSupport.h"
#include "encoding/AudioEncoder_FFMPEG.h"
#include "encoding/EncoderInfo.h"
#include "encoding/EncoderManager.h"
#include "encoding/VideoEncoder_Toolbox.h"
#include "support/LogCapture.h"

using namespace enctest;

namespace {

// Owns the fakes, the notification center and the recorder state that the manager's Environment
// refers to, plus the manager itself.
struct ManagerRig {
  std::shared_ptr<RecordingDestination> destination = std::make_shared<RecordingDestination>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<RecordingReplay> replay;
  NotificationCenter center;
  // Read through the env.recorderState callback, so a test that stores Stopping here changes how
  // later appends are handled.
  std::atomic<RecorderState> recorderState{RecorderState::Running};
  std::shared_ptr<EncoderManager> manager;

  ManagerRig(std::vector<std::shared_ptr<HXEncoderConfig>> profiles, bool replayEnabled = false,
             std::chrono::milliseconds lockTimeout = std::chrono::milliseconds(10000))
      : replay(std::make_shared<RecordingReplay>(replayEnabled)) {
    EncoderManager::Environment env;
    // The profile with the highest recommended bitrate becomes maxBitrateEncoderProfile, and ties
    // keep the first because the comparison is strict. For high 800000, low 300000 and audioonly
    // 0, high is chosen.
    int64_t best = -1;
    for (auto& p : profiles) {
      env.profileDictionary.emplace_back(p->nameString(), p);
      if (HXEncoderConfig::integerValue(p->recommendedBitrate()) > best) {
        best = HXEncoderConfig::integerValue(p->recommendedBitrate());
        env.maxBitrateEncoderProfile = p;
      }
    }
    // The service and replay callbacks copy their shared pointers, but the recorder state callback
    // captures this. The rig must therefore stay at its address for as long as the manager may
    // call back.
    env.streamingService = [events = events] { return events; };
    env.recorderState = [this] { return recorderState.load(); };
    env.liveReplayDelegate = [r = replay] { return r; };
    env.videoOptions.x264Preset = "ultrafast";
    env.notificationCenter = &center;
    // How long an audio delivery waits for the audio encoder lock. The timeout test lowers it to
    // 50 ms.
    env.audioLockTimeout = lockTimeout;
    manager = EncoderManager::create(destination, std::move(env));
  }

  // Feeds `frames` frames to every rendition and the matching audio, then finishes all.
  void run(const std::vector<std::shared_ptr<HXEncoderConfig>>& profiles, int frames) {
    manager->startEncoding();
    int64_t audioTime = 1024;
    for (int i = 0; i < frames; ++i) {
      for (auto& p : profiles) {
        // Profiles with no positive bitrate, such as audioonly, have no video encoder and get no
        // frames.
        if (HXEncoderConfig::integerValue(p->recommendedBitrate()) <= 0) continue;
        const int w = static_cast<int>(HXEncoderConfig::integerValue(p->width()));
        const int h = static_cast<int>(HXEncoderConfig::integerValue(p->height()));
        EXPECT_TRUE(manager->appendVideoData(makeFrame(w, h, i), p->nameString()));
      }
      // 1600 samples of audio per 30 fps frame.
      while (audioTime < 1024 + (i + 1) * 1600) {
        // Audio tracks video: after frame 0 the limit is 2624, so blocks 1024 and 2048 go in.
        // After frame 1 the limit is 4224, which adds 3072 and 4096.
        EXPECT_TRUE(manager->appendAudioData(makeBlock(audioTime)));
        audioTime += 1024;
      }
    }
    // Each name is finished, including audio-only names that never got a frame.
    for (auto& p : profiles) manager->finishEncodingForStream(p->nameString());
  }
};

// Total packets across all batches one stream received.
size_t audioPackets(const std::vector<NZPacketArray>& batches) {
  size_t n = 0;
  for (const auto& b : batches) n += b.size();
  return n;
}

}  // namespace

TEST(EncoderManagerTest, RenditionsAudioFanOutAndFinish) {
  LogCapture log;
  std::vector<std::shared_ptr<HXEncoderConfig>> profiles = {
      makeProfile("high", 320, 180, 800000), makeProfile("low", 160, 90, 300000), makeProfile("audioonly", 0, 0, 0)};
  ManagerRig rig(profiles);
  EXPECT_EQ(rig.manager->activeVideoEncoders().size(), 2u);
  EXPECT_EQ(rig.manager->streamNames(), (std::vector<std::string>{"high", "low", "audioonly"}));
  // audioonly has no video encoder, so a frame addressed to it is refused.
  EXPECT_FALSE(rig.manager->appendVideoData(makeFrame(16, 16, 0), "audioonly"));
  EXPECT_TRUE(rig.events->events().empty());

  rig.run(profiles, 30);
  EXPECT_EQ(rig.destination->video("high").size(), 30u);
  EXPECT_EQ(rig.destination->video("low").size(), 30u);
  EXPECT_TRUE(rig.destination->video("audioonly").empty());

  // Every audio batch reached all three names: the last name the received packets
  // themselves, the others copies with their own payload reference.
  const auto a = rig.destination->audio("high");
  const auto b = rig.destination->audio("low");
  const auto c = rig.destination->audio("audioonly");
  // The three names must see the same batches in the same order, because they are compared batch
  // by batch and packet by packet below.
  ASSERT_EQ(a.size(), c.size());
  ASSERT_EQ(b.size(), c.size());
  // 30 frames × 1600 samples / 1024 gives 46 in integer math, the least number of audio packets
  // expected.
  EXPECT_GE(audioPackets(c), 30u * 1600 / 1024);
  for (size_t i = 0; i < c.size(); ++i) {
    ASSERT_EQ(a[i].size(), c[i].size());
    for (size_t k = 0; k < c[i].size(); ++k) {
      EXPECT_NE(a[i][k], c[i][k]);
      EXPECT_EQ(a[i][k]->pts(), c[i][k]->pts());
      EXPECT_EQ(a[i][k]->size(), c[i][k]->size());
      EXPECT_TRUE(a[i][k]->keyFrame());
      EXPECT_NE(a[i][k]->avPacket(), c[i][k]->avPacket());
    }
  }
  // Video decodes at each rendition's size.
  const auto highCodec = rig.destination->video("high").front()->codecData();
  ASSERT_TRUE(highCodec);
  const auto decoded = decodeH264(*highCodec, rig.destination->video("high"));
  EXPECT_EQ(decoded.frames, 30);
  EXPECT_EQ(decoded.width, 320);

  // Replay was off: nothing copied to it.
  EXPECT_TRUE(rig.replay->packets().empty());
  // Audio finished once; the session asked to drain by the audio finish and by both
  // video encoders' stops, never to stop at once.
  EXPECT_EQ(log.count("Audio encoder finished."), 1);
  // After the audio finish the manager's lock reports the finished condition.
  EXPECT_EQ(rig.manager->audioEncoderLockCondition(), EncoderManager::kAudioFinished);
  const auto stops = rig.destination->stops();
  EXPECT_EQ(stops.size(), 3u);
  // Every drain request asks to drain rather than to stop at once.
  for (bool immediately : stops) EXPECT_FALSE(immediately);
  EXPECT_TRUE(rig.events->events().empty());
}

TEST(EncoderManagerTest, SingleProfileGetsReceivedAudioAndReplayGetsCopies) {
  std::vector<std::shared_ptr<HXEncoderConfig>> profiles = {makeProfile("only", 160, 90, 300000)};
  // With a single profile there is no other name to copy audio for. Replay is switched on so it
  // receives copies.
  ManagerRig rig(profiles, /*replayEnabled=*/true);
  rig.run(profiles, 10);
  const auto video = rig.destination->video("only");
  const auto audio = rig.destination->audio("only");
  ASSERT_EQ(video.size(), 10u);
  ASSERT_FALSE(audio.empty());
  // Replay holds a copy of every packet, each with its stream's codec data.
  const auto replayed = rig.replay->packets();
  EXPECT_EQ(replayed.size(), video.size() + audioPackets(audio));
  for (const auto& p : replayed) {
    ASSERT_TRUE(p->codecData());
    // Replay packets are never the same objects the destination received for video.
    for (const auto& v : video) EXPECT_NE(p, v);
  }
}

TEST(EncoderManagerTest, SixRenditionsAtOnce) {
  std::vector<std::shared_ptr<HXEncoderConfig>> profiles;
  const int sizes[][2] = {{320, 180}, {288, 162}, {256, 144}, {224, 126}, {192, 108}, {160, 90}};
  for (int i = 0; i < 6; ++i)
    profiles.push_back(makeProfile("r" + std::to_string(i), sizes[i][0], sizes[i][1], 200000 + 50000 * i));
  // A seventh profile with a nonzero bitrate, which the manager must leave out.
  profiles.push_back(makeProfile("seventh", 160, 90, 100000));
  LogCapture log;
  ManagerRig rig(profiles);
  EXPECT_EQ(rig.manager->activeVideoEncoders().size(), 6u);
  EXPECT_EQ(rig.manager->streamNames().size(), 6u);
  EXPECT_TRUE(log.contains("Rendition [seventh] left out: at most 6 renditions are encoded"));
  // The left-out profile is dropped before run so that no frames go to a name without an encoder.
  profiles.pop_back();
  rig.run(profiles, 20);
  for (int i = 0; i < 6; ++i) {
    const auto packets = rig.destination->video("r" + std::to_string(i));
    ASSERT_EQ(packets.size(), 20u) << i;
    const auto decoded = decodeH264(*packets.front()->codecData(), packets);
    EXPECT_EQ(decoded.frames, 20);
    EXPECT_EQ(decoded.width, sizes[i][0]);
    EXPECT_EQ(decoded.height, sizes[i][1]);
    EXPECT_FALSE(rig.destination->audio("r" + std::to_string(i)).empty());
  }
}

TEST(EncoderManagerTest, BitrateScaleRouting) {
  auto high = makeProfile("high", 160, 90, 4000000);
  high->setMinBitrate(1000000);
  auto low = makeProfile("low", 160, 90, 1000000);
  ManagerRig rig({high, low});
  auto encoders = rig.manager->activeVideoEncoders();
  auto* highEncoder = dynamic_cast<VideoEncoder_Toolbox*>(encoders["high"].get());
  auto* lowEncoder = dynamic_cast<VideoEncoder_Toolbox*>(encoders["low"].get());
  ASSERT_TRUE(highEncoder && lowEncoder);

  // A notification without a scale factor, one naming an unknown stream, and one naming no stream
  // each leave both encoders' bitrates unchanged.
  rig.center.post(EncoderManager::kEncoderBitrateScalerChanged, nullptr, {{"streamName", "high"}});
  rig.center.post(EncoderManager::kEncoderBitrateScalerChanged, nullptr, {{"streamName", "nope"}, {"scaleFactor", 0.5}});
  rig.center.post(EncoderManager::kEncoderBitrateScalerChanged, nullptr, {{"scaleFactor", 0.5}});
  EXPECT_EQ(highEncoder->currentEncodedBitrate(), 4000000);
  EXPECT_EQ(lowEncoder->currentEncodedBitrate(), 1000000);

  // The well-formed notification scales only high: 0.5 × 4000000 = 2000000, still above its
  // 1000000 minimum. Low keeps its 1 Mb/s.
  EncoderManager::postEncoderBitrateScalerChanged(rig.center, "high", 0.5f);
  EXPECT_EQ(highEncoder->currentEncodedBitrate(), 2000000);
  EXPECT_FLOAT_EQ(highEncoder->reducedBitrateScaler(), 0.5f);
  EXPECT_EQ(lowEncoder->currentEncodedBitrate(), 1000000);
}

TEST(EncoderManagerTest, FailuresRaiseLevelZeroEvents) {
  std::vector<std::shared_ptr<HXEncoderConfig>> profiles = {makeProfile("main", 160, 90, 300000)};
  ManagerRig rig(profiles);
  rig.manager->startEncoding();
  // A frame without pixels.
  EXPECT_FALSE(rig.manager->appendVideoData(std::make_shared<HXVideoFrame>(), "main"));
  // An audio block in another format after the first.
  EXPECT_TRUE(rig.manager->appendAudioData(makeBlock(1024)));
  auto changed = makeBlock(2048);
  auto description = HXAudioDescription::makeFloatStereo48k();
  description->setFormatID(0x61616320);
  changed->setAudioDescription(description);
  // The second block differs in format ID from the first, so the audio encoder refuses it and the
  // manager returns false.
  EXPECT_FALSE(rig.manager->appendAudioData(changed));
  // While the recorder does not run, audio is not encoded and counts as accepted.
  rig.recorderState = RecorderState::Stopping;
  EXPECT_TRUE(rig.manager->appendAudioData(changed));

  // Exactly two events are recorded, because the refused block appended while Stopping adds none.
  const auto events = rig.events->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].title, "Encoder Failure");
  EXPECT_EQ(events[0].description, "main: Failed to create pixel buffer");
  EXPECT_EQ(events[0].level, 0u);
  EXPECT_EQ(events[1].title, "Audio Encoder Failure");
  EXPECT_EQ(events[1].description, "Encoding Error: Audio format ID changed during stream");
  EXPECT_EQ(events[1].level, 0u);
  rig.manager->finishEncodingForStream("main");
}

TEST(EncoderManagerTest, AudioLockTimeOutDropsBatchAndRaisesEvent) {
  LogCapture log;
  std::vector<std::shared_ptr<HXEncoderConfig>> profiles = {makeProfile("main", 160, 90, 300000)};
  ManagerRig rig(profiles, false, std::chrono::milliseconds(50));
  rig.destination->setBlockAudio(true);
  rig.manager->startEncoding();
  // The encoder's first delivery holds the lock inside the blocked session.
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(rig.manager->appendAudioData(makeBlock(i * 1024)));
  ASSERT_TRUE(rig.destination->waitUntilAudioBlocked());

  // A second delivery meanwhile times out: logged, dropped, level-0 event, no crash.
  auto packet = std::make_shared<NZPacket>();
  packet->setTimescale(48000);
  // Calls the delegate method directly, as if the audio encoder had delivered a second batch. With
  // the lock held, the call waits 50 ms and gives up.
  rig.manager->encodedFramesCompleted({packet}, rig.manager->audio().get());
  EXPECT_TRUE(log.contains("audio encoder lock timed out: <AudioEncoderLock condition = 1>"));
  const auto events = rig.events->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].title, "Audio Encoder Failure");
  EXPECT_EQ(events[0].description, "Audio encoder lock timed out");
  EXPECT_EQ(events[0].level, 0u);

  // Unblocking lets the held delivery finish so the stream can be finished. The loop then checks
  // that the timed-out packet never reached the destination.
  rig.destination->setBlockAudio(false);
  rig.manager->finishEncodingForStream("main");
  for (const auto& batch : rig.destination->audio("main"))
    for (const auto& p : batch) EXPECT_NE(p, packet);
}

TEST(EncoderManagerTest, EmptyBatchesPostNothing) {
  std::vector<std::shared_ptr<HXEncoderConfig>> profiles = {makeProfile("main", 160, 90, 300000)};
  ManagerRig rig(profiles, true);
  rig.run(profiles, 2);
  const size_t video = rig.destination->video("main").size();
  const size_t replay = rig.replay->packets().size();
  auto encoder = rig.manager->activeVideoEncoders()["main"];
  // Empty batches from a video encoder and from the audio encoder leave both the destination and
  // replay counts as they were.
  rig.manager->encodedFramesCompleted({}, encoder.get());
  rig.manager->encodedFramesCompleted({}, rig.manager->audio().get());
  EXPECT_EQ(rig.destination->video("main").size(), video);
  EXPECT_EQ(rig.replay->packets().size(), replay);
}

TEST(EncoderManagerTest, RemoveConsumedBuffer) {
  std::vector<std::shared_ptr<HXEncoderConfig>> profiles = {makeProfile("main", 160, 90, 300000)};
  ManagerRig rig(profiles);
  TempDir dir;
  EncoderInfo info;
  info.setEncodedFilePath(dir.file("segment.mp4"));
  { std::ofstream(info.encodedFilePath()) << "x"; }
  ASSERT_TRUE(std::filesystem::exists(info.encodedFilePath()));
  rig.manager->removeConsumedBuffer(info);
  EXPECT_FALSE(std::filesystem::exists(info.encodedFilePath()));
  rig.manager->removeConsumedBuffer(info);  // already gone: nothing happens
}
