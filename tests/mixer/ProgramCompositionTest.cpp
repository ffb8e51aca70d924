// Program composition and fan-out of the video mixer: aspect fit over black bars, the
// order in which a rendered frame reaches outputs, thumbnails, frame requests and the
// encoder hand-off, and a frame request answered with a JPEG decoded back.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <nlohmann/json.hpp>

#include "foundation/HXVideoFrame.h"
#include "mixer/HXFrameRequest.h"
#include "mixer/HXFrameRequester.h"
#include "mixer/ImageRenderer.h"
#include "platform/PixelBuffer.h"
#include "MixerTestSupport.h"
#include "ScalerReference.h"

namespace {

// A solid BGRA frame of the given size.
std::shared_ptr<HXVideoFrame> solidFrame(int w, int h, uint8_t b, uint8_t g, uint8_t r, int32_t sourceID = 1) {
  // The pixel buffer is filled before any metadata is set, and the frame's width, height and
  // format are set to match the buffer. Every frame gets the same time stamp of 1000/1000; tests
  // that need frames in order set their own stamp afterwards.
  auto f = std::make_shared<HXVideoFrame>();
  f->pixelBufferRef = PixelBuffer::create(w, h, kPixelFormatBGRA);
  // The lock is held until the function returns, so every write through baseAddress happens while
  // the buffer is locked.
  PixelBufferLock lock(f->pixelBufferRef.get());
  auto* base = static_cast<uint8_t*>(f->pixelBufferRef->baseAddress());
  for (int y = 0; y < h; ++y) {
    // Rows are addressed by bytesPerRow rather than w * 4 because the buffer may pad each row.
    // Only the first w * 4 bytes of a row are written.
    uint8_t* row = base + static_cast<size_t>(y) * f->pixelBufferRef->bytesPerRow();
    for (int x = 0; x < w; ++x) {
      // Bytes are in B, G, R, A order. Alpha is always 255, so the opaque checks in the aspect-fit
      // test can tell picture and bars from unpainted memory.
      row[4 * x] = b;
      row[4 * x + 1] = g;
      row[4 * x + 2] = r;
      row[4 * x + 3] = 255;
    }
  }
  f->setWidth(w);
  f->setHeight(h);
  f->setCvPixelFormat(kPixelFormatBGRA);
  f->setSourceID(sourceID);
  f->setFrameTimeStamp(MediaTime::make(1000, 1000));
  return f;
}

// An output device that records the frames it is handed.
class RecordingOutput : public FakeDevice {
 public:
  // The name is used twice: once as the device name and once as the tag passed to `record`. This
  // is why event lists read "output 1" and "output 2".
  RecordingOutput(std::string name, HXBaseDevice::Environment env, std::function<void(const std::string&)> record)
      : FakeDevice(name, std::move(env), true, 0, HXBaseDevice::kCapabilityVideo), tag_(std::move(name)),
        record_(std::move(record)) {}
  // The frame is ignored and only the tag is recorded, so the tests see the order of delivery and
  // not the content.
  void postOutputVideoFrame(const std::shared_ptr<HXVideoFrame>&) override { record_(tag_); }

 private:
  std::string tag_;
  std::function<void(const std::string&)> record_;
};

// For a decoded MJPEG frame, plane 0 is the luma plane, so centreLuma is the Y value at the
// picture's centre.
struct Decoded {
  int width = 0;
  int height = 0;
  int centreLuma = -1;
};

// The decoder gets one packet through send/receive. The function returns nullopt if opening the
// decoder, sending the packet or receiving a frame fails.
std::optional<Decoded> decodeJpeg(const std::vector<uint8_t>& bytes) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::optional<Decoded> out;
  // FFmpeg requires AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes after the input data. They go into a
  // copy, and packet->size still counts only the real JPEG bytes.
  std::vector<uint8_t> padded(bytes);
  padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet->data = padded.data();
  packet->size = static_cast<int>(bytes.size());
  if (avcodec_open2(ctx, codec, nullptr) == 0 && avcodec_send_packet(ctx, packet) == 0 &&
      avcodec_receive_frame(ctx, frame) == 0) {
    // The centre index is (height / 2) * linesize + width / 2. For example, a 1280 x 720 picture
    // gives row 360, column 640. The values are copied into `out` before the frame is freed.
    out = Decoded{frame->width, frame->height,
                  frame->data[0][(frame->height / 2) * frame->linesize[0] + frame->width / 2]};
  }
  // The packet is detached from `padded` before it is freed, because the packet never owned that
  // memory.
  packet->data = nullptr;
  packet->size = 0;
  av_frame_free(&frame);
  av_packet_free(&packet);
  // The same cleanup runs whether decoding succeeded or failed.
  avcodec_free_context(&ctx);
  return out;
}

// The requester and the mixer share env.inlineQueue as their process queue and env.center for
// notifications. Frame requests the mixer answers are therefore posted on the same center the
// tests observe.
struct ProgramCompositionTest : ::testing::Test {
  MixerTestEnv env;
  // `record` can be called from whichever thread delivers outputs or notifications. The mutex
  // serialises those appends and the clear done in the fan-out test.
  std::mutex eventsMutex;
  std::vector<std::string> events;
  std::shared_ptr<HXFrameRequester> requester;
  std::shared_ptr<HXVideoMixer> mixer;
  // The mixer reads this through the hasPreviewClient lambda each time it asks, so a test can
  // change it after SetUp.
  bool previewClient = true;

  void record(const std::string& e) {
    std::lock_guard lock(eventsMutex);
    events.push_back(e);
  }

  // The requester is created first because the mixer's environment takes it.
  void SetUp() override {
    HXFrameRequester::Environment r;
    r.notificationCenter = &env.center;
    r.processQueue = env.inlineQueue;
    requester = HXFrameRequester::create(r);
    auto e = env.mixerEnvironment();
    e.frameRequester = requester;
    e.processQueue = env.inlineQueue;
    // The mixer's clock is env.clock, which tests advance by hand to pace thumbnails and the
    // render-rate banner.
    e.threadClock = env.clock;
    e.hasPreviewClient = [this] { return previewClient; };
    mixer = HXVideoMixer::create(e);
    ASSERT_TRUE(mixer);
    // All pixel coordinates in these tests assume a 1920 x 1080 output. The ASSERT in SetUp stops
    // the test if the size differs.
    ASSERT_EQ(mixer->videoFrameWidth(), 1920);
    ASSERT_EQ(mixer->videoFrameHeight(), 1080);
  }
};

// The picture drawn into a 1920 x 1080 target.
std::vector<uint8_t> draw(const CompositeImagePtr& image) {
  // The target is pre-filled with 0x55, which is neither picture red nor opaque black. An area the
  // renderer leaves undrawn therefore fails both isPicture and isBlack.
  std::vector<uint8_t> px(1920 * 1080 * 4, 0x55);
  ImageRenderer renderer;
  // The stride is 1920 * 4 with rows packed tightly, which matches the indexing used by `at`.
  EXPECT_TRUE(renderer.render(*image, px.data(), 1920, 1080, 1920 * 4));
  return px;
}

TEST_F(ProgramCompositionTest, SourcesFitTheOutputWithBlackBars) {
  struct Case {
    int w, h;
    bool scaleToFit;
    int left, right;  // first and last column of the picture
    int top, bottom;  // first and last row of the picture
  };
  // Worked examples: 640 x 480 scales by 1080 / 480 = 2.25 to 1440 x 1080, leaving (1920 - 1440) /
  // 2 = 240 columns on each side, so the picture spans columns 240..1679. 2560 x 1080 scales by
  // 1920 / 2560 = 0.75 to 1920 x 810, leaving (1080 - 810) / 2 = 135 rows, so the picture spans
  // rows 135..944.
  const Case cases[] = {
      {640, 480, false, 240, 1679, 0, 1079},    // 4:3: 1440 x 1080 with 240-pixel bars
      {1280, 720, false, 0, 1919, 0, 1079},     // 16:9: fills the output exactly
      {1920, 1080, false, 0, 1919, 0, 1079},    // output size: unscaled
      {640, 480, true, 0, 1919, 0, 1079},       // scale to fit: stretched
      {2560, 1080, false, 0, 1919, 135, 944},   // wider: 1920 x 810, bars above and below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.scaleToFit ? " fit" : ""));
    auto f = solidFrame(c.w, c.h, 0, 0, 200);
    f->setScaleToFit(c.scaleToFit);
    // In every case the image is output-sized, with the bars part of it. The picture's placement
    // is checked inside that image.
    auto image = mixer->createCIImageFromVideoData(f);
    ASSERT_TRUE(image);
    EXPECT_DOUBLE_EQ(image->width(), 1920);
    EXPECT_DOUBLE_EQ(image->height(), 1080);
    const auto px = draw(image);
    auto at = [&](int x, int y) { return &px[(static_cast<size_t>(y) * 1920 + x) * 4]; };
    // Picture means red 200 with alpha 255. Black means blue, green and red all 0 with alpha 255,
    // so a transparent bar fails.
    auto isPicture = [&](int x, int y) { return at(x, y)[2] == 200 && at(x, y)[3] == 255; };
    auto isBlack = [&](int x, int y) { return at(x, y)[0] == 0 && at(x, y)[1] == 0 && at(x, y)[2] == 0 && at(x, y)[3] == 255; };
    // Each check samples the middle of one edge of the expected picture rectangle, then the first
    // pixel just outside it.
    const int midY = (c.top + c.bottom) / 2, midX = (c.left + c.right) / 2;
    EXPECT_TRUE(isPicture(c.left, midY));
    EXPECT_TRUE(isPicture(c.right, midY));
    EXPECT_TRUE(isPicture(midX, c.top));
    EXPECT_TRUE(isPicture(midX, c.bottom));
    // A bar only exists where the picture stops short of the frame edge. Full-frame cases skip
    // these checks.
    if (c.left > 0) {
      EXPECT_TRUE(isBlack(c.left - 1, midY));
    }
    if (c.right < 1919) {
      EXPECT_TRUE(isBlack(c.right + 1, midY));
    }
    if (c.top > 0) {
      EXPECT_TRUE(isBlack(midX, c.top - 1));
    }
    if (c.bottom < 1079) {
      EXPECT_TRUE(isBlack(midX, c.bottom + 1));
    }
  }
}

namespace {

// A BGRA frame holding `px` (w * 4 bytes per row).
std::shared_ptr<HXVideoFrame> patternFrame(const std::vector<uint8_t>& px, int w, int h) {
  // solidFrame allocates the frame and sets its metadata; its black fill is then overwritten. The
  // source rows are packed at w * 4 bytes, while the destination uses the buffer's own
  // bytesPerRow.
  auto f = solidFrame(w, h, 0, 0, 0);
  PixelBufferLock lock(f->pixelBufferRef.get());
  auto* base = static_cast<uint8_t*>(f->pixelBufferRef->baseAddress());
  for (int y = 0; y < h; ++y)
    std::memcpy(base + std::size_t(y) * f->pixelBufferRef->bytesPerRow(), &px[std::size_t(y) * w * 4],
                std::size_t(w) * 4);
  return f;
}

// The search recurses into nested composites and returns true as soon as any layer, at any depth,
// is marked lanczos.
bool anyLanczosLayer(const CompositeImage& image) {
  for (const auto& l : image.layers())
    if (l.lanczos || (l.nested && anyLanczosLayer(*l.nested))) return true;
  return false;
}

}  // namespace

// Quality 5 resamples a picture scaled to the output width with a Lanczos filter; the
// default quality 4 draws the same scale bilinear.
TEST_F(ProgramCompositionTest, ScaleQualityFiveIsLanczosAtTheOutputWidth) {
  struct Case {
    int32_t quality;
    int w, h;
    bool lanczos;
  };
  // Examples: 1280 x 720 scales by 1.5 to exactly 1920 wide, and 2560 x 1440 scales by 0.75 to
  // 1920 wide. 640 x 480 is scaled too, but only to 1440 wide, so at quality 5 it still expects no
  // Lanczos layer.
  const Case cases[] = {
      {5, 1280, 720, true},     // to the output width
      {5, 2560, 1440, true},    // shrunk to it
      {5, 640, 480, false},     // 1440 wide between bars: affine
      {5, 1920, 1080, false},   // output size: not scaled at all
      {4, 1280, 720, false},    // the default quality
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << " " << c.w << "x" << c.h);
    // The quality setting persists on the mixer. Each case sets its own value, so the order of
    // cases does not matter.
    mixer->setMixerScaleQuality(c.quality);
    auto image = mixer->createCIImageFromVideoData(solidFrame(c.w, c.h, 0, 0, 200));
    ASSERT_TRUE(image);
    EXPECT_EQ(anyLanczosLayer(*image), c.lanczos);
  }

  // A fine pattern shrunk from 2560 x 1440: quality 5 is what ffmpeg's Lanczos scaler
  // makes of it, quality 4 is not.
  const auto pattern = scalertest::finePattern(2560, 1440);
  // The reference is the same pattern shrunk to 1920 x 1080 by ffmpeg's Lanczos scaler. The
  // thresholds of 0.5 and 2.0 require quality 5 to nearly match it and quality 4 to differ
  // visibly.
  const auto reference = scalertest::ffmpegLanczos(pattern, 2560, 1440, 1920, 1080);
  std::map<int32_t, double> error;
  for (int32_t quality : {4, 5}) {
    mixer->setMixerScaleQuality(quality);
    auto image = mixer->createCIImageFromVideoData(patternFrame(pattern, 2560, 1440));
    ASSERT_TRUE(image);
    // Both qualities draw the same pattern through the same renderer, so only the scaling step
    // differs between the two error values.
    error[quality] = scalertest::meanColourDifference(draw(image), reference);
  }
  EXPECT_LT(error[5], 0.5);
  EXPECT_GT(error[4], 2.0);
}

TEST_F(ProgramCompositionTest, RenderedFrameFansOutInOrder) {
  auto out1 = std::make_shared<RecordingOutput>("output 1", env.deviceEnvironment(), [this](auto& e) { record(e); });
  auto out2 = std::make_shared<RecordingOutput>("output 2", env.deviceEnvironment(), [this](auto& e) { record(e); });
  mixer->programOutputAVObject1()->setSelectedDevice(out1);
  mixer->programOutputAVObject2()->setSelectedDevice(out2);
  // The main queue runs for up to a second before any frame is rendered, so the selected outputs
  // can receive frames.
  env.runMain(std::chrono::seconds(1));
  ScopedObserver thumbs(env.center, env.center.addObserver("PreviewThumbnailUpdate", nullptr, [this](const Notification& n) {
    // Thumbnails with and without data are recorded differently, so a thumbnail posted without its
    // picture would not match the expected list.
    record(n.userInfo().contains("data") ? "thumbnail" : "thumbnail without data");
  }));
  ScopedObserver requests(env.center,
                          env.center.addObserver(HXFrameRequest::kFrameGeneratedNotification, nullptr,
                                                 [this](const Notification&) {
                                                   // The first render already put one frame in the
                                                   // encoder hand-off. Seeing "queued 1" here means the
                                                   // request is answered before this render's frame
                                                   // reaches the hand-off; the final count of 2 shows
                                                   // that it arrives afterwards.
                                                   record("request, queued " +
                                                          std::to_string(mixer->encoderVideoArray().count()));
                                                 }));
  // The first render only starts the thumbnail timing. Advancing 60 ms, past the 50 ms spacing,
  // makes the second render due for a thumbnail.
  mixer->renderComplete(solidFrame(1920, 1080, 0, 0, 200));  // starts the thumbnail clock
  env.clock->advance(std::chrono::milliseconds(60));
  {
    // The first render's events are discarded under the same lock the callbacks use, so `expected`
    // describes only the second render.
    std::lock_guard lock(eventsMutex);
    events.clear();
  }
  // The request is made before the render, so that render is the one that answers it.
  requester->requestFrame();
  mixer->renderComplete(solidFrame(1920, 1080, 0, 0, 200));
  const std::vector<std::string> expected = {"output 1", "output 2", "thumbnail", "request, queued 1"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(mixer->encoderVideoArray().count(), 2u);
}

// With no feed thread taking frames the hand-off stays bounded: it keeps the newest
// frames in render order and counts the ones it dropped.
TEST_F(ProgramCompositionTest, UndrainedEncoderHandOffKeepsTheNewestFramesAndCountsTheRest) {
  constexpr int kExtra = 4;
  // Nothing pops from the hand-off while frames are rendered, so exactly kExtra frames more than
  // its capacity arrive.
  const int total = static_cast<int>(HXEncoderHandOff::kCapacity) + kExtra;
  for (int i = 0; i < total; ++i) {
    auto frame = solidFrame(64, 36, 0, 0, 200);
    // Stamps 0 .. total-1 in a time scale of 60 identify each frame, which shows which frames
    // survived.
    frame->setFrameTimeStamp(MediaTime::make(i, 60));
    mixer->renderComplete(frame);
  }
  auto& handOff = mixer->encoderVideoArray();
  EXPECT_EQ(handOff.count(), HXEncoderHandOff::kCapacity);
  EXPECT_EQ(handOff.droppedCount(), static_cast<uint64_t>(kExtra));
  // With kExtra = 4, frames 0..3 are dropped and the pops yield stamps 4 up to total - 1, oldest
  // first.
  for (int expected = kExtra; expected < total; ++expected) {
    auto frame = handOff.tryPop();
    // tryPop returns an optional pointer. The check requires both that a value is present and that
    // the pointer is not null.
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->frameTimeStamp().value, expected);
  }
}

TEST_F(ProgramCompositionTest, FrameRequestAnswersWithA1280x720Jpeg) {
  // Without a preview client the render posts no program thumbnail, so answering the request is
  // the only output checked here.
  previewClient = false;
  std::promise<nlohmann::json> answer;
  // requestFrame returns the notification name under which this request's answer is posted.
  // rfind(..., 0) == 0 is a prefix check on that name.
  const std::string key = requester->requestFrame();
  EXPECT_EQ(key.rfind("com.corvane.Strevio.HXFrameRequester.frameGenerated.", 0), 0u);
  ScopedObserver mine(env.center, env.center.addObserver(key, nullptr, [&](const Notification& n) {
    // A std::promise can be fulfilled only once; a second post under the same key would throw
    // std::future_error inside the observer.
    answer.set_value(n.userInfo());
  }));
  // A white frame is used so the decoded centre luma must be near full scale. The check is above
  // 240, which allows for JPEG loss.
  mixer->renderComplete(solidFrame(1920, 1080, 255, 255, 255));
  auto future = answer.get_future();
  // The wait is bounded, so a request that is never answered fails the test instead of hanging it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto info = future.get();
  ASSERT_TRUE(info.contains("data"));
  // The JPEG bytes arrive as a JSON binary value, not as a string.
  const auto decoded = decodeJpeg(info["data"].get_binary());
  ASSERT_TRUE(decoded);
  // The answer to a plain requestFrame is a 1280 x 720 JPEG, even though the program is 1920 x
  // 1080.
  EXPECT_EQ(decoded->width, 1280);
  EXPECT_EQ(decoded->height, 720);
  EXPECT_GT(decoded->centreLuma, 240);
  EXPECT_EQ(info["request"]["notifKey"], key);
  // The request is removed from the requester once it has been answered.
  EXPECT_FALSE(requester->hasRequests());
}

TEST_F(ProgramCompositionTest, ProgramThumbnailsOnlyForAPreviewClientAndAtMostEvery50ms) {
  struct Case {
    bool client;
    int gapMs;
    int thumbnails;  // of three frames, `gapMs` apart
  };
  const Case cases[] = {{false, 100, 0}, {true, 30, 1}, {true, 60, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "client " << c.client << " gap " << c.gapMs);
    previewClient = c.client;
    int thumbnails = 0, served = 0;
    // The observers are scoped to each case, so counts never carry over between cases. The mixer
    // and its clock, however, persist across all three cases.
    ScopedObserver thumbs(env.center, env.center.addObserver("PreviewThumbnailUpdate", nullptr,
                                                             [&](const Notification& n) {
                                                               EXPECT_TRUE(n.userInfo().contains("data"));
                                                               ++thumbnails;
                                                             }));
    ScopedObserver requests(env.center, env.center.addObserver(HXFrameRequest::kFrameGeneratedNotification, nullptr,
                                                               [&](const Notification&) { ++served; }));
    for (int i = 0; i < 3; ++i) {
      // Each render is preceded by its own request, so `served` reaches 3 however the thumbnail
      // spacing works out.
      requester->requestFrameQuality(0.5f, 18, 32);
      mixer->renderComplete(solidFrame(64, 36, 0, 0, 200));
      // The clock advances after each render, so the three renders fall 0, gapMs and 2 * gapMs
      // apart.
      env.clock->advance(std::chrono::milliseconds(c.gapMs));
    }
    EXPECT_EQ(thumbnails, c.thumbnails);
    EXPECT_EQ(served, 3);  // frame requests are served from every rendered frame
  }
}

TEST_F(ProgramCompositionTest, CameraThumbnailWithAndWithoutPicture) {
  std::vector<nlohmann::json> posted;
  ScopedObserver cams(env.center, env.center.addObserver("CameraThumbnailUpdate", nullptr, [&](const Notification& n) {
    posted.push_back(n.userInfo());
  }));
  // Slot 3 is used for both calls. The posted cameraIndex must echo that 3.
  auto slot = mixer->getObjectForEnum(3);
  mixer->processThumbnail(nullptr, slot);
  mixer->processThumbnail(solidFrame(640, 480, 0, 0, 200), slot);
  ASSERT_EQ(posted.size(), 2u);
  // Exact JSON equality means that with no frame, the post carries cameraIndex alone and no data
  // key.
  EXPECT_EQ(posted[0], (nlohmann::json{{"cameraIndex", 3}}));
  EXPECT_EQ(posted[1]["cameraIndex"], 3);
  const auto decoded = decodeJpeg(posted[1]["data"].get_binary());
  ASSERT_TRUE(decoded);
  // A 640 x 480 (4:3) camera frame becomes a 320 x 180 (16:9) thumbnail.
  EXPECT_EQ(decoded->width, 320);
  EXPECT_EQ(decoded->height, 180);
}

TEST_F(ProgramCompositionTest, PerformanceBannerWhenTheRenderRateIsRecomputed) {
  previewClient = false;
  std::vector<nlohmann::json> banners;
  ScopedObserver banner(env.center, env.center.addObserver("UpdatePerformanceBanner", nullptr, [&](const Notification& n) {
    banners.push_back(n.userInfo());
  }));
  // Twelve renders one second apart span at least 11 s. With at most one banner every 5 s, no more
  // than three can be posted.
  for (int i = 0; i < 12; ++i) {
    mixer->renderComplete(solidFrame(16, 9, 0, 0, 0));
    env.clock->advance(std::chrono::seconds(1));
  }
  ASSERT_FALSE(banners.empty());
  ASSERT_LE(banners.size(), 3u);  // at most every 5 s
  const auto& b = banners.back();
  for (const char* key : {"displayRate", "renderRate", "renderWidth", "renderHeight", "renderQuality"}) {
    EXPECT_TRUE(b.contains(key)) << key;
  }
  EXPECT_EQ(b["renderWidth"], 1920);
  EXPECT_EQ(b["renderHeight"], 1080);
  // The program renders about one frame per second here, so any recomputed rate should exceed 0.5.
  EXPECT_GT(b["renderRate"].get<double>(), 0.5);
}

TEST(FrameRequester, ConcurrentRequestsAreNeverLost) {
  NotificationCenter center;
  HXFrameRequester::Environment r;
  r.notificationCenter = &center;
  // The requester stands alone here, with its own notification center and queue and no mixer
  // attached.
  r.processQueue = std::make_shared<InlineQueue>();
  auto requester = HXFrameRequester::create(r);
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The threads capture `requester` by reference. All of them are joined before it goes out of
    // scope.
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) requester->requestFrameQuality(0.5f, 18, 32);
    });
  }
  for (auto& t : threads) t.join();
  // No mixer renders, so no request is answered: all 4 * 50 = 200 requests must still be held.
  EXPECT_EQ(requester->requests().size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace

// Thumbnail requests wait in a bounded queue while the process queue is busy: past its
// capacity the oldest go and are counted; the rest are encoded in order once it frees.
TEST(ThumbnailQueue, ABusyProcessQueueKeepsTheNewestRequestsAndCountsTheDropped) {
  MixerTestEnv env;
  auto e = env.mixerEnvironment();
  // A real serial queue is used, so a blocking task can keep it busy while requests pile up.
  auto processQueue = DispatchQueue::serial("thumbnail test");
  e.processQueue = processQueue;
  auto mixer = HXVideoMixer::create(e);
  ASSERT_TRUE(mixer);
  std::vector<int32_t> posted;
  ScopedObserver cams(env.center, env.center.addObserver("CameraThumbnailUpdate", nullptr, [&](const Notification& n) {
    posted.push_back(n.userInfo()["cameraIndex"].get<int32_t>());
  }));
  struct Case {
    std::size_t requests;
    uint64_t dropped;  // in total so far
  };
  constexpr std::size_t kCapacity = HXVideoMixer::kThumbnailQueueCapacity;
  // Drop counts are cumulative across cases. The first two cases drop nothing, so the third case's
  // total of 5 is entirely its own.
  const Case cases[] = {{3, 0}, {kCapacity, 0}, {kCapacity + 5, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requests);
    posted.clear();
    std::promise<void> gate;
    // The blocking task waits on a shared_future copied into the lambda until the gate is set.
    // Every thumbnail job queues behind it.
    processQueue->async([held = gate.get_future().share()] { held.wait(); });  // the queue is busy
    std::vector<int32_t> sent;
    for (std::size_t i = 0; i < c.requests; ++i) {
      // Cameras cycle 1, 2, 3, 4, so the posted sequence shows which requests survived and in what
      // order.
      const int32_t camera = int32_t(i % 4) + 1;
      mixer->processThumbnail(nullptr, mixer->getObjectForEnum(camera));
      sent.push_back(camera);
    }
    // The drop count is checked before the queue has run anything, which shows that drops are
    // counted as requests are enqueued.
    EXPECT_EQ(mixer->droppedThumbnails(), c.dropped);
    gate.set_value();
    // This sync returns only after the released blocker and every queued thumbnail job have run.
    processQueue->sync([] {});
    const std::size_t kept = std::min(c.requests, HXVideoMixer::kThumbnailQueueCapacity);
    // The survivors are the last `kept` requests in sending order. For kCapacity + 5 requests,
    // that is sent[5] onward.
    EXPECT_EQ(posted, std::vector<int32_t>(sent.end() - std::ptrdiff_t(kept), sent.end()));
  }
}
