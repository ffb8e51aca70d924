// The overlay area of the production window under xvfb-run: a page opened into a
// preview tab goes on air with "OverlayAdd" and shows on the live program the mixer
// draws. With STREVIO_OVERLAY_AREA_SHOT set, the window is saved there as a picture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include <filesystem>
#include <fstream>

#include "AppLaunch.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXImageDevice.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXSettings.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXTransitionControl.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/ui/HXRenderWidget.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/NZOverlayFormProtocol.h"
#include "overlays/ui/NZOverlayPreviewTab.h"
#include "overlays/ui/NZOverlayPreviewTabContainer.h"
#include "overlays/ui/WebPageHost.h"
#include "platform/NotificationCenter.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

namespace fs = std::filesystem;
using app_launch::home;
using app_launch::Launch;

namespace {

class Form : public NZOverlayFormProtocol {
 public:
  explicit Form(fs::path path) : path_(std::move(path)) {}
  std::string userFilePath() const override { return path_.string(); }
  std::string instanceName() const override { return "Lower third 1"; }
  std::string overlayTitle() const override { return "Lower third"; }

 private:
  fs::path path_;
};

// A page that fills a 400 x 200 canvas rectangle, 100 from the left and 50 from the
// bottom of the 1280 x 720 canvas, with opaque green, transparent elsewhere.
void writeContainer(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream(folder / "position.json")
      << R"({"destination": {"location": {"x": "100px", "y": "50px"}, "size": {"w": "400px", "h": "200px"},
             "justification": {"x": "left", "y": "bottom"}}})";
  std::ofstream(folder / "overlay.html") << R"HTML(<!doctype html><html><body style="margin:0;background:transparent">
<div style="width:400px;height:200px;background:#0f0;color:#000;font:bold 48px sans-serif">GOAL 1-0</div>
<script>function triggerEvent(name, data) {} bridge.documentReady();</script></body></html>)HTML";
}

// The colour at a point of the program given in canvas units (origin bottom left).
std::optional<QColor> programAt(HXRenderWidget* view, double x, double y) {
  const QImage shown = view ? view->currentImage() : QImage();
  if (shown.isNull()) return std::nullopt;
  const int px = static_cast<int>(x / 1280.0 * shown.width());
  const int py = static_cast<int>((720.0 - y) / 720.0 * shown.height());
  return shown.pixelColor(std::clamp(px, 0, shown.width() - 1), std::clamp(py, 0, shown.height() - 1));
}

bool isGreen(std::optional<QColor> c) { return c && c->green() > 200 && c->red() < 60 && c->blue() < 60; }
bool isRed(std::optional<QColor> c) { return c && c->red() > 200 && c->green() < 60 && c->blue() < 60; }

}  // namespace

TEST(GoLiveOverlayArea, AnOverlayPageOpenedIntoTheOverlayAreaShowsOnTheLiveProgram) {
  if (qgetenv("QT_QPA_PLATFORM") != "xcb") GTEST_SKIP() << "pages render in GoLiveOverlayAreaUnderXvfb";
  Launch app(home().path() / "golive-overlays.json");
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXSettings::sharedManager().setCurrentSessionIsOffline(true);
  app.delegate->initializeServices(true);
  app.delegate->loginSuccessful();
  auto* window = dynamic_cast<HXGoLiveWindowController*>(app.delegate->mainWindowController());
  ASSERT_NE(window, nullptr);
  HXOverlayViewController* area = window->overlayViewController();
  ASSERT_NE(area, nullptr);
  auto engine = window->engine();
  engine->settings().advanced().setEnableAutomaticEncodingSettings(false);
  engine->settings().advanced().setSelectedVideoSize(HXSize{1280, 720});

  // Camera 1, a red generator, on program.
  auto red = HXImageDevice::initWithNameAndBackgroundColor("Red Generator", HXColor{1, 0, 0, 1});
  ASSERT_TRUE(red);
  engine->devices()->addDevice(red);
  auto camera = std::dynamic_pointer_cast<HXAVObject>(engine->videoMixer()->getObjectForEnum(1));
  ASSERT_TRUE(uiUntil([&] {
    const auto offered = camera->devices();
    return std::find(offered.begin(), offered.end(), red) != offered.end();
  }));
  camera->setSelectedDevice(red);
  ASSERT_TRUE(uiUntil([&] { return isRed(programAt(window->renderWidget(), 640, 360)); }));

  // The operator opens the page into a preview tab and puts overlays on.
  TempDir folder;
  writeContainer(folder.path() / "lower-third");
  Form form(folder.path() / "lower-third");
  NZOverlayPreviewTab* tab = area->previewTabContainer()->addPreviewTab();
  ASSERT_TRUE(tab->addOverlay(std::nullopt, &form));
  NotificationCenter::defaultCenter().post("OverlayAdd");
  const bool shown = uiUntil(
      [&] {
        return isGreen(programAt(window->renderWidget(), 300, 150)) &&
               isRed(programAt(window->renderWidget(), 640, 500));
      },
      std::chrono::seconds(180));
  ASSERT_TRUE(shown) << "program at the page shows "
                     << (programAt(window->renderWidget(), 300, 150)
                             ? programAt(window->renderWidget(), 300, 150)->name().toStdString()
                             : "nothing");
  EXPECT_EQ(area->activeOverlays().size(), 1u);
  // Outside the page the program is untouched.
  EXPECT_TRUE(isRed(programAt(window->renderWidget(), 90, 150)));
  EXPECT_TRUE(isRed(programAt(window->renderWidget(), 300, 260)));

  // The operator's copy in the preview tab shows the page too.
  WebPageHost* preview = tab->overlays().front()->previewWebView();
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(uiUntil([&] { return qAlpha(preview->snapshot().pixel(200, 100)) == 255; }, std::chrono::seconds(180)));

  if (const char* shot = getenv("STREVIO_OVERLAY_AREA_SHOT")) {
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    uiUntil([&] { return std::chrono::steady_clock::now() > settle; });  // the preview's next redraw
    fs::create_directories(fs::path(shot).parent_path());
    EXPECT_TRUE(window->grab().save(QString::fromUtf8(shot)));
  }
  NotificationCenter::defaultCenter().post("OverlayClear");
  camera->setSelectedDevice(nullptr);
}
