// The video exporter: exports to file through our own pipeline (checked by ffprobe),
// refusals and cancel, the join of clips, and the temporary social export with the
// ffmpeg program (its exact arguments and its output), including a failing transcode.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "encoding/HXFFmpegUtils.h"
#include "foundation/HXExtrasManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "replay/ClipTestSupport.h"
#include "replay/ExportTestSupport.h"
#include "replay/HXAVExportSession.h"
#include "replay/HXAVUtils.h"
#include "replay/HXSocialFileInfo.h"
#include "replay/HXVideoExporter.h"
#include "overlays/HXWatermark.h"
#include "support/Eventually.h"
#include "support/FFmpegTool.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using exporttest::probe;
using exporttest::stream;

namespace {

// A clip made by the ffmpeg program on first use: a test process makes only the clips
// its tests use, once.
class Clip {
 public:
  Clip(std::string path, std::function<void(const std::string&)> make) : path_(std::move(path)), make_(std::move(make)) {}
  const std::string& operator()() const {
    std::call_once(made_, [&] { make_(path_); });
    return path_;
  }

 private:
  std::string path_;
  std::function<void(const std::string&)> make_;
  mutable std::once_flag made_;
};

// Larger than the 1280 x 720 export size: a 16:9 clip with sound and a 4:3 one without.
struct Clips {
  TempDir dir;
  Clip wide{dir.file("wide clip.mp4"), [](const std::string& p) { exporttest::makeClip(p, 1600, 900, 2.0); }};
  Clip fourThree{dir.file("four three.mov"),
                 [](const std::string& p) { exporttest::makeClip(p, 1200, 900, 1.0, false); }};
  Clip roll{dir.file("roll.mp4"), [](const std::string& p) { exporttest::makeClip(p, 640, 360, 1.0); }};
  static const Clips& shared() {
    static Clips clips;
    return clips;
  }
};

// An exporter with its own temporary folder and ffmpeg helper (the system's program, or
// `program` in its place).
struct Exporter : FFmpegTool {
  std::unique_ptr<HXVideoExporter> exporter;
  std::atomic<int> windowsClosed{0};

  explicit Exporter(std::string program = "/usr/bin/ffmpeg") : FFmpegTool(std::move(program)) {
    ffmpeg->setupAndUpdate(std::nullopt);
    HXVideoExporter::Options options;
    options.ffmpeg = ffmpeg.get();
    options.tempFolder = (dir.path() / "temp").string();
    options.onMain = [](std::function<void()> work) { work(); };
    exporter = HXVideoExporter::create(options);
    exporter->setCloseWindowHandler([this] { ++windowsClosed; });
  }
  ~Exporter() { exporter.reset(); }

  std::vector<std::string> tempFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path() / "temp", ec)) names.push_back(e.path().string());
    return names;
  }

  // Runs the temporary export and answers the file handed over.
  std::string temporary(const HXSocialFileInfo& info, std::vector<float>* percents = nullptr) {
    std::mutex m;
    std::optional<std::string> result;
    exporter->exportTemporary(
        info,
        [&](const std::string& path) {
          std::lock_guard lock(m);
          EXPECT_FALSE(result.has_value()) << "handed over twice";
          result = path;
        },
        [&](float p) {
          std::lock_guard lock(m);
          if (percents) percents->push_back(p);
        });
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(m);
      return result.has_value();
    }, std::chrono::seconds(300)));
    std::lock_guard lock(m);
    return result.value_or("");
  }
};

std::shared_ptr<HXVideoAsset> loaded(const std::string& path) {
  auto recorder = std::make_shared<cliptest::AssetRecorder>();
  return cliptest::loadAsset(path, recorder);
}

void expectVideo(const std::string& path, int width, int height, double seconds, bool audio) {
  SCOPED_TRACE(path);
  const auto p = probe(path);
  ASSERT_TRUE(p.is_object());
  const auto v = stream(p, "video");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.value("codec_name", ""), "h264");
  EXPECT_EQ(v.value("width", 0), width);
  EXPECT_EQ(v.value("height", 0), height);
  EXPECT_NEAR(exporttest::durationOf(p), seconds, 0.15);
  const auto a = stream(p, "audio");
  EXPECT_EQ(a.is_object(), audio);
  if (audio) {
    EXPECT_EQ(a.value("codec_name", ""), "aac");
    EXPECT_EQ(a.value("sample_rate", ""), "48000");
    EXPECT_EQ(a.value("channels", 0), 2);
  }
}

}  // namespace

TEST(VideoExporterTest, FitsClipsWithinTheExportSize) {
  struct {
    int w, h, ow, oh;
  } cases[] = {{1920, 1080, 1280, 720}, {1440, 1080, 960, 720}, {640, 480, 640, 480},
               {1080, 1920, 404, 720},  {4000, 1000, 1280, 320}, {3, 3, 2, 2}};
  for (const auto& c : cases) {
    int32_t w = 0, h = 0;
    HXAVExportSession::fitWithin(c.w, c.h, 1280, 720, w, h);
    EXPECT_EQ(w, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.oh) << c.w << "x" << c.h;
  }
}

TEST(VideoExporterTest, ExportsWideAndFourThreeClipsWithinTheExportSize) {
  const auto& clips = Clips::shared();
  Exporter e;
  struct {
    std::string clip;
    int w, h;
    bool audio;
    double seconds;
    bool trim;
  } cases[] = {{clips.wide(), 1280, 720, true, 1.0, true}, {clips.fourThree(), 960, 720, false, 1.0, false}};
  int n = 0;
  for (const auto& c : cases) {
    auto asset = loaded(c.clip);
    if (c.trim) {
      asset->setStartTime(MediaTime::make(1, 2));
      asset->setEndTime(MediaTime::make(3, 2));
    }
    const std::string name = "export " + std::to_string(++n) + ".mp4";
    ASSERT_TRUE(e.exporter->exportVideoAsset(asset, e.dir.path().string(), name));
    EXPECT_TRUE(e.exporter->exporting());
    EXPECT_EQ(e.exporter->file(), name);
    // One export at a time.
    EXPECT_FALSE(e.exporter->exportVideoAsset(asset, e.dir.path().string(), "other.mp4"));
    e.exporter->waitForExport();
    EXPECT_FALSE(e.exporter->exporting());
    EXPECT_EQ(e.exporter->file(), "");
    EXPECT_EQ(e.windowsClosed.load(), n);
    expectVideo(e.dir.file(name), c.w, c.h, c.seconds, c.audio);
    // Never onto an existing file.
    EXPECT_FALSE(e.exporter->exportVideoAsset(asset, e.dir.path().string(), name));
  }
}

TEST(VideoExporterTest, CancelResetsAtOnceAndLeavesNoFile) {
  const auto& clips = Clips::shared();
  Exporter e;
  auto asset = loaded(clips.wide());
  ASSERT_TRUE(e.exporter->exportVideoAsset(asset, e.dir.path().string(), "cancelled.mp4"));
  e.exporter->cancelExport();
  EXPECT_FALSE(e.exporter->exporting());
  EXPECT_EQ(e.exporter->progress(), 0.0);
  EXPECT_EQ(e.exporter->file(), "");
  // The next export may start at once; the cancelled one's end leaves it alone.
  ASSERT_TRUE(e.exporter->exportVideoAsset(asset, e.dir.path().string(), "next.mp4"));
  e.exporter->waitForExport();
  EXPECT_FALSE(fs::exists(e.dir.file("cancelled.mp4")));
  EXPECT_FALSE(e.exporter->exporting());
  expectVideo(e.dir.file("next.mp4"), 1280, 720, 2.0, true);
  EXPECT_GE(e.windowsClosed.load(), 1);
}

TEST(VideoExporterTest, JoinedClipsAreStretchedTo1280x720) {
  const auto& clips = Clips::shared();
  TempDir dir;
  const auto joined = HXAVUtils::compositionFromAssets({clips.fourThree(), clips.wide()});
  ASSERT_TRUE(joined.has_value());
  std::atomic<int> outcome{0};
  auto session = HXAVUtils::exportClip({}, joined, HXAVUtils::kPreset1280x720, {}, dir.file("joined.mp4"),
                                       [&] { outcome = 1; }, [&] { outcome = 2; });
  session->waitUntilFinished();
  EXPECT_EQ(outcome.load(), 1) << session->errorText();
  // The 4:3 clip has no sound: the joined audio is silent for its length.
  expectVideo(dir.file("joined.mp4"), 1280, 720, 3.0, true);
}

TEST(VideoExporterTest, SocialExportRecompressesWithTheExactArguments) {
  EXPECT_EQ(HXVideoExporter::socialTranscodeArguments("/t/in.mp4", "/t/out.mp4"),
            (std::vector<std::string>{"-y", "-i", "/t/in.mp4", "-strict", "-2", "-c:v", "libx264", "-profile:v",
                                      "main", "-level:v", "4.1", "-preset", "fast", "-c:a", "aac", "-ar", "48000",
                                      "-ac", "2", "-pix_fmt", "yuv420p", "-r", "30", "-b:v", "2500000",
                                      "/t/out.mp4"}));
  const auto& clips = Clips::shared();
  Exporter e;
  ASSERT_TRUE(e.ffmpeg->ready());
  HXSocialFileInfo info;
  info.asset = clips.wide();
  info.start = MediaTime::make(1, 2);
  info.duration = MediaTime::make(1, 1);
  info.roll = HXSocialFileInfo::Roll{clips.roll(), HXSocialFileInfo::RollType::PostRoll};
  std::vector<float> percents;
  const std::string out = e.temporary(info, &percents);
  ASSERT_FALSE(out.empty());
  // Only the result is left in the temporary folder.
  EXPECT_EQ(e.tempFiles(), std::vector<std::string>{out});
  const auto p = probe(out);
  const auto v = stream(p, "video");
  const auto a = stream(p, "audio");
  ASSERT_TRUE(v.is_object() && a.is_object()) << p.dump();
  EXPECT_EQ(v.value("codec_name", ""), "h264");
  EXPECT_EQ(v.value("profile", ""), "Main");
  EXPECT_EQ(v.value("level", 0), 41);
  EXPECT_EQ(v.value("r_frame_rate", ""), "30/1");
  EXPECT_EQ(a.value("codec_name", ""), "aac");
  EXPECT_EQ(a.value("sample_rate", ""), "48000");
  EXPECT_EQ(a.value("channels", 0), 2);
  // The clip's second plus the one-second roll.
  EXPECT_NEAR(exporttest::durationOf(p), 2.0, 0.2);
  // Three steps of 33 per cent: the last report comes from the third step (66 and up; a
  // quick transcode may report no time of its own before it ends).
  ASSERT_FALSE(percents.empty());
  EXPECT_GE(percents.back(), 66.0f);
  EXPECT_LE(percents.front(), 34.0f);
}

TEST(VideoExporterTest, FailingTranscodeNeverReplacesItsInput) {
  const auto& clips = Clips::shared();
  TempDir bin;
  // A transcoder that writes half a file and fails.
  const std::string program = bin.file("broken-ffmpeg");
  {
    std::ofstream script(program);
    script << "#!/bin/sh\nfor last; do :; done\nprintf 'partial' > \"$last\"\nexit 1\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  Exporter e(program);
  ASSERT_TRUE(e.ffmpeg->ready());
  HXSocialFileInfo info;
  info.asset = clips.fourThree();
  const std::string out = e.temporary(info);
  ASSERT_FALSE(out.empty());
  // The handed-over file is the clean export before the transcode, not the partial output.
  expectVideo(out, 960, 720, 1.0, false);
  EXPECT_EQ(e.tempFiles(), std::vector<std::string>{out});

  // Without a usable source nothing is handed over.
  HXSocialFileInfo missing;
  missing.asset = e.dir.file("missing.mp4");
  EXPECT_EQ(e.temporary(missing), "");
  EXPECT_EQ(e.tempFiles(), std::vector<std::string>{out});
}

TEST(VideoExporterTest, SocialExportBurnsTheWatermarkIn) {
  TempDir dir;
  const std::string blue = dir.file("blue.mp4");
  const std::string mark = dir.file("mark.png");
  ASSERT_TRUE(exporttest::makeMedia({"-f", "lavfi", "-i", "color=c=blue:s=640x360:r=30:d=1", "-c:v", "libx264",
                                     "-preset", "ultrafast", "-pix_fmt", "yuv420p", blue}));
  ASSERT_TRUE(exporttest::makeMedia({"-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", mark}));
  const auto watermark = HXWatermark::initWithURL(mark);
  ASSERT_NE(watermark, nullptr);
  Exporter e("/nonexistent/ffmpeg");  // no recompression: the exported picture itself
  HXSocialFileInfo info;
  info.asset = blue;
  info.watermark = watermark;
  const std::string out = e.temporary(info);
  ASSERT_FALSE(out.empty());
  // Rebuilt as a 1280 x 720 composition; the mark sits at the bottom left.
  expectVideo(out, 1280, 720, 1.0, false);
  Process::Options options;
  options.executable = "ffmpeg";
  options.arguments = {"-v", "error", "-i", out, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"};
  options.timeout = std::chrono::seconds(60);
  const auto result = Process::run(options);
  ASSERT_EQ(result.standardOutput.size(), 1280u * 720u * 3u) << result.standardError;
  auto pixel = [&](int x, int y) {
    const size_t at = (static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)) * 3;
    return std::array<int, 3>{static_cast<unsigned char>(result.standardOutput[at]),
                              static_cast<unsigned char>(result.standardOutput[at + 1]),
                              static_cast<unsigned char>(result.standardOutput[at + 2])};
  };
  const auto inMark = pixel(37, 720 - 37);
  const auto away = pixel(1000, 200);
  EXPECT_GT(inMark[0], 180) << "red";
  EXPECT_LT(inMark[2], 80) << "blue";
  EXPECT_LT(away[0], 80) << "red";
  EXPECT_GT(away[2], 180) << "blue";
}
