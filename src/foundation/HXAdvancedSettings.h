// The operator's choice of how the program video is processed: scaling quality,
// program size and frame rate, or the automatic choice of all three. Owned by
// HXSettings (its `advanced`). Any thread; observers and notifications run on the
// thread that made the change, after the value is stored.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/HXPropertyObservers.h"
#include "foundation/HXScalingQuality.h"
#include "foundation/HXSize.h"
#include "platform/Mutex.h"

class HXSettings;

class HXAdvancedSettings {
 public:
  static constexpr const char* kEnableAutoEncoderKey = "com.corvanetech.Strevio.settings.enableAutoEncoder";
  static constexpr const char* kScalingQualityKey = "com.corvanetech.Strevio.settings.scalingQuality";
  static constexpr const char* kSelectedVideoSizeKey = "com.corvanetech.Strevio.settings.selectedVideoSize";
  static constexpr const char* kSelectedFrameRateKey = "com.corvanetech.Strevio.settings.selectedFrameRate";

  // Builds the lists and defaults (from the parent's system profile), restores the
  // stored selections and announces the configuration.
  explicit HXAdvancedSettings(HXSettings& settings);
  HXAdvancedSettings(const HXAdvancedSettings&) = delete;
  HXAdvancedSettings& operator=(const HXAdvancedSettings&) = delete;

  // Observation of "enableAutomaticEncodingSettings", "selectedScalingQuality",
  // "selectedVideoSize" and "selectedFrameRate"; the three follow the first.
  HXPropertyObservers::Token addPropertyObserver(std::string property, std::function<void()> handler);
  void removePropertyObserver(HXPropertyObservers::Token token);

  bool enableAutomaticEncodingSettings() const;
  void setEnableAutomaticEncodingSettings(bool enabled);

  // The defaults in automatic mode, else the selections.
  HXScalingQuality selectedScalingQuality() const;
  HXSize selectedVideoSize() const;
  float selectedFrameRate() const;
  void setSelectedScalingQuality(HXScalingQuality quality);
  void setSelectedVideoSize(HXSize size);
  void setSelectedFrameRate(float framesPerSecond);

  const std::vector<HXScalingQuality>& selectableScalingQualities() const { return qualities_; }
  const std::vector<HXSize>& selectableVideoSizes() const { return sizes_; }
  const std::vector<float>& selectableFrameRates() const { return frameRates_; }
  const HXScalingQuality& defaultScalingQuality() const { return defaultScalingQuality_; }
  const HXSize& defaultVideoSize() const { return defaultVideoSize_; }
  float defaultFrameRate() const { return defaultFrameRate_; }
  HXSettings& parentSettings() const { return parent_; }

  // Pushes the effective size and rate into the settings and posts
  // "VideoMixerNeedsUpdate".
  void configurationUpdated();
  void loadSettingsFromCache();

  // The offered size with the greatest height not above `height`, else the first.
  HXSize videoSizeFromHeight(float height) const;
  // The highest offered rate below `rate` + 0.5; 30 (logged) when none.
  float frameRateFromFloat(float rate) const;

 private:
  HXSettings& parent_;
  std::vector<HXScalingQuality> qualities_;
  std::vector<HXSize> sizes_;
  std::vector<float> frameRates_;
  HXScalingQuality defaultScalingQuality_;
  HXSize defaultVideoSize_;
  float defaultFrameRate_ = 30;

  mutable Mutex mutex_;
  bool enableAutomaticEncodingSettings_ GUARDED_BY(mutex_) = true;
  HXScalingQuality selectedScalingQuality_ GUARDED_BY(mutex_);
  HXSize selectedVideoSize_ GUARDED_BY(mutex_);
  float selectedFrameRate_ GUARDED_BY(mutex_) = 30;

  HXPropertyObservers observers_;
};
