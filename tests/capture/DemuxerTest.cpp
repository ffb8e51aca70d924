// Demuxer and Decoder against small media made by the ffmpeg program for each test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/Decoder.h"
#include "capture/Demuxer.h"
#include "foundation/FrameBuffer.h"
#include "foundation/FramePoolSizer.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"
#include "foundation/SampleData.h"
#include "platform/PixelBuffer.h"
#include "platform/Process.h"
#include "support/LogCapture.h"

namespace {

class MediaFolder {
 public:
  MediaFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "strevio-demux-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~MediaFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Runs ffmpeg with `inputs` (lavfi sources) and `codec` arguments into `name`.
  std::string make(const std::string& name, const std::vector<std::string>& arguments) {
    Process::Options options;
    options.executable = "ffmpeg";
    options.arguments = {"-hide_banner", "-loglevel", "error", "-y"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    const std::string file = (path_ / name).string();
    options.arguments.push_back(file);
    options.timeout = std::chrono::seconds(60);
    const auto result = Process::run(options);
    EXPECT_TRUE(result.succeeded()) << result.standardError;
    return file;
  }

 private:
  std::filesystem::path path_;
};

struct Decoded {
  std::vector<std::shared_ptr<HXVideoFrame>> frames;
  std::vector<std::shared_ptr<SampleData>> blocks;
  int videoPackets = 0;
  int audioPackets = 0;
};

Decoded decodeAll(Demuxer& demuxer, std::shared_ptr<FrameBuffer> pool) {
  Decoder decoder(demuxer.videoCodecData(), demuxer.audioCodecData());
  decoder.setIsRealTime(true);
  decoder.setVideoAllocator(std::move(pool));
  Decoded out;
  while (auto packet = demuxer.readPacket()) {
    out.videoPackets += packet->type() == NZPacket::kTypeVideo;
    out.audioPackets += packet->type() == NZPacket::kTypeAudio;
    auto result = decoder.decodePacket(*packet);
    if (result.video) out.frames.push_back(result.video);
    if (result.audio) out.blocks.push_back(result.audio);
  }
  return out;
}

const float* channel(const SampleData& block, int index) {
  return static_cast<const float*>(block.bufferList->buffers[index].data);
}

// A scripted RTSP camera on loopback: answers OPTIONS and DESCRIBE (one H.264 track),
// refuses SETUP with 461 and keeps every request it saw.
class ScriptedRtspCamera {
 public:
  ScriptedRtspCamera() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedRtspCamera() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        const std::string request = pending.substr(0, end);
        pending.erase(0, end + 4);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        const auto cseqAt = request.find("CSeq: ");
        const std::string cseq =
            cseqAt == std::string::npos ? "0" : request.substr(cseqAt + 6, request.find('\r', cseqAt) - cseqAt - 6);
        std::string reply;
        if (request.rfind("OPTIONS", 0) == 0) {
          reply = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nPublic: DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
        } else if (request.rfind("DESCRIBE", 0) == 0) {
          const std::string sdp =
              "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=cam\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
              "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n";
          reply = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nContent-Base: rtsp://127.0.0.1:" +
                  std::to_string(port_) + "/stream/\r\nContent-Type: application/sdp\r\nContent-Length: " +
                  std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        } else {
          reply = "RTSP/1.0 461 Unsupported Transport\r\nCSeq: " + cseq + "\r\n\r\n";
        }
        (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    ::close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace

TEST(Demuxer, RtspAsksForInterleavedTcpFirst) {
  ScriptedRtspCamera camera;
  EXPECT_THROW(Demuxer demuxer("rtsp://127.0.0.1:" + std::to_string(camera.port()) + "/stream"), DemuxerError);
  std::string setup;
  for (const auto& request : camera.requests())
    if (request.rfind("SETUP", 0) == 0 && setup.empty()) setup = request;
  ASSERT_FALSE(setup.empty());
  EXPECT_NE(setup.find("Transport: RTP/AVP/TCP"), std::string::npos) << setup;
}

TEST(Demuxer, VideoAndStereoAacDecodeToTwoVuyFramesAndPlanarBlocks) {
  MediaFolder folder;
  const auto file = folder.make(
      "av.flv", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2", "-c:v", "libx264", "-g", "15",
                 "-pix_fmt", "yuv420p", "-c:a", "aac"});
  Demuxer demuxer(file);
  ASSERT_TRUE(demuxer.videoCodecData());
  ASSERT_TRUE(demuxer.audioCodecData());
  EXPECT_EQ(demuxer.videoCodecData()->width(), 320);
  EXPECT_EQ(demuxer.videoCodecData()->height(), 180);
  EXPECT_EQ(demuxer.audioCodecData()->audioSampleRate(), 48000);

  auto pool = FrameBuffer::create("demux-test", 320 * 180 * 4, 64);
  ASSERT_TRUE(pool);
  auto decoded = decodeAll(demuxer, pool);
  EXPECT_EQ(decoded.videoPackets, 30);
  EXPECT_GE(decoded.frames.size(), 25u);
  ASSERT_FALSE(decoded.frames.empty());
  const auto& frame = *decoded.frames.front();
  EXPECT_EQ(frame.cvPixelFormat(), kPixelFormat2vuy);
  EXPECT_EQ(frame.width(), 320);
  EXPECT_EQ(frame.height(), 180);
  EXPECT_EQ(frame.sampleTimeScale(), 60000);
  // FLV counts milliseconds: 33 or 34 ms per frame, at 60000.
  EXPECT_NEAR(static_cast<double>(frame.frameDuration().value), 2000.0, 40.0);
  EXPECT_EQ(frame.frameAllocator(), pool);
  EXPECT_NEAR(static_cast<double>(decoded.frames[1]->sampleTime() - decoded.frames[0]->sampleTime()), 2000.0, 40.0);

  ASSERT_GE(decoded.blocks.size(), 40u);
  const auto& block = *decoded.blocks[10];
  EXPECT_EQ(block.numSamples(), 1024);
  EXPECT_EQ(block.audioDescription()->channelsPerFrame(), 2);
  EXPECT_TRUE(block.audioDescription()->isNonInterleaved());
  EXPECT_TRUE(block.audioDescription()->isFloat());
  EXPECT_EQ(block.audioDescription()->sampleRate(), 48000.0);
  EXPECT_EQ(block.bufferList->numberBuffers, 2u);
  EXPECT_EQ(block.sampleTimeScale(), 1000);  // FLV time base
  float peak = 0;
  for (int i = 0; i < block.numSamples(); ++i) peak = std::max(peak, std::fabs(channel(block, 0)[i]));
  EXPECT_GT(peak, 0.05f);
}

// Interleaved 16-bit PCM used to read a second plane that does not exist; every
// layout now goes through the resampler, so each channel keeps its own samples.
TEST(Demuxer, ChannelLayoutsBecomeOneOrTwoPlanarChannels) {
  struct Case {
    const char* name;
    const char* source;
    const char* codec;
    int channels;
    float left;
    float right;
  };
  const Case cases[] = {
      {"interleaved.wav", "aevalsrc=0.5|-0.25:s=48000:d=0.2", "pcm_s16le", 2, 0.5f, -0.25f},
      {"planar.flv", "aevalsrc=0.5|-0.25:s=48000:d=0.2", "aac", 2, 0.0f, 0.0f},  // lossy: layout only
      {"mono.wav", "aevalsrc=0.5:s=48000:d=0.2", "pcm_s16le", 1, 0.5f, 0.0f},
      {"six.wav", "aevalsrc=0.5|-0.25|0|0|0|0:s=48000:d=0.2:c=5.1", "pcm_f32le", 2, 0.0f, 0.0f},
  };
  MediaFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder.make(c.name, {"-f", "lavfi", "-i", c.source, "-c:a", c.codec});
    Demuxer demuxer(file);
    EXPECT_FALSE(demuxer.videoCodecData());
    ASSERT_TRUE(demuxer.audioCodecData());
    auto decoded = decodeAll(demuxer, nullptr);
    EXPECT_EQ(decoded.videoPackets, 0);
    EXPECT_GT(decoded.audioPackets, 0);
    ASSERT_GE(decoded.blocks.size(), 2u);
    const auto& block = *decoded.blocks[1];
    EXPECT_EQ(block.audioDescription()->channelsPerFrame(), c.channels);
    EXPECT_EQ(block.bufferList->numberBuffers, static_cast<uint32_t>(c.channels));
    if (c.left != 0.0f) {
      const int middle = block.numSamples() / 2;
      EXPECT_NEAR(channel(block, 0)[middle], c.left, 0.02f);
      if (c.channels == 2) {
        EXPECT_NEAR(channel(block, 1)[middle], c.right, 0.02f);
      }
    }
  }
}

TEST(Demuxer, UnopenableInputsRaiseDemuxerError) {
  struct Case {
    std::string address;
    std::string reasonPart;
  };
  const Case cases[] = {
      {"rtmp://127.0.0.1:9/live/none", "Connection Failed: "},
      {"http://user:s3cr%40t@127.0.0.1:9/x.flv", "Connection Failed: Connection refused"},
      {"/nonexistent/strevio/file.flv", "Connection Failed: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    LogCapture logs;
    try {
      Demuxer demuxer(c.address);
      ADD_FAILURE() << "opened";
    } catch (const DemuxerError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.reasonPart, 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).find("s3cr"), std::string::npos);
    }
    for (const auto& line : logs.messages()) EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
  }
}

TEST(Demuxer, MaskedUrlHidesUserInformation) {
  const std::pair<std::string, std::string> cases[] = {
      {"rtsp://admin:p%40ss@10.0.0.8:554/stream", "rtsp://****@10.0.0.8:554/stream"},
      {"rtmp://10.0.0.8/live/key", "rtmp://10.0.0.8/live/key"},
      {"http://user@host/path?a=b@c", "http://****@host/path?a=b@c"},
      {"/local/file.flv", "/local/file.flv"},
      // The connecting parser refuses a second "@": nothing of it is shown.
      {"rtsp://a:b@c@host/x", "****"},
      {"rtsp:/admin:p%40ss@10.0.0.8:554/stream", "rtsp://****@10.0.0.8:554/stream"},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(Demuxer::maskedURL(url), masked) << url;
  EXPECT_EQ(Demuxer::maskUserInfoIn("failed: rtsp://admin:p%40ss@10.0.0.8:554/stream and admin:p%40ss",
                                    "rtsp://admin:p%40ss@10.0.0.8:554/stream"),
            "failed: rtsp://****@10.0.0.8:554/stream and ****");
}

TEST(Decoder, WithoutFramePoolSkipsFramesAndLogs) {
  MediaFolder folder;
  const auto file = folder.make("v.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=0.3",
                                          "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  Demuxer demuxer(file);
  LogCapture logs;
  auto decoded = decodeAll(demuxer, nullptr);
  EXPECT_TRUE(decoded.frames.empty());
  EXPECT_GT(logs.count("No video buffer available.  Skipping frame."), 0);
}

TEST(Decoder, MissingCodecParametersClearTheCodecData) {
  auto video = std::make_shared<NZCodecData>();
  auto audio = std::make_shared<NZCodecData>();
  LogCapture logs;
  Decoder decoder(video, audio);
  EXPECT_TRUE(logs.contains("Could not find aac codec"));
  EXPECT_FALSE(decoder.audioCodecData());
  // H.264 without parameters still opens (the stream carries them in band).
  EXPECT_TRUE(decoder.videoCodecData());
}

// A stream that changes size mid-way, decoded with frames given back at once: each size
// gets a pool of exactly its frames, reused frame after frame.
TEST(Decoder, PoolSizerFollowsTheDecodedFrameSize) {
  MediaFolder folder;
  const std::vector<std::string> encode = {"-c:v", "libx264", "-g", "10", "-bf", "0", "-pix_fmt", "yuv420p", "-f",
                                           "mpegts"};
  auto segment = [&](const std::string& name, const std::string& size) {
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30:duration=1"};
    arguments.insert(arguments.end(), encode.begin(), encode.end());
    return folder.make(name, arguments);
  };
  const auto large = segment("a.ts", "320x180");
  const auto small = segment("b.ts", "160x90");
  const std::string joined = std::filesystem::path(large).parent_path() / "ab.ts";
  {
    std::ofstream out(joined, std::ios::binary);
    for (const auto& part : {large, small}) out << std::ifstream(part, std::ios::binary).rdbuf();
  }

  std::vector<std::shared_ptr<FrameBuffer>> pools;
  std::vector<size_t> lengths;
  auto sizer = std::make_shared<FramePoolSizer>(
      "Cam:FrameBuffer", 4 * 3840 * 2160, 90, [&](const std::string& name, int32_t size, int32_t count) {
        auto pool = FrameBuffer::create(name, size, count, [&](size_t length) -> void* {
          lengths.push_back(length);
          void* block = nullptr;
          return posix_memalign(&block, 4096, length) == 0 ? block : nullptr;
        });
        pool->setTopUpExecutor([](std::function<void()> task) { task(); });  // at once, on this thread
        pools.push_back(pool);
        return pool;
      });

  Demuxer demuxer(joined);
  Decoder decoder(demuxer.videoCodecData(), nullptr);
  decoder.setIsRealTime(true);
  decoder.setVideoPoolSizer(sizer);
  std::vector<int> widths;
  while (auto packet = demuxer.readPacket()) {
    if (packet->type() != NZPacket::kTypeVideo) continue;
    auto frame = decoder.decodePacket(*packet).video;
    if (!frame) continue;
    widths.push_back(frame->width());
    EXPECT_EQ(frame->frameAllocator(), sizer->pool());
    EXPECT_EQ(frame->frameAllocator()->maxFrameSize(), 4 * frame->width() * frame->height());
  }  // each frame gives its memory back before the next is decoded
  ASSERT_GE(widths.size(), 50u);
  EXPECT_EQ(widths.front(), 320);
  EXPECT_EQ(widths.back(), 160);

  ASSERT_EQ(pools.size(), 2u);
  EXPECT_EQ(pools[0]->maxFrameSize(), 320 * 180 * 4);
  EXPECT_EQ(pools[1]->maxFrameSize(), 160 * 90 * 4);
  EXPECT_EQ(pools[0]->framesConsumed(), 0);  // closed, everything freed
  EXPECT_EQ(decoder.videoAllocator(), pools[1]);
  // Five buffers made up front and one topped up per pool, for some sixty frames.
  EXPECT_EQ(pools[0]->totalAllocations(), 6);
  EXPECT_EQ(pools[1]->totalAllocations(), 6);
  const size_t largeBlock = 320 * 180 * 4 / 4096 * 4096 + 3 * 4096;
  const size_t smallBlock = 160 * 90 * 4 / 4096 * 4096 + 3 * 4096;
  for (size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(lengths[i], i < 6 ? largeBlock : smallBlock) << i;
}
