// What the local-ad clip panel needs of the ad breaks: the ad buttons panel it shows
// in its ad area. The ad subsystem provides it; until then the panel has none. GUI
// thread only.
#pragma once

class QWidget;

class HXAdViewProvider {
 public:
  virtual ~HXAdViewProvider() = default;
  // A new ad buttons panel, owned by `parent`.
  virtual QWidget* makeAdView(QWidget* parent) = 0;
};
