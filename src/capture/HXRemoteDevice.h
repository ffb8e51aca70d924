// The capture device for a source reached over the network by address (an RTSP camera,
// an RTMP feed, an HTTP or HTTPS stream): builds the connection URL with percent-encoded
// credentials, owns one network stream input and presents what it delivers to the mixer
// slots. The password lives encrypted in the credential store, never in the settings
// cache. Any thread; connecting runs on a background queue.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/HXBaseDevice.h"
#include "capture/HXNetworkHostProtocol.h"
#include "capture/HXRtmpDeviceController.h"
#include "foundation/FramePoolSizer.h"
#include "foundation/HXSize.h"
#include "platform/Mutex.h"

class HXAxisOverlay;
class UserDefaults;

// Collaborators of a network device; every empty field takes the process default.
struct HXRemoteDeviceEnvironment {
  HXBaseDevice::Environment base;
  HXRtmpDeviceController::Environment controller;
  UserDefaults* credentialStore = nullptr;      // the standard user defaults
  std::function<std::string()> credentialKey;   // HXRemoteDevice::defaultCredentialKey()
  std::shared_ptr<DispatchQueue> workQueue;     // global background queue
  FramePoolSizer::Factory framePoolFactory;     // FrameBuffer::create
};

class HXRemoteDevice : public HXBaseDevice, public HXNetworkHostProtocol {
 public:
  using PreviewView = HXRtmpDeviceController::PreviewView;

  using Environment = HXRemoteDeviceEnvironment;

  static constexpr int32_t kDefaultLatencyMs = 2000;
  static constexpr int32_t kLatencyMinMs = 200;
  static constexpr int32_t kLatencyMaxMs = 5000;
  static constexpr int32_t kFrameBufferCount = 90;
  static constexpr int32_t kDefaultFrameBytes = 4 * 3840 * 2160;

  // initWithName:host:protocol:port:parameter:user:password: (`parameter` is ignored).
  static std::shared_ptr<HXRemoteDevice> create(const std::string& name, const std::string& host,
                                                const std::string& protocol, const std::string& port,
                                                const std::string& parameter, const std::string& user,
                                                const std::string& password, Environment environment = {});
  // From a stored settings dictionary; null when loading fails.
  static std::shared_ptr<HXRemoteDevice> initFromSettings(const nlohmann::json& settings,
                                                          Environment environment = {});
  ~HXRemoteDevice() override;

  std::string className() const override { return "HXRemoteDevice"; }
  virtual std::string description() const;

  // --- Address.
  void checkHostString();
  void checkIsPellam(const std::string& text);
  // Builds, stores and answers the URL; it holds the password: never log it.
  std::string connectionUrlString();
  virtual std::string pathString();
  std::string protocolString() const;
  void setProtocolString(std::string value);
  std::string hostString() const override;
  void setHostString(std::string host) override;
  std::string portString() const;
  void setPortString(std::string value);
  void setPathString(std::string value);
  std::string user() const;
  void setUser(std::string value);
  // For the settings pane and the connection only.
  std::string password() const;
  void setPassword(std::string value);
  // Drops the password stored under the device's current name (before a rename).
  void forgetStoredPassword();
  bool isPellam() const { return isPellam_; }
  int32_t latency() const { return latency_; }
  void setLatency(int32_t latencyMs);
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  std::vector<HXSize> supportedResolutions() const;
  bool supportsStreamMenu() const { return supportsStreamMenu_; }
  bool supportsOverlayMenu() const { return supportsOverlayMenu_; }
  bool supportsPTZMenu() const { return supportsPTZMenu_; }
  bool supportsCropMenu() const { return supportsCropMenu_; }

  // --- Streaming.
  bool connectStream(bool audio, bool video);
  bool startAudioCapture() override;
  bool startVideoCapture() override;
  void stopAudioCapture() override;
  void stopVideoCapture() override;
  void reconnect();
  void disconnect();
  void addSecondaryView(const std::shared_ptr<PreviewView>& view);
  std::shared_ptr<HXRtmpDeviceController> controller() const;
  std::size_t unhealthyControllerCount() const;
  // Sizes the video frame pool from the decoded frames; made by the first connection,
  // it lasts for the device's life. Its pools become videoFrameBuffer.
  std::shared_ptr<FramePoolSizer> videoPoolSizer() const;
  // Also the frame count of the pools still to be made.
  void setVideoFrameQueueLength(int32_t n) override;

  // --- Camera control hooks (implemented by camera families that have them).
  virtual void queryOverlaysWithCallback(std::function<void(bool)> callback);
  virtual void removeOverlayFromDevice(const std::shared_ptr<HXAxisOverlay>& overlay, std::function<void(bool)> callback);
  virtual void pushNewOverlay() {}
  virtual void updatePTZZoom(double zoom) { (void)zoom; }
  virtual void sendCommand(const std::string& command) { (void)command; }

  // --- Settings.
  nlohmann::json generateSettingsDictionary() override;
  bool loadSettingsDictionary(const nlohmann::json& settings) override;

  // "user:password" percent-encoded for the user-information part of a URL.
  static std::string percentEncodeUserInfo(const std::string& text);
  // The key of the credential store: a random key kept in a private (0600) file beside
  // the user defaults, made on first use.
  static std::string defaultCredentialKey();

 protected:
  explicit HXRemoteDevice(Environment environment);
  // Subclasses fix their family's protocol, port and size here; runs after creation.
  virtual void subclassSetup() {}
  void setupProperties();
  void setWidthHeight(int32_t width, int32_t height);
  void setSupportedResolutions(std::vector<HXSize> sizes);
  void setSupportsAdvancedConfiguration(bool v) { setSupportsAdvancedConfigurationView(v); }
  std::string storedPathString() const;

  template <class T>
  static std::shared_ptr<T> makeDevice(const std::string& name, const std::string& host, const std::string& protocol,
                                       const std::string& port, const std::string& user, const std::string& password,
                                       Environment environment) {
    std::shared_ptr<T> device(new T(std::move(environment)));
    device->initWithName(name, host, protocol, port, user, password);
    device->subclassSetup();
    return device;
  }
  template <class T>
  static std::shared_ptr<T> makeFromSettings(const nlohmann::json& settings, Environment environment) {
    std::shared_ptr<T> device(new T(std::move(environment)));
    if (!device->initWithSettings(settings)) return nullptr;
    device->subclassSetup();
    return device;
  }

 private:
  void initWithName(const std::string& name, const std::string& host, const std::string& protocol,
                    const std::string& port, const std::string& user, const std::string& password);
  bool initWithSettings(const nlohmann::json& settings);
  std::string credentialKeyName(const std::string& deviceName) const;
  void storePassword();
  std::optional<std::string> loadStoredPassword(const std::string& deviceName) const;
  void reportStartFailure(bool video);
  std::shared_ptr<HXRemoteDevice> self();

  HXRtmpDeviceController::Environment controllerEnvironment_;
  UserDefaults* credentialStore_;
  std::function<std::string()> credentialKey_;
  std::shared_ptr<DispatchQueue> workQueue_;
  FramePoolSizer::Factory framePoolFactory_;

  mutable Mutex addressMutex_;
  std::string connectionUrlString_ GUARDED_BY(addressMutex_);
  std::string protocolString_ GUARDED_BY(addressMutex_);
  std::string hostString_ GUARDED_BY(addressMutex_);
  std::string portString_ GUARDED_BY(addressMutex_);
  std::string pathString_ GUARDED_BY(addressMutex_);
  std::string user_ GUARDED_BY(addressMutex_);
  std::string password_ GUARDED_BY(addressMutex_);
  std::vector<HXSize> supportedResolutions_ GUARDED_BY(addressMutex_);

  std::atomic<int32_t> latency_{kDefaultLatencyMs};
  std::atomic<int32_t> width_{0};
  std::atomic<int32_t> height_{0};
  std::atomic<bool> supportsStreamMenu_{true};
  std::atomic<bool> supportsOverlayMenu_{false};
  std::atomic<bool> supportsPTZMenu_{false};
  std::atomic<bool> supportsCropMenu_{true};
  std::atomic<bool> isPellam_{false};

  mutable Mutex poolSizerMutex_;
  std::shared_ptr<FramePoolSizer> poolSizer_ GUARDED_BY(poolSizerMutex_);

  // controllerSync_ serialises replacing the controller; controllerMutex_ (a leaf)
  // guards the fields themselves.
  Mutex controllerSync_;
  mutable Mutex controllerMutex_;
  std::shared_ptr<HXRtmpDeviceController> controller_ GUARDED_BY(controllerMutex_);
  std::vector<std::shared_ptr<PreviewView>> viewReferences_ GUARDED_BY(controllerMutex_);
  // Given up as unhealthy; kept for the device's life, never reused.
  std::vector<std::shared_ptr<HXRtmpDeviceController>> unhealthyControllers_ GUARDED_BY(controllerMutex_);
};
