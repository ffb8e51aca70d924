// The watermark manager's notice views as widgets: the ad-break countdown and the
// pre-broadcast notice, made once and rendered off screen into premultiplied BGRA at
// two pixels a point. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "overlays/HXWatermarkNoticeViewsProtocol.h"

class QWidget;
class AdCountdownWatermarkView;
class PrebroadcastWatermarkView;

class HXWatermarkNoticeViews : public HXWatermarkNoticeViewsProtocol {
 public:
  static constexpr double kPixelsPerPoint = 2.0;

  HXWatermarkNoticeViews();
  ~HXWatermarkNoticeViews() override;

  void setViewHidden(int32_t kind, bool hidden) override;
  void setCountdownText(const std::string& text) override;
  Rendering renderView(int32_t kind) override;

  AdCountdownWatermarkView* adCountdownView() const { return adCountdown_.get(); }
  PrebroadcastWatermarkView* prebroadcastView() const { return prebroadcast_.get(); }

 private:
  QWidget* viewFor(int32_t kind) const;

  std::unique_ptr<AdCountdownWatermarkView> adCountdown_;
  std::unique_ptr<PrebroadcastWatermarkView> prebroadcast_;
};
