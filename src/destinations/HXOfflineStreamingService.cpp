/*
 * Runs the record-to-file destination. The constructor sets the service type and allows create and
 * edit only. The create/edit window is installed from outside and kept behind windowsMutex_.
 * Create and edit go to that window, and create turns into edit once a recording is selected, so a
 * second broadcast is never made. Before the base start, startStream lets
 * HXOfflineRecordingBuilder move the selected recording to a numbered file when its name is taken.
 */
#include "destinations/HXOfflineStreamingService.h"

#include "destinations/HXOfflineBroadcastWindows.h"
#include "destinations/HXOfflineRecordingBuilder.h"
#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXUtils.h"
#include "platform/Log.h"
#include "transport/HXBaseBroadcast.h"

HXOfflineStreamingService::HXOfflineStreamingService(HXStreamingService::Environment env)
    : HXStreamingService(std::move(env)) {
  setType(kTypeRecordToFile);
  setBroadcastManagementSupport(kManageCreate | kManageEdit);
}

void HXOfflineStreamingService::setBroadcastWindows(std::shared_ptr<HXOfflineBroadcastWindows> windows) {
  // The window may be installed or read from any thread, so both sides take windowsMutex_.
  MutexLock lock(windowsMutex_);
  windows_ = std::move(windows);
}

std::shared_ptr<HXOfflineBroadcastWindows> HXOfflineStreamingService::broadcastWindows() const {
  MutexLock lock(windowsMutex_);
  // A copy of the pointer comes back, so the window stays alive for the caller after the lock is
  // released.
  return windows_;
}

void HXOfflineStreamingService::deactivateStreamingService() {
  HXStreamingService::deactivateStreamingService();
  // The window is read through broadcastWindows(), so close() runs without windowsMutex_ held.
  if (const auto windows = broadcastWindows()) windows->close();
}

void HXOfflineStreamingService::createBroadcast() {
  // A selected broadcast means the one recording already exists, so it is edited instead.
  if (selectedBroadcast()) {
    editBroadcast();
    return;
  }
  const auto windows = broadcastWindows();
  if (!windows) {
    HXLogWarning("{}: No broadcast window available", name());
    return;
  }
  windows->showCreateWindow();
}

void HXOfflineStreamingService::editBroadcast() {
  const auto broadcast = selectedBroadcast();
  const auto windows = broadcastWindows();
  // The window is checked first: with neither a window nor a selection, only the window warning is
  // logged.
  if (!windows) {
    HXLogWarning("{}: No broadcast window available", name());
    return;
  }
  if (!broadcast) {
    HXLogWarning("{}: No recording to edit", name());
    return;
  }
  windows->showEditWindow(broadcast);
}

void HXOfflineStreamingService::startStream() {
  // The file is renamed before the base start reads the URL; without a selection the base start
  // still runs.
  if (const auto broadcast = selectedBroadcast()) HXOfflineRecordingBuilder::avoidExistingRecording(*broadcast);
  HXStreamingService::startStream();
}

HXStreamingService::ServiceState HXOfflineStreamingService::serviceStateString() {
  setServiceStateColor(HXUtils::brandColor());
  return {"Ready to record", HXUtils::brandColor()};
}

std::string HXOfflineStreamingService::stringForServiceStatus(int32_t status) const {
  switch (status) {
    case HXStreamingStatusReady: return "Ready";
    case HXStreamingStatusStarting: return "Initializing Recording...";
    case HXStreamingStatusPrebroadcastTest: return "Prebroadcast Test Stream Started";
    case HXStreamingStatusCountdownToStreaming: return "Count Down To Live...";
    case HXStreamingStatusStartingGoLive:
    case HXStreamingStatusVerifyingLive: return "Recording Is Live...";
    case HXStreamingStatusStreamingToEvent: return "Recording Live";
    case HXStreamingStatusStopping: return "Stopping recording.  Please wait.";
    case HXStreamingStatusError: return "ERROR: Check Network and Refresh Broadcasts";
    default: return "Stream Status Undefined";
  }
}
