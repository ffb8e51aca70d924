/*
 * Builds a note and three check boxes in a vertical layout; each toggle writes straight to the
 * developer settings, and refresh reads the three values back into the boxes. Refreshing at
 * construction and on every show makes changes made elsewhere appear.
 */
#include "foundation/ui/HXDevSettingsWindowController.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "foundation/HXDevSettings.h"

HXDevSettingsWindowController::HXDevSettingsWindowController(HXDevSettings* dev, QWidget* parent)
    : HXWindowController("HXDevSettingsWindow", parent), dev_(dev ? *dev : HXDevSettings::shared()) {
  setWindowTitle("Developer Settings");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  auto* note = new QLabel("For developers: changes are kept once debugging is allowed for this account.", this);
  note->setWordWrap(true);
  note->setStyleSheet("color: rgb(140,140,140);");
  layout->addWidget(note);
  video_ = new QCheckBox("Select video devices automatically", this);
  audio_ = new QCheckBox("Select audio devices automatically", this);
  watermark_ = new QCheckBox("Always burn the debug watermark into the program", this);
  for (auto* box : {video_, audio_, watermark_}) layout->addWidget(box);
  layout->addStretch(1);
  connect(video_, &QCheckBox::toggled, this, [this](bool on) { dev_.setAutoselectVideo(on); });
  connect(audio_, &QCheckBox::toggled, this, [this](bool on) { dev_.setAutoselectAudio(on); });
  connect(watermark_, &QCheckBox::toggled, this, [this](bool on) { dev_.setAutoselectDebugWatermark(on); });
  resize(420, 180);
  refresh();
}

void HXDevSettingsWindowController::showWindow() {
  refresh();
  HXWindowController::showWindow();
}

void HXDevSettingsWindowController::refresh() {
  // Signals are blocked while the boxes are set, so loading the values does not write them back
  // through the toggled handlers.
  const QSignalBlocker a(video_), b(audio_), c(watermark_);
  video_->setChecked(dev_.autoselectVideo());
  audio_->setChecked(dev_.autoselectAudio());
  watermark_->setChecked(dev_.autoselectDebugWatermark());
}
