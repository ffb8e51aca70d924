/*
 * Replay capture is tested end to end on the channels of a ReplayHarness. Source frames are fed to
 * a channel, the harness is asked to capture, and then the clips the harness loaded are checked by
 * name, source id and file URL. Each written file is probed with ffprobe, and probeClip reduces
 * that probe to ClipFacts. expectCleanClip then holds every clip to one shape: Main-profile
 * 320-wide video starting on a key frame near zero, strictly rising decode times, one key frame a
 * second, and stereo 48 kHz AAC. The other tests cover refused captures, the PIP channel, folder
 * names from the broadcast title, a live channel fed by real encoders, and critical disk space.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ReplayTestSupport.h"
#include "encoding/AudioEncoder_FFMPEG.h"
#include "encoding/EncoderInfo.h"
#include "encoding/VideoEncoder_Toolbox.h"
#include "replay/HXEncodedReplayObject.h"
#include "support/LogCapture.h"

using namespace replaytest;
namespace fs = std::filesystem;

namespace {

// Facts from one ffprobe run of a clip. If the probe is not a JSON object, every field keeps its
// default and ok stays false.
struct ClipFacts {
  bool ok = false;
  std::string videoProfile;
  int width = 0;
  int videoPackets = 0;
  bool startsOnKey = false;
  // Stays -1 until the first video packet is seen.
  double firstVideoPts = -1;
  // Presentation times of the video key packets, in packet order.
  std::vector<double> keyTimes;
  // Turns false as soon as any video packet's decode time is at or below the one before it.
  bool dtsIncreasing = true;
  std::string audioCodec;
  std::string sampleRate;
  int channels = 0;
  // The greatest presentation time of any audio packet, which is the start of the last audio
  // packet rather than its end.
  double audioEnd = 0;
};

ClipFacts probeClip(const std::string& path) {
  ClipFacts f;
  const auto probe = enctest::ffprobe(path, {"-show_format", "-show_streams", "-show_packets"});
  if (!probe.is_object()) return f;
  // A substring match, so any format name that lists mp4 among others passes.
  f.ok = probe["format"]["format_name"].get<std::string>().find("mp4") != std::string::npos;
  for (const auto& s : probe["streams"]) {
    if (s["codec_type"] == "video") {
      f.videoProfile = s.value("profile", "");
      f.width = s.value("width", 0);
    } else if (s["codec_type"] == "audio") {
      f.audioCodec = s.value("codec_name", "");
      f.sampleRate = s.value("sample_rate", "");
      f.channels = s.value("channels", 0);
    }
  }
  // Starts far below any real time, so the first video packet can never count as a step back.
  double lastDts = -1e9;
  for (const auto& p : probe["packets"]) {
    // A packet without pts_time reads as 0.
    const double pts = std::stod(p.value("pts_time", "0"));
    // Audio packets only move audioEnd; they take no part in the decode-order, count or key
    // checks.
    if (p["codec_type"] == "audio") {
      f.audioEnd = std::max(f.audioEnd, pts);
      continue;
    }
    const double dts = std::stod(p.value("dts_time", "0"));
    if (dts <= lastDts) f.dtsIncreasing = false;
    lastDts = dts;
    // ffprobe marks key packets with a flags string that begins with 'K'.
    const bool key = p.value("flags", "").front() == 'K';
    // The post-increment makes this branch run for the first video packet only, recording its key
    // flag and start time.
    if (f.videoPackets++ == 0) {
      f.startsOnKey = key;
      f.firstVideoPts = pts;
    }
    if (key) f.keyTimes.push_back(pts);
  }
  return f;
}

// Every clip the harness writes must have this shape; only the number of video packets differs
// from test to test.
void expectCleanClip(const ClipFacts& f, int expectedVideoPackets) {
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.videoProfile, "Main");
  EXPECT_EQ(f.width, 320);
  EXPECT_TRUE(f.startsOnKey);
  // The tolerance is about one frame at the 30 fps the sources are fed at.
  EXPECT_NEAR(f.firstVideoPts, 0.0, 0.03);
  EXPECT_TRUE(f.dtsIncreasing);
  EXPECT_EQ(f.videoPackets, expectedVideoPackets);
  // One key frame a second.
  ASSERT_GE(f.keyTimes.size(), 2u);
  for (size_t i = 1; i < f.keyTimes.size(); ++i) EXPECT_NEAR(f.keyTimes[i] - f.keyTimes[i - 1], 1.0, 0.001);
  EXPECT_EQ(f.audioCodec, "aac");
  EXPECT_EQ(f.sampleRate, "48000");
  EXPECT_EQ(f.channels, 2);
}

}  // namespace

TEST(ReplayCaptureTest, RawCapturesInQuickSuccessionWriteTwoCleanClips) {
  ReplayHarness h;
  auto& channel = *h.manager->replay1();
  EXPECT_EQ(channel.name(), "Camera 1");
  channel.setReplayDuration(3);
  channel.setReplayEnabled(true);
  // The sample counter is carried across feedSource calls so the audio runs on without a gap;
  // 480000 samples is 10 s at 48 kHz.
  int64_t sample = 480000;
  // 4 s of source; the clip is the last 3 s, encoded afresh from its first frame.
  feedSource(*h.manager, channel, 0, 120, sample);
  h.capture();

  // The second capture right after the first, with one more second of source.
  feedSource(*h.manager, channel, 120, 150, sample);
  // Clip names carry the live time, so the second capture's name ends in s04 where the first ended
  // in s03.
  h.setLiveTime("01:02:04");
  h.capture();

  const auto clips = h.loadedClips();
  ASSERT_EQ(clips.size(), 2u);
  const std::string names[] = {"Camera 1 h01m02s03.mov", "Camera 1 h01m02s04.mov"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(clips[i]["sourceID"], 18);
    const std::string path = (fs::path(h.replayFolder()) / names[i]).string();
    EXPECT_EQ(clips[i]["sourceURLs"], nlohmann::json::array({"file://" + path}));
    const ClipFacts f = probeClip(path);
    // Frames within [end - 3 s, end]: 91 of them.
    expectCleanClip(f, 91);
    EXPECT_GT(f.audioEnd, 2.9);  // the audio tail is kept
  }
}

TEST(ReplayCaptureTest, FailedOrRefusedCaptureAnnouncesNoClip) {
  ReplayHarness h;
  auto& channel = *h.manager->replay1();
  channel.setReplayEnabled(true);
  LogCapture log;
  // Nothing buffered: refused, but the capture still ends.
  h.capture();
  EXPECT_TRUE(log.contains("[Camera 1]: No video frames to process"));

  // A replay folder that cannot be made: no clip is written, none is announced.
  h.manager->setConfiguredReplayPath(std::string("/proc/not-a-folder"));
  int64_t sample = 480000;
  feedSource(*h.manager, channel, 0, 40, sample);
  h.capture();
  EXPECT_TRUE(h.loadedClips().empty());
  // The failed capture must still end the channel's processing.
  EXPECT_FALSE(channel.processingReplay());
}

TEST(ReplayCaptureTest, RealtimeCaptureCutsFromTheFirstKeyFrameOfTheSpan) {
  ReplayHarness h(/*realtime=*/true);
  auto& channel = *h.manager->replay1();
  channel.setReplayDuration(2);
  channel.setReplayEnabled(true);
  // In this mode packets are encoded as frames arrive, and the clip is cut from those packets.
  EXPECT_TRUE(channel.encodeFramesInRealTime());
  int64_t sample = 480000;
  feedSource(*h.manager, channel, 0, 120, sample);  // 10 s .. 14 s
  // Packets arrive on the encoder's thread: wait until the last encodable frame is in.
  const double lastEncodable = 10.0 + 118 / 30.0;
  ASSERT_TRUE(eventually([&] { return channel.newestEncodedVideoSeconds() >= lastEncodable - 1e-6; }));
  // Now is 13.9 s: the span starts at 11.9 s, its first key frame is at 12 s.
  h.clockSeconds = 10.0 + 119 / 30.0;
  // With no live time the name takes another form, so only its length is checked.
  h.setLiveTime("");
  h.capture();
  const auto clips = h.loadedClips();
  ASSERT_EQ(clips.size(), 1u);
  const std::string url = clips[0]["sourceURLs"][0];
  const std::string name = fs::path(url).filename().string();
  EXPECT_EQ(name.size(), std::string("Camera 1 12345678.mov").size()) << name;
  const ClipFacts f = probeClip(url.substr(7));
  // Frames 60 (12 s) to 118 (the last one is encoded only when the next arrives).
  expectCleanClip(f, 59);
}

TEST(ReplayCaptureTest, PipChannelIgnoresTheReplayButton) {
  ReplayHarness h;
  auto& pip = *h.manager->replayClock();
  EXPECT_EQ(pip.name(), "PIP Camera");
  pip.setReplayEnabled(true);
  int64_t sample = 480000;
  feedSource(*h.manager, pip, 0, 30, sample);
  LogCapture log;
  h.capture();
  // Waiting for the queue lets any queued capture work show up before the checks.
  pip.waitForReplayQueue();
  EXPECT_TRUE(h.loadedClips().empty());
  EXPECT_FALSE(log.contains("[PIP Camera]: No video frames to process"));
}

TEST(ReplayCaptureTest, BroadcastTitleNamesOneFolderInsideTheReplayFolder) {
  ReplayHarness h;
  {
    // broadcastTitle is shared with the harness under its mutex.
    std::lock_guard lock(h.mutex);
    h.broadcastTitle = "../../Final/Game";
  }
  auto& channel = *h.manager->replay1();
  channel.setReplayDuration(1);
  channel.setReplayEnabled(true);
  int64_t sample = 480000;
  feedSource(*h.manager, channel, 0, 40, sample);
  h.capture();
  const auto clips = h.loadedClips();
  ASSERT_EQ(clips.size(), 1u);
  const fs::path clip = clips[0]["sourceURLs"][0].get<std::string>().substr(7);
  EXPECT_TRUE(fs::exists(clip));
  EXPECT_EQ(clip.parent_path().parent_path(), fs::path(h.replayFolder()));
  // Each slash becomes an underscore while the dots are kept, so the title makes one folder
  // directly under the replay folder and never climbs out of it.
  EXPECT_EQ(clip.parent_path().filename(), ".._.._Final_Game");
}

namespace {
// The encoder manager's part: hands copies of each batch of an encoder's packets, with
// the encoder's codec data, to the live channel.
struct ToLiveChannel : EncoderDelegateProtocol {
  std::shared_ptr<HXEncodedReplayObject> live;
  void encodedFramesCompleted(const NZPacketArray& packets, EncoderProtocol* encoder) override {
    // Each encoder carries one kind of stream: the video codec data is used when the encoder has
    // any, and the audio codec data otherwise.
    const auto codecData = encoder->videoCodecData() ? encoder->videoCodecData() : encoder->audioCodecData();
    NZPacketArray copies;
    for (const auto& p : packets) {
      copies.push_back(NZPacket::createByCopy(p.get()));
      copies.back()->setCodecData(codecData);
    }
    live->encodedFramesCompleted(copies, encoder);
  }
  void encoderStopped(EncoderProtocol*) override {}
};
}  // namespace

TEST(ReplayCaptureTest, LiveChannelWritesItsClipFromTheProgramPackets) {
  ReplayHarness h;
  auto live = h.manager->replayLive();
  EXPECT_EQ(live->name(), "Live View");
  live->setReplayEnabled(true);
  auto sink = std::make_shared<ToLiveChannel>();
  sink->live = live;
  {
    // The program encoders: they end before the capture, as at the end of a stream.
    auto config = enctest::makeProfile("program", 320, 180, 400000, 30.0, 1.0);
    auto info = std::make_shared<EncoderInfo>(config);
    info->setType(EncoderInfo::kTypeHardwareH264);
    VideoToolboxEncoderOptions options;
    options.x264Preset = "superfast";
    auto video = std::make_shared<VideoEncoder_Toolbox>(info, options);
    video->setDelegate(sink);
    auto audio = std::make_shared<AudioEncoder_FFMPEG>(std::make_shared<EncoderInfo>(config));
    audio->setDelegate(sink);
    audio->startEncoding();
    int64_t sample = 480000;
    // 90 frames at 30 fps make 3 s. After each frame, audio is sent in 1024-sample blocks until it
    // passes 480000 + (i+1)·1600 samples, so the audio keeps pace with the video at 48 kHz.
    for (int i = 0; i < 90; ++i) {
      EncoderError error;
      EXPECT_TRUE(video->asyncEncodeVideo(enctest::makeFrame(320, 180, i), &error));
      for (; sample < 480000 + (i + 1) * 1600; sample += 1024) EXPECT_TRUE(audio->asyncEncodeAudio(enctest::makeBlock(sample), &error));
    }
    // Flushing sends the remaining packets to the sink before the encoders leave scope.
    video->finishAndFlushEncoder();
    audio->finishAndFlushEncoder();
  }
  // 13.0 s is the 10 s start plus the 3 s of frames fed.
  h.clockSeconds = 13.0;
  h.capture();
  live->waitForReplayQueue();
  const auto clips = h.loadedClips();
  ASSERT_EQ(clips.size(), 1u);
  const std::string path = (fs::path(h.replayFolder()) / "Live View h01m02s03.mov").string();
  EXPECT_EQ(clips[0]["sourceURLs"][0], "file://" + path);
  // All 90 program frames land in the clip.
  expectCleanClip(probeClip(path), 90);
}

TEST(ReplayCaptureTest, CriticalDiskSpaceEndsEveryReplay) {
  ReplayHarness h;
  // replayLive is wrapped in a shared_ptr<HXReplayObject> so all three elements of the initializer
  // list share one type.
  for (const auto& c : {h.manager->replay1(), h.manager->replayClock(), std::shared_ptr<HXReplayObject>(h.manager->replayLive())})
    c->setReplayEnabled(true);
  EXPECT_TRUE(h.manager->replayActive());
  // The checks follow the post directly, so the notification must disable every channel before
  // post returns.
  h.center.post("CriticalDiskSpaceNotification");
  EXPECT_FALSE(h.manager->replay1()->replayEnabled());
  EXPECT_FALSE(h.manager->replayClock()->replayEnabled());
  EXPECT_FALSE(h.manager->replayLive()->replayEnabled());
  EXPECT_FALSE(h.manager->replayActive());
}
