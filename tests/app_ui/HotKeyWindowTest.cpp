// Function keys in the production window under Qt's offscreen platform: with the Default
// mapping, F2 and F1 cut the program between two generated cameras, F7 makes camera 1 the
// transition target and F12 presses the replay button, whichever child has the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>

#include "AppLaunch.h"
#include "app/HXHotKeyManager.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXImageDevice.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXSettings.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXTransitionControl.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/ui/HXRenderWidget.h"
#include "support/ProgramRecording.h"
#include "support/UiEventually.h"

using app_launch::home;
using app_launch::Launch;

namespace {

std::optional<QColor> middle(HXRenderWidget* view) {
  const QImage shown = view ? view->currentImage() : QImage();
  if (shown.isNull()) return std::nullopt;
  return shown.pixelColor(shown.width() / 2, shown.height() / 2);
}
bool isRed(std::optional<QColor> c) { return c && c->red() > 200 && c->green() < 60 && c->blue() < 60; }
bool isBlue(std::optional<QColor> c) { return c && c->blue() > 200 && c->red() < 60 && c->green() < 60; }

void press(QWidget* target, int key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &up);
}

}  // namespace

TEST(HotKeyWindow, FunctionKeysCutBetweenCameras) {
  Launch app(home().path() / "hotkeys.json");
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXSettings::sharedManager().setCurrentSessionIsOffline(true);
  app.delegate->initializeServices(true);
  app.delegate->loginSuccessful();
  auto* window = app.delegate->mainWindowController();
  ASSERT_NE(window, nullptr);
  auto engine = window->engine();
  auto control = engine->transitionControl();
  engine->settings().advanced().setEnableAutomaticEncodingSettings(false);
  engine->settings().advanced().setSelectedVideoSize(HXSize{640, 360});

  auto red = HXImageDevice::initWithNameAndBackgroundColor("Red Generator", HXColor{1, 0, 0, 1});
  auto blue = HXImageDevice::initWithNameAndBackgroundColor("Blue Generator", HXColor{0, 0, 1, 1});
  ASSERT_TRUE(red && blue);
  engine->devices()->addDevice(red);
  engine->devices()->addDevice(blue);
  auto camera = [&](int32_t id) {
    return std::dynamic_pointer_cast<HXAVObject>(engine->videoMixer()->getObjectForEnum(id));
  };
  auto settledOn = [&](int32_t source) {
    return control->programSource() == source && !control->transitionInProgress();
  };
  ASSERT_TRUE(uiUntil([&] { return program_recording::colourOnCamera1(*engine, HXColor{1, 0, 0, 1}); }));
  // Camera 1 is on program and shown before camera 2 starts: when two cameras start
  // together the switcher can name the other one as program (noted on the switcher).
  ASSERT_TRUE(uiUntil([&] { return settledOn(1) && isRed(middle(window->renderWidget())); }))
      << "program " << control->programSource();
  ASSERT_TRUE(uiUntil([&] {
    const auto offered = camera(2)->devices();
    return std::find(offered.begin(), offered.end(), blue) != offered.end();
  }));
  camera(2)->setSelectedDevice(blue);
  ASSERT_TRUE(uiUntil([&] { return camera(2)->isActiveSource(); }));
  ASSERT_TRUE(uiUntil([&] { return HXHotKeyManager::sharedManager().selectedMapping() != nullptr; }));
  HXHotKeyManager::sharedManager().refreshMappings(std::string("0"));

  // The mixer puts a camera on program by itself as they start, possibly just after a
  // press: F2 (pressed on a child, the camera chooser, like any key) is pressed whenever
  // camera 1 is settled on program, until camera 2 is.
  ASSERT_TRUE(uiUntil([&] {
    if (settledOn(1)) press(window->cameraChooser(0), Qt::Key_F2);
    return settledOn(2) && isBlue(middle(window->renderWidget()));
  })) << "program " << control->programSource();
  // F7 makes camera 1 (not on program now) the target; F1 cuts to it.
  press(window, Qt::Key_F7);
  EXPECT_EQ(control->targetCameraSource(), 1);
  press(window, Qt::Key_F1);
  ASSERT_TRUE(uiUntil([&] { return control->programSource() == 1 && isRed(middle(window->renderWidget())); }))
      << "program " << control->programSource();
  // F12 is the replay button: without replay channels it opens the replay preferences.
  press(window, Qt::Key_F12);
  EXPECT_TRUE(app.log.contains("Replay triggered."));

  camera(1)->setSelectedDevice(nullptr);
  camera(2)->setSelectedDevice(nullptr);
}
