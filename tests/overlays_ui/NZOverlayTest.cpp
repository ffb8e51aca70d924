#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <optional>
#include <vector>

#include "mixer/NZImage.h"
#include "overlays/HXOverlayManager.h"
#include "overlays/ui/NZOverlay.h"
#include "overlays/ui/NZOverlayPreviewTabProtocol.h"
#include "overlays/ui/WebPageHost.h"
#include "platform/Image.h"
#include "platform/PixelBuffer.h"
#include "support/ManualClock.h"
#include "support/UiEventually.h"

namespace {

using namespace std::chrono_literals;

// Generous: pages load slowly on a loaded machine.
constexpr std::chrono::seconds kPageDeadline{180};

class RecordingTab : public NZOverlayPreviewTabProtocol {
 public:
  void removeOverlay(NZOverlay* overlay) override { removed.push_back(overlay); }
  std::vector<NZOverlay*> removed;
};

Size2D hd() { return {1280, 720}; }

}  // namespace

TEST(NZOverlay, PageAndPositionFilesFollowThePageName) {
  const struct {
    std::optional<std::string> name;
    const char* page;
    const char* position;
  } cases[] = {
      {std::nullopt, "overlay.html", "position.json"},
      {std::string(), "overlay.html", "position.json"},
      {std::string("lowerThird"), "lowerThird.html", "lowerThird.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NZOverlay::overlayFileFor(c.name), c.page);
    EXPECT_EQ(NZOverlay::positionFileFor(c.name), c.position);
  }
}

// The exit rule needs no page: an overlay without a container path has none.
TEST(NZOverlay, APageThatNeverCompletesLeavesTheAir3sAfterTheExitEvent) {
  const struct {
    const char* name;
    bool reenters;                      // "onOverlayActive" after the exit event
    std::chrono::milliseconds elapsed;  // from the exit event to the snapshot
    bool removed;
  } cases[] = {
      {"at 3 s still on air", false, 3000ms, false},
      {"just past 3 s off air", false, 3001ms, true},
      {"entry event cancels the exit", true, 10000ms, false},
  };
  for (const auto& c : cases) {
    auto clock = std::make_shared<ManualClock>();
    RecordingTab tab;
    NZOverlay overlay(&tab, "", std::nullopt, hd(), {clock, [] { return hd(); }});
    EXPECT_EQ(overlay.fullWebView(), nullptr);
    overlay.setIsActive(true);
    overlay.clearOverlay();
    if (c.reenters) {
      overlay.triggerJavascriptEventNamed("onOverlayActive", std::nullopt);
    }
    clock->advance(c.elapsed);
    EXPECT_EQ(overlay.getSnapShot(), nullptr) << c.name;
    EXPECT_EQ(tab.removed.size(), c.removed ? 1u : 0u) << c.name;
    if (c.removed) {
      // Removed once only: the date is cleared.
      clock->advance(1s);
      overlay.getSnapShot();
      EXPECT_EQ(tab.removed.size(), 1u) << c.name;
    }
  }
}

TEST(NZOverlay, ClosingOffAirRemovesAtOnceAndOnAirSendsTheExitEventFirst) {
  auto clock = std::make_shared<ManualClock>();
  RecordingTab tab;
  NZOverlay offAir(&tab, "", std::nullopt, hd(), {clock, [] { return hd(); }});
  offAir.closeOverlay();
  EXPECT_TRUE(offAir.pendingDeletion());
  EXPECT_EQ(tab.removed, std::vector<NZOverlay*>{&offAir});

  NZOverlay onAir(&tab, "", std::nullopt, hd(), {clock, [] { return hd(); }});
  onAir.setIsActive(true);
  onAir.closeOverlay();
  EXPECT_EQ(tab.removed.size(), 1u);
  EXPECT_EQ(onAir.clearOverlayDate(), clock->now());
}

// A page placed by its position file, on air: its snapshot lands at its rectangle on
// the program, as the overlay manager composites it. Runs under xvfb-run with the web
// engine (see WebPageHostUnderXvfb).
TEST(NZOverlay, TheSnapshotLandsAtThePagesRectangleOnTheProgram) {
  if (qgetenv("QT_QPA_PLATFORM") != "xcb") {
    GTEST_SKIP() << "runs in WebPageHostUnderXvfb";
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto write = [&](const char* name, const char* text) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  // 200 x 100 canvas units, 100 from the left and 50 from the bottom; the page fills it
  // with opaque red and records the calls it gets.
  write("lowerThird.json",
        R"({"destination": {"location": {"x": "100px", "y": "50px"}, "size": {"w": "200px", "h": "100px"},
            "justification": {"x": "left", "y": "bottom"}}})");
  write("lowerThird.html", R"HTML(<!doctype html><html><body style="margin:0;background:transparent">
<div style="width:200px;height:100px;background:#f00"></div><script>
window.calls = [];
function updateOverlayWithFormData(data, global) { calls.push(['form', data, global === undefined ? null : global]); }
function triggerEvent(name, data) { calls.push(['event', name, data]); }
bridge.documentReady();
</script></body></html>)HTML");
  RecordingTab tab;
  NZOverlay overlay(&tab, dir.path().toStdString(), std::string("lowerThird"), hd(), {nullptr, [] { return hd(); }});
  ASSERT_NE(overlay.fullWebView(), nullptr);
  EXPECT_EQ(overlay.fullWebView()->size(), QSize(200, 100));
  overlay.updateWithFormData("not json", false);
  overlay.updateWithFormData(R"({"name":"A"})", true);
  overlay.triggerJavascriptEventNamed("onOverlayActive", std::nullopt);
  overlay.setIsActive(true);

  // Once the page has drawn itself, the overlay manager flattens its snapshot.
  ASSERT_TRUE(uiUntil([&] { return qAlpha(overlay.fullWebView()->snapshot().pixel(100, 50)) == 255; }, kPageDeadline));
  auto snapshot = overlay.getSnapShot();
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->frameWidth(), 200);
  EXPECT_EQ(snapshot->frameHeight(), 100);
  auto program = HXOverlayManager::convertOverlayGroupToBitmap({snapshot}, 1280, 720);
  ASSERT_NE(program, nullptr);
  PixelBufferLock lock(program->pixels.get());
  // Row 0 is the top of the program.
  const auto pixelAt = [&](int x, int yFromBottom) {
    return static_cast<const uint8_t*>(program->pixels->baseAddress()) +
           (720 - 1 - yFromBottom) * program->pixels->bytesPerRow() + x * 4;
  };
  const struct {
    int x, y;
    int alpha;
  } points[] = {{101, 51, 255}, {298, 148, 255}, {99, 100, 0}, {301, 100, 0}, {200, 49, 0}, {200, 151, 0}};
  for (const auto& p : points) {
    const uint8_t* bgra = pixelAt(p.x, p.y);
    EXPECT_EQ(bgra[3], p.alpha) << p.x << "," << p.y;
    EXPECT_EQ(bgra[2], p.alpha) << p.x << "," << p.y;  // red where drawn
  }
  ASSERT_TRUE(uiUntil([&] { return overlay.documentReadyCount() == 1; }, kPageDeadline));
  std::optional<QString> calls;
  overlay.fullWebView()->evaluate("JSON.stringify(calls)", [&](const QVariant& v) { calls = v.toString(); });
  ASSERT_TRUE(uiUntil([&] { return calls.has_value(); }, kPageDeadline));
  EXPECT_EQ(calls->toStdString(), R"x([["form",{"name":"A"},true],["event","onOverlayActive","(null)"]])x");
}

// A page asks through its bridge for a scaled copy of one of its pictures and gets the
// copy's container address back in the function it named. Runs under xvfb-run.
TEST(NZOverlay, APageGetsAScaledCopyOfItsPictureThroughTheBridge) {
  if (qgetenv("QT_QPA_PLATFORM") != "xcb") {
    GTEST_SKIP() << "runs in WebPageHostUnderXvfb";
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage logo(400, 200, QImage::Format_ARGB32);
  logo.fill(Qt::blue);
  ASSERT_TRUE(logo.save(dir.filePath("team logo.png")));
  QFile page(dir.filePath("overlay.html"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write(R"HTML(<!doctype html><html><body><script>
window.answers = [];
function scaled(url, id, show) { answers.push([url, id, show]); }
bridge.scaleImage('team%20logo.png', 100, '100', 'contain', {slot: 2}, true, 'scaled');
bridge.scaleImage('../outside.png', 100, 100, 'contain', 'x', true, 'scaled');
bridge.scaleImage('team%20logo.png', 0, 100, 'contain', 'x', true, 'scaled');
bridge.documentReady();
</script></body></html>)HTML");
  page.close();
  // Outlives the page, whose pending script results arrive until it is gone.
  auto answers = std::make_shared<std::optional<QString>>();
  auto asking = std::make_shared<bool>(false);
  RecordingTab tab;
  NZOverlay overlay(&tab, dir.path().toStdString(), std::nullopt, hd(), {nullptr, [] { return hd(); }});
  ASSERT_NE(overlay.fullWebView(), nullptr);
  ASSERT_TRUE(uiUntil(
      [&] {
        if (*answers && **answers != "[]") return true;
        if (!*asking) {
          *asking = true;
          overlay.fullWebView()->evaluate("JSON.stringify(answers)", [answers, asking](const QVariant& v) {
            *answers = v.toString();
            *asking = false;
          });
        }
        return false;
      },
      kPageDeadline));
  EXPECT_EQ((*answers)->toStdString(), R"([["strevio-overlay://container/team%20logo_100_100_contain.png",{"slot":2},true]])");
  QImage copy(dir.filePath("team logo_100_100_contain.png"));
  EXPECT_EQ(copy.size(), QSize(100, 50));
}
