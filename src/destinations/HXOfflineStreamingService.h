// The record-to-file destination ("Record To File"): at most one broadcast, a plain
// HXBaseBroadcast whose URL is the output FLV file, made in the service's create/edit
// window; start and stop are the base ones. A start never overwrites an existing
// recording: the file is numbered instead. Any thread, as the base; the window calls
// belong on the main queue.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "destinations/HXStreamingService.h"
#include "platform/Mutex.h"

class HXOfflineBroadcastWindows;

class HXOfflineStreamingService : public HXStreamingService {
 public:
  explicit HXOfflineStreamingService(HXStreamingService::Environment env);

  // The create/edit window, installed by the user interface; none: create and edit
  // only log that no window is available.
  void setBroadcastWindows(std::shared_ptr<HXOfflineBroadcastWindows> windows);
  std::shared_ptr<HXOfflineBroadcastWindows> broadcastWindows() const;

  // The base deactivation, then the window closes.
  void deactivateStreamingService() override;
  // Edits the recording when there is one (at most one broadcast), else the create window.
  void createBroadcast() override;
  void editBroadcast() override;
  // Moves the recording to a numbered file when its file exists, then the base start.
  void startStream() override;
  ServiceState serviceStateString() override;
  std::string stringForServiceStatus(int32_t status) const override;
  std::string defaultSiteTextString() const override { return "Record To File"; }
  std::string defaultBroadcastTextString() const override { return "Create A Broadcast"; }

 private:
  mutable Mutex windowsMutex_;
  std::shared_ptr<HXOfflineBroadcastWindows> windows_ GUARDED_BY(windowsMutex_);
};
