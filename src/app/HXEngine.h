// The engine's composition: the one place where the process-wide media objects are
// made and wired to each other, top to bottom — settings and clock, presets, devices,
// the recorder and the streaming destinations, the audio and video mixers, the
// switcher. The application and the end-to-end tests build the engine through it, so
// the object graph can be read here. Made once per process (the objects are the
// process's shared instances); owner thread: the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "encoding/VideoToolboxEncoder.h"
#include "overlays/HXDebugWatermark.h"

class Clock;
class HXAVDeviceEnumerator;
class HXAudioMixer;
class HXCaptureDeviceProvider;
class HXEncoderConfigManager;
class HXOverlayManager;
class HXWatermarkManager;
class HXWatermarkNoticeViewsProtocol;
class HXSettings;
class HXStreamingServiceManager;
class HXTransitionControl;
class HXVideoMixer;
class Keychain;
class Recorder;
class UserDefaults;

class HXEngine {
 public:
  // Keychain items of the bandwidth-test key pair (service, then account); without
  // them the settings take the pair from the environment.
  static constexpr const char* kSpeedTestKeychainService = "Strevio speed test";
  static constexpr const char* kSpeedTestKeychainKeyId = "access key id";
  static constexpr const char* kSpeedTestKeychainSecret = "secret access key";

  struct Options {
    // Where the presets and pictures ship; empty: "resources" beside the executable.
    std::optional<std::filesystem::path> resourcesDir;
    // Settings store and secrets; null: the user's.
    UserDefaults* defaults = nullptr;
    Keychain* keychain = nullptr;
    // Cameras and microphones; null: V4L2 and PulseAudio.
    std::shared_ptr<HXCaptureDeviceProvider> captureProvider;
    // The application's SIGPIPE flag, cleared by each go-live.
    std::function<void(bool)> setSigpipeOccurred;
    // Encoder choices and the archive folder of every go-live (tests: fast presets).
    VideoToolboxEncoderOptions videoOptions;
    std::string archiveFolder;  // empty: the user's archive folder
    // The watermark notice views, made on the main queue; empty: no system watermarks.
    std::function<std::shared_ptr<HXWatermarkNoticeViewsProtocol>()> makeWatermarkNoticeViews;
    // Draws the debug watermark's text; empty: its panel only.
    HXDebugWatermark::DrawText drawDebugWatermarkText;
    // Camera slots of the mixer (4 or 8); unset: the settings' 4.
    std::optional<int32_t> maxCameraSupport;
    // The destinations' countdowns and cloud polls, and the recorder's restart wait;
    // null: real time (tests step them).
    std::shared_ptr<Clock> destinationClock;
    std::shared_ptr<Clock> recorderClock;
  };

  // Wires and makes the engine; null (logged) when the mixers cannot be made, which the
  // production window reports as "Fatal Error". A second call answers the first engine.
  static std::shared_ptr<HXEngine> create(Options options);
  // The engine made by create(), or null.
  static std::shared_ptr<HXEngine> shared();

  ~HXEngine();
  HXEngine(const HXEngine&) = delete;
  HXEngine& operator=(const HXEngine&) = delete;

  HXSettings& settings() const { return *settings_; }
  HXEncoderConfigManager& presets() const { return *presets_; }
  Recorder& recorder() const { return *recorder_; }
  HXStreamingServiceManager& serviceManager() const { return *serviceManager_; }
  const std::shared_ptr<HXAVDeviceEnumerator>& devices() const { return devices_; }
  const std::shared_ptr<HXAudioMixer>& audioMixer() const { return audioMixer_; }
  const std::shared_ptr<HXVideoMixer>& videoMixer() const { return videoMixer_; }
  const std::shared_ptr<HXTransitionControl>& transitionControl() const { return transitionControl_; }
  const std::shared_ptr<HXOverlayManager>& overlayManager() const { return overlayManager_; }
  const std::shared_ptr<HXWatermarkManager>& watermarkManager() const { return watermarkManager_; }

 private:
  HXEngine() = default;
  bool build(Options options);

  HXSettings* settings_ = nullptr;
  HXEncoderConfigManager* presets_ = nullptr;
  Recorder* recorder_ = nullptr;
  HXStreamingServiceManager* serviceManager_ = nullptr;
  std::shared_ptr<HXAVDeviceEnumerator> devices_;
  std::shared_ptr<HXAudioMixer> audioMixer_;
  std::shared_ptr<HXVideoMixer> videoMixer_;
  std::shared_ptr<HXTransitionControl> transitionControl_;
  std::shared_ptr<HXWatermarkManager> watermarkManager_;
  std::shared_ptr<HXOverlayManager> overlayManager_;
  uint64_t statusObserver_ = 0;
};
