/*
 * Builds the watermark editor window: a 1280 x 720 checkerboard canvas with a placeholder copy of
 * the watermark drawn over it, and controls for position, scale, opacity and preset corners. The
 * position and scale setters each store a field, redraw compImage_ through updateCompImage, set
 * modified_ and refresh the value label. setAlpha redraws and sets modified_ too. Mouse drags,
 * wheel scrolls, the slider, the lock box and the presets all funnel into these setters. Only
 * savePressed copies the transform and alpha into the real watermark, which is held weakly, and
 * stores its dictionary in the defaults. Reset and Default reload the fields through loadDefaults
 * after a confirmation.
 */
#include "overlays/ui/HXWatermarkEditorWindowController.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "foundation/ui/HXAlertUtils.h"
#include "overlays/HXWatermark.h"
#include "overlays/HXWatermarkManager.h"
#include "overlays/HXWatermarkUtils.h"
#include "overlays/ui/WatermarkPicture.h"
#include "platform/Image.h"
#include "platform/UserDefaults.h"

namespace {
// Canvas size in points. The percentages shown and the drag mapping are relative to it, and y
// counts up from the bottom edge.
constexpr int kCanvasW = 1280, kCanvasH = 720;

// The 1280 x 720 checkerboard of 20-point squares under the preview.
QImage checkerboard() {
  QImage board(kCanvasW, kCanvasH, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&board);
  // The parity of (x + y) / 20 alternates the squares: at (0, 0) it is 0 and gives the darker
  // grey, at (20, 0) it is 1 and gives the lighter one.
  for (int y = 0; y < kCanvasH; y += 20)
    for (int x = 0; x < kCanvasW; x += 20)
      p.fillRect(x, y, 20, 20, ((x + y) / 20) % 2 ? QColor(0x9a, 0x9a, 0x9a) : QColor(0x6a, 0x6a, 0x6a));
  return board;
}

// Shows the preview stretched to its size; clicks, drags and scrolls go to the window.
class PreviewView : public QWidget {
 public:
  PreviewView(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {
    // The minimum is half the canvas in each direction.
    setMinimumSize(640, 360);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Drawn into the whole widget rect, so the aspect ratio follows the widget rather than the
    // canvas.
    p.drawImage(rect(), image_);
  }

 private:
  // A reference to the window's compImage_, so a newly assigned composite shows on the next
  // repaint without handing the image over again.
  const QImage& image_;
};
}  // namespace

HXWatermarkEditorWindowController::HXWatermarkEditorWindowController(const std::shared_ptr<HXWatermark>& watermark,
                                                                     Environment environment, QWidget* parent)
    : HXWindowController("HXWatermarkEditorWindow", parent, environment.notificationCenter),
      env_(std::move(environment)),
      watermark_(watermark),
      baseImage_(checkerboard()) {
  // Missing environment parts get their fallbacks here, before any control can call through them.
  if (!env_.defaults) env_.defaults = &UserDefaults::standardUserDefaults();
  if (!env_.confirm) {
    env_.confirm = [this](const std::string& title, const std::string& body, std::function<void()> yes) {
      HXAlertUtils::alert(this, title, body, std::move(yes));
    };
  }
  // placeholder_ is a separate watermark rebuilt from the file, or from the base image when the
  // file cannot be loaded. Previews change only it, never the watermark being edited.
  if (watermark) {
    placeholder_ = HXWatermark::initWithURL(watermark->url());
    if (!placeholder_) placeholder_ = HXWatermark::initWithImage(watermark->base());
  }
  setWindowTitle(tr("Watermark"));
  setStyleSheet(QStringLiteral("HXWatermarkEditorWindowController { background: #292A2B; } QLabel, QCheckBox { color: white; }"));

  auto* layout = new QVBoxLayout(this);
  auto* display = new QWidget(this);
  display->setObjectName(QStringLiteral("displayView"));
  display->setStyleSheet(QStringLiteral("#displayView { background: #57595b; }"));
  auto* displayLayout = new QVBoxLayout(display);
  // The view paints compImage_ by reference. The event filter routes its mouse and wheel events to
  // eventFilter.
  imageView_ = new PreviewView(compImage_, display);
  imageView_->installEventFilter(this);
  imageView_->setContextMenuPolicy(Qt::CustomContextMenu);
  displayLayout->addWidget(imageView_);
  layout->addWidget(display, 1);

  presets_ = new QMenu(tr("Presets"), this);
  presets_->addAction(tr("Top Left"), this, [this] { watermarkTL(); });
  presets_->addAction(tr("Top Right"), this, [this] { watermarkTR(); });
  presets_->addAction(tr("Center"), this, [this] { watermarkCE(); });
  presets_->addAction(tr("Bottom Left"), this, [this] { watermarkBL(); });
  presets_->addAction(tr("Bottom Right"), this, [this] { watermarkBR(); });
  // Right-click pops up the presets menu at the pointer, mapped from view to screen coordinates.
  connect(imageView_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { presets_->popup(imageView_->mapToGlobal(at)); });

  auto* controls = new QWidget(this);
  controls->setObjectName(QStringLiteral("controlView"));
  controls->setStyleSheet(QStringLiteral("#controlView { background: #57595b; }"));
  auto* row = new QHBoxLayout(controls);
  values_ = new QLabel(controls);
  values_->setMinimumWidth(260);
  lockBox_ = new QCheckBox(tr("Lock scale"), controls);
  connect(lockBox_, &QCheckBox::toggled, this, [this](bool on) {
    // The guard ends the loop that setLockScale's own setChecked starts: toggled then arrives with
    // on already equal to lockScale_.
    if (on != lockScale_) setLockScale(on);
  });
  auto* opacity = new QLabel(tr("Opacity"), controls);
  alphaSlider_ = new QSlider(Qt::Horizontal, controls);
  alphaSlider_->setRange(0, 100);
  connect(alphaSlider_, &QSlider::valueChanged, this, [this](int v) {
    // Slider ticks are hundredths of opacity. For example, alpha 0.456 puts the slider at 46, and
    // the resulting valueChanged(46) matches round(45.6), so setAlpha is not called again.
    if (std::lround(alpha_ * 100) != v) setAlpha(v / 100.0f);
  });
  auto* presetButton = new QPushButton(tr("Position"), controls);
  presetButton->setMenu(presets_);
  auto* reset = new QPushButton(tr("Reset"), controls);
  auto* defaults = new QPushButton(tr("Default"), controls);
  auto* save = new QPushButton(tr("Save"), controls);
  save->setDefault(true);
  connect(reset, &QPushButton::clicked, this, [this] { resetPressed(); });
  connect(defaults, &QPushButton::clicked, this, [this] { defaultPressed(); });
  connect(save, &QPushButton::clicked, this, [this] { savePressed(); });
  status_ = new QLabel(controls);
  row->addWidget(values_);
  row->addWidget(lockBox_);
  row->addWidget(opacity);
  row->addWidget(alphaSlider_, 1);
  row->addWidget(presetButton);
  row->addWidget(status_);
  row->addWidget(reset);
  row->addWidget(defaults);
  row->addWidget(save);
  layout->addWidget(controls);
  resize(1000, 640);

  // The setters inside loadDefaults each set modified_, so it is cleared afterwards and a freshly
  // opened editor has nothing unsaved.
  loadDefaults(watermark);
  modified_ = false;
}

HXWatermarkEditorWindowController::~HXWatermarkEditorWindowController() = default;

void HXWatermarkEditorWindowController::setPosX(float x) {
  posX_ = x;
  updateCompImage();
  modified_ = true;
  // The x position as a percentage of canvas width: x 640 gives 100 - (1280 - 640) / 1280 * 100 =
  // 50, shown as "x:50.0".
  displayPosX_ = QString::asprintf("x:%.1f", 100 - (kCanvasW - posX_) / kCanvasW * 100);
  showValues();
}

void HXWatermarkEditorWindowController::setPosY(float y) {
  posY_ = y;
  updateCompImage();
  modified_ = true;
  // The same percentage for y against the 720-point height: y 180 gives "y:25.0".
  displayPosY_ = QString::asprintf("y:%.1f", 100 - (kCanvasH - posY_) / kCanvasH * 100);
  showValues();
}

void HXWatermarkEditorWindowController::setPos(float x, float y) {
  // Two separate setters, so the preview is composed once for x and again for y.
  setPosX(x);
  setPosY(y);
}

void HXWatermarkEditorWindowController::setScaleW(float w) {
  scaleW_ = std::clamp(w, kMinScale, kMaxScale);
  // With the scale locked, a width that differs from the height goes on to setScaleH, which makes
  // them equal and redraws. Its own check then sees equal values and does not call back. For
  // example, with both at 1, setScaleW(2) sets the width to 2, setScaleH(2) sets the height to 2,
  // and both labels update.
  if (lockScale_ && scaleW_ != scaleH_) {
    setScaleH(w);
  } else {
    updateCompImage();
  }
  modified_ = true;
  displayScaleW_ = QString::asprintf("w:%.1f", scaleW_);
  showValues();
}

void HXWatermarkEditorWindowController::setScaleH(float h) {
  scaleH_ = std::clamp(h, kMinScale, kMaxScale);
  // The mirror of setScaleW: with the lock on, the width follows the height.
  if (lockScale_ && scaleH_ != scaleW_) {
    setScaleW(h);
  } else {
    updateCompImage();
  }
  modified_ = true;
  displayScaleH_ = QString::asprintf("h:%.1f", scaleH_);
  showValues();
}

void HXWatermarkEditorWindowController::setAlpha(float alpha) {
  // Opacity is clamped to 0..1 before the preview is composed.
  alpha_ = std::clamp(alpha, 0.0f, 1.0f);
  updateCompImage();
  modified_ = true;
  if (alphaSlider_->value() != std::lround(alpha_ * 100)) alphaSlider_->setValue(static_cast<int>(std::lround(alpha_ * 100)));
}

void HXWatermarkEditorWindowController::setLockScale(bool lock) {
  lockScale_ = lock;
  if (lockBox_->isChecked() != lock) lockBox_->setChecked(lock);
  // Re-applies the smaller scale as the width and sets modified_. When locking, setScaleW then
  // pulls the height to it, so 2 x 3 becomes 2 x 2.
  setScaleW(std::min(scaleW_, scaleH_));
}

void HXWatermarkEditorWindowController::presetAt(const Rect2D& t) {
  // Only the rect's origin is used, so a preset moves the watermark and leaves its scale alone.
  setPos(static_cast<float>(t.origin.x), static_cast<float>(t.origin.y));
}

namespace {
// Size of the placed placeholder, or zero when there is none. The corner presets pass it to
// HXWatermarkUtils with the value 5, and the center preset takes no size.
Size2D placedSize(const std::shared_ptr<HXWatermark>& w) { return w ? w->rect().size : Size2D{}; }
}  // namespace

void HXWatermarkEditorWindowController::watermarkTL() { presetAt(HXWatermarkUtils::topLeft(placedSize(placeholder_), 5)); }
void HXWatermarkEditorWindowController::watermarkTR() { presetAt(HXWatermarkUtils::topRight(placedSize(placeholder_), 5)); }
void HXWatermarkEditorWindowController::watermarkBL() {
  presetAt(HXWatermarkUtils::bottomLeft(placedSize(placeholder_), 5));
}
void HXWatermarkEditorWindowController::watermarkBR() {
  presetAt(HXWatermarkUtils::bottomRight(placedSize(placeholder_), 5));
}
void HXWatermarkEditorWindowController::watermarkCE() { presetAt(HXWatermarkUtils::center()); }

void HXWatermarkEditorWindowController::dragTo(double px, double py) {
  const double w = imageView_->width(), h = imageView_->height();
  // Points outside the view, or a view with no area, are ignored, which also keeps the divisions
  // below away from zero.
  if (px < 0 || py < 0 || px > w || py > h || w <= 0 || h <= 0) return;
  // Maps view points onto the canvas proportionally: px 320 in a 640-wide view gives x 640.
  setPosX(static_cast<float>(px / w * kCanvasW));
  setPosY(static_cast<float>(py / h * kCanvasH));
}

void HXWatermarkEditorWindowController::scrollBy(double dx, double dy) {
  // Fine steps below natural size, coarse ones above.
  setScaleW(static_cast<float>(scaleW_ + dx / (scaleW_ < 1 ? 500.0 : 25.0)));
  setScaleH(static_cast<float>(scaleH_ + dy / (scaleH_ < 1 ? 500.0 : 25.0)));
}

bool HXWatermarkEditorWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == imageView_) {
    // A press, or a move with the left button held, drags. The y is flipped because dragTo takes y
    // up from the bottom edge, as the canvas does.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove)) {
      auto* m = static_cast<QMouseEvent*>(event);
      if (m->buttons() & Qt::LeftButton) {
        dragTo(m->position().x(), imageView_->height() - m->position().y());
        return true;
      }
    } else if (event->type() == QEvent::Wheel) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      // Without pixel deltas, the wheel reports angle deltas in eighths of a degree. Dividing by 8
      // gives degrees, 15 for a usual wheel notch.
      const QPoint delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() / 8 : wheel->pixelDelta();
      scrollBy(delta.x(), delta.y());
      return true;
    }
  }
  // Events of other widgets and other event types go on to the base class.
  return HXWindowController::eventFilter(watched, event);
}

void HXWatermarkEditorWindowController::savePressed() {
  auto watermark = watermark_.lock();
  // The edited watermark is held weakly. If it no longer exists, Save does nothing and the edit
  // stays modified.
  if (!watermark) return;
  // Only here do the edits reach the real watermark; its dictionary then goes into the defaults
  // through the manager's cache.
  watermark->setTransform(transform());
  watermark->setAlpha(alpha_);
  HXWatermarkManager::saveCache(*env_.defaults, watermark->saveDict());
  modified_ = false;
  status_->setText(tr("Watermark saved!"));
  // The label is the timer's context object, so the clear is dropped if the label is destroyed
  // first.
  QTimer::singleShot(750, status_, [label = status_] { label->clear(); });
}

void HXWatermarkEditorWindowController::resetPressed() {
  // Reset asks for confirmation only when there is something unsaved.
  if (!modified_) return;
  env_.confirm("Reset to last save.", "Are you sure?", [this] {
    // Reloads from the real watermark, which holds the last saved transform and alpha, then clears
    // the modified_ flag that the setters set.
    loadDefaults(watermark_.lock());
    modified_ = false;
  });
}

void HXWatermarkEditorWindowController::defaultPressed() {
  env_.confirm("Reset to default.", "Are you sure?", [this] {
    auto watermark = watermark_.lock();
    // A fresh watermark from the file, or from the base image when the file cannot be loaded,
    // supplies the default transform and alpha. The setters leave modified_ set, so the defaults
    // count as unsaved until Save.
    auto fresh = watermark ? HXWatermark::initWithURL(watermark->url()) : nullptr;
    if (!fresh && watermark) fresh = HXWatermark::initWithImage(watermark->base());
    loadDefaults(fresh);
  });
}

void HXWatermarkEditorWindowController::closeEvent(QCloseEvent* event) {
  // closingConfirmed_ lets the second close, started after the operator agrees, go through without
  // asking again.
  if (!modified_ || closingConfirmed_) {
    event->accept();
    return;
  }
  // The close is refused now; the confirmation callback closes the window again if the operator
  // agrees.
  event->ignore();
  env_.confirm("You have unsaved changes.", "Are you sure?", [this] {
    closingConfirmed_ = true;
    // After the close now refused has finished.
    QTimer::singleShot(0, this, [this] { close(); });
  });
}

void HXWatermarkEditorWindowController::loadDefaults(const std::shared_ptr<HXWatermark>& watermark) {
  // Without a watermark, a default-constructed Rect2D is used and alpha is 0. The scales still
  // pass through the clamp.
  const Rect2D t = watermark ? watermark->transform() : Rect2D{};
  // The lock box starts checked when width equals height. lockScale_ is set first, so the toggled
  // handler sees no change and does not call setLockScale.
  lockScale_ = t.size.width == t.size.height;
  lockBox_->setChecked(lockScale_);
  // The lock state is applied before the scales, so a locked pair stays equal while width and
  // height are set one after the other.
  setScaleW(std::min(scaleW_, scaleH_));
  setPosX(static_cast<float>(t.origin.x));
  setPosY(static_cast<float>(t.origin.y));
  setScaleW(static_cast<float>(t.size.width));
  setScaleH(static_cast<float>(t.size.height));
  setAlpha(watermark ? watermark->alpha() : 0.0f);
}

void HXWatermarkEditorWindowController::updateCompImage() {
  // Each redraw starts from a fresh copy of the checkerboard, so earlier placements leave no
  // trace.
  compImage_ = baseImage_.copy();
  if (placeholder_) {
    placeholder_->setTransform(transform());
    // Alpha is written to the placeholder only when it differs.
    if (placeholder_->alpha() != alpha_) placeholder_->setAlpha(alpha_);
    // The canvas has y up; the picture's rows go down.
    const Rect2D r = placeholder_->rect();
    QPainter p(&compImage_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The canvas origin is at the bottom left, so the top edge is 720 - y - height: y 0 with
    // height 100 draws from row 620.
    p.drawImage(QRectF(r.origin.x, kCanvasH - r.origin.y - r.size.height, r.size.width, r.size.height),
                WatermarkPicture::toQImage(*placeholder_->image()));
  }
  if (imageView_) imageView_->update();
}

void HXWatermarkEditorWindowController::showValues() {
  // The four strings come from the last setter calls, so the label shows the latest value of each.
  if (values_) values_->setText(displayPosX_ + "  " + displayPosY_ + "  " + displayScaleW_ + "  " + displayScaleH_);
}
