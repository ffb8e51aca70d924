// What a broadcast window offers the preset chooser it embeds: every selection, and
// its window for the chooser to resize. GUI thread only.
#pragma once

#include <memory>

class HXEncoderConfig;
class QWidget;

class HXEncoderConfigViewDelegate {
 public:
  virtual ~HXEncoderConfigViewDelegate() = default;
  // The newly selected preset; null when nothing is offered.
  virtual void updateEncoderConfig(const std::shared_ptr<HXEncoderConfig>& config) = 0;
  virtual QWidget* delegateWindow() = 0;
};
