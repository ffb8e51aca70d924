/*
 * One audio strip widget that mirrors an audio source configuration. The constructor builds the
 * title, two meters, the fader and three toggle buttons, and wires each control to a setter of the
 * model. `setConfigurationModel` registers property observers, which post a `refreshControls` to
 * the GUI thread. `refreshControls` raises `refreshing_` so that setting the controls from the
 * model is not written straight back. A 50 ms timer polls the model's levels into the meters.
 * `unbind` must run before the model is replaced, so observers of the old model stop firing.
 */
#include "audio/ui/HXAudioViewController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "audio/ui/HXLevelIndicator2.h"
#include "audio/ui/HXVolumeFader.h"
#include "mixer/HXAudioSourceConfiguration.h"

namespace {

// Builds one fixed-height checkable button; its object name is what the style sheet's `:checked`
// rules match.
QPushButton* toggle(const char* text, const char* name, const char* tip, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setCheckable(true);
  b->setToolTip(tip);
  b->setFixedHeight(20);
  return b;
}

}  // namespace

HXAudioViewController::HXAudioViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("HXAudioViewController");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      "HXAudioViewController { background: #262626; border: 1px solid #3a3a3a; border-radius: 3px; }"
      "HXAudioViewController[selected=\"true\"] { border: 1px solid rgb(0,153,220); }"
      "QLabel { color: #d0d0d0; font-size: 10px; }"
      "QPushButton { color: #e0e0e0; background: #3a3a3a; border: 1px solid #555; border-radius: 2px;"
      " font-size: 9px; font-weight: bold; padding: 1px 4px; }"
      "QPushButton#muteButton:checked { background: #b02020; }"
      "QPushButton#previewButton:checked { background: #c08a10; }"
      "QPushButton#afvButton:checked { background: rgb(0,153,220); }");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(3);
  title_ = new QLabel(this);
  title_->setAlignment(Qt::AlignCenter);
  column->addWidget(title_);

  auto* row = new QHBoxLayout;
  row->setSpacing(3);
  left_ = new HXLevelIndicator2(this);
  right_ = new HXLevelIndicator2(this);
  left_->setFixedWidth(7);
  right_->setFixedWidth(7);
  fader_ = new HXVolumeFader(Qt::Vertical, this);
  fader_->setObjectName("fader");
  fader_->setToolTip("Volume");
  row->addWidget(left_);
  row->addWidget(right_);
  row->addWidget(fader_);
  column->addLayout(row, 1);

  mute_ = toggle("MUTE", "muteButton", "Mute this source", this);
  preview_ = toggle("LISTEN", "previewButton", "Hear this source on the local audio output", this);
  afv_ = toggle("AFV", "afvButton", "Audio follows video: heard only while its picture is on program", this);
  for (auto* b : {mute_, preview_, afv_}) column->addWidget(b);
  setMinimumSize(70, 150);

  connect(fader_, &QSlider::valueChanged, this, [this] {
    // Reads the fader's own double value (0 to 1.143), not the slider's integer steps that the
    // signal carries.
    if (!refreshing_ && model_) model_->setFaderValue(static_cast<float>(fader_->value()));
  });
  connect(mute_, &QPushButton::toggled, this, [this](bool on) {
    // The button shows muting, so its checked state is the inverse of `audioEnabled`.
    if (!refreshing_ && model_) model_->setAudioEnabled(!on);
  });
  connect(preview_, &QPushButton::toggled, this, [this](bool on) {
    if (!refreshing_ && model_) model_->setAudioPreviewEnabled(on);
  });
  connect(afv_, &QPushButton::toggled, this, [this](bool on) {
    if (!refreshing_ && model_) model_->setAudioFollowVideo(on);
  });

  meterTimer_ = new QTimer(this);
  // 50 ms gives the 20 Hz meter refresh.
  meterTimer_->setInterval(50);
  connect(meterTimer_, &QTimer::timeout, this, [this] { updateMeters(); });
  meterTimer_->start();
  // Applies the initial `selected` property and disables the controls until a model is bound.
  setIsSelected(false);
  refreshControls();
}

HXAudioViewController::~HXAudioViewController() { unbind(); }

void HXAudioViewController::unbind() {
  // Tokens belong to the current model, so they are removed from it before it is dropped.
  if (model_)
    for (auto token : tokens_) model_->removePropertyObserver(token);
  tokens_.clear();
}

void HXAudioViewController::setConfigurationModel(std::shared_ptr<HXAudioSourceConfiguration> model) {
  unbind();
  model_ = std::move(model);
  if (model_) {
    // The guarded pointer lets a refresh that was queued after the widget was destroyed do
    // nothing.
    QPointer<HXAudioViewController> self(this);
    // Changes may come from any thread: the controls are re-read on the GUI thread.
    auto later = [self] {
      // Queued on the application object, so the refresh runs on the GUI thread whatever thread
      // changed the property.
      QMetaObject::invokeMethod(
          qApp, [self] { if (self) self->refreshControls(); }, Qt::QueuedConnection);
    };
    for (const char* property :
         {"faderValue", "audioEnabled", "audioPreviewEnabled", "audioFollowVideo", "sourceTitle"})
      tokens_.push_back(model_->addPropertyObserver(property, later));
  }
  // Refreshing at once fills the controls without waiting for a property change; with no model it
  // clears the title and disables the controls.
  refreshControls();
  updateMeters();
}

void HXAudioViewController::setIsSelected(bool selected) {
  selected_ = selected;
  setProperty("selected", selected);
  // Unpolishing and polishing re-evaluates the style sheet against the new property value.
  style()->unpolish(this);
  style()->polish(this);
}

void HXAudioViewController::setShowAFV(bool show) {
  showAFV_ = show;
  afv_->setVisible(show);
}

void HXAudioViewController::refreshControls() {
  // While set, every control handler returns early, so the model's values do not echo back as
  // writes.
  refreshing_ = true;
  const bool bound = model_ != nullptr;
  for (QWidget* w : std::initializer_list<QWidget*>{fader_, mute_, preview_, afv_}) w->setEnabled(bound);
  if (bound) {
    title_->setText(QString::fromStdString(model_->sourceTitle()));
    fader_->setValue(model_->faderValue());
    mute_->setChecked(!model_->audioEnabled());
    preview_->setChecked(model_->audioPreviewEnabled());
    afv_->setChecked(model_->audioFollowVideo());
  } else {
    title_->clear();
  }
  refreshing_ = false;
}

void HXAudioViewController::updateMeters() {
  // Without a model, -infinity turns into a -infinity meter value, which `pixelValueFor` clamps to
  // an empty bar.
  left_->setAudioLevel(model_ ? model_->leftLevel() : -INFINITY);
  right_->setAudioLevel(model_ ? model_->rightLevel() : -INFINITY);
}
