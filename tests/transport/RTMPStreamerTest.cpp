// The FLV muxer against files: what ffprobe and an FLV tag reader find in its output,
// data-packet timing rules, write-failure counting and the test hook.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <future>

#include "encoding/EncoderInfo.h"
#include "support/LogCapture.h"
#include "transport/AMFSerializer.h"
#include "transport/RTMPStreamer.h"
#include "transport/StreamingError.h"
#include "TransportTestSupport.h"

using namespace transport_test;
using nlohmann::json;

namespace {

const EncodedMedia& media() {
  static const EncodedMedia m = encodeMedia(3.0);
  return m;
}

std::shared_ptr<EncoderInfo> encoderInfo() {
  auto b = makeBroadcast("t", "rtmp://127.0.0.1/live/x", {"high"});
  return std::make_shared<EncoderInfo>(b->maxBitrateEncoderProfile());
}

RTMPStreamer::Options quietOptions() {
  RTMPStreamer::Options o;
  o.segmentBufferLengthSec = 5;
  return o;
}

// Rescales and writes copies of the media in decoding order (video first at equal
// times), starting with the first video packet as the session does; answers the
// results of the writes.
std::vector<int32_t> writeMedia(RTMPStreamer& muxer, const EncodedMedia& m, bool withAudio = true) {
  auto video = copies(m.video);
  PacketList audio;
  if (withAudio)
    for (auto& a : copies(m.audio))
      if (a->seconds() >= m.video.front()->seconds()) audio.push_back(a);
  std::vector<int32_t> results;
  size_t vi = 0, ai = 0;
  while (vi < video.size() || ai < audio.size()) {
    const bool takeVideo = ai >= audio.size() ||
                           (vi < video.size() && video[vi]->seconds() <= audio[ai]->seconds());
    auto& p = takeVideo ? video[vi++] : audio[ai++];
    if (muxer.rescalePacketTiming(*p)) results.push_back(muxer.writePacketCommon(*p));
    p->dispose();
  }
  return results;
}

std::vector<FlvTag> scriptTags(const std::string& path) {
  std::vector<FlvTag> out;
  for (auto& t : readFlvTags(path))
    if (t.type == 18) out.push_back(t);
  return out;
}

}  // namespace

TEST(RTMPStreamer, FileOutputIsH264AacFromZeroWithDataTagsCarryingTheAMFBytes) {
  TempDir dir;
  const std::string path = (dir.path() / "out.flv").string();
  auto muxer = RTMPStreamer::create(path, encoderInfo(), quietOptions());
  muxer->setVideoCodecData(media().videoCodecData);
  muxer->setAudioCodecData(media().audioCodecData);
  const json first = json::array({"abc", true, 1, json::object()});
  const json message = json::array({"onTessaryData", json{{"type", "countdown"}, {"offset", 10}}});
  muxer->insertDataPacket(first, MediaTime::make(30000, 60000));     // 500 ms
  muxer->insertDataPacket(message, MediaTime::make(60000, 60000));   // 1000 ms
  muxer->insertDataPacket(message, MediaTime::make(120000, 60000));  // 2000 ms
  muxer->insertDataPacket(message, MediaTime::make(120000, 60000));  // same time: 2001 ms

  const auto results = writeMedia(*muxer, media());
  for (auto r : results) EXPECT_EQ(r, 0);
  muxer->stopWithError(false);

  const auto video = probeStream(path, "v:0");
  EXPECT_EQ(video.at("codec_name"), "h264");
  EXPECT_EQ(video.at("time_base"), "1/1000");
  EXPECT_EQ(video.at("start_time"), "0.000000");
  EXPECT_EQ(video.at("nb_read_packets"), std::to_string(media().video.size()));
  const auto audio = probeStream(path, "a:0");
  EXPECT_EQ(audio.at("codec_name"), "aac");
  EXPECT_EQ(audio.at("time_base"), "1/1000");
  EXPECT_TRUE(decodesCleanly(path));

  // The header's own onMetaData comes first; then ours, in order, at t and t + 1 for equal times.
  const auto tags = scriptTags(path);
  ASSERT_EQ(tags.size(), 5u);
  EXPECT_EQ(tags[1].body, AMFSerializer::writeAsAMFToBuffer(first));
  EXPECT_EQ(tags[1].body, std::vector<uint8_t>({0x02, 0x00, 0x03, 0x61, 0x62, 0x63, 0x01, 0x01, 0x00, 0x3F, 0xF0,
                                                0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0x09}));
  for (int i = 2; i < 5; ++i) EXPECT_EQ(tags[i].body, AMFSerializer::writeAsAMFToBuffer(message));
  EXPECT_EQ(tags[1].timestamp, 500u);
  EXPECT_EQ(tags[2].timestamp, 1000u);
  EXPECT_EQ(tags[3].timestamp, 2000u);
  EXPECT_EQ(tags[4].timestamp, 2001u);
}

TEST(RTMPStreamer, DataFarAheadWaitsUpToTenMinutesAndIsDroppedBeyond) {
  TempDir dir;
  const std::string path = (dir.path() / "video-only.flv").string();
  LogCapture log;
  auto muxer = RTMPStreamer::create(path, encoderInfo(), quietOptions());
  muxer->setEnableAudio(false);
  muxer->setVideoCodecData(media().videoCodecData);
  // Two kilobytes of payload: carried whole. Written before the video packet at 1000 ms,
  // which then bounds the next two: the first is too far ahead, the second waits.
  const json big = json::array({"onTessaryData", json{{"data", std::string(2048, 'd')}}});
  muxer->insertDataPacket(big, MediaTime::make(1000, 1000));
  muxer->insertDataPacket(json::array({"late"}), MediaTime::make(601001, 1000));
  muxer->insertDataPacket(json::array({"waits"}), MediaTime::make(601000, 1000));
  writeMedia(*muxer, media(), false);
  muxer->stopWithError(false);

  EXPECT_EQ(log.count("Invalid data packet timestamp: 601001 > 601000"), 1);
  const auto tags = scriptTags(path);
  ASSERT_EQ(tags.size(), 2u);  // onMetaData and the big one; "waits" is still waiting
  EXPECT_EQ(tags[1].body, AMFSerializer::writeAsAMFToBuffer(big));
  EXPECT_TRUE(probeStream(path, "a:0").empty());
}

TEST(RTMPStreamer, WithAudioAndDataOffTheHeaderCarriesVideoOnly) {
  TempDir dir;
  const std::string path = (dir.path() / "bandwidth.flv").string();
  auto muxer = RTMPStreamer::create(path, encoderInfo(), quietOptions());
  muxer->setEnableAudio(false);
  muxer->setEnableData(false);
  muxer->setVideoCodecData(media().videoCodecData);
  EXPECT_FALSE(muxer->isAudioOnly());
  muxer->insertDataPacket(json::array({"ignored"}), MediaTime::make(0, 1000));
  writeMedia(*muxer, media(), false);
  muxer->stopWithError(false);
  Process::Options o;
  o.executable = "ffprobe";
  o.arguments = {"-v", "error", "-show_entries", "format=nb_streams", "-of", "default=nw=1:nk=1", path};
  EXPECT_EQ(Process::run(o).standardOutput, "1\n");
  EXPECT_EQ(scriptTags(path).size(), 1u);
}

TEST(RTMPStreamer, AudioBeforeTheAnchoringVideoPacketIsSkipped) {
  TempDir dir;
  LogCapture log;
  auto muxer = RTMPStreamer::create((dir.path() / "anchor.flv").string(), encoderInfo(), quietOptions());
  muxer->setVideoCodecData(media().videoCodecData);
  muxer->setAudioCodecData(media().audioCodecData);
  auto v = copies(media().video, 0, 1);
  auto a = copies(media().audio, 0, 1);  // the encoder's priming packet: before the video
  ASSERT_TRUE(muxer->rescalePacketTiming(*v[0]));
  ASSERT_TRUE(muxer->rescalePacketTiming(*a[0]));
  EXPECT_EQ(muxer->writePacketCommon(*v[0]), 0);
  EXPECT_EQ(muxer->writePacketCommon(*a[0]), 0);
  EXPECT_EQ(log.count("skipping packet 1 with dts -21"), 1);
  muxer->stopWithError(false);
}

TEST(RTMPStreamer, TheTwentyFirstConsecutiveFailureIsReported) {
  LogCapture log;
  // Every write to /dev/full fails once the buffered bytes reach it.
  auto muxer = RTMPStreamer::create("/dev/full", encoderInfo(), quietOptions());
  muxer->setVideoCodecData(media().videoCodecData);
  muxer->setAudioCodecData(media().audioCodecData);
  const auto results = writeMedia(*muxer, media());
  const auto firstReport = std::find(results.begin(), results.end(), -1);
  ASSERT_NE(firstReport, results.end());
  int failuresBefore = 0;
  for (const auto& m : log.messages())
    if (m.rfind("/dev/full: failed writing frame: ", 0) == 0) ++failuresBefore;
  // Twenty failures answer 0, every one from the 21st on answers -1.
  const auto reported = std::count(results.begin(), results.end(), -1);
  EXPECT_EQ(failuresBefore, 20 + reported);
  EXPECT_TRUE(std::all_of(firstReport, results.end(), [](int32_t r) { return r == -1; }));
  EXPECT_GE(log.count("Streamer::Couldn't write frames - Possible Network/Server Timeout"), 1);
  muxer->stopWithError(true);
}

TEST(RTMPStreamer, StoppingTwiceLogsAlreadyStopped) {
  TempDir dir;
  LogCapture log;
  auto muxer = RTMPStreamer::create((dir.path() / "twice.flv").string(), encoderInfo(), quietOptions());
  muxer->setVideoCodecData(media().videoCodecData);
  muxer->setAudioCodecData(media().audioCodecData);
  EXPECT_EQ(muxer->muxerState(), MuxerState::AwaitingHeader);
  writeMedia(*muxer, media());
  EXPECT_EQ(muxer->muxerState(), MuxerState::Streaming);
  muxer->stopWithError(false);
  EXPECT_EQ(muxer->muxerState(), MuxerState::Stopped);
  EXPECT_EQ(log.count("RTMP Streamer is already stopped"), 0);
  muxer->stopWithError(false);
  EXPECT_EQ(log.count("RTMP Streamer is already stopped"), 1);
  auto p = copies(media().video, 0, 1);
  EXPECT_FALSE(muxer->rescalePacketTiming(*p[0]));
  EXPECT_EQ(muxer->writePacketCommon(*p[0]), -1);
  EXPECT_EQ(muxer->muxerState(), MuxerState::Stopped);
  // Stopping is not a lifecycle fault: nothing was refused.
  for (const auto& m : log.messages()) EXPECT_EQ(m.find("refused lifecycle step"), std::string::npos) << m;
}

TEST(RTMPStreamer, MissingCodecDataAbortsTheOutput) {
  TempDir dir;
  auto muxer = RTMPStreamer::create((dir.path() / "nocodec.flv").string(), encoderInfo(), quietOptions());
  muxer->setAudioCodecData(media().audioCodecData);
  auto p = copies(media().video, 0, 1);
  try {
    muxer->rescalePacketTiming(*p[0]);
    FAIL() << "no exception";
  } catch (const StreamingError& e) {
    EXPECT_EQ(e.name(), "Streaming Error");
    EXPECT_STREQ(e.what(), "Invalid video codec data");
  }
  EXPECT_EQ(muxer->writePacketCommon(*p[0]), -1);
}

TEST(RTMPStreamer, OpenFailureNamesTheDestinationWithItsKeyMasked) {
  LogCapture log;
  try {
    RTMPStreamer::create("rtmp://user:secret@127.0.0.1:1/live/streamkey123", encoderInfo(), quietOptions());
    FAIL() << "no exception";
  } catch (const StreamingError& e) {
    EXPECT_EQ(e.name(), "StreamingError");
    EXPECT_STREQ(e.what(), "Could not connect to stream 'rtmp://****@127.0.0.1:1/live/****'");
  }
  for (const auto& m : log.messages()) {
    EXPECT_EQ(m.find("streamkey123"), std::string::npos) << m;
    EXPECT_EQ(m.find("secret"), std::string::npos) << m;
  }
}

TEST(RTMPStreamer, MarkerFileFakesExactlyOneFailureOnPort1935) {
  TempDir dir;
  ::setenv("XDG_DOCUMENTS_DIR", dir.path().c_str(), 1);
  const auto docs = dir.path() / "Strevio";
  std::filesystem::create_directories(docs);
  std::ofstream(docs / "failPort1935") << "";
  auto clock = std::make_shared<ManualClock>(ManualClock::Waits::Advance);
  auto options = quietOptions();
  options.clock = clock;
  options.ioTimeout = std::chrono::milliseconds(2000);
  const std::string url = "rtmp://127.0.0.1:1935/live/key";
  try {
    RTMPStreamer::create(url, encoderInfo(), options);
    FAIL() << "no exception";
  } catch (const StreamingError& e) {
    EXPECT_EQ(e.name(), "RTMP Error");
    EXPECT_STREQ(e.what(), "Faked a RTMP Failure 'HAHAHHA'");
  }
  EXPECT_EQ(clock->sleeps(), std::vector<std::chrono::milliseconds>({std::chrono::seconds(5)}));
  EXPECT_FALSE(std::filesystem::exists(docs / "failPort1935"));
  // The marker is gone: the next attempt really connects (and fails only when nothing listens).
  try {
    auto muxer = RTMPStreamer::create(url, encoderInfo(), options);
    muxer->stopWithError(false);
  } catch (const StreamingError& e) {
    EXPECT_EQ(e.name(), "StreamingError");
  }
  EXPECT_EQ(clock->sleeps().size(), 1u);
  ::unsetenv("XDG_DOCUMENTS_DIR");
}

TEST(RTMPStreamer, TheHostNameLookupIsBoundedByTheIOTimeout) {
  struct Case {
    const char* url;
    bool answers;   // the lookup returns (false: it hangs until the test ends)
    bool resolves;  // its answer
    int lookups;
    const char* logged;
  };
  const Case cases[] = {
      {"rtmp://stream.example.invalid/live/key", false, false, 1,
       "rtmp://stream.example.invalid/live/****: name lookup of the host gave no answer within 300 ms"},
      {"rtmp://stream.example.invalid/live/key", true, false, 1,
       "rtmp://stream.example.invalid/live/****: name lookup of the host found no address"},
      {"rtmp://127.0.0.1:1/live/key", true, true, 0, nullptr},
      {"rtmp://[::1]:1/live/key", true, true, 0, nullptr},
      // Local files name no host, colons or not.
      {"/nonexistent-folder/Game-2026-12-17-03:11:52.flv", true, true, 0, nullptr},
      {"file:///nonexistent-folder/host:1/x.flv", true, true, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    LogCapture log;
    auto release = std::make_shared<std::promise<void>>();
    auto lookups = std::make_shared<std::atomic<int>>(0);
    RTMPStreamer::Options o = quietOptions();
    o.ioTimeout = std::chrono::milliseconds(300);
    o.hostLookup = [c, lookups, released = release->get_future().share()](const std::string& host,
                                                                          const std::string& port) {
      EXPECT_EQ(host, "stream.example.invalid");
      EXPECT_EQ(port, "");
      ++*lookups;
      if (!c.answers) released.wait();
      return c.resolves;
    };
    // Nothing listens on the numeric ones, no folder holds the files: every case fails,
    // only the reason differs.
    EXPECT_THROW(RTMPStreamer::create(c.url, encoderInfo(), o), StreamingError);
    release->set_value();
    EXPECT_EQ(lookups->load(), c.lookups);
    if (c.logged) {
      EXPECT_EQ(log.count(c.logged), 1);
    } else {
      for (const auto& m : log.messages()) EXPECT_EQ(m.find("name lookup"), std::string::npos) << m;
    }
  }
}
