/*
 * Owns the single record-to-file window and forwards show requests to it. The window is built from
 * the stored service, folder and presets on the first call to window().
 */
#include "destinations/ui/HXOfflineDestinationWindows.h"

#include "destinations/ui/HXOfflineBroadcastWindowController.h"

HXOfflineDestinationWindows::HXOfflineDestinationWindows(std::weak_ptr<HXStreamingService> service,
                                                         std::string defaultFolder, HXEncoderConfigManager* presets)
    : service_(std::move(service)), defaultFolder_(std::move(defaultFolder)), presets_(presets) {}

HXOfflineDestinationWindows::~HXOfflineDestinationWindows() = default;

HXOfflineBroadcastWindowController& HXOfflineDestinationWindows::window() {
  // Later calls reuse the same window, which keeps its state between shows.
  if (!window_) window_ = std::make_unique<HXOfflineBroadcastWindowController>(service_, defaultFolder_, presets_);
  return *window_;
}

void HXOfflineDestinationWindows::showCreateWindow() { window().showCreateWindow(); }

void HXOfflineDestinationWindows::showEditWindow(std::shared_ptr<HXBaseBroadcast> broadcast) {
  window().showEditWindow(broadcast);
}

void HXOfflineDestinationWindows::close() {
  // Closing before any show builds no window.
  if (window_) window_->close();
}
