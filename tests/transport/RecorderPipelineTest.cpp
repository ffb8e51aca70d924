// The program on the wire, end to end: generated program frames go into the recorder's
// hand-off array as the video mixer posts them (its composition step is not built yet)
// and mixed audio through the audio hand-off; the recorder's encoders and stream session
// publish to a real nginx-rtmp peer and keep the local FLV archive. Checked with ffprobe
// and by decoding every rendition back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "encoding/EncoderInfo.h"
#include "encoding/EncoderProtocol.h"
#include "encoding/LiveReplayDelegate.h"
#include "servers/nginx-rtmp/NginxRtmpServer.h"
#include "RecorderTestSupport.h"
#include "TransportTestSupport.h"

using namespace recorder_test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Keeps a copy of every encoded packet by stream name, as the live replay channel would.
class CollectingReplay : public LiveReplayDelegate {
 public:
  bool replayEnabled() const override { return true; }
  void encodedFramesCompleted(const std::vector<std::shared_ptr<NZPacket>>& packets, EncoderProtocol* encoder) override {
    const auto info = encoder ? encoder->encoderInfo() : nullptr;
    std::lock_guard lock(mutex_);
    for (const auto& p : packets) {
      const std::string key = p->type() == NZPacket::kTypeAudio ? "audio" : (info ? info->streamName() : "?");
      packets_[key].push_back(p);
    }
  }
  size_t count(const std::string& key) {
    std::lock_guard lock(mutex_);
    return packets_[key].size();
  }
  NZPacketArray packets(const std::string& key) {
    std::lock_guard lock(mutex_);
    return packets_[key];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, NZPacketArray> packets_;
};

json streamOf(const json& probe, const std::string& type) {
  for (const auto& s : probe.value("streams", json::array()))
    if (s.value("codec_type", "") == type) return s;
  return json::object();
}

std::vector<std::filesystem::path> flvFilesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".flv") out.push_back(e.path());
  return out;
}

}  // namespace

TEST(RecorderPipelineTest, ProgramReachesNginxAndTheArchiveInEveryRenditionWithAudioAndData) {
  ASSERT_TRUE(NginxRtmpServer::available());
  transport_test::TempDir dir;
  transport_test::LogWaiter log;
  NginxRtmpServer nginx(dir.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  const auto archive = dir.path() / "archive";
  std::filesystem::create_directories(archive);

  auto service = std::make_shared<TestService>(
      StreamingServiceProtocol::kTypeGenericRTMP,
      makeRecorderBroadcast("Pipeline", nginx.url("program"), {{"a-high", 320, 180, 400000}, {"b-low", 160, 90, 150000}}));
  auto replay = std::make_shared<CollectingReplay>();
  RecorderRig rig(service, archive.string());
  rig.replay = replay;
  ASSERT_TRUE(rig.start());

  // Three seconds of program at 30 fps from 10 s on the master clock, with the mix.
  constexpr int kFrames = 90;
  int64_t nextSample = 480000;
  const json packet = json::array(
      {"onTessaryData",
       {{"type", "countdown"}, {"event", "start"}, {"offset", 5}, {"test", false}, {"duration", 30}, {"forced", true},
        {"data", "kick-off"}}});
  // Paced as a live program whose encoders keep up: at most 20 frames in flight (the
  // encoders refuse frames beyond their own queue, as a live encoder must).
  const auto inFlight = [&](int pushed) {
    return pushed - static_cast<int>(std::min(replay->count("a-high"), replay->count("b-low")));
  };
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(eventually([&] { return inFlight(i) < 20; }));
    rig.handOff.push(enctest::makeFrame(320, 180, i));
    const int64_t until = 480000 + (i + 1) * 1600;
    for (; nextSample + 1024 <= until; nextSample += 1024) {
      rig.masterSource->setValue(nextSample);
      rig.recorder->processAudioSampleData(enctest::makeBlock(nextSample));
    }
    if (i == 45) {
      EXPECT_NEAR(rig.recorder->adhocAMFPacket(packet), static_cast<float>(rig.masterSource->value()) / 48000.0f, 1e-3);
    }
  }
  rig.handOff.push(enctest::makeFrame(320, 180, kFrames));  // lets the last one go
  ASSERT_TRUE(eventually([&] { return rig.handOff.count() == 1; }));
  rig.recorder->stopWithError(false);
  ASSERT_TRUE(rig.recorder->waitForStopped(180s));
  using S = RecorderState;
  EXPECT_EQ(rig.stateHistory(), (std::vector<S>{S::Starting, S::Running, S::Stopping, S::Stopped}));
  for (const auto& e : service->events()) EXPECT_NE(e.level, 0u) << e.title << ": " << e.description;

  // What nginx recorded and our archive: the sync rendition with the AAC track.
  const auto records = flvFilesIn(nginx.recordFolder());
  const auto archives = flvFilesIn(archive);
  ASSERT_EQ(records.size(), 1u) << nginx.errorLog();
  ASSERT_EQ(archives.size(), 1u);
  for (const auto& file : {records[0], archives[0]}) {
    SCOPED_TRACE(file.string());
    const json probe = enctest::ffprobe(file.string(), {"-show_streams", "-count_frames"});
    ASSERT_FALSE(probe.is_null());
    const json video = streamOf(probe, "video");
    const json audio = streamOf(probe, "audio");
    EXPECT_EQ(video.value("codec_name", ""), "h264");
    EXPECT_EQ(video.value("width", 0), 320);
    EXPECT_EQ(video.value("height", 0), 180);
    EXPECT_EQ(video.value("r_frame_rate", ""), "30/1");
    EXPECT_NEAR(std::stoi(video.value("nb_read_frames", "0")), kFrames, 2);
    EXPECT_EQ(audio.value("codec_name", ""), "aac");
    EXPECT_EQ(audio.value("sample_rate", ""), "48000");
    EXPECT_EQ(audio.value("channels", 0), 2);
    EXPECT_TRUE(transport_test::decodesCleanly(file.string()));
  }
  // The data packet is in our archive, as the muxer wrote it.
  int dataTags = 0;
  for (const auto& tag : transport_test::readFlvTags(archives[0].string())) {
    const std::string body(tag.body.begin(), tag.body.end());
    if (tag.type == 18 && body.find("onTessaryData") != std::string::npos) {
      ++dataTags;
      for (const char* key : {"type", "event", "offset", "test", "duration", "forced", "data", "kick-off"})
        EXPECT_NE(body.find(key), std::string::npos) << key;
    }
  }
  EXPECT_EQ(dataTags, 1);

  // Every rendition decodes back at its own size; the AAC track was encoded once.
  for (const auto& [name, width, height] : {std::tuple{"a-high", 320, 180}, std::tuple{"b-low", 160, 90}}) {
    SCOPED_TRACE(name);
    const auto packets = replay->packets(name);
    ASSERT_FALSE(packets.empty());
    const auto decoded = enctest::decodeH264(*packets.front()->codecData(), packets);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    EXPECT_NEAR(decoded.frames, kFrames, 2);
  }
  EXPECT_FALSE(replay->packets("audio").empty());
}
