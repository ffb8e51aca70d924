/*
 * Checks how a form tab binds one picture-in-picture source device, chosen by name through the pip
 * manager's source list. The bound device links back to the form through a weak overlayForm
 * pointer and takes on the form's pip rectangle and active flag. The fixture builds isolated
 * settings, a pip manager with a fixed rendered height and two named cameras, and hands the center
 * and manager to the form's environment.
 */
#include <gtest/gtest.h>

#include "capture/HXBaseDevice.h"
#include "mixer/HXPipManager.h"
#include "overlays/ui/NZOverlayFormViewTab.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/IsolatedSettings.h"
#include "support/TempDir.h"

namespace {

class FormPipBinding : public ::testing::Test {
 protected:
  FormPipBinding() : defaults_(dir_.path() / "UserDefaults.json") {
    settings_ = HXSettings::create(isolatedSettingsEnvironment(dir_.path(), defaults_, center_));
    HXPipManager::Environment pipEnv;
    pipEnv.notificationCenter = &center_;
    // A fixed rendered height of 720 makes the default pip rectangle checked below the same on
    // every run.
    pipEnv.renderedHeight = [] { return 720.0; };
    pip_ = HXPipManager::create(pipEnv);
    a_ = device("Cam A");
    b_ = device("Cam B");
    // Devices are found by the name set in device(), so "Cam A" and "Cam B" are the only names
    // that bind.
    pip_->setPipSources({a_, b_});
    env_.notificationCenter = &center_;
    env_.pipManager = pip_;
  }
  std::shared_ptr<HXBaseDevice> device(const std::string& name) {
    HXBaseDevice::Environment e;
    e.settings = settings_;
    e.notificationCenter = &center_;
    auto d = std::make_shared<HXBaseDevice>(e);
    d->setName(name);
    return d;
  }

  TempDir dir_;
  UserDefaults defaults_;
  NotificationCenter center_;
  std::shared_ptr<HXSettings> settings_;
  std::shared_ptr<HXPipManager> pip_;
  std::shared_ptr<HXBaseDevice> a_, b_;
  NZOverlayFormViewTab::Environment env_;
};

}  // namespace

// Selecting another source releases the one bound before; the new one takes the form's
// rectangle and active flag; an unknown name unbinds; a closed form's sources are free.
TEST_F(FormPipBinding, SelectingSourcesBindsOneAtATime) {
  auto form = std::make_unique<NZOverlayFormViewTab>(QRect(0, 0, 400, 300), (dir_.path() / "c").string(), env_);
  form->pipSourceSelected("Cam A");
  EXPECT_EQ(a_->overlayForm().lock().get(), form.get());
  // This is the rectangle a newly bound device gets before the form has set any rectangle of its
  // own.
  EXPECT_EQ(a_->pipOutputRect(), Rect2D::make(720, 405, 480, 270));
  EXPECT_FALSE(a_->pipActive());

  form->setIsPipActive(true);
  form->setPipRect(Rect2D::make(10, 20, 320, 180));
  EXPECT_TRUE(a_->pipActive());
  EXPECT_EQ(a_->pipOutputRect(), Rect2D::make(10, 20, 320, 180));

  // Switching sources moves the form's current rectangle and active flag to the new device and
  // clears both the link and the active flag on the old one.
  form->pipSourceSelected("Cam B");
  EXPECT_FALSE(a_->overlayForm().lock());
  EXPECT_FALSE(a_->pipActive());
  EXPECT_EQ(b_->overlayForm().lock().get(), form.get());
  EXPECT_TRUE(b_->pipActive());
  EXPECT_EQ(b_->pipOutputRect(), Rect2D::make(10, 20, 320, 180));

  // An unknown name leaves the form with no device and releases the device it had.
  form->pipSourceSelected("No such camera");
  EXPECT_FALSE(form->pipSourceDevice());
  EXPECT_FALSE(b_->overlayForm().lock());

  form->pipSourceSelected("Cam A");
  // Destroying the form frees the device bound last, so its weak link no longer locks.
  form.reset();
  EXPECT_FALSE(a_->overlayForm().lock());
}
