// The "Export to MP4" window and the video exporter window, driven offscreen with their
// panels and alerts recorded; recordings and clips are made by the ffmpeg program.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "encoding/HXFFmpegUtils.h"
#include "foundation/HXExtrasManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "replay/HXVideoAsset.h"
#include "replay/HXVideoExporter.h"
#include "replay/ui/HXExportWindowController.h"
#include "replay/ui/HXVideoExporterWindowController.h"
#include "support/FFmpegTool.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

namespace fs = std::filesystem;

namespace {

// Runs the ffmpeg program with its banner and informational logging off and -y so existing outputs
// are overwritten, giving up after 120 s. A failure is reported with its standard error and is
// also returned, so callers can ASSERT on it.
bool makeMedia(std::vector<std::string> arguments) {
  Process::Options options;
  options.executable = "ffmpeg";
  arguments.insert(arguments.begin(), {"-hide_banner", "-loglevel", "error", "-y"});
  options.arguments = std::move(arguments);
  options.timeout = std::chrono::seconds(120);
  const auto result = Process::run(options);
  EXPECT_TRUE(result.succeeded()) << result.standardError;
  return result.succeeded();
}

// Makes a 2 s, 320x180 test pattern with a sine tone, encoded as H.264 and AAC in an FLV
// container; -shortest ends the file with the shorter stream.
std::string makeRecording(const TempDir& dir) {
  const std::string flv = dir.file("archive.flv");
  makeMedia({"-f", "lavfi", "-i", "testsrc=s=320x180:r=30:d=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v", "libx264",
             "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-f", "flv", flv});
  return flv;
}

// A mutex guards the list, so adds and the test's polling through count() and last() can come from
// different threads without racing.
struct Alerts {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> shown;
  void add(const std::string& t, const std::string& b) {
    std::lock_guard lock(m);
    shown.emplace_back(t, b);
  }
  size_t count() {
    std::lock_guard lock(m);
    return shown.size();
  }
  std::pair<std::string, std::string> last() {
    std::lock_guard lock(m);
    // Gives an empty pair when nothing has been shown, so a comparison fails instead of reading
    // past the end.
    return shown.empty() ? std::pair<std::string, std::string>{} : shown.back();
  }
};

using Tool = FFmpegTool;

// Builds the export window on an FFmpegTool fixture with its dialogs replaced. The file panels
// return nextInput and nextOutput, where an unset optional acts as a cancelled panel, and alerts
// and popovers are only recorded.
struct ExportWindow {
  Tool tool;
  Alerts alerts, popovers;
  std::optional<std::string> nextInput, nextOutput;
  std::unique_ptr<HXExportWindowController> window;

  // Passing setUp = false skips the ffmpeg set-up, leaving the window waiting for the ready
  // notice; the test with a program path that does not exist relies on this.
  explicit ExportWindow(std::string program = "/usr/bin/ffmpeg", bool setUp = true) : tool(std::move(program)) {
    if (setUp) tool.ffmpeg->setupAndUpdate(std::nullopt);
    HXExportWindowController::Environment env;
    env.ffmpeg = tool.ffmpeg.get();
    env.center = &tool.center;
    env.documentsPath = tool.dir.path().string();
    env.chooseInput = [this](QWidget*, const std::string&) { return nextInput; };
    env.chooseOutput = [this](QWidget*, const std::string&, const std::string&) { return nextOutput; };
    env.alert = [this](QWidget*, const std::string& t, const std::string& b) { alerts.add(t, b); };
    env.popover = [this](QWidget*, const std::string& t, const std::string& b, float) { popovers.add(t, b); };
    window = std::make_unique<HXExportWindowController>(env);
  }
};

}  // namespace

TEST(ExportWindow, RemuxesARecordingToTheNextFreeName) {
  ExportWindow w;
  auto& c = *w.window;
  EXPECT_EQ(c.windowTitle(), "Export to MP4");
  EXPECT_FALSE(c.exportButton()->isEnabled());
  // Before any choice is made, the output is output.mp4 inside the tool's directory, which is
  // passed in as documentsPath.
  EXPECT_EQ(c.outputFileName(), "output.mp4");
  EXPECT_EQ(c.outputPath(), w.tool.dir.file("output.mp4"));

  const std::string flv = makeRecording(w.tool.dir);
  w.nextInput = flv;
  c.inputFileButtonPressed();
  EXPECT_EQ(c.inputFileName(), std::optional<std::string>("archive.flv"));
  EXPECT_TRUE(c.exportButton()->isEnabled());
  // A folder chosen as output keeps the file name.
  const fs::path out = w.tool.dir.path() / "out";
  fs::create_directories(out);
  w.nextOutput = out.string();
  c.outputFileButtonPressed();
  EXPECT_EQ(c.outputPath(), (out / "output.mp4").string());
  // A file already at output.mp4 makes the export use output_1.mp4, the next free name, as the
  // success alert shows.
  std::ofstream(out / "output.mp4") << "an earlier export";

  // The export runs in the background: exporting() stays true and the input button stays disabled
  // until the completion alert arrives.
  c.exportButtonPressed();
  EXPECT_TRUE(c.exporting());
  EXPECT_FALSE(c.inputFileButton()->isEnabled());
  ASSERT_TRUE(uiUntil([&] { return w.alerts.count() == 1; }));
  EXPECT_EQ(w.alerts.last(), std::make_pair(std::string("Export Successful"),
                                            "Video successfully exported output_1.mp4 to " + out.string()));
  EXPECT_FALSE(c.exporting());
  EXPECT_TRUE(c.exportButton()->isEnabled());
  EXPECT_EQ(c.lastErrorString(), std::nullopt);
  EXPECT_GT(fs::file_size(out / "output_1.mp4"), 1000u);

  // Cancelling the input panel forgets the shown name, not the path.
  w.nextInput.reset();
  c.inputFileButtonPressed();
  EXPECT_EQ(c.inputFileName(), std::nullopt);
  EXPECT_FALSE(c.exportButton()->isEnabled());
  EXPECT_EQ(c.inputPath(), flv);
}

TEST(ExportWindow, ReportsFailures) {
  ExportWindow w;
  auto& c = *w.window;
  const std::string junk = w.tool.dir.file("damaged.flv");
  // 4000 bytes of 'j' are not valid FLV, so the remux later fails.
  std::ofstream(junk) << std::string(4000, 'j');
  w.nextInput = junk;
  c.inputFileButtonPressed();
  // The parent folder "gone" does not exist, so the press is refused at once with "Invalid output
  // file path" before any work starts, and exporting() is already false.
  w.nextOutput = (w.tool.dir.path() / "gone" / "x.mp4").string();
  c.outputFileButtonPressed();
  c.exportButtonPressed();
  EXPECT_EQ(w.alerts.last(), std::make_pair(std::string("Export Failed!"), std::string("Invalid output file path")));
  EXPECT_FALSE(c.exporting());

  w.nextOutput = w.tool.dir.file("x.mp4");
  c.outputFileButtonPressed();
  c.exportButtonPressed();
  // This time the remux does start, fails in the background and brings the second alert.
  ASSERT_TRUE(uiUntil([&] { return w.alerts.count() == 2; }));
  EXPECT_EQ(w.alerts.last(),
            std::make_pair(std::string("Export Failed!"), std::string("Remux failed, source may be damaged.")));
  // A failed remux leaves no output file behind.
  EXPECT_FALSE(fs::exists(w.tool.dir.file("x.mp4")));
}

TEST(ExportWindow, WaitsForTheProgramAndLearnsWhenItCannotCome) {
  ExportWindow w("/nonexistent/ffmpeg", false);
  auto& c = *w.window;
  // Without set-up, the window starts in the exporting state with input disabled, after a popover
  // asking for the extra file.
  EXPECT_TRUE(c.exporting());
  EXPECT_FALSE(c.inputFileButton()->isEnabled());
  EXPECT_EQ(w.popovers.last().first, "An extra file is needed to use this feature.");
  // Set-up runs in the background and fails: its notice still arrives.
  ASSERT_TRUE(uiUntil([&] { return w.popovers.count() == 2; }));
  EXPECT_EQ(w.popovers.last().first, "Something went wrong.");
  EXPECT_FALSE(c.exporting());
  EXPECT_TRUE(c.inputFileButton()->isEnabled());
  // A second notice changes nothing.
  w.tool.center.post(HXFFmpegUtils::kReadyNotification);
  // A predicate that never holds makes uiUntil simply pump events for 50 ms, giving the notice
  // time to be handled.
  uiUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(w.popovers.count(), 2u);
}

// Fills in an input, shows the window and pumps events for 300 ms so layout settles; the grab is
// saved only when the environment variable names a path.
TEST(ExportWindow, Picture) {
  const char* shot = std::getenv("STREVIO_EXPORT_WINDOW_SHOT");
  ExportWindow w;
  w.nextInput = w.tool.dir.file("Game 3 archive.flv");
  // Only the window's look is checked, so the input file holds a single byte.
  std::ofstream(*w.nextInput) << "x";
  w.window->inputFileButtonPressed();
  w.window->show();
  uiUntil([] { return false; }, std::chrono::milliseconds(300));
  if (shot) {
    fs::create_directories(fs::path(shot).parent_path());
    EXPECT_TRUE(w.window->grab().toImage().save(shot));
  }
}

TEST(VideoExporterWindow, Picture) {
  const char* shot = std::getenv("STREVIO_VIDEO_EXPORTER_WINDOW_SHOT");
  Tool tool;
  const std::string clip = tool.dir.file("Replay 2 Touchdown.mov");
  std::ofstream(clip) << "x";
  HXVideoExporter::Options options;
  options.ffmpeg = tool.ffmpeg.get();
  auto exporter = HXVideoExporter::create(options);
  // The exporter holds an asset for the one-byte clip, so the window has a current video to show.
  exporter->setCurrentVideoAsset(HXVideoAsset::create(clip, {}));
  HXVideoExporterWindowController::Environment env;
  env.exporter = exporter.get();
  env.center = &tool.center;
  env.videoClipsPath = "/home/operator/Documents/Strevio/Video Clips";
  HXVideoExporterWindowController window(env);
  window.show();
  uiUntil([] { return false; }, std::chrono::milliseconds(300));
  if (shot) {
    fs::create_directories(fs::path(shot).parent_path());
    EXPECT_TRUE(window.grab().toImage().save(shot));
  }
}

TEST(VideoExporterWindow, ExportsTheHeldClip) {
  Tool tool;
  const std::string clip = tool.dir.file("Goal 12.mov");
  ASSERT_TRUE(makeMedia({"-f", "lavfi", "-i", "testsrc=s=320x240:r=30:d=1", "-c:v", "libx264", "-preset",
                         "ultrafast", "-pix_fmt", "yuv420p", clip}));
  HXVideoExporter::Options options;
  options.ffmpeg = tool.ffmpeg.get();
  options.tempFolder = tool.dir.file("temp");
  // The exporter's callbacks are sent to the main queue, so the close handler runs on the main
  // thread while the test waits.
  options.onMain = [](std::function<void()> work) { DispatchQueue::main()->async(std::move(work)); };
  auto exporter = HXVideoExporter::create(options);
  std::atomic<int> closed{0};
  exporter->setCloseWindowHandler([&] { ++closed; });
  Alerts alerts;
  HXVideoExporterWindowController::Environment env;
  env.exporter = exporter.get();
  env.center = &tool.center;
  env.videoClipsPath = tool.dir.file("clips");
  env.alert = [&](QWidget*, const std::string& t, const std::string& b) { alerts.add(t, b); };
  // Every confirmation is answered yes at once.
  env.confirm = [](QWidget*, const std::string&, const std::string&, std::function<void(bool)> a) { a(true); };

  {
    // Without a clip: the field stays empty, and the empty field's missing folder is
    // what is reported.
    HXVideoExporterWindowController empty(env);
    // With no asset held, the default output path is empty, so the first press fails on the folder
    // check before it ever reaches the source check.
    EXPECT_EQ(empty.outputPath(), "");
    empty.exportButtonPressed();
    EXPECT_EQ(alerts.last().first, "Directory path does not exist.");
    empty.setOutputPath(tool.dir.file("a.mp4"));
    empty.exportButtonPressed();
    EXPECT_EQ(alerts.last().first, "Can't export!\n Source video not set.");
  }

  exporter->setCurrentVideoAsset(HXVideoAsset::create(clip, {}));
  HXVideoExporterWindowController window(env);
  // The default output is the clips folder plus the clip's stem with .mp4, so "Goal 12.mov"
  // becomes "Goal 12.mp4".
  EXPECT_EQ(window.outputPath(), (fs::path(tool.dir.file("clips")) / "Goal 12.mp4").string());
  window.setOutputPath(tool.dir.file("goal.mov"));
  window.exportButtonPressed();
  EXPECT_TRUE(exporter->exporting());
  // A second press while it runs is refused.
  window.exportButtonPressed();
  EXPECT_EQ(alerts.last().first, "Can't export!\n File might already exist.");
  // The close handler fires once, when the export finishes; 120 s leaves room for a slow encode.
  ASSERT_TRUE(uiUntil([&] { return closed.load() == 1; }, std::chrono::seconds(120)));
  EXPECT_FALSE(exporter->exporting());
  // Finishing the export also clears the held asset.
  EXPECT_EQ(exporter->currentVideoAsset(), nullptr);
  // The chosen name goal.mov gets .mp4 appended, which gives goal.mov.mp4.
  EXPECT_GT(fs::file_size(tool.dir.file("goal.mov.mp4")), 1000u);
}
