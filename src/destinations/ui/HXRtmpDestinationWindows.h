// The custom destination's windows as its service asks for them: builds the create/edit
// and finish windows on first use and owns them. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "destinations/HXRtmpBroadcastWindows.h"

class HXEncoderConfigManager;
class HXRTMPStreamingService;
class HXRtmpBroadcastFinishWindowController;
class HXRtmpBroadcastWindowController;

class HXRtmpDestinationWindows : public HXRtmpBroadcastWindows {
 public:
  // `presets`: the preset store (null: the shared one).
  HXRtmpDestinationWindows(std::weak_ptr<HXRTMPStreamingService> service, std::string presetName,
                           HXEncoderConfigManager* presets = nullptr);
  ~HXRtmpDestinationWindows() override;

  void showCreateWindow() override;
  void showEditWindow(std::shared_ptr<HXRtmpBroadcast> broadcast) override;
  void showFinishWindowForBroadcast(std::shared_ptr<HXRtmpBroadcast> broadcast) override;
  void close() override;

  // Built on first use.
  HXRtmpBroadcastWindowController& broadcastWindow();
  HXRtmpBroadcastFinishWindowController& finishWindow();

 private:
  std::weak_ptr<HXRTMPStreamingService> service_;
  const std::string presetName_;
  HXEncoderConfigManager* const presets_;
  std::unique_ptr<HXRtmpBroadcastWindowController> broadcastWindow_;
  std::unique_ptr<HXRtmpBroadcastFinishWindowController> finishWindow_;
};
