// The developer settings window: three check boxes bound to the developer switches.
// GUI thread only.
#pragma once

#include "foundation/ui/HXWindowController.h"

class HXDevSettings;
class QCheckBox;

class HXDevSettingsWindowController : public HXWindowController {
  Q_OBJECT

 public:
  // `dev` null: HXDevSettings::shared().
  explicit HXDevSettingsWindowController(HXDevSettings* dev = nullptr, QWidget* parent = nullptr);
  void showWindow() override;

  QCheckBox* autoselectVideoBox() const { return video_; }
  QCheckBox* autoselectAudioBox() const { return audio_; }
  QCheckBox* debugWatermarkBox() const { return watermark_; }

 private:
  void refresh();

  HXDevSettings& dev_;
  QCheckBox* video_;
  QCheckBox* audio_;
  QCheckBox* watermark_;
};
