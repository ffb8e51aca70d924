// The process-wide registry of capture and output devices: builds the list at start
// (colour source, cached devices, screen capture, NDI output, then the cameras and
// microphones of a first pass), keeps it current on hot plug, accepts devices from
// discoverers and the remote bus, and tells the video mixer through
// `initializationComplete` that it may start. Any thread: every list change runs on
// the serial queue "com.halvex.device.enumeration"; readers take a snapshot.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/HXAppleDevice.h"
#include "capture/HXDeviceEnumeratorDelegate.h"
#include "foundation/HXPropertyObservers.h"
#include "platform/NotificationCenter.h"
#include "platform/Mutex.h"

class Clock;
class DispatchQueue;
class HXBaseDevice;
class HXCaptureDeviceProvider;
class HXDeviceDiscoverer;
class HXSettings;
class StreamingServiceProtocol;

class HXAVDeviceEnumerator : public HXDeviceEnumeratorDelegate,
                             public std::enable_shared_from_this<HXAVDeviceEnumerator> {
 public:
  static constexpr const char* kQueueLabel = "com.halvex.device.enumeration";
  static constexpr const char* kRefreshNotification = "DeviceEnumeratorRefresh";
  static constexpr const char* kRefreshDevicesRequest = "AVEnumeratorRefreshDevices";
  static constexpr const char* kColorSourceName = "Custom Color";
  using Seconds = std::chrono::duration<double>;
  using TimePoint = std::chrono::steady_clock::time_point;
  using DeviceList = std::vector<std::shared_ptr<HXBaseDevice>>;
  using DeviceFactory = std::function<std::shared_ptr<HXBaseDevice>()>;
  using DiscovererFactory =
      std::function<std::unique_ptr<HXDeviceDiscoverer>(std::weak_ptr<HXDeviceEnumeratorDelegate>)>;

  // Collaborators; every empty field takes the process default.
  struct Environment {
    std::shared_ptr<HXCaptureDeviceProvider> provider;  // HXLinuxCaptureDeviceProvider
    HXAppleDevice::Options deviceOptions;               // for every device the registry makes
    std::shared_ptr<HXSettings> settings;               // deviceOptions.base.settings, else shared
    NotificationCenter* notificationCenter = nullptr;   // default center
    std::shared_ptr<DispatchQueue> mainQueue;           // hot-plug and request observers
    std::shared_ptr<Clock> clock;                       // refresh and disconnect dates; Clock::system()
    // Runs `work` on the enumeration queue after `delay`.
    std::function<void(DispatchQueue& queue, Seconds delay, std::function<void()> work)> after;
    // Stream state for the disconnect warning: the selected service while a stream is
    // active, else null. Default: the streaming service manager.
    std::function<std::shared_ptr<StreamingServiceProtocol>()> activeStreamingService;
    // Devices and discoverers built elsewhere; unset ones are not made. The NDI and
    // Bonjour discoverers default to HXEmptyDeviceDiscoverer.
    DeviceFactory makeScreenCaptureDevice;
    DeviceFactory makeNdiOutputDevice;
    DiscovererFactory makeNdiDiscoverer;
    DiscovererFactory makeBonjourDiscoverer;
    // Capture-card and auto-discovered camera passes, run by every refresh pass.
    std::function<void(HXAVDeviceEnumerator&)> setupBlackmagicDevices;
    std::function<void(HXAVDeviceEnumerator&)> setupPellamDevices;
    // Re-creation of cached devices by their stored "type" (image devices are built in).
    std::map<std::string, std::function<std::shared_ptr<HXBaseDevice>(const nlohmann::json&)>> cachedDeviceFactories;
  };

  // The process registry, made once (thread-safe) with the environment set before.
  static std::shared_ptr<HXAVDeviceEnumerator> sharedManager();
  // Only before the first sharedManager(); false after.
  static bool setSharedEnvironment(Environment environment);
  // A registry whose start sequence runs 1 s later on its queue.
  static std::shared_ptr<HXAVDeviceEnumerator> create(Environment environment);
  ~HXAVDeviceEnumerator() override;
  HXAVDeviceEnumerator(const HXAVDeviceEnumerator&) = delete;
  HXAVDeviceEnumerator& operator=(const HXAVDeviceEnumerator&) = delete;

  DeviceList devices() const;
  DeviceList discoveredDevices() const;
  std::shared_ptr<HXBaseDevice> screenCaptureDevice() const;
  bool initializationComplete() const { return initializationComplete_.load(); }
  bool blackmagicDeviceDetected() const { return blackmagicDeviceDetected_.load(); }
  // Observers of "initializationComplete" (told on the enumeration queue).
  HXPropertyObservers& propertyObservers() { return observers_; }
  std::shared_ptr<DispatchQueue> enumerationQueue() const { return queue_; }

  void refreshDevices(float delaySeconds);
  void refreshDevices(float delaySeconds, float skipWindowSeconds);
  void addDevice(std::shared_ptr<HXBaseDevice> device) override;
  void addDevices(DeviceList devices);
  void addDiscoverableDevice(std::shared_ptr<HXBaseDevice> device) override;
  void removeDevice(std::shared_ptr<HXBaseDevice> device, bool deleteFromCache) override;
  void removeDevices(DeviceList devices, bool deleteFromCache);
  std::shared_ptr<HXBaseDevice> matchDevice(const std::shared_ptr<HXBaseDevice>& device) const;
  void shutdown() {}

  // Hot plug, on the main queue (the provider's events arrive here).
  void deviceConnected(const std::shared_ptr<HXAVCaptureDevice>& device);
  void deviceDisconnected(const std::shared_ptr<HXAVCaptureDevice>& device);

 private:
  explicit HXAVDeviceEnumerator(Environment environment);
  // Enumeration queue only.
  void startSequence();
  void setupImageDevices(DeviceList& list);
  void setupCachedDevices(DeviceList& list);
  void setupAppleDevices();
  void refreshPass(Seconds skipWindow);
  void mergeDevice(const std::shared_ptr<HXBaseDevice>& device, DeviceList& list);
  void removeIfAble(const std::shared_ptr<HXBaseDevice>& device, DeviceList& list, bool deleteFromCache);
  void removeDisconnectedDevice(const std::shared_ptr<HXAVCaptureDevice>& device);
  void handleDisconnect(const std::shared_ptr<HXAVCaptureDevice>& device);
  void setDevices(DeviceList list);
  void postRefresh();
  std::shared_ptr<HXBaseDevice> makeImageDeviceFromSettings(const std::string& key, const nlohmann::json& settings);

  Environment env_;
  std::shared_ptr<DispatchQueue> queue_;
  HXPropertyObservers observers_;
  std::atomic<bool> initializationComplete_{false};
  std::atomic<bool> blackmagicDeviceDetected_{false};
  std::atomic<bool> started_{false};

  mutable Mutex mutex_;
  std::shared_ptr<const DeviceList> devices_ GUARDED_BY(mutex_);
  std::shared_ptr<const DeviceList> discoveredDevices_ GUARDED_BY(mutex_);
  std::shared_ptr<HXBaseDevice> screenCaptureDevice_ GUARDED_BY(mutex_);
  std::optional<TimePoint> refreshDate_ GUARDED_BY(mutex_);
  std::optional<TimePoint> disconnectDate_ GUARDED_BY(mutex_);

  // Enumeration queue only.
  std::unique_ptr<HXDeviceDiscoverer> ndiDiscoverer_;
  std::unique_ptr<HXDeviceDiscoverer> bonjourDiscoverer_;
  ScopedObserver refreshRequestObserver_;
};
