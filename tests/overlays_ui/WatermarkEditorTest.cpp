// The watermark editor's values, presets, pointer and scroll handling, saving and the
// questions before losing changes; the selector's restore, choose and remove. With
// STREVIO_SCREENSHOT_DIR set the editor window is saved there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "overlays/HXWatermark.h"
#include "overlays/HXWatermarkManager.h"
#include "overlays/ui/HXWatermarkEditorWindowController.h"
#include "overlays/ui/HXWatermarkSelectorViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace {

// A 200 x 100 picture: orange with a white stripe.
std::filesystem::path writePicture(const std::filesystem::path& folder) {
  QImage picture(200, 100, QImage::Format_ARGB32);
  picture.fill(QColor(240, 140, 20));
  for (int y = 40; y < 60; ++y)
    for (int x = 0; x < 200; ++x) picture.setPixelColor(x, y, Qt::white);
  const auto file = folder / "logo.png";
  EXPECT_TRUE(picture.save(QString::fromStdString(file.string())));
  return file;
}

class WatermarkEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 200 x 100 picture is the watermark that every editor in this fixture edits.
    watermark_ = HXWatermark::initWithURL(writePicture(dir_.path()));
    ASSERT_TRUE(watermark_);
    editorEnv_.defaults = &defaults_;
    editorEnv_.notificationCenter = &center_;
    // Records each question's title; the yes action runs only when answerYes_ is set, so by
    // default every question is answered as "Cancel".
    editorEnv_.confirm = [this](const std::string& title, const std::string&, std::function<void()> yes) {
      questions_.push_back(title);
      if (answerYes_) yes();
    };
  }
  TempDir dir_;
  // Declared after dir_ so the temporary folder exists before the defaults file is placed in it.
  UserDefaults defaults_{dir_.path() / "defaults.json"};
  NotificationCenter center_;
  std::shared_ptr<HXWatermark> watermark_;
  HXWatermarkEditorWindowController::Environment editorEnv_;
  std::vector<std::string> questions_;
  bool answerYes_ = false;
};

TEST_F(WatermarkEditorTest, ValuesAreLimitedAndShown) {
  HXWatermarkEditorWindowController editor(watermark_, editorEnv_);
  EXPECT_FALSE(editor.modified());
  EXPECT_TRUE(editor.lockScale());  // scale 1 x 1
  editor.setLockScale(false);
  struct Case {
    std::function<void()> act;
    float w, h;
  };
  // Each row acts, then expects both scales: 20 is held to 15 and 0.01 to 0.1; a scroll of 10 adds
  // 10/500 = 0.02 below 1 and 10/25 = 0.4 from 2; turning the lock on sets the height to the
  // width, and with the lock on setting the height to 3 moves both.
  const std::vector<Case> cases = {
      {[&] { editor.setScaleW(20); }, 15, 1},
      {[&] { editor.setScaleW(0.01f); }, 0.1f, 1},
      {[&] { editor.setScaleH(0.5f); }, 0.1f, 0.5f},
      {[&] { editor.scrollBy(0, 10); }, 0.1f, 0.52f},  // below 1: a 500th of the delta
      {[&] { editor.setScaleH(2); }, 0.1f, 2},
      {[&] { editor.scrollBy(0, 10); }, 0.1f, 2.4f},  // from 1: a 25th
      {[&] { editor.setLockScale(true); }, 0.1f, 0.1f},
      {[&] { editor.setScaleH(3); }, 3, 3},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].act();
    EXPECT_FLOAT_EQ(editor.scaleW(), cases[i].w) << i;
    EXPECT_FLOAT_EQ(editor.scaleH(), cases[i].h) << i;
  }
  // Positions and scales are shown with one decimal and a letter prefix.
  EXPECT_EQ(editor.displayScaleW(), "w:3.0");
  // On the 1280 x 720 frame the position is shown as a percentage: 640 is 50 % of 1280 and 720 is
  // 100 % of 720.
  editor.setPos(640, 720);
  EXPECT_EQ(editor.displayPosX(), "x:50.0");
  EXPECT_EQ(editor.displayPosY(), "y:100.0");
  EXPECT_TRUE(editor.modified());
}

TEST_F(WatermarkEditorTest, PresetsPointerAndPreview) {
  HXWatermarkEditorWindowController editor(watermark_, editorEnv_);
  editor.watermarkTR();
  // The top-right preset values match 1280 − 5 − 100 and 720 − 5 − 50, a margin of 5 plus half the
  // 200 x 100 picture.
  EXPECT_FLOAT_EQ(editor.posX(), 1175);
  EXPECT_FLOAT_EQ(editor.posY(), 665);
  // The preview: orange where the watermark lies (y down in the picture), board elsewhere.
  EXPECT_EQ(editor.compImage().size(), QSize(1280, 720));
  // The picture's y runs downward, so 720 − 665 − 30 = 25 lies thirty pixels above the watermark's
  // centre row, in orange outside the white stripe.
  EXPECT_EQ(editor.compImage().pixelColor(1175, 720 - 665 - 30), QColor(240, 140, 20));
  EXPECT_NE(editor.compImage().pixelColor(640, 360), QColor(240, 140, 20));
  editor.resize(1000, 640);
  // Lets the resize settle so the image view has its final size before pointer positions are
  // mapped onto the frame.
  QApplication::processEvents();
  const QWidget* view = editor.imageView();
  // The middle of the view maps to 640 and a quarter of its height to 180 of 720; the tolerance of
  // 1 allows for rounding in the mapping.
  editor.dragTo(view->width() / 2.0, view->height() / 4.0);
  EXPECT_NEAR(editor.posX(), 640, 1);
  EXPECT_NEAR(editor.posY(), 180, 1);
  editor.dragTo(-5, 10);  // outside the preview: ignored
  EXPECT_NEAR(editor.posX(), 640, 1);
  EXPECT_EQ(editor.presetsMenu()->actions().size(), 5);
}

TEST_F(WatermarkEditorTest, SaveWritesTheWatermarkAndClosingAsksFirst) {
  HXWatermarkEditorWindowController editor(watermark_, editorEnv_);
  editor.setPos(300, 200);
  editor.setAlpha(0.5f);
  // Unsaved: closing asks, and "Cancel" keeps the window and the changes.
  editor.showWindow();
  EXPECT_FALSE(editor.close());
  EXPECT_EQ(questions_, std::vector<std::string>{"You have unsaved changes."});
  EXPECT_TRUE(editor.isVisible());
  EXPECT_FLOAT_EQ(editor.posX(), 300);
  // The optional screenshot is taken while the unsaved changes are still on screen.
  if (const char* dir = std::getenv("STREVIO_SCREENSHOT_DIR"))
    editor.grab().save(QString::fromUtf8(dir) + "/watermark-editor.png");

  editor.savePressed();
  EXPECT_FALSE(editor.modified());
  EXPECT_EQ(watermark_->transform(), Rect2D::make(300, 200, 1, 1));
  EXPECT_FLOAT_EQ(watermark_->alpha(), 0.5f);
  // The saved cache keeps the x position as the string "300", not as a number.
  EXPECT_EQ(HXWatermarkManager::loadCache(defaults_)["watermark"]["x"], "300");

  editor.setPosX(10);
  // From here the confirm callback runs its yes action, so reset and close go through.
  answerYes_ = true;
  editor.resetPressed();  // back to the last save
  EXPECT_FLOAT_EQ(editor.posX(), 300);
  EXPECT_FALSE(editor.modified());
  editor.defaultPressed();  // bottom left with margin 5, unsaved
  EXPECT_FLOAT_EQ(editor.posX(), 105);
  EXPECT_FLOAT_EQ(editor.alpha(), 1);
  EXPECT_TRUE(editor.modified());
  // Even when confirmed, close returns false: the window is hidden only after the queued event
  // runs, which processEvents below delivers.
  EXPECT_FALSE(editor.close());  // asks; confirmed, the window closes next
  QApplication::processEvents();
  EXPECT_FALSE(editor.isVisible());
}

TEST_F(WatermarkEditorTest, SelectorRestoresChoosesAndRemoves) {
  NotificationCenter center;
  HXWatermarkManager::Environment wm;
  // Main and background work run inline, so each manager call has finished when it returns.
  wm.onMain = [](std::function<void()> work) { work(); };
  wm.onBackground = [](std::function<void()> work) { work(); };
  auto manager = HXWatermarkManager::create(std::move(wm));
  // Seeds the cache so that building the selector restores this watermark into the owner and the
  // manager's main and clip slots.
  HXWatermarkManager::saveCache(defaults_, watermark_->saveDict());

  std::shared_ptr<HXWatermark> owned;
  std::optional<std::filesystem::path> chosen;
  HXWatermarkSelectorViewController::Environment env;
  env.watermarkManager = manager;
  env.defaults = &defaults_;
  env.setOwnerWatermark = [&](const std::shared_ptr<HXWatermark>& w) { owned = w; };
  env.chooseFile = [&] { return chosen; };
  env.editor = editorEnv_;
  HXWatermarkSelectorViewController selector(env);
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->url(), watermark_->url());
  EXPECT_EQ(manager->mainUserWatermark(), owned);
  EXPECT_EQ(manager->clipUserWatermark(), owned);

  selector.editWatermark();
  ASSERT_TRUE(selector.watermarkEditor());
  // A path that yields no watermark clears the owner, closes the editor and removes the cache, as
  // removing does.
  chosen = dir_.path() / "missing.png";  // gives no watermark: cleared as by remove
  selector.selectWatermark();
  EXPECT_FALSE(owned);
  EXPECT_FALSE(selector.watermarkEditor());
  EXPECT_FALSE(defaults_.hasKey(HXWatermarkManager::kCacheKey));
  chosen = watermark_->url();
  selector.selectWatermark();
  ASSERT_TRUE(owned);
  EXPECT_EQ(manager->mainUserWatermark(), owned);
  EXPECT_TRUE(defaults_.hasKey(HXWatermarkManager::kCacheKey));
  if (const char* dir = std::getenv("STREVIO_SCREENSHOT_DIR")) {
    selector.resize(480, 110);
    selector.grab().save(QString::fromUtf8(dir) + "/watermark-selector.png");
  }
  // Removing clears the manager's main watermark and also turns it inactive.
  selector.removeWatermark();
  EXPECT_FALSE(manager->mainUserWatermark());
  EXPECT_FALSE(manager->mainUserWatermarkActive());
}

}  // namespace
