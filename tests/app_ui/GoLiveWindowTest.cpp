// The production window under Qt's offscreen platform with two generated cameras: the
// preview grid shows each camera live with the switcher's tally, a click on a preview
// makes it the target, a double click takes it to program, the transition bar follows
// the switcher, and the audio strips' meters take the sources' levels. With
// STREVIO_GO_LIVE_SHOT set (the xvfb run), the window is saved there as a picture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>
#include <filesystem>

#include "AppLaunch.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "audio/HXAudioMixer.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXImageDevice.h"
#include "audio/ui/HXLevelIndicator2.h"
#include "audio/ui/HXVolumeFader.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXSettings.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "mixer/HXTransitionControl.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/ui/HXCameraPreviewViewController.h"
#include "mixer/ui/HXCameraTransitionViewController.h"
#include "mixer/ui/HXRenderWidget.h"
#include "platform/DispatchQueue.h"
#include "support/ProgramRecording.h"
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

bool isRed(std::optional<QColor> c) { return c && c->red() > 200 && c->green() < 60 && c->blue() < 60; }
bool isBlue(std::optional<QColor> c) { return c && c->blue() > 200 && c->red() < 60 && c->green() < 60; }

void click(QWidget* target, QEvent::Type type) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QMouseEvent press(type, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
    QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
  }
}

}  // namespace

TEST(GoLiveWindow, PreviewGridSelectsAndTakesSourcesWithTally) {
  Launch app(home().path() / "golive.json");
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXSettings::sharedManager().setCurrentSessionIsOffline(true);
  app.delegate->initializeServices(true);
  app.delegate->loginSuccessful();
  auto* window = dynamic_cast<HXGoLiveWindowController*>(app.delegate->mainWindowController());
  ASSERT_NE(window, nullptr);
  auto engine = window->engine();
  auto control = engine->transitionControl();
  auto& advanced = engine->settings().advanced();
  advanced.setEnableAutomaticEncodingSettings(false);
  advanced.setSelectedVideoSize(HXSize{640, 360});

  auto* grid = window->cameraPreviewGrid();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(window->previewWindow(), nullptr);  // four slots: no eight-camera window
  EXPECT_FALSE(grid->isInert());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(grid->textField(i)->text(), QString("Camera %1").arg(i + 1));
  {
    // Four camera slots: a grid starting at camera 4 is beyond them and stays inert.
    HXCameraPreviewViewController beyond(4, engine->videoMixer(), nullptr);
    EXPECT_TRUE(beyond.isInert());
    EXPECT_TRUE(app.log.contains("Too many camera previews for video mixer to handle."));
    EXPECT_TRUE(beyond.textField(0)->text().isEmpty());
  }

  // Two generated sources: colour generators, red on camera 1 and blue on camera 2.
  auto camera = [&](int32_t id) {
    return std::dynamic_pointer_cast<HXAVObject>(engine->videoMixer()->getObjectForEnum(id));
  };
  auto red = HXImageDevice::initWithNameAndBackgroundColor("Red Generator", HXColor{1, 0, 0, 1});
  auto blue = HXImageDevice::initWithNameAndBackgroundColor("Blue Generator", HXColor{0, 0, 1, 1});
  ASSERT_TRUE(red && blue);
  engine->devices()->addDevice(red);
  engine->devices()->addDevice(blue);
  ASSERT_TRUE(uiUntil([&] {
    const auto offered = camera(2)->devices();
    return std::find(offered.begin(), offered.end(), red) != offered.end() &&
           std::find(offered.begin(), offered.end(), blue) != offered.end();
  }));
  camera(1)->setSelectedDevice(red);
  camera(2)->setSelectedDevice(blue);
  // Each preview shows its own camera, drawn off the mixer thread by the slot's renderer.
  ASSERT_TRUE(uiUntil([&] { return isRed(middle(grid->imageView(0))) && isBlue(middle(grid->imageView(1))); }));
  EXPECT_FALSE(middle(grid->imageView(2)));  // no device: nothing drawn
  // A double click on the first preview takes camera 1 to program.
  click(grid->imageView(0), QEvent::MouseButtonPress);
  click(grid->imageView(0), QEvent::MouseButtonDblClick);
  ASSERT_TRUE(uiUntil([&] { return control->programSource() == 1 && isRed(middle(window->renderWidget())); }))
      << "program " << control->programSource() << " shows "
      << (middle(window->renderWidget()) ? middle(window->renderWidget())->name().toStdString() : "nothing")
      << " at " << window->renderWidget()->width() << "x" << window->renderWidget()->height();
  auto tallyFollows = [&] {
    for (int i = 0; i < 4; ++i)
      if (grid->tallyColor(i) != control->getColorForSource(i + 1)) return false;
    return true;
  };
  // Tally follows the switcher: camera 1 on program is red. (The switcher announces
  // only the sources a change names; its full announcement brings every border in line.)
  control->updatePreviewColors();
  ASSERT_TRUE(uiUntil(tallyFollows));
  EXPECT_EQ(grid->tallyColor(0), HXTransitionControl::programColor());

  // A click on the second preview makes camera 2 the target, the program stays; the
  // four borders show the switcher's colours.
  click(grid->imageView(1), QEvent::MouseButtonPress);
  ASSERT_TRUE(uiUntil([&] { return control->targetCameraSource() == 2; }));
  control->updatePreviewColors();
  ASSERT_TRUE(uiUntil(tallyFollows));
  EXPECT_NE(grid->tallyColor(1), HXTransitionControl::clearColor());
  EXPECT_EQ(control->programSource(), 1);
  EXPECT_TRUE(isRed(middle(window->renderWidget())));
  // With a target, the bar's transitions are usable.
  ASSERT_TRUE(uiUntil([&] { return window->transitionBar()->cutButton()->isEnabled(); }));

  // A double click takes it: the program view's next frames show camera 2.
  click(grid->imageView(1), QEvent::MouseButtonDblClick);
  ASSERT_TRUE(uiUntil([&] { return isBlue(middle(window->renderWidget())); }));
  EXPECT_EQ(control->programSource(), 2);
  control->updatePreviewColors();
  ASSERT_TRUE(uiUntil(tallyFollows));
  EXPECT_EQ(grid->tallyColor(1), HXTransitionControl::programColor());
  EXPECT_NE(grid->tallyColor(0), HXTransitionControl::programColor());

  // The bar's cut takes the target back: click camera 1, then CUT.
  click(grid->imageView(0), QEvent::MouseButtonPress);
  ASSERT_TRUE(uiUntil(
      [&] { return control->targetCameraSource() == 1 && window->transitionBar()->cutButton()->isEnabled(); }));
  window->transitionBar()->cutButton()->click();
  ASSERT_TRUE(uiUntil([&] { return control->programSource() == 1 && isRed(middle(window->renderWidget())); }));

  // The strips' meters take their sources' levels (no audio input is bound, so the
  // mixer leaves the master's levels as the test sets them).
  ASSERT_EQ(window->audioStrips().size(), 2u);
  auto master = engine->audioMixer()->audioConfiguration();
  master->setLeftLevel(-6.0f);
  master->setRightLevel(-INFINITY);
  window->updateAudioMeters();
  EXPECT_NEAR(window->audioStrips()[0].left->floatValue(), 18.29f, 0.01f);
  EXPECT_LE(window->audioStrips()[0].right->pixelValue(), 0);
  // Audio 1 has no device: its meters stay empty whatever level it last held.
  EXPECT_LE(window->audioStrips()[1].left->pixelValue(), 0);
  // The master fader sets the master's fader value.
  window->audioStrips()[0].fader->setValue(0.5);
  EXPECT_FLOAT_EQ(master->faderValue(), 0.5f);

  if (const char* shot = getenv("STREVIO_GO_LIVE_SHOT")) {
    QApplication::processEvents();
    fs::create_directories(fs::path(shot).parent_path());
    EXPECT_TRUE(window->grab().save(QString::fromUtf8(shot)));
  }
  camera(1)->setSelectedDevice(nullptr);
  camera(2)->setSelectedDevice(nullptr);
}
