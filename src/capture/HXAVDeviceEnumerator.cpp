/*
 * Keeps the process's device registry: a serial enumeration queue owns every change to the device
 * list, and readers get a copy of an immutable snapshot taken under `mutex_`. `create` schedules
 * `startSequence`, which seeds image, cached, screen and NDI devices, then starts hot-plug
 * monitoring and the refresh-request observer. Each refresh pass asks the provider for video,
 * muxed and audio capture devices and adds the ones not already listed. Adding, removing and
 * hot-plug work is queued as blocks that copy the list, edit the copy, publish it with
 * `setDevices` and post `kRefreshNotification`.
 */
#include "capture/HXAVDeviceEnumerator.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cassert>
#include <regex>

#include "capture/HXCaptureDeviceProvider.h"
#include "capture/HXDeviceDiscoverer.h"
#include "capture/HXEmptyDeviceDiscoverer.h"
#include "capture/HXImageDevice.h"
#include "capture/HXLinuxCaptureDeviceProvider.h"
#include "capture/HXNetworkHostProtocol.h"
#include "foundation/HXSettings.h"
#include "foundation/HXUrl.h"
#include "foundation/StreamingServiceDirectory.h"
#include "foundation/StreamingServiceProtocol.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char keeps `std::tolower` defined for bytes above 127.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The regex is built once on first use. It is matched against names already lowered by `lower`.
const std::regex& blackmagicPattern() {
  static const std::regex pattern("blackmagic (decklink|intensity|ultrastudio)", std::regex::icase);
  return pattern;
}

}  // namespace

namespace {
// `made` flips to true inside the `sharedManager` initializer, under the same mutex
// `setSharedEnvironment` checks, so the environment is frozen once the shared registry starts
// being built.
struct SharedEnumerator {
  Mutex mutex;
  std::optional<HXAVDeviceEnumerator::Environment> environment;
  bool made = false;
};
SharedEnumerator& sharedEnumerator() {
  static SharedEnumerator s;
  return s;
}
}  // namespace

std::shared_ptr<HXAVDeviceEnumerator> HXAVDeviceEnumerator::sharedManager() {
  static const std::shared_ptr<HXAVDeviceEnumerator> manager = [] {
    auto& s = sharedEnumerator();
    MutexLock lock(s.mutex);
    s.made = true;
    // When no environment was set, a default `Environment` is used, so every collaborator falls
    // back to its process default in the constructor.
    return create(s.environment.value_or(Environment{}));
  }();
  return manager;
}

bool HXAVDeviceEnumerator::setSharedEnvironment(Environment environment) {
  auto& s = sharedEnumerator();
  MutexLock lock(s.mutex);
  if (s.made) return false;
  s.environment = std::move(environment);
  return true;
}

std::shared_ptr<HXAVDeviceEnumerator> HXAVDeviceEnumerator::create(Environment environment) {
  std::shared_ptr<HXAVDeviceEnumerator> self(new HXAVDeviceEnumerator(std::move(environment)));
  std::weak_ptr<HXAVDeviceEnumerator> weak = self;
  // The start sequence is scheduled through `env_.after` with a weak capture, so a registry
  // released before the delay ends never starts.
  self->env_.after(*self->queue_, Seconds(1.0), [weak] {
    if (auto s = weak.lock()) s->startSequence();
  });
  return self;
}

HXAVDeviceEnumerator::HXAVDeviceEnumerator(Environment environment) : env_(std::move(environment)) {
  // Settings are resolved in order: the explicit field, then the device options' settings, then
  // the process singleton. The singleton is wrapped with a no-op deleter because the registry does
  // not own it.
  if (!env_.settings) env_.settings = env_.deviceOptions.base.settings;
  if (!env_.settings)
    env_.settings = std::shared_ptr<HXSettings>(&HXSettings::sharedManager(), [](HXSettings*) {});
  // Back-filling the options makes every device built from `deviceOptions` use the same settings
  // object as the registry.
  if (!env_.deviceOptions.base.settings) env_.deviceOptions.base.settings = env_.settings;
  if (!env_.notificationCenter) env_.notificationCenter = &NotificationCenter::defaultCenter();
  if (!env_.mainQueue) env_.mainQueue = DispatchQueue::main();
  if (!env_.clock) env_.clock = Clock::system();
  if (!env_.after) {
    env_.after = [](DispatchQueue& queue, Seconds delay, std::function<void()> work) {
      queue.after(std::chrono::duration_cast<std::chrono::nanoseconds>(delay), std::move(work));
    };
  }
  if (!env_.provider) env_.provider = std::make_shared<HXLinuxCaptureDeviceProvider>();
  if (!env_.activeStreamingService) {
    env_.activeStreamingService = []() -> std::shared_ptr<StreamingServiceProtocol> {
      return StreamingServiceDirectory::streamActive() ? StreamingServiceDirectory::current() : nullptr;
    };
  }
  auto empty = [](std::weak_ptr<HXDeviceEnumeratorDelegate>) -> std::unique_ptr<HXDeviceDiscoverer> {
    return std::make_unique<HXEmptyDeviceDiscoverer>();
  };
  if (!env_.makeNdiDiscoverer) env_.makeNdiDiscoverer = empty;
  if (!env_.makeBonjourDiscoverer) env_.makeBonjourDiscoverer = empty;
  // Both snapshots start as empty lists, so `devices()` and `discoveredDevices()` never
  // dereference a null pointer.
  devices_ = std::make_shared<const DeviceList>();
  discoveredDevices_ = std::make_shared<const DeviceList>();
  queue_ = DispatchQueue::serial(kQueueLabel);
}

HXAVDeviceEnumerator::~HXAVDeviceEnumerator() {
  // Monitoring is stopped first; its callbacks hold only weak pointers, so an event already in
  // flight does nothing once the registry is gone.
  env_.provider->stopMonitoring();
  refreshRequestObserver_.reset();
  if (ndiDiscoverer_) ndiDiscoverer_->stop();
}

HXAVDeviceEnumerator::DeviceList HXAVDeviceEnumerator::devices() const {
  MutexLock lock(mutex_);
  // Copies the vector while holding the lock; the devices themselves are shared with the registry,
  // not cloned.
  return *devices_;
}

HXAVDeviceEnumerator::DeviceList HXAVDeviceEnumerator::discoveredDevices() const {
  MutexLock lock(mutex_);
  return *discoveredDevices_;
}

std::shared_ptr<HXBaseDevice> HXAVDeviceEnumerator::screenCaptureDevice() const {
  MutexLock lock(mutex_);
  return screenCaptureDevice_;
}

void HXAVDeviceEnumerator::setDevices(DeviceList list) {
  // The snapshot is built before the lock is taken, so the critical section only swaps a pointer.
  auto snapshot = std::make_shared<const DeviceList>(std::move(list));
  MutexLock lock(mutex_);
  devices_ = std::move(snapshot);
}

void HXAVDeviceEnumerator::postRefresh() { env_.notificationCenter->post(kRefreshNotification); }

// --- Start sequence -----------------------------------------------------------------

void HXAVDeviceEnumerator::startSequence() {
  assert(queue_->isCurrent());  // owner queue only
  // Starts from the published list, so devices added before the sequence ran are kept.
  DeviceList list = devices();
  setupImageDevices(list);
  setupCachedDevices(list);
  // Publishes image and cached devices before the optional factories run.
  setDevices(list);
  if (env_.makeScreenCaptureDevice) {
    if (auto screen = env_.makeScreenCaptureDevice()) {
      {
        MutexLock lock(mutex_);
        screenCaptureDevice_ = screen;
      }
      list.push_back(screen);
    }
  }
  if (env_.makeNdiOutputDevice) {
    if (auto ndi = env_.makeNdiOutputDevice()) list.push_back(ndi);
  }
  setDevices(list);
  // Queues the first refresh pass on this queue. `refreshDate_` is still unset, so that pass runs
  // whatever the skip window.
  refreshDevices(0);

  std::weak_ptr<HXAVDeviceEnumerator> weak = weak_from_this();
  ndiDiscoverer_ = env_.makeNdiDiscoverer(weak);
  bonjourDiscoverer_ = env_.makeBonjourDiscoverer(weak);
  if (bonjourDiscoverer_) bonjourDiscoverer_->start();

  auto main = env_.mainQueue;
  // Provider events are moved to the main queue before `deviceConnected` or `deviceDisconnected`
  // runs, as the header requires.
  env_.provider->startMonitoring(
      [weak, main](std::shared_ptr<HXAVCaptureDevice> device) {
        main->async([weak, device] {
          if (auto self = weak.lock()) self->deviceConnected(device);
        });
      },
      [weak, main](std::shared_ptr<HXAVCaptureDevice> device) {
        main->async([weak, device] {
          if (auto self = weak.lock()) self->deviceDisconnected(device);
        });
      });
  refreshRequestObserver_ = ScopedObserver(
      *env_.notificationCenter, env_.notificationCenter->addObserver(
                                    kRefreshDevicesRequest, nullptr,
                                    [weak](const Notification&) {
                                      // A skip window of 0 means an explicit refresh request is
                                      // never skipped: the steady-clock difference cannot be
                                      // negative.
                                      if (auto self = weak.lock()) self->refreshDevices(0, 0);
                                    },
                                    env_.mainQueue));

  // The flag is stored before observers are told, so an observer reading
  // `initializationComplete()` sees true.
  initializationComplete_.store(true);
  observers_.notify("initializationComplete");
}

void HXAVDeviceEnumerator::setupImageDevices(DeviceList& list) {
  HXImageDevice::Options options;
  options.base = env_.deviceOptions.base;
  // A black colour source is offered on every start. If the image device cannot be built, it is
  // left out without an error.
  if (auto device = HXImageDevice::initWithNameAndBackgroundColor(kColorSourceName, HXColor::black(), options))
    list.push_back(device);
}

std::shared_ptr<HXBaseDevice> HXAVDeviceEnumerator::makeImageDeviceFromSettings(const std::string& key,
                                                                                const nlohmann::json& settings) {
  HXImageDevice::Options options;
  options.base = env_.deviceOptions.base;
  const auto text = [&](const char* field) -> std::optional<std::string> {
    // A missing key and a non-string value are both treated as absent.
    if (!settings.contains(field) || !settings.at(field).is_string()) return std::nullopt;
    return settings.at(field).get<std::string>();
  };
  // A colour device stores an empty "imagePath": only a real path makes a picture.
  if (auto path = text("imagePath"); path && !path->empty())
    return HXImageDevice::initWithNameAndImagePath(key, *path, options);
  if (auto color = text("backgroundColor"))
    return HXImageDevice::initWithNameAndBackgroundColor(key, HXImageDevice::colorFromDescription(*color), options);
  // A null return makes `setupCachedDevices` skip the entry but keep its cache record.
  return nullptr;
}

void HXAVDeviceEnumerator::setupCachedDevices(DeviceList& list) {
  HXSettings& settings = *env_.settings;
  for (const auto& key : settings.retrieveDeviceList()) {
    const nlohmann::json entry = settings.retrieveSettingsForDevice(key);
    // Only structurally broken records are purged here. Records of an unknown type are skipped and
    // stay in the cache.
    if (!entry.is_object() || !entry.contains("type") || !entry.at("type").is_string()) {
      settings.removeDeviceFromCache(key);
      continue;
    }
    const std::string type = entry.at("type").get<std::string>();
    std::shared_ptr<HXBaseDevice> device;
    if (type == "HXImageDevice") {
      device = makeImageDeviceFromSettings(key, entry);
      if (!device) continue;
    } else if (auto it = env_.cachedDeviceFactories.find(type); it != env_.cachedDeviceFactories.end()) {
      device = it->second(entry);
      if (!device) {
        // The cached record may hold a device's credentials: only its kind is logged.
        HXLogError("Invalid settings.  Purge from cache: {} : {}", key, type);
        settings.removeDeviceFromCache(key);
        continue;
      }
    } else {
      continue;
    }
    // Marking the device as saved lets `removeIfAble` purge its record later when asked to delete
    // from the cache.
    device->setSaveDeviceConfig(true);
    list.push_back(device);
  }
}

// --- Refresh passes -------------------------------------------------------------------

void HXAVDeviceEnumerator::refreshDevices(float delaySeconds) { refreshDevices(delaySeconds, 5.0f); }

// The skip window only applies when the queued pass runs, not when the request is made.
void HXAVDeviceEnumerator::refreshDevices(float delaySeconds, float skipWindowSeconds) {
  std::weak_ptr<HXAVDeviceEnumerator> weak = weak_from_this();
  env_.after(*queue_, Seconds(delaySeconds), [weak, skipWindowSeconds] {
    if (auto self = weak.lock()) self->refreshPass(Seconds(skipWindowSeconds));
  });
}

void HXAVDeviceEnumerator::refreshPass(Seconds skipWindow) {
  assert(queue_->isCurrent());  // owner queue only
  HXLogInfo("Refresh Devices");
  const TimePoint now = env_.clock->now();
  {
    MutexLock lock(mutex_);
    // Example with a 5 s window: a pass at 10 s, then requests at 13 s and 16 s. The 13 s pass is
    // skipped (3 < 5) and leaves the date at 10, so the 16 s pass runs (6 ≥ 5) and records 16.
    if (refreshDate_ && now - *refreshDate_ < skipWindow) {
      HXLogInfo("Skip refresh of devices due to excessive calls.  last refresh: {:f}",
                std::chrono::duration<double>(*refreshDate_ - now).count());
      return;
    }
    refreshDate_ = now;
  }
  // Capture devices are gathered before the optional card and camera passes, which run against the
  // list just published.
  setupAppleDevices();
  if (env_.setupBlackmagicDevices) env_.setupBlackmagicDevices(*this);
  if (env_.setupPellamDevices) env_.setupPellamDevices(*this);
  postRefresh();
}

void HXAVDeviceEnumerator::setupAppleDevices() {
  // Cleared on each pass, so after a pass the flag reflects only the devices seen in that pass,
  // until a hot-plug event sets it again.
  blackmagicDeviceDetected_.store(false);
  DeviceList list = devices();
  struct Kind {
    HXAVCaptureDevice::MediaType type;
    int32_t bits;
    const char* label;
  };
  const Kind kinds[] = {{HXAVCaptureDevice::MediaType::Video, HXBaseDevice::kCapabilityVideo, "video"},
                        {HXAVCaptureDevice::MediaType::Muxed, HXBaseDevice::kCapabilityAudioVideo, "muxed"},
                        {HXAVCaptureDevice::MediaType::Audio, HXBaseDevice::kCapabilityAudio, "audio"}};
  for (const Kind& kind : kinds) {
    for (const auto& capture : env_.provider->devicesWithMediaType(kind.type)) {
      if (!capture) continue;
      const std::string lowered = lower(capture->localizedName());
      // Devices matching the pattern are left to `setupBlackmagicDevices` rather than added as
      // generic capture devices.
      if (std::regex_search(lowered, blackmagicPattern())) {
        HXLogInfo("Skip loading BlackMagic AVCapture {} device: [{}]", kind.label, lowered);
        blackmagicDeviceDetected_.store(true);
        continue;
      }
      const bool audioList = kind.type == HXAVCaptureDevice::MediaType::Audio;
      // Matching is by name. For the audio kind, the entry must also accept audio input. Example:
      // a listed camera named "Cam" does not hide a microphone named "Cam", but a listed muxed
      // "Cam" that supports audio does.
      const bool listed = std::any_of(list.begin(), list.end(), [&](const std::shared_ptr<HXBaseDevice>& d) {
        return d->name() == capture->localizedName() && (!audioList || d->supportsAudioInput());
      });
      if (listed) continue;
      auto device = HXAppleDevice::initWithAVCaptureDevice(capture, kind.bits, env_.deviceOptions);
      if (!device) {
        HXLogError("Failed to initialize apple device: [{}]", capture->localizedName());
        continue;
      }
      list.push_back(device);
    }
  }
  // The whole pass publishes once; this runs on the enumeration queue, so no other list change
  // interleaves.
  setDevices(std::move(list));
}

// --- Adding and removing ------------------------------------------------------------

void HXAVDeviceEnumerator::mergeDevice(const std::shared_ptr<HXBaseDevice>& device, DeviceList& list) {
  // Duplicates are looked for in the published list, by name and type together.
  for (const auto& entry : devices()) {
    if (entry->name() != device->name() || entry->type() != device->type()) continue;
    if (device->type() == HXBaseDevice::kKindRTMP) {
      auto* listed = dynamic_cast<HXNetworkHostProtocol*>(entry.get());
      auto* added = dynamic_cast<HXNetworkHostProtocol*>(device.get());
      // For RTMP devices, the existing entry keeps its identity and only takes the new host. The
      // host is masked before it is logged.
      if (listed && added && listed->hostString() != added->hostString()) {
        HXLogInfo("Duplicate Device.  Updating host name: {} : {}", device->name(),
                  HXUrl::maskedForLog(added->hostString()));
        listed->setHostString(added->hostString());
      }
    } else {
      HXLogInfo("Duplicate Device.  Do not add: {}", device->name());
    }
    // The first matching entry ends the search, so the added device is dropped.
    return;
  }
  list.push_back(device);
}

void HXAVDeviceEnumerator::addDevice(std::shared_ptr<HXBaseDevice> device) {
  std::weak_ptr<HXAVDeviceEnumerator> weak = weak_from_this();
  // Null devices are checked inside the block, on the queue, and are only logged there.
  queue_->async([weak, device] {
    auto self = weak.lock();
    if (!self) return;
    if (!device) {
      HXLogError("{}: Invalid device", "addDevice_block_invoke");
      return;
    }
    DeviceList list = self->devices();
    self->mergeDevice(device, list);
    self->setDevices(std::move(list));
    self->postRefresh();
  });
}

void HXAVDeviceEnumerator::addDevices(DeviceList batch) {
  std::weak_ptr<HXAVDeviceEnumerator> weak = weak_from_this();
  queue_->async([weak, batch = std::move(batch)] {
    auto self = weak.lock();
    if (!self) return;
    DeviceList list = self->devices();
    for (const auto& device : batch) {
      if (!device) {
        HXLogError("{}: Invalid device", "addDevices_block_invoke");
        continue;
      }
      self->mergeDevice(device, list);
    }
    self->setDevices(std::move(list));
    self->postRefresh();
  });
}

// Unlike `mergeDevice`, the duplicate check here compares against the discovered list, not the
// published one.
void HXAVDeviceEnumerator::addDiscoverableDevice(std::shared_ptr<HXBaseDevice> device) {
  std::weak_ptr<HXAVDeviceEnumerator> weak = weak_from_this();
  queue_->async([weak, device] {
    auto self = weak.lock();
    if (!self) return;
    if (!device) {
      HXLogError("{}: Invalid device", "addDiscoverableDevice_block_invoke");
      return;
    }
    DeviceList discovered = self->discoveredDevices();
    for (const auto& entry : discovered) {
      if (entry->name() == device->name() && entry->type() == device->type()) {
        HXLogInfo("Duplicate Device.  Do not add: {}", device->name());
        return;
      }
    }
    // Having a settings record means the device was saved before. It is then also offered to the
    // main list; `addDevice` queues a separate block, which runs after this one.
    if (!self->env_.settings->retrieveSettingsForDevice(device->name()).is_null()) {
      device->setSaveDeviceConfig(true);
      self->addDevice(device);
    }
    // The device enters the discovered list whether or not it was also added to the main list.
    discovered.push_back(device);
    {
      auto snapshot = std::make_shared<const DeviceList>(std::move(discovered));
      MutexLock lock(self->mutex_);
      self->discoveredDevices_ = std::move(snapshot);
    }
    self->postRefresh();
  });
}

void HXAVDeviceEnumerator::removeIfAble(const std::shared_ptr<HXBaseDevice>& device, DeviceList& list,
                                        bool deleteFromCache) {
  // Active devices are refused: they stay in the list and their cache record is kept.
  if (device->deviceIsActive()) {
    HXLogError("Cannot remove active device: {}", device->name());
    return;
  }
  if (deleteFromCache && device->saveDeviceConfig()) env_.settings->removeDeviceFromCache(device->name());
  // Entries are erased by pointer identity, so a different object with the same name stays.
  list.erase(std::remove(list.begin(), list.end(), device), list.end());
}

void HXAVDeviceEnumerator::removeDevice(std::shared_ptr<HXBaseDevice> device, bool deleteFromCache) {
  // One device goes through the batch path, so it gets the same null check and single publish.
  removeDevices({std::move(device)}, deleteFromCache);
}

void HXAVDeviceEnumerator::removeDevices(DeviceList batch, bool deleteFromCache) {
  std::weak_ptr<HXAVDeviceEnumerator> weak = weak_from_this();
  queue_->async([weak, batch = std::move(batch), deleteFromCache] {
    auto self = weak.lock();
    if (!self) return;
    DeviceList list = self->devices();
    for (const auto& device : batch) {
      if (!device) {
        HXLogError("{}: Invalid device", "removeDevices_block_invoke");
        continue;
      }
      self->removeIfAble(device, list, deleteFromCache);
    }
    self->setDevices(std::move(list));
    self->postRefresh();
  });
}

// Returns the first published device with the same name; type is not compared.
std::shared_ptr<HXBaseDevice> HXAVDeviceEnumerator::matchDevice(const std::shared_ptr<HXBaseDevice>& device) const {
  if (!device) return nullptr;
  for (const auto& entry : devices())
    if (entry->name() == device->name()) return entry;
  return nullptr;
}

// --- Hot plug -------------------------------------------------------------------------

void HXAVDeviceEnumerator::deviceConnected(const std::shared_ptr<HXAVCaptureDevice>& device) {
  HXLogInfo("AVCaptureDeviceWasConnected: {}", device ? device->localizedName() : std::string("(null)"));
  // Uses a plain substring test, looser than the refresh pattern. The flag may be cleared again by
  // the next refresh pass.
  if (device && lower(device->localizedName()).find("blackmagic") != std::string::npos)
    blackmagicDeviceDetected_.store(true);
  // A 5 s delay combined with the default 5 s skip window. Several devices plugged in together
  // collapse into few passes.
  refreshDevices(5.0f);
}

void HXAVDeviceEnumerator::deviceDisconnected(const std::shared_ptr<HXAVCaptureDevice>& device) {
  HXLogInfo("AVCaptureDeviceWasDisconnected: {}", device ? device->localizedName() : std::string("(null)"));
  handleDisconnect(device);
}

void HXAVDeviceEnumerator::handleDisconnect(const std::shared_ptr<HXAVCaptureDevice>& device) {
  const TimePoint now = env_.clock->now();
  bool alert = true;
  {
    MutexLock lock(mutex_);
    // Example: disconnects at 0 s, 1.5 s and 2.5 s. The first alerts, the second is skipped and
    // leaves the date at 0, and the third alerts because 2.5 ≥ 2.
    if (disconnectDate_ && now - *disconnectDate_ < Seconds(2.0)) {
      alert = false;
    } else {
      disconnectDate_ = now;
    }
  }
  // Only the operator's alert is coalesced: every unplugged device still leaves the list.
  if (!alert) {
    HXLogInfo("Skipping disconnect alert");
  } else if (auto service = env_.activeStreamingService()) {
    service->streamEventOccurred("Device Disconnected", device ? device->localizedName() : std::string(),
                                 StreamingServiceProtocol::kLevelWarning);
  }
  removeDisconnectedDevice(device);
  // The removal block is queued first, so the follow-up pass, 0.5 s later, starts from the list
  // without the device.
  refreshDevices(0.5f);
}

void HXAVDeviceEnumerator::removeDisconnectedDevice(const std::shared_ptr<HXAVCaptureDevice>& device) {
  std::weak_ptr<HXAVDeviceEnumerator> weak = weak_from_this();
  queue_->async([weak, device] {
    auto self = weak.lock();
    if (!self) return;
    DeviceList list = self->devices();
    if (device) {
      // The cache record is dropped by display name, while list entries below are matched by
      // unique ID and media type.
      self->env_.settings->removeDeviceFromCache(device->localizedName());
      // By identity: a camera and its microphone of the same name are separate devices.
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const std::shared_ptr<HXBaseDevice>& entry) {
                                  auto* apple = dynamic_cast<HXAppleDevice*>(entry.get());
                                  return apple && apple->captureDevice() &&
                                         apple->captureDevice()->uniqueID() == device->uniqueID() &&
                                         apple->captureDevice()->mediaType() == device->mediaType();
                                }),
                 list.end());
    }
    // A null device still republishes the list and posts a refresh.
    self->setDevices(std::move(list));
    self->postRefresh();
  });
}
