// One frame through the mixer thread's composition: which frames reach the program,
// what the overlay hooks see (overlays, ad break, watermark, power saver), and the
// transition step between two cameras.
#include <gtest/gtest.h>

#include <future>

#include "foundation/HXVideoFrame.h"
#include "mixer/HXProgramOverlayProtocol.h"
#include "mixer/HXRenderController.h"
#include "mixer/HXTransitionManager.h"
#include "mixer/NZImage.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "MixerTestSupport.h"

namespace {

// The pixel buffer is allocated but never filled; these tests depend only on the frame's size,
// source and tick. The time stamp is tick / 60.
std::shared_ptr<HXVideoFrame> cameraFrame(int32_t sourceID, int64_t tick, int w = 1280, int h = 720) {
  auto f = std::make_shared<HXVideoFrame>();
  f->pixelBufferRef = PixelBuffer::create(w, h, kPixelFormatBGRA);
  f->setWidth(w);
  f->setHeight(h);
  f->setCvPixelFormat(kPixelFormatBGRA);
  f->setSourceID(sourceID);
  f->setFrameTimeStamp(MediaTime::make(tick, 60));
  return f;
}

// Each hook call is recorded as a string. The overlay and watermark hooks return the image
// unchanged, so composition goes on as if nothing were drawn.
class RecordingOverlays : public HXProgramOverlayProtocol {
 public:
  CompositeImagePtr addOverlayToImage(const CompositeImagePtr& image, int32_t w, int32_t h, int32_t source) override {
    // The recorded string includes the size and source passed in, so the test sees that overlays
    // are composed at the 1920 x 1080 output size.
    calls.push_back("overlay " + std::to_string(w) + "x" + std::to_string(h) + " from " + std::to_string(source));
    return image;
  }
  CompositeImagePtr addWatermarkToImage(const CompositeImagePtr& image, int32_t, int32_t) override {
    calls.push_back("watermark");
    return image;
  }
  // Both queries report no video-source overlay, and setting one is ignored.
  bool videoSourceOverlayEnabled() const override { return false; }
  bool hasVideoSourceOverlay() const override { return false; }
  void setVideoSourceOverlay(std::shared_ptr<HXVideoFrame>) override {}
  void startFadeToBlack() override { calls.push_back("fade"); }
  void endFadeToBlack() override { calls.push_back("end fade"); }
  std::vector<std::string> calls;
};

struct ProgramPassTest : ::testing::Test {
  MixerTestEnv env;
  std::shared_ptr<RecordingOverlays> overlays = std::make_shared<RecordingOverlays>();
  int32_t adState = 0;
  std::shared_ptr<HXVideoMixer> mixer;

  void SetUp() override {
    auto e = env.mixerEnvironment();
    e.overlays = overlays;
    // The ad state is read through this lambda each time, so each case can change it before
    // composing.
    e.adVideoState = [this] { return adState; };
    mixer = HXVideoMixer::create(e);
    ASSERT_TRUE(mixer);
  }
};

TEST_F(ProgramPassTest, PreProcessingKeepsLiveTransitionAndFeedingFramesOnly) {
  struct Case {
    int32_t source;
    bool pip, ocr;
    bool kept;
  };
  // Input 1 is live. The cases compare frames from other sources against it.
  mixer->setActiveInput(1);
  const Case cases[] = {
      {1, false, false, true},    // the live input
      {2, false, false, false},   // another camera: picture dropped
      {2, true, false, true},     // feeds picture-in-picture
      {2, false, true, true},     // feeds OCR
      {11, false, false, false},  // the background while a camera is live
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " pip " << c.pip << " ocr " << c.ocr);
    auto f = cameraFrame(c.source, 1);
    f->setPipActive(c.pip);
    f->setOcrActive(c.ocr);
    // An image is attached before pre-processing. The check after the call then shows that dropped
    // frames have it removed and kept frames keep it.
    f->setCiImage(f->createCIImage());
    EXPECT_EQ(mixer->preProcessVideoFrame(f, mixer->getObjectForEnum(c.source)), c.kept);
    EXPECT_EQ(f->ciImage() != nullptr, c.kept);
  }
}

TEST_F(ProgramPassTest, OverlaysAdBreakWatermarkAndPowerSaver) {
  struct Case {
    int32_t adState;
    bool powerSaver;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {0, false, {"overlay 1920x1080 from 1", "watermark"}},
      {1, false, {"watermark"}},  // ad-break picture: no overlays
      {2, false, {"watermark"}},
      {0, true, {}},  // frames are taken but nothing is composed
  };
  mixer->setActiveInput(1);
  int64_t tick = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ad " << c.adState << " saver " << c.powerSaver);
    adState = c.adState;
    // Power saver is switched by notification and handled through the main queue. The drain
    // applies it before the check that follows.
    env.center.post(c.powerSaver ? "EnteringPowerSaver" : "ExitingPowerSaver");
    DispatchQueue::drainMain();
    ASSERT_EQ(mixer->powerSaverEnabled(), c.powerSaver);
    // The recorded calls are cleared for each case, so only this composition's hook calls are
    // compared.
    overlays->calls.clear();
    // The tick rises with every compose, so each frame is newer than the one before.
    mixer->composeFrameForTest(cameraFrame(1, tick++), mixer->getObjectForEnum(1));
    EXPECT_EQ(overlays->calls, c.calls);
  }
}

TEST_F(ProgramPassTest, FadeToBlackGoesToTheOverlays) {
  mixer->startFadeToBlack();
  mixer->endFadeToBlack();
  // Both calls reach the overlays once each, in the order they were made.
  EXPECT_EQ(overlays->calls, (std::vector<std::string>{"fade", "end fade"}));
}

TEST_F(ProgramPassTest, CameraTransitionShowsNothingOfTheOutgoingCameraUntilTheIncomingFrame) {
  mixer->setActiveInput(1);
  auto& tm = mixer->transitionMgr();
  // A transition of type 1 from input 1 (outgoing) to input 2 (incoming) is set up before any
  // frame arrives.
  tm.startTransitionWithType(1);
  tm.setTransitionOutInput(1);
  tm.setTransitionInInput(2);
  auto out = std::make_shared<NZImage>(CompositeImage::withColor(HXColor::black(), Rect2D::make(0, 0, 1920, 1080)));
  out->addBufferRef(cameraFrame(1, 1));
  // A frame from the outgoing camera yields no transition image.
  EXPECT_EQ(mixer->getTransitionImage(out, 1), nullptr);  // outgoing camera: nothing yet
  auto in = std::make_shared<NZImage>(CompositeImage::withColor(HXColor{1, 1, 1, 1}, Rect2D::make(0, 0, 1920, 1080)));
  in->addBufferRef(cameraFrame(2, 2));
  // The first frame from input 2 produces the blended image and makes input 2 active.
  auto blended = mixer->getTransitionImage(in, 2);
  ASSERT_TRUE(blended);
  EXPECT_EQ(mixer->activeInput(), 2);  // switched at the incoming source's first frame
  ASSERT_EQ(blended->bufferRefs().size(), 2u);
  EXPECT_EQ(blended->bufferRefs()[0]->sourceID(), 2);  // the target's frames, then the source's
  EXPECT_EQ(blended->bufferRefs()[1]->sourceID(), 1);
}

TEST(ProgramPassWarnings, RenderWarningOnceOnThe31stRefusalInARow) {
  MixerTestEnv env;
  auto e = env.mixerEnvironment();
  std::vector<std::pair<std::string, int32_t>> events;
  e.streamEvent = [&](const std::string& title, const std::string&, int32_t level) { events.emplace_back(title, level); };
  auto renderQueue = DispatchQueue::serial("test.pass.render");
  // A real render controller is built on its own serial queue. The renderer therefore applies its
  // time-stamp rule to composed frames.
  e.makeRenderer = [renderQueue] {
    HXRenderController::Environment r;
    r.renderQueue = renderQueue;
    return HXRenderController::create(Rect2D::make(0, 0, 1920, 1080), r);
  };
  auto mixer = HXVideoMixer::create(e);
  // Running the main queue lets the mixer create its renderer before the renderer() check.
  env.runMain();
  ASSERT_TRUE(mixer->renderer());
  int qualityNotes = 0;
  ScopedObserver note(env.center, env.center.addObserver("VideoQualityNotification", nullptr,
                                                         [&](const Notification&) { ++qualityNotes; }));
  mixer->setActiveInput(1);
  int64_t tick = 1000;
  mixer->composeFrameForTest(cameraFrame(1, tick, 1920, 1080), mixer->getObjectForEnum(1));  // accepted
  // Older time stamps are refused by the renderer, one after another.
  for (int refusal = 1; refusal <= 40; ++refusal) {
    // The prefix decrement yields ticks 999, 998 and so on, each older than the accepted 1000, so
    // the renderer refuses every one.
    mixer->composeFrameForTest(cameraFrame(1, --tick, 1920, 1080), mixer->getObjectForEnum(1));
    // The warning appears exactly on the 31st refusal in a row and is not repeated through the
    // 40th.
    const size_t expected = refusal >= 31 ? 1 : 0;
    ASSERT_EQ(events.size(), expected) << "refusal " << refusal;
  }
  EXPECT_EQ(events[0], (std::pair<std::string, int32_t>{"Stream Warning: Video Rendering Failure.", 1}));
  EXPECT_EQ(qualityNotes, 1);
  // This waits for the render queue to finish pending work before the mixer and the queue are
  // destroyed.
  renderQueue->sync([] {});
}

TEST(ProgramPassWarnings, IdleWindowOf30SecondsReportsTheFailedLiveInput) {
  MixerTestEnv env;
  auto e = env.mixerEnvironment();
  auto threadClock = std::make_shared<ManualClock>();  // the mixer thread idles until stepped
  e.threadClock = threadClock;
  // The first pass measures the disk after the statistics window has opened.
  std::promise<void> firstPass;
  std::atomic<bool> measured{false};
  // The first call fulfils the promise. The exchange keeps later calls from setting it again,
  // which would throw.
  e.freeSpace = [&](const std::string&) {
    if (!measured.exchange(true)) firstPass.set_value();
    return 100e9f;
  };
  e.folderSize = [](const std::string&) { return 0.0f; };
  std::promise<std::string> failed;
  std::atomic<bool> done{false};
  // The sink keeps only the first message with the expected prefix; `done` guards against further
  // matches.
  const int sink = Log::addSink([&](const LogRecord& r) {
    const std::string m(r.message);
    if (m.rfind("VideoMixer active input failed: [", 0) == 0 && !done.exchange(true)) failed.set_value(m);
  });
  auto mixer = HXVideoMixer::create(e);
  // Marking enumeration complete and posting initializationComplete starts the mixer's processing
  // thread.
  env.enumerationComplete = true;
  env.enumeratorObservers.notify("initializationComplete");
  ASSERT_TRUE(mixer->processingThreadStarted());
  ASSERT_EQ(firstPass.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // A window closed with passes reports the live input; the clock step may land before
  // the first pass has counted, so step again until a window with passes closes.
  auto future = failed.get_future();
  bool ready = false;
  for (int step = 0; step < 10 && !ready; ++step) {
    // Each step moves the thread clock 31 s, past the 30 s window, then waits up to 2 s for the
    // report, trying at most 10 times.
    threadClock->advance(std::chrono::seconds(31));
    ready = future.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  }
  // The sink is removed before any ASSERT can return early, so it never outlives the locals it
  // captures.
  Log::removeSink(sink);
  ASSERT_TRUE(ready);
  // No input was made live, so the report names "<NONE>".
  EXPECT_EQ(future.get(), "VideoMixer active input failed: [<NONE>]");
  mixer->tryShutdown();
}

}  // namespace
