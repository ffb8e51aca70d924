/*
 * Tests Muxer, which writes encoded video and audio packets into FLV or MP4/MOV files and reports
 * each failure by answering false and logging a line. Real packets are made once per process by
 * encoding one second of video and of audio. Each test writes copies, because rescalePacketTiming
 * changes a packet in place. A session sets the url and codec data, then starts with startSession
 * or the opening constructor. It then calls rescalePacketTiming and writePacket for each packet,
 * and ends with finish; ffprobe then reads the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EncoderTestSupport.h"
#include "encoding/AudioEncoder_FFMPEG.h"
#include "encoding/EncoderInfo.h"
#include "encoding/Muxer.h"
#include "encoding/VideoEncoder_Toolbox.h"
#include "support/LogCapture.h"

using namespace enctest;
namespace fs = std::filesystem;

namespace {

// The encoder's packets together with its codec data, so a muxer stream is declared from the same
// encoder that made the packets.
struct Stream {
  NZPacketArray packets;
  std::shared_ptr<NZCodecData> codecData;
};

// One second of 320x180 video at 30 fps, a key frame every second.
const Stream& videoSecond() {
  // Static: encoded on first use and shared by every test, so no test may change these packets.
  static const Stream stream = [] {
    auto config = makeProfile("muxer", 320, 180, 400000, 30.0, 1.0);
    auto info = std::make_shared<EncoderInfo>(config);
    info->setType(EncoderInfo::kTypeHardwareH264);
    VideoToolboxEncoderOptions options;
    options.x264Preset = "ultrafast";
    auto collector = std::make_shared<PacketCollector>();
    auto encoder = std::make_shared<VideoEncoder_Toolbox>(info, options);
    encoder->setDelegate(collector);
    for (int i = 0; i < 30; ++i) {
      EncoderError error;
      EXPECT_TRUE(encoder->asyncEncodeVideo(makeFrame(320, 180, i), &error)) << error.description;
    }
    encoder->finishAndFlushEncoder();
    return Stream{collector->packets(), encoder->videoCodecData()};
  }();
  return stream;
}

// About one second of AAC at 48 kHz, starting at the video's first time stamp (10 s).
const Stream& audioSecond() {
  static const Stream stream = [] {
    auto config = makeProfile("muxer", 320, 180, 400000);
    auto collector = std::make_shared<PacketCollector>();
    auto encoder = std::make_shared<AudioEncoder_FFMPEG>(std::make_shared<EncoderInfo>(config));
    encoder->setDelegate(collector);
    encoder->startEncoding();
    // t counts samples at 48 kHz, so 480000 is 10 s. Blocks of 1024 run until 48000 samples later,
    // giving 47 blocks; the last starts 47104 samples in.
    for (int64_t t = 480000; t < 480000 + 48000; t += 1024) {
      EncoderError error;
      EXPECT_TRUE(encoder->asyncEncodeAudio(makeBlock(t), &error)) << error.description;
    }
    encoder->finishAndFlushEncoder();
    return Stream{collector->packets(), encoder->audioCodecData()};
  }();
  return stream;
}

// Gives each write its own packet, so rescaling never touches the shared static streams.
std::shared_ptr<NZPacket> copyOf(const std::shared_ptr<NZPacket>& packet) { return NZPacket::createByCopy(packet.get()); }

// Rescales and writes copies of the packets, video and audio interleaved by time.
bool writeAll(Muxer& muxer, const NZPacketArray& video, const NZPacketArray& audio) {
  size_t a = 0;
  for (const auto& v : video) {
    // An audio packet goes first when its time is at or before the video packet's, so equal times
    // put audio ahead. Audio left after the last video packet is written by the loop below.
    while (a < audio.size() && audio[a]->seconds() <= v->seconds()) {
      auto copy = copyOf(audio[a++]);
      // Stops at the first packet that either call refuses.
      if (!muxer.rescalePacketTiming(*copy) || !muxer.writePacket(*copy)) return false;
    }
    auto copy = copyOf(v);
    if (!muxer.rescalePacketTiming(*copy) || !muxer.writePacket(*copy)) return false;
  }
  for (; a < audio.size(); ++a) {
    auto copy = copyOf(audio[a]);
    if (!muxer.rescalePacketTiming(*copy) || !muxer.writePacket(*copy)) return false;
  }
  return true;
}

// True when the substring appears anywhere in any captured line.
bool anyLineContains(const LogCapture& log, const std::string& part) {
  for (const auto& m : log.messages())
    if (m.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(MuxerTest, ContainerByScheme) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/a/removals/x.flv", "flv"},  // "mov" in a folder name decides nothing
      {"/clips/Camera 1 h01m02s03.mov", "mp4"},
      {"/clips/UPPER.MOV", "mp4"},
      {"/flv/dir/x.mp4", "mp4"},
      {"rtmp://127.0.0.1/live/clip.mp4", "flv"},
      {"RTMPS://host/live/x", "flv"},
      {"file:///tmp/a.flv", "flv"},
      {"/tmp/movie.ts", ""},
      {"/tmp/mp4", ""},
      {"", ""},
  };
  // An rtmp or rtmps scheme in any case picks flv. Otherwise only the extension of the last path
  // component decides, in any case. A .ts file, a name without an extension and an empty url all
  // give "".
  for (const auto& [url, container] : cases) EXPECT_EQ(Muxer::containerForUrl(url), container) << url;
}

TEST(MuxerTest, WritesPlayableFilesWithTheRightStreams) {
  const auto& video = videoSecond();
  const auto& audio = audioSecond();
  ASSERT_TRUE(video.codecData && audio.codecData);
  struct Case {
    const char* name;
    bool withVideo, withAudio;
    const char* formatName;
  };
  // ffprobe names the MP4-family demuxer by this joined list, for .mov output as well as .mp4.
  const Case cases[] = {{"clip.mov", true, true, "mov,mp4,m4a,3gp,3g2,mj2"},
                        {"stream.flv", true, true, "flv"},
                        {"video-only.mp4", true, false, "mov,mp4,m4a,3gp,3g2,mj2"},
                        {"audio-only.flv", false, true, "flv"}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    std::ofstream(path) << "an older file";  // deleted before the output opens
    Muxer muxer;
    muxer.setUrlString(path);
    if (c.withVideo) muxer.setVideoCodecData(video.codecData);
    if (c.withAudio) muxer.setAudioCodecData(audio.codecData);
    ASSERT_TRUE(muxer.startSession());
    // An empty array for the stream left out, so writeAll writes only the other kind.
    ASSERT_TRUE(writeAll(muxer, c.withVideo ? video.packets : NZPacketArray{},
                         c.withAudio ? audio.packets : NZPacketArray{}));
    EXPECT_TRUE(muxer.finish());

    const auto probe = ffprobe(path, {"-show_format", "-show_streams", "-show_packets"});
    ASSERT_TRUE(probe.is_object());
    EXPECT_EQ(probe["format"]["format_name"], c.formatName);
    // One stream for each kind of codec data that was set.
    EXPECT_EQ(probe["streams"].size(), size_t(c.withVideo) + size_t(c.withAudio));
    size_t videoPackets = 0;
    for (const auto& s : probe["streams"]) {
      if (s["codec_type"] == "video") {
        EXPECT_EQ(s["codec_name"], "h264");
        EXPECT_EQ(s["width"], 320);
      } else {
        EXPECT_EQ(s["codec_name"], "aac");
        EXPECT_EQ(s["sample_rate"], "48000");
        EXPECT_EQ(s["channels"], 2);
      }
    }
    for (const auto& p : probe["packets"]) {
      if (p["codec_type"] != "video") continue;
      // Only the first video packet is checked for timing. ffprobe's flags text starts with 'K'
      // for a key frame; 1024 priming samples at 48 kHz are about 21.3 ms, inside the tolerance.
      if (videoPackets++ == 0) {
        EXPECT_EQ(p["flags"].get<std::string>().front(), 'K');
        // The encoder's priming audio block starts 1024 samples before the video.
        EXPECT_NEAR(std::stod(p["pts_time"].get<std::string>()), 0.0, 0.025);
      }
    }
    EXPECT_EQ(videoPackets, c.withVideo ? video.packets.size() : 0u);
  }
}

TEST(MuxerTest, FirstPacketOfEitherKindFixesTimeZero) {
  const auto& video = videoSecond();
  const auto& audio = audioSecond();
  TempDir dir;
  // The opening constructor starts the session with both kinds of codec data.
  Muxer muxer(dir.file("start.mp4"), video.codecData, audio.codecData);
  // Audio at 2 s (96000 / 48000) comes first; a video packet 0.5 s later follows.
  auto first = copyOf(audio.packets[3]);
  first->setPts(96000);
  first->setDts(96000);
  // The first packet of either kind to be rescaled sets time zero, so 96000 / 48000 = 2 s becomes
  // pts 0 in the output audio timebase.
  ASSERT_TRUE(muxer.rescalePacketTiming(*first));
  EXPECT_EQ(first->pts(), 0);
  EXPECT_EQ(first->timescale(), muxer.outputAudioTimebase());
  ASSERT_TRUE(muxer.writePacket(*first));

  auto later = copyOf(video.packets[0]);
  const int32_t in = later->timescale();
  // 2.5 s in the packet's own timescale. Less the 2 s start, that leaves 0.5 s, which is half the
  // output video timebase.
  later->setPts(in * 5 / 2);
  later->setDts(in * 5 / 2);
  ASSERT_TRUE(muxer.rescalePacketTiming(*later));
  EXPECT_EQ(later->pts(), muxer.outputVideoTimebase() / 2);

  // Video older than the common start ends up negative and is skipped, not failed.
  LogCapture log;
  auto early = copyOf(video.packets[1]);
  // 1 s, which lies 1 s before the common start.
  early->setPts(in);
  early->setDts(in);
  ASSERT_TRUE(muxer.rescalePacketTiming(*early));
  EXPECT_LT(early->pts(), 0);
  // A negative packet is dropped, but writePacket still answers true, so the session goes on; the
  // drop only shows in the log.
  EXPECT_TRUE(muxer.writePacket(*early));
  EXPECT_TRUE(anyLineContains(log, "skipping packet 0 with pts -"));
  EXPECT_TRUE(muxer.finish());
}

TEST(MuxerTest, FailuresAnswerFalseWithTheirLogLine) {
  const auto& video = videoSecond();
  TempDir dir;
  auto emptyVideo = std::make_shared<NZCodecData>();
  emptyVideo->setCodecTimebase(60000);
  struct Case {
    std::string url;
    std::shared_ptr<NZCodecData> videoData;
    bool opens;  // startSession's answer; else the header fails
    std::string line;
  };
  // Each case fails at one step: no url; no codec data; a .ts name, which maps to no container; a
  // folder that does not exist; and codec data holding only a timebase. startSession accepts that
  // last one, but adding the stream rejects it.
  const Case cases[] = {
      {"", video.codecData, false, "url not set"},
      {dir.file("none.mp4"), nullptr, false, "Video or audio codec data required"},
      {dir.file("movie.ts"), video.codecData, false, "Could not alloc output format"},
      {dir.file("missing/folder/x.mp4"), video.codecData, false, "Unable to open avio context: "},
      {dir.file("empty.mp4"), emptyVideo, true, "addVideoStream: Invalid codec data: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    Muxer muxer;
    muxer.setUrlString(c.url);
    muxer.setVideoCodecData(c.videoData);
    EXPECT_EQ(muxer.startSession(), c.opens);
    auto packet = copyOf(video.packets[0]);
    // Once a session has failed, rescaling and writing both answer false, and they go on doing so
    // on later calls.
    EXPECT_FALSE(muxer.rescalePacketTiming(*packet));
    EXPECT_FALSE(muxer.writePacket(*packet));
    EXPECT_FALSE(muxer.rescalePacketTiming(*packet));  // a refused header stays refused
    // finish is still called on a failed session; its answer is not checked here.
    muxer.finish();
    EXPECT_TRUE(anyLineContains(log, c.line));
  }
}

TEST(MuxerTest, FailedWriteAnswersFalse) {
  const auto& video = videoSecond();
  TempDir dir;
  Muxer muxer(dir.file("backwards.flv"), video.codecData, nullptr);
  // Packets 0 and 2 go in order. Packet 1, written after them, has an earlier time than the last
  // packet written.
  for (int i : {0, 2}) {
    auto packet = copyOf(video.packets[i]);
    ASSERT_TRUE(muxer.rescalePacketTiming(*packet));
    ASSERT_TRUE(muxer.writePacket(*packet));
  }
  // A time stamp going backwards is refused by the container.
  LogCapture log;
  auto back = copyOf(video.packets[1]);
  ASSERT_TRUE(muxer.rescalePacketTiming(*back));
  EXPECT_FALSE(muxer.writePacket(*back));
  EXPECT_TRUE(anyLineContains(log, "failed writing frame: 33 / 33"));
  // The refused packet does not end the session; finish still succeeds.
  EXPECT_TRUE(muxer.finish());
}

TEST(MuxerTest, OpeningConstructorReplacesAnExistingFile) {
  const auto& video = videoSecond();
  TempDir dir;
  const std::string path = dir.file("old.mov");
  std::ofstream(path) << "previous clip";
  // The constructor opens the output at once and empties the old file.
  Muxer muxer(path, video.codecData, nullptr);
  EXPECT_EQ(fs::file_size(path), 0u);  // the new, still empty output
  ASSERT_TRUE(writeAll(muxer, video.packets, {}));
  EXPECT_TRUE(muxer.finish());
  // ffprobe can read the streams of the file that replaced the old one.
  EXPECT_TRUE(ffprobe(path, {"-show_streams"}).is_object());
}
