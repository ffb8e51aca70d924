// The content preview: web pages at their sizes, embed addresses through the iframe page,
// nothing for other schemes; closing stops the page. A local video made by ffmpeg plays
// at its natural size on a manual clock, its decoded pictures on show; closing stops it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/ui/HXContentPreviewVideoView.h"
#include "app/ui/HXContentPreviewViewController.h"
#include "app/ui/HXContentPreviewWindowController.h"
#include "platform/Process.h"
#include "support/ManualClock.h"
#include "support/LogCapture.h"
#include "support/StaticWebServer.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

namespace {

std::string evaluate(QWebEngineView* view, const QString& script) {
  std::string text;
  bool done = false;
  view->page()->runJavaScript(script, [&](const QVariant& v) {
    text = v.toString().toStdString();
    done = true;
  });
  if (!uiUntil([&] { return done; })) return "<no answer>";
  return text;
}

}  // namespace

TEST(ContentPreview, WebAddressesShowAtTheirSizesAndOthersNotAtAll) {
  TempDir dir;
  std::ofstream(dir.path() / "watch.html") << "<html><body style=\"background:#222;color:#eee;font:32px sans-serif\">watch page</body></html>";
  StaticWebServer server(dir.path());
  ASSERT_TRUE(server.ready());
  const std::string base = server.url("/");
  struct Case {
    std::string address;
    QSize size;
    const char* shown;  // the page's text, the iframe's source, or the scheme refused
  };
  const Case cases[] = {
      {base + "watch.html", {1000, 540}, "watch page"},
      {base + "embed/abc", {960, 540}, "iframe"},
      {"ftp://127.0.0.1/watch.html", {1000, 540}, "refused ftp"},
      {"javascript:alert(1)", {1000, 540}, "refused javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    LogCapture log;
    HXContentPreviewWindowController window{QUrl(QString::fromStdString(c.address))};
    window.open();
    auto* preview = window.previewView();
    EXPECT_EQ(preview->size(), c.size);
    ASSERT_TRUE(preview->webView());
    EXPECT_FALSE(preview->imageView()->isVisibleTo(preview));
    const std::string shown = c.shown;
    if (shown.rfind("refused ", 0) == 0) {
      EXPECT_EQ(log.count("Preview refused for a non-web address of scheme \"" + shown.substr(8) + "\""), 1);
      EXPECT_TRUE(preview->webView()->url().isEmpty());
    } else if (shown == "iframe") {
      ASSERT_TRUE(uiUntil([&] {
        return evaluate(preview->webView(), "(document.querySelector('iframe') || {}).src || ''") == c.address;
      }));
    } else {
      ASSERT_TRUE(uiUntil([&] { return evaluate(preview->webView(), "document.body ? document.body.innerText : ''") == shown; }));
      if (const char* shot = std::getenv("STREVIO_CONTENT_PREVIEW_SHOT")) EXPECT_TRUE(window.grab().save(shot));
    }
    window.close();
    ASSERT_TRUE(uiUntil([&] { return preview->webView()->url() == QUrl("about:blank"); }));
  }
}

// The address goes into an attribute of the embed page: a quote cannot end it.
TEST(ContentPreview, EmbedPageKeepsTheAddressInsideItsAttribute) {
  const QString page = HXContentPreviewViewController::embedPage(QUrl("https://127.0.0.1/embed/a\"onload=\"x<b>"));
  EXPECT_EQ(page.toStdString(),
            "<iframe overflow=\"hidden\" width=\"100%\" height=\"100%\" scrolling=\"no\" "
            "src=\"https://127.0.0.1/embed/a%22onload=%22x%3Cb%3E\" frameborder=\"0\"></iframe>");
}

namespace {

// Whether `colour` is `expected` give or take the video's colour conversion.
bool near(const QColor& colour, const QColor& expected) {
  return std::abs(colour.red() - expected.red()) <= 24 && std::abs(colour.green() - expected.green()) <= 24 &&
         std::abs(colour.blue() - expected.blue()) <= 24;
}

bool makeMedia(const std::vector<std::string>& arguments) {
  Process::Options run;
  run.executable = "/usr/bin/ffmpeg";
  run.arguments = {"-hide_banner", "-loglevel", "error", "-y"};
  run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
  run.timeout = std::chrono::minutes(2);
  return Process::run(run).succeeded();
}

}  // namespace

TEST(ContentPreview, LocalVideoPlaysItsDecodedPicturesAtItsNaturalSize) {
  TempDir dir;
  // One second of red, then one of blue, 320 x 180 at 10 pictures a second.
  const std::string clip = (dir.path() / "red-then-blue.mp4").string();
  ASSERT_TRUE(makeMedia({"-f", "lavfi", "-i", "color=c=red:s=320x180:r=10:d=1", "-f", "lavfi", "-i",
                         "color=c=blue:s=320x180:r=10:d=1", "-filter_complex", "[0][1]concat=n=2:v=1:a=0",
                         "-c:v", "libx264", "-pix_fmt", "yuv420p", clip}));
  auto clock = std::make_shared<ManualClock>();
  HXContentPreviewWindowController window{QUrl::fromLocalFile(QString::fromStdString(clip)), nullptr, clock};
  window.open();
  auto* preview = window.previewView();
  auto* video = preview->videoView();
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(preview->size(), QSize(320, 180));
  EXPECT_FALSE(preview->imageView()->isVisibleTo(preview));
  EXPECT_EQ(preview->webView(), nullptr);
  // Ready, so playing at once: the first picture is on show, in the view too.
  ASSERT_TRUE(video->isPlaying());
  ASSERT_FALSE(video->currentImage().isNull());
  EXPECT_TRUE(near(video->currentImage().pixelColor(160, 90), Qt::red)) << video->currentImage().pixelColor(160, 90).name().toStdString();
  EXPECT_TRUE(near(video->grab().toImage().pixelColor(160, 90), Qt::red));

  // Nothing moves until the clock does.
  for (int i = 0; i < 5; ++i) video->tick();
  EXPECT_TRUE(near(video->currentImage().pixelColor(160, 90), Qt::red));
  clock->advance(std::chrono::milliseconds(1500));
  video->tick();
  EXPECT_TRUE(near(video->currentImage().pixelColor(160, 90), Qt::blue)) << video->currentImage().pixelColor(160, 90).name().toStdString();
  EXPECT_TRUE(near(video->grab().toImage().pixelColor(160, 90), Qt::blue));
  EXPECT_NEAR(video->position().seconds(), 1.5, 0.11);
  // Closing stops it for good.
  window.close();
  EXPECT_FALSE(video->isPlaying());
  clock->advance(std::chrono::seconds(5));
  video->play();
  video->tick();
  EXPECT_FALSE(video->isPlaying());
}

// The artefact: a test pattern clip one second in, as the window shows it.
TEST(ContentPreview, LocalVideoPictureForTheRecord) {
  const char* shot = std::getenv("STREVIO_CONTENT_PREVIEW_VIDEO_SHOT");
  if (!shot) GTEST_SKIP() << "only when a picture is asked for";
  TempDir dir;
  const std::string clip = (dir.path() / "pattern.mp4").string();
  ASSERT_TRUE(makeMedia({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                         clip}));
  auto clock = std::make_shared<ManualClock>();
  HXContentPreviewWindowController window{QUrl::fromLocalFile(QString::fromStdString(clip)), nullptr, clock};
  window.setWindowTitle("pattern.mp4");
  window.open();
  auto* video = window.previewView()->videoView();
  ASSERT_NE(video, nullptr);
  clock->advance(std::chrono::seconds(1));
  video->tick();
  EXPECT_NEAR(video->position().seconds(), 1.0, 0.05);
  std::filesystem::create_directories(std::filesystem::path(shot).parent_path());
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.grab().save(shot));
  window.close();
}

TEST(ContentPreview, LocalVideoEndsOnItsLastPicture) {
  TempDir dir;
  const std::string clip = (dir.path() / "green.mp4").string();
  ASSERT_TRUE(makeMedia({"-f", "lavfi", "-i", "color=c=green:s=32x32:r=10:d=0.5", "-c:v", "libx264", "-pix_fmt",
                         "yuv420p", clip}));
  auto clock = std::make_shared<ManualClock>();
  HXContentPreviewWindowController window{QUrl::fromLocalFile(QString::fromStdString(clip)), nullptr, clock};
  window.open();
  auto* video = window.previewView()->videoView();
  ASSERT_NE(video, nullptr);
  clock->advance(std::chrono::seconds(3));
  video->tick();
  EXPECT_FALSE(video->isPlaying());
  EXPECT_TRUE(near(video->currentImage().pixelColor(16, 16), QColor(0, 128, 0)));
  EXPECT_NEAR(video->position().seconds(), 0.4, 0.01);
}

// A file without pictures says why instead of playing.
TEST(ContentPreview, LocalFileWithoutVideoSaysSo) {
  TempDir dir;
  const std::string sound = (dir.path() / "tone.m4a").string();
  ASSERT_TRUE(makeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", sound}));
  const std::string text = (dir.path() / "notes.mp4").string();
  std::ofstream(text) << "not a video at all";
  struct Case {
    std::string path;
    const char* shown;
  };
  for (const Case& c : {Case{sound, "This file has no video to preview."}, Case{text, "This file cannot be read."}}) {
    SCOPED_TRACE(c.path);
    HXContentPreviewWindowController window{QUrl::fromLocalFile(QString::fromStdString(c.path))};
    window.open();
    auto* preview = window.previewView();
    EXPECT_EQ(preview->videoView(), nullptr);
    EXPECT_TRUE(preview->imageView()->isVisibleTo(preview));
    EXPECT_EQ(preview->imageView()->text().toStdString(), c.shown);
    EXPECT_EQ(preview->size(), QSize(480, 270));
    window.close();
  }
}
