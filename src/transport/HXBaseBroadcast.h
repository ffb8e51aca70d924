// Base record of a broadcast of any streaming destination: what the recorder and the
// streamer need to start a stream for it (address, transport protocol, renditions).
// Lives with the recorder and streamer, its first users; the cloud's NZBroadcast and the
// destinations' broadcasts derive from it. Any thread: fields are guarded by one lock;
// property observers run on the thread that made the change.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/HXPropertyObservers.h"
#include "foundation/HXUrl.h"
#include "platform/Mutex.h"

class HXEncoderConfig;
class HXServiceEncoderSettings;

class HXBaseBroadcast {
 public:
  using ProfileMap = std::map<std::string, std::shared_ptr<HXEncoderConfig>>;
  enum Protocol : int32_t { kProtocolNone = 0, kProtocolRTMP = 1, kProtocolCloudChunks = 2,
                            kProtocolUDP = 3, kProtocolSRT = 4 };

  HXBaseBroadcast() = default;
  virtual ~HXBaseBroadcast() = default;
  HXBaseBroadcast(const HXBaseBroadcast&) = delete;
  HXBaseBroadcast& operator=(const HXBaseBroadcast&) = delete;

  virtual nlohmann::json identifier() const;
  virtual std::optional<std::string> title() const;
  void setTitle(std::optional<std::string> title);
  virtual int32_t protocol() const;
  virtual int32_t testMode() const;
  virtual bool isAudioOnly() const;
  virtual bool configuredForCC() const;

  std::optional<HXUrl> url() const;
  void setUrl(std::optional<HXUrl> url);

  ProfileMap profileDictionary() const;
  void setProfileDictionary(ProfileMap profiles);
  std::shared_ptr<HXEncoderConfig> maxBitrateEncoderProfile() const;
  void setMaxBitrateEncoderProfile(std::shared_ptr<HXEncoderConfig> profile);
  std::optional<std::string> maxBitrateProfileName() const;
  void setMaxBitrateProfileName(std::optional<std::string> name);
  int32_t transcodeCount() const;
  bool promptAudioOnlyWarning() const;
  void setPromptAudioOnlyWarning(bool v);
  std::shared_ptr<HXEncoderConfig> selectedEncoderConfig() const;
  // One rendition: the configuration becomes the whole profile set (none: empty set).
  void setSelectedEncoderConfig(std::shared_ptr<HXEncoderConfig> config);
  // The preset collection this broadcast chooses from: the preset store's "default" entry
  // (none when the store has none). Destinations with their own presets override it.
  virtual std::shared_ptr<HXServiceEncoderSettings> encoderSettings() const;
  // Selects the collection's last selected preset (none when there is none). Called by
  // the destinations that make single-rendition broadcasts, once the broadcast is set up.
  void selectDefaultEncoderConfig();

  // Observers of named properties ("title", ...); they run after the change.
  HXPropertyObservers::Token addPropertyObserver(std::string property, std::function<void()> handler);
  void removePropertyObserver(HXPropertyObservers::Token token);

 protected:
  void setIdentifier(nlohmann::json identifier);
  void notifyPropertyChanged(std::string_view property) const { observers_.notify(property); }

 private:
  mutable Mutex mutex_;
  nlohmann::json identifier_ GUARDED_BY(mutex_);
  std::optional<std::string> title_ GUARDED_BY(mutex_);
  std::optional<HXUrl> url_ GUARDED_BY(mutex_);
  ProfileMap profileDictionary_ GUARDED_BY(mutex_);
  std::shared_ptr<HXEncoderConfig> maxBitrateEncoderProfile_ GUARDED_BY(mutex_);
  std::optional<std::string> maxBitrateProfileName_ GUARDED_BY(mutex_);
  bool promptAudioOnlyWarning_ GUARDED_BY(mutex_) = true;
  std::shared_ptr<HXEncoderConfig> selectedEncoderConfig_ GUARDED_BY(mutex_);
  HXPropertyObservers observers_;
};
