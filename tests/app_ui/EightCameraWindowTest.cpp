// The eight-camera window of a station with eight camera slots, opened by the
// production window at load, under Qt's offscreen platform with eight generated
// cameras: each tile shows its own camera, a click makes a camera the switcher's
// target, a double click cuts it to program, and every border follows the switcher's
// tally. The engine is made once per process, so the test runs in a process of its
// own (as CTest runs it). With STREVIO_EIGHT_CAMERA_SHOT set (the xvfb run), the window
// is saved there as a picture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>
#include <array>
#include <filesystem>

#include "AppLaunch.h"
#include "app/HXEngine.h"
#include "app/ui/HX8CameraWindowController.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXImageDevice.h"
#include "foundation/HXSettings.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXTransitionControl.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/ui/HXCameraPreviewViewController.h"
#include "mixer/ui/HXRenderWidget.h"
#include "support/UiEventually.h"

namespace fs = std::filesystem;
using app_launch::home;
using app_launch::Launch;

namespace {

// The colour at the middle of what a view shows now, or none.
std::optional<QColor> middle(HXRenderWidget* view) {
  const QImage shown = view ? view->currentImage() : QImage();
  if (shown.isNull()) return std::nullopt;
  return shown.pixelColor(shown.width() / 2, shown.height() / 2);
}

// Close to the colour, allowing for the trip through the mixer's pixel formats.
bool shows(std::optional<QColor> seen, const HXColor& want) {
  auto near = [](int got, double expected) { return std::abs(got - int(expected * 255)) <= 40; };
  return seen && near(seen->red(), want.red) && near(seen->green(), want.green) && near(seen->blue(), want.blue);
}

void click(QWidget* target, QEvent::Type type) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QMouseEvent press(type, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

}  // namespace

TEST(EightCameraWindow, ShowsEightCamerasWithTallyAndTakesThem) {
  if (HXEngine::shared()) GTEST_SKIP() << "this process already has a four-slot engine; run the test alone";
  Launch app(home().path() / "eight.json", 8);
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXSettings::sharedManager().setCurrentSessionIsOffline(true);
  app.delegate->initializeServices(true);
  app.delegate->loginSuccessful();
  auto* main = dynamic_cast<HXGoLiveWindowController*>(app.delegate->mainWindowController());
  ASSERT_NE(main, nullptr);
  auto engine = main->engine();
  ASSERT_EQ(engine->settings().maxCameraSupport(), 8);
  auto control = engine->transitionControl();

  // Eight slots: the previews go to their own window, shown at once; none inline.
  auto* window = main->previewWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(main->cameraPreviewGrid(), nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowNibName(), "HX8CameraWindowController");
  HXCameraPreviewViewController* grids[] = {window->viewController1(), window->viewController2()};
  EXPECT_EQ(grids[0]->parentWidget(), window->previewBox1());
  EXPECT_EQ(grids[1]->parentWidget(), window->previewBox2());
  auto tile = [&](int32_t source) { return grids[(source - 1) / 4]->imageView((source - 1) % 4); };
  for (int32_t source = 1; source <= 8; ++source) {
    const auto* grid = grids[(source - 1) / 4];
    EXPECT_FALSE(grid->isInert());
    EXPECT_EQ(grid->textField((source - 1) % 4)->text(), QString("Camera %1").arg(source));
  }

  // Eight generated cameras, one colour each.
  const std::array<HXColor, 8> colours = {HXColor{1, 0, 0, 1},   HXColor{0, 1, 0, 1},   HXColor{0, 0, 1, 1},
                                          HXColor{1, 1, 0, 1},   HXColor{1, 0, 1, 1},   HXColor{0, 1, 1, 1},
                                          HXColor{1, 1, 1, 1},   HXColor{1, 0.5, 0, 1}};
  auto slot = [&](int32_t id) {
    return std::dynamic_pointer_cast<HXAVObject>(engine->videoMixer()->getObjectForEnum(id));
  };
  std::vector<std::shared_ptr<HXImageDevice>> cameras;
  for (int32_t source = 1; source <= 8; ++source) {
    cameras.push_back(HXImageDevice::initWithNameAndBackgroundColor("Generator " + std::to_string(source),
                                                                    colours[source - 1]));
    ASSERT_TRUE(cameras.back());
    engine->devices()->addDevice(cameras.back());
  }
  ASSERT_TRUE(uiUntil([&] {
    const auto offered = slot(8)->devices();
    return std::all_of(cameras.begin(), cameras.end(), [&](const auto& c) {
      return std::find(offered.begin(), offered.end(), c) != offered.end();
    });
  }));
  for (int32_t source = 1; source <= 8; ++source) slot(source)->setSelectedDevice(cameras[source - 1]);
  // Each tile shows its own camera.
  ASSERT_TRUE(uiUntil([&] {
    for (int32_t source = 1; source <= 8; ++source)
      if (!shows(middle(tile(source)), colours[source - 1])) return false;
    return true;
  })) << "camera 6 shows " << (middle(tile(6)) ? middle(tile(6))->name().toStdString() : "nothing");

  auto tallyFollows = [&] {
    for (int32_t source = 1; source <= 8; ++source)
      if (grids[(source - 1) / 4]->tallyColor((source - 1) % 4) != control->getColorForSource(source)) return false;
    return true;
  };
  // Wherever the switcher put the program as the cameras came up, camera 1 takes it.
  control->transitionToSource(1, HXTransitionControl::kCut, 0);
  ASSERT_TRUE(uiUntil([&] { return control->programSource() == 1 && shows(middle(main->renderWidget()), colours[0]); }));
  // A click on camera 6 makes it the target, and its border says so.
  click(tile(6), QEvent::MouseButtonPress);
  ASSERT_TRUE(uiUntil([&] { return control->targetCameraSource() == 6; }));
  control->updatePreviewColors();
  ASSERT_TRUE(uiUntil(tallyFollows));
  EXPECT_NE(window->viewController2()->tallyColor(1), HXTransitionControl::clearColor());

  // A double click on camera 3: its first click targets it, the second cuts the target.
  click(tile(3), QEvent::MouseButtonPress);
  click(tile(3), QEvent::MouseButtonDblClick);
  ASSERT_TRUE(uiUntil([&] { return control->programSource() == 3 && shows(middle(main->renderWidget()), colours[2]); }))
      << "program " << control->programSource() << " target " << control->targetCameraSource() << " shows "
      << (middle(main->renderWidget()) ? middle(main->renderWidget())->name().toStdString() : "nothing");
  control->updatePreviewColors();
  ASSERT_TRUE(uiUntil(tallyFollows));
  EXPECT_EQ(window->viewController1()->tallyColor(2), HXTransitionControl::programColor());

  // And a camera of the second grid to program: camera 7.
  click(tile(7), QEvent::MouseButtonPress);
  click(tile(7), QEvent::MouseButtonDblClick);
  ASSERT_TRUE(uiUntil([&] { return control->programSource() == 7 && shows(middle(main->renderWidget()), colours[6]); }));
  control->updatePreviewColors();
  ASSERT_TRUE(uiUntil(tallyFollows));
  EXPECT_EQ(window->viewController2()->tallyColor(2), HXTransitionControl::programColor());
  EXPECT_NE(window->viewController1()->tallyColor(2), HXTransitionControl::programColor());

  if (const char* shot = getenv("STREVIO_EIGHT_CAMERA_SHOT")) {
    QApplication::processEvents();
    fs::create_directories(fs::path(shot).parent_path());
    EXPECT_TRUE(window->grab().save(QString::fromUtf8(shot)));
  }
  for (int32_t source = 1; source <= 8; ++source) slot(source)->setSelectedDevice(nullptr);
}

// Neither four nor eight camera slots: no previews at all, inline or in a window.
TEST(EightCameraWindow, OtherSlotCountsGetNoPreviews) {
  if (HXEngine::shared()) GTEST_SKIP() << "this process already has an engine; run the test alone";
  Launch app(home().path() / "six.json", 6);
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXSettings::sharedManager().setCurrentSessionIsOffline(true);
  app.delegate->initializeServices(true);
  app.delegate->loginSuccessful();
  auto* main = dynamic_cast<HXGoLiveWindowController*>(app.delegate->mainWindowController());
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(main->engine()->settings().maxCameraSupport(), 6);
  EXPECT_EQ(main->cameraPreviewGrid(), nullptr);
  EXPECT_EQ(main->previewWindow(), nullptr);
}
