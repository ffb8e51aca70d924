/*
 * Builds the custom destination's create/edit window and finish window on first request, then
 * forwards the service's show and close calls to them. Both windows get the same weak service
 * handle. Only the create/edit window also gets the preset name and the preset store, which stays
 * null when the shared store is meant. The windows live as long as this object, so a window shown
 * once is reused for every later request.
 */
#include "destinations/ui/HXRtmpDestinationWindows.h"

#include "destinations/ui/HXRtmpBroadcastFinishWindowController.h"
#include "destinations/ui/HXRtmpBroadcastWindowController.h"

HXRtmpDestinationWindows::HXRtmpDestinationWindows(std::weak_ptr<HXRTMPStreamingService> service,
                                                   std::string presetName, HXEncoderConfigManager* presets)
    : service_(std::move(service)), presetName_(std::move(presetName)), presets_(presets) {}

HXRtmpDestinationWindows::~HXRtmpDestinationWindows() = default;

// The first call builds the window and later calls return the same one, so create and edit
// requests share one window and its fields.
HXRtmpBroadcastWindowController& HXRtmpDestinationWindows::broadcastWindow() {
  if (!broadcastWindow_)
    broadcastWindow_ = std::make_unique<HXRtmpBroadcastWindowController>(service_, presetName_, presets_);
  return *broadcastWindow_;
}

HXRtmpBroadcastFinishWindowController& HXRtmpDestinationWindows::finishWindow() {
  if (!finishWindow_) finishWindow_ = std::make_unique<HXRtmpBroadcastFinishWindowController>(service_);
  return *finishWindow_;
}

void HXRtmpDestinationWindows::showCreateWindow() { broadcastWindow().showCreateWindow(); }

void HXRtmpDestinationWindows::showEditWindow(std::shared_ptr<HXRtmpBroadcast> broadcast) {
  broadcastWindow().showEditWindow(broadcast);
}

void HXRtmpDestinationWindows::showFinishWindowForBroadcast(std::shared_ptr<HXRtmpBroadcast> broadcast) {
  finishWindow().showFinishWindowForBroadcast(std::move(broadcast));
}

// Tests the owned pointers instead of calling the accessors, which would build a window only to
// close it; a window never shown stays unbuilt.
void HXRtmpDestinationWindows::close() {
  if (broadcastWindow_) broadcastWindow_->close();
  if (finishWindow_) finishWindow_->close();
}
