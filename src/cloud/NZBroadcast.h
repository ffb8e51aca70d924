// The own cloud platform's broadcast: title, protocol, test mode and flags computed
// from its details and start answer, and its renditions as encoder configurations.
// Owner thread: the main thread creates and updates it (in the cloud client's
// handlers); any thread may read it.
#pragma once

#include "platform/Mutex.h"
#include "transport/HXBaseBroadcast.h"

class NZBroadcastDetails;
class NZProfiles;
class NZStartInfo;

class NZBroadcast : public HXBaseBroadcast {
 public:
  static std::shared_ptr<NZBroadcast> createWithDetails(const nlohmann::json& details);

  nlohmann::json identifier() const override;
  // "[SECTION] - title" with the section shown, else the details' title.
  std::optional<std::string> title() const override;
  // 0 without a start answer; 1 when its stream protocol holds "rtmp" (or is missing,
  // which is logged); else 2.
  int32_t protocol() const override;
  bool configuredForCC() const override;
  bool isAudioOnly() const override;
  // 1 for "enabled", 2 for "forced", else 0.
  int32_t testMode() const override;

  const std::shared_ptr<NZBroadcastDetails>& details() const { return details_; }
  std::shared_ptr<NZStartInfo> startInfo() const;
  // Stores the start answer and points url() at its RTMP publish URL (empty otherwise).
  void setStartInfo(std::shared_ptr<NZStartInfo> startInfo);
  bool displaySectionWithTitle() const;
  void setDisplaySectionWithTitle(bool v);

  // Refreshes the details and rebuilds the renditions from their profiles.
  void updateDetails(const nlohmann::json& details);
  // Builds the start record and rebuilds the renditions from its profiles.
  void updateStartInfo(const nlohmann::json& startObject);
  // Adds (or replaces by name) a rendition and keeps the highest-bitrate one.
  void addEncoderProfile(const std::shared_ptr<HXEncoderConfig>& config);
  // One audio rendition with a small video: 500000 bit/s, 15 frames per second.
  void audioOnlyOverride();
  static std::shared_ptr<HXEncoderConfig> convertNZProfileToEncoderConfig(const NZProfiles& profile);
  // "2.5 Mbps" above 1000 kbit/s, else "800 Kbps".
  static std::string rateText(const nlohmann::json& bitsPerSecond);

  NZBroadcast();  // use createWithDetails

 private:
  void rebuildProfiles(const std::vector<std::shared_ptr<NZProfiles>>& profiles);

  std::shared_ptr<NZBroadcastDetails> details_;
  mutable Mutex mutex_;
  std::shared_ptr<NZStartInfo> startInfo_ GUARDED_BY(mutex_);
  bool displaySectionWithTitle_ GUARDED_BY(mutex_) = false;
};
