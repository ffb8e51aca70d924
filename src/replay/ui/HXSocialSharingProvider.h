// What the clip panels need of social media: the popover that shares a clip to the
// operator's social media accounts. The social media subsystem provides it; until then
// the panels' share buttons stay off and say so. GUI thread only.
#pragma once

#include <memory>

class HXVideoAsset;
class QWidget;

class HXSocialSharingProvider {
 public:
  // What is being shared.
  static constexpr int kKindVideoClip = 1;

  virtual ~HXSocialSharingProvider() = default;
  // Opens the sharing popover at `sender` for `asset` (none: nothing selected yet).
  virtual void openPopover(int kind, QWidget* sender, std::shared_ptr<HXVideoAsset> asset) = 0;
};
