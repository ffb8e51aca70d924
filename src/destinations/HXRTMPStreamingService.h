// The custom RTMP/UDP/SRT destination: the operator's own list of broadcasts per signed-in
// user (records in the user defaults, passwords in the keychain), streamed with the base
// start and stop. Any thread: the stored list is read and written under one lock; window
// commands go to the main queue. Lock order: storeMutex_, then the base's lock, then mutex_.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "destinations/HXStreamingService.h"
#include "platform/Mutex.h"

class HXRtmpBroadcast;
class HXRtmpBroadcastWindows;

class HXRTMPStreamingService : public HXStreamingService {
 public:
  static constexpr const char* kBroadcastDefaultsKey = "com.corvanetech.rtmpBroadcasts";
  static constexpr const char* kStretchBroadcastDefaultsKey = "com.corvanetech.stretchBroadcasts";
  static constexpr const char* kDefaultPresetName = "default";
  static constexpr int32_t kBroadcastManagement = kManageBroadcasts | kManageCreate | kManageEdit | kManageFinish;

  using RtmpBroadcastList = std::vector<std::shared_ptr<HXRtmpBroadcast>>;

  // Type 1 with the "default" presets and the key prefix "com.corvanetech.rtmpBroadcasts".
  explicit HXRTMPStreamingService(Environment environment);
  // A variant shown under `type`'s name with its own preset collection and the key prefix
  // "com.corvanetech.stretchBroadcasts".
  HXRTMPStreamingService(Environment environment, int32_t type, std::string presetsName);
  ~HXRTMPStreamingService() override;

  // --- Overrides of the base.
  // Base handling; then, once the recorder has stopped after a normal stop, the finish window.
  void recorderStopAction() override;
  // Base activation, then a reload of the stored broadcasts.
  void activateStreamingService() override;
  // Base deactivation, then the windows close.
  void deactivateStreamingService() override;
  // The windows, on the main queue; without installed windows only a log line.
  void createBroadcast() override;
  void editBroadcast() override;
  void finishBroadcast() override;
  // Reloads the stored list; a stored identifier given is selected unless a stream is active.
  void updateBroadcasts(const BroadcastUpdate& update) override;
  // A stop without error offers the finish window later.
  void stopStreamingWithError(bool error) override;
  ServiceState serviceStateString() override;
  std::string defaultBroadcastTextString() const override { return "Create Or Select An Event"; }
  std::string defaultSiteTextString() const override { return name(); }

  // --- The stored list.
  // The stored broadcasts in stored order, each with its password from the keychain;
  // empty when nothing (readable) is stored. A record still carrying a clear-text password
  // is read with it, and the password moves to the keychain and leaves the stored text.
  RtmpBroadcastList loadBroadcastsFromDefaults();
  // Writes the records (without passwords) and the passwords to the keychain; false when
  // a write failed (logged).
  bool saveBroadcastsToDefaults(const RtmpBroadcastList& broadcasts);
  // Saves the current list with `broadcast` at the front in place of any entry with its
  // identifier.
  bool addOrUpdateBroadcast(const std::shared_ptr<HXRtmpBroadcast>& broadcast);
  // Saves the current list without the entries with `broadcast`'s identifier and removes
  // its password from the keychain.
  bool removeBroadcast(const std::shared_ptr<HXRtmpBroadcast>& broadcast);

  const std::string& presetName() const { return presetName_; }
  const std::string& broadcastDefaultsKey() const { return broadcastDefaultsKey_; }
  // "<broadcastDefaultsKey>.<user name>".
  std::string broadcastsStorageKey() const;

  // The windows of the user interface (none until it installs them).
  void setBroadcastWindows(std::shared_ptr<HXRtmpBroadcastWindows> windows);
  std::shared_ptr<HXRtmpBroadcastWindows> broadcastWindows() const;

 private:
  // On the main queue: `show` with the installed windows and the selected broadcast;
  // logged and skipped without either.
  void withWindowsAndSelection(const char* command,
                               std::function<void(HXRtmpBroadcastWindows&, std::shared_ptr<HXRtmpBroadcast>)> show);
  RtmpBroadcastList currentRtmpBroadcasts() const;
  bool saveLocked(const RtmpBroadcastList& broadcasts) REQUIRES(storeMutex_);
  // Moves clear-text passwords of `records` to the keychain; true when `records` changed.
  bool migrateLegacyPasswordsLocked(nlohmann::json& records) REQUIRES(storeMutex_);
  std::shared_ptr<HXRtmpBroadcast> selectedRtmpBroadcast() const;

  const std::string presetName_;
  const std::string broadcastDefaultsKey_;

  Mutex storeMutex_;  // one load or save of the stored list at a time
  mutable Mutex mutex_;
  std::shared_ptr<HXRtmpBroadcastWindows> windows_ GUARDED_BY(mutex_);
};
