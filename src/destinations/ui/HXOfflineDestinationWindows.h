// The record-to-file destination's window as its service asks for it; built on first
// use and owned here. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "destinations/HXOfflineBroadcastWindows.h"

class HXEncoderConfigManager;
class HXOfflineBroadcastWindowController;
class HXStreamingService;

class HXOfflineDestinationWindows : public HXOfflineBroadcastWindows {
 public:
  HXOfflineDestinationWindows(std::weak_ptr<HXStreamingService> service, std::string defaultFolder,
                              HXEncoderConfigManager* presets = nullptr);
  ~HXOfflineDestinationWindows() override;

  void showCreateWindow() override;
  void showEditWindow(std::shared_ptr<HXBaseBroadcast> broadcast) override;
  void close() override;

  HXOfflineBroadcastWindowController& window();

 private:
  std::weak_ptr<HXStreamingService> service_;
  const std::string defaultFolder_;
  HXEncoderConfigManager* const presets_;
  std::unique_ptr<HXOfflineBroadcastWindowController> window_;
};
