// What a tab view tells its delegate: a click moved from `oldTab` (none without a
// selection) to `newTab`; both are the same tab when the selected one was clicked.
// GUI thread only.
#pragma once

class HXTab;

class HXTabViewDelegate {
 public:
  virtual ~HXTabViewDelegate() = default;
  virtual void didSelectNewTab(HXTab* newTab, HXTab* oldTab) = 0;
};
