// What a tab tells its owner: it was clicked. GUI thread only.
#pragma once

class HXTab;

class HXTabDelegate {
 public:
  virtual ~HXTabDelegate() = default;
  virtual void chatTabPressed(HXTab* tab) = 0;
};
