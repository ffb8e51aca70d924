// The window in which the operator places, scales and fades the own watermark over a
// checkerboard preview of the 1280 x 720 canvas, and saves it. It edits a copy and writes
// into the real watermark only on save. GUI thread only.
#pragma once

#include <QImage>

#include <functional>
#include <memory>
#include <string>

#include "foundation/ui/HXWindowController.h"
#include "platform/Geometry.h"

class HXWatermark;
class HXWatermarkManager;
class QCheckBox;
class QLabel;
class QMenu;
class QSlider;
class UserDefaults;

class HXWatermarkEditorWindowController : public HXWindowController {
  Q_OBJECT

 public:
  using Confirm = std::function<void(const std::string& title, const std::string& body, std::function<void()> yes)>;
  struct Environment {
    UserDefaults* defaults = nullptr;  // the saved form; null: the user's
    Confirm confirm;                   // empty: a Confirm/Cancel alert on this window
    NotificationCenter* notificationCenter = nullptr;
  };
  static constexpr float kMinScale = 0.1f;
  static constexpr float kMaxScale = 15.0f;

  HXWatermarkEditorWindowController(const std::shared_ptr<HXWatermark>& watermark, Environment environment,
                                    QWidget* parent = nullptr);
  ~HXWatermarkEditorWindowController() override;

  void setPosX(float x);
  void setPosY(float y);
  void setPos(float x, float y);
  void setScaleW(float w);
  void setScaleH(float h);
  void setAlpha(float alpha);
  void setLockScale(bool lock);
  // The presets of the preview's context menu.
  void watermarkTL();
  void watermarkTR();
  void watermarkBL();
  void watermarkBR();
  void watermarkCE();
  // A pointer at (px, py) in the preview's own points, y up; a scroll by (dx, dy).
  void dragTo(double px, double py);
  void scrollBy(double dx, double dy);
  void savePressed();
  void resetPressed();
  void defaultPressed();

  float posX() const { return posX_; }
  float posY() const { return posY_; }
  float scaleW() const { return scaleW_; }
  float scaleH() const { return scaleH_; }
  float alpha() const { return alpha_; }
  bool lockScale() const { return lockScale_; }
  bool modified() const { return modified_; }
  const QString& displayPosX() const { return displayPosX_; }
  const QString& displayPosY() const { return displayPosY_; }
  const QString& displayScaleW() const { return displayScaleW_; }
  const QString& displayScaleH() const { return displayScaleH_; }
  Rect2D transform() const { return Rect2D::make(posX_, posY_, scaleW_, scaleH_); }
  // The preview: the checkerboard with the placeholder drawn on it, 1280 x 720.
  const QImage& compImage() const { return compImage_; }
  QMenu* presetsMenu() const { return presets_; }
  QWidget* imageView() const { return imageView_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void loadDefaults(const std::shared_ptr<HXWatermark>& watermark);
  void updateCompImage();
  void showValues();
  void presetAt(const Rect2D& transform);

  Environment env_;
  std::weak_ptr<HXWatermark> watermark_;
  std::shared_ptr<HXWatermark> placeholder_;
  QImage baseImage_;
  QImage compImage_;
  float posX_ = 0, posY_ = 0, scaleW_ = 1, scaleH_ = 1, alpha_ = 1;
  bool lockScale_ = false;
  bool modified_ = false;
  bool closingConfirmed_ = false;
  QString displayPosX_, displayPosY_, displayScaleW_, displayScaleH_;

  QWidget* imageView_ = nullptr;
  QMenu* presets_ = nullptr;
  QLabel* values_ = nullptr;
  QLabel* status_ = nullptr;
  QSlider* alphaSlider_ = nullptr;
  QCheckBox* lockBox_ = nullptr;
};
