// What the stream warning manager needs of the main window: its stream-settings info
// button (shown, hidden, decorated with an image) and a popover at that button. Called
// on the main queue only.
#pragma once

#include <functional>
#include <string>

class HXStreamingStatusManagerDelegate {
 public:
  // The prepared warning: message, informative text and the name of its icon.
  struct Alert {
    std::string title;
    std::string details;
    std::string icon;
  };

  virtual ~HXStreamingStatusManagerDelegate() = default;
  virtual void setStreamSettingsInfoHidden(bool hidden) = 0;
  virtual void setStreamSettingsInfoImage(const std::string& imageName) = 0;
  // Shows `alert` in a popover at the info button that closes itself after `delaySec`;
  // `ended` runs when it closes through its button or the delay.
  virtual void showStreamInfoPopover(const Alert& alert, float delaySec, std::function<void()> ended) = 0;
  virtual void closeStreamInfoPopover() = 0;
};
