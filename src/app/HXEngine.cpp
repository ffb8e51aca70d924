#include "app/HXEngine.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "audio/HXAudioMixer.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXCameraConstants.h"
#include "capture/HXJVCDevice.h"
#include "capture/HXRemoteDevice.h"
#include "capture/HXZektDevice.h"
#include "cloud/HXSiteProtocol.h"
#include "cloud/NZStreamTest.h"
#include "destinations/HXStreamStatusModel.h"
#include "destinations/HXStreamingService.h"
#include "destinations/HXStreamingServiceManager.h"
#include "destinations/HXThumbnailUploader.h"
#include "encoding/HXEncoderConfigManager.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXDevSettings.h"
#include "foundation/HXMemUsage.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "foundation/HXUtils.h"
#include "foundation/StreamingServiceDirectory.h"
#include "foundation/StreamingServiceProtocol.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXTransitionControl.h"
#include "mixer/HXVideoMixer.h"
#include "overlays/HXDebugLines.h"
#include "overlays/HXOverlayManager.h"
#include "overlays/HXWatermarkManager.h"
#include "overlays/NZOverlayTransition.h"
#include "platform/DispatchQueue.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "foundation/HXStreamStats.h"
#include "replay/HXReplayManager.h"
#include "replay/HXReplayObject.h"
#include "transport/HXBaseBroadcast.h"
#include "transport/NZStreamTestResultManager.h"
#include "transport/Recorder.h"

namespace {

Mutex& engineMutex() {
  static Mutex m;
  return m;
}
// Lives for the process, like the objects it holds: worker threads (the recorder's feed
// thread, queued work) may still reach them while the process exits.
std::shared_ptr<HXEngine>& engineSlot() {
  static auto* engine = new std::shared_ptr<HXEngine>();
  return *engine;
}

// The values of the debug watermark's lines as the station shows them now. No
// temperature reading exists yet: that line stays "N/A".
HXDebugLines::Station debugStation() {
  HXDebugLines::Station s;
  if (auto service = StreamingServiceDirectory::current()) {
    s.serviceName = service->name();
    if (auto streaming = std::dynamic_pointer_cast<HXStreamingService>(service)) {
      if (auto site = streaming->selectedSite()) s.siteTitle = site->title();
    }
    if (auto broadcast = service->selectedBroadcast()) {
      s.broadcastSelected = true;
      s.broadcastTitle = broadcast->title();
      const nlohmann::json id = broadcast->identifier();
      s.broadcastIdentifier = id.is_string() ? id.get<std::string>() : id.is_null() ? std::string() : id.dump();
    }
  }
  const auto& model = HXStreamStatusModel::sharedModel();
  s.streamingTime = model.streamingTimeString();
  s.statusLabel = model.statusLabelString();
  s.performance = model.performanceString();
  s.render = model.renderString();
  auto& memory = HXMemUsage::sharedManager();
  s.memory = memory.formattedMemory();
  if (s.memory->empty()) {
    // Not sampling: one reading now, without moving the shared baseline.
    constexpr float kMiB = 1024.0f * 1024.0f;
    s.memory = HXMemUsage::formatMemoryText(static_cast<float>(HXMemUsage::usedMemory()) / kMiB, 0,
                                            static_cast<float>(HXMemUsage::freeMemory()) / kMiB);
  }
  return s;
}

}  // namespace

std::shared_ptr<HXEngine> HXEngine::shared() {
  MutexLock lock(engineMutex());
  return engineSlot();
}

std::shared_ptr<HXEngine> HXEngine::create(Options options) {
  MutexLock lock(engineMutex());
  if (engineSlot()) return engineSlot();
  std::shared_ptr<HXEngine> engine(new HXEngine());
  if (!engine->build(std::move(options))) return nullptr;
  engineSlot() = engine;
  return engine;
}

HXEngine::~HXEngine() = default;

bool HXEngine::build(Options options) {
  auto& center = NotificationCenter::defaultCenter();
  UserDefaults& defaults = options.defaults ? *options.defaults : UserDefaults::standardUserDefaults();
  Keychain& keychain = options.keychain ? *options.keychain : Keychain::standardKeychain();
  const std::filesystem::path resources =
      options.resourcesDir ? *options.resourcesDir : std::filesystem::path(HXUtils::bundlePath()) / "resources";

  // 1. Settings and the master clock every time stamp refers to.
  {
    HXSettings::Environment e;
    e.defaults = &defaults;
    e.notificationCenter = &center;
    e.resourcesDir = resources;
    if (auto id = keychain.password(kSpeedTestKeychainService, kSpeedTestKeychainKeyId)) e.speedTestAccessKeyId = *id;
    if (auto secret = keychain.password(kSpeedTestKeychainService, kSpeedTestKeychainSecret))
      e.speedTestSecretKey = *secret;
    HXSettings::setSharedEnvironment(std::move(e));
  }
  settings_ = &HXSettings::sharedManager();
  if (options.maxCameraSupport) settings_->setMaxCameraSupport(*options.maxCameraSupport);
  const auto clock = HXAVClockReference::sharedManager();

  // 2. Encoder presets, shipped beside the executable.
  {
    HXEncoderConfigManager::Environment e;
    e.settings = settings_;
    e.notificationCenter = &center;
    e.presetsPath = resources / "encoder_presets.json";
    HXEncoderConfigManager::setSharedEnvironment(std::move(e));
  }
  presets_ = &HXEncoderConfigManager::sharedManager();

  // The objects below reach each other through these; each is set before anything runs.
  std::weak_ptr<HXVideoMixer> video;
  std::weak_ptr<HXAudioMixer> audio;
  auto* registry = &serviceManager_;
  const auto currentService = [registry]() -> std::shared_ptr<HXStreamingService> {
    return *registry ? (*registry)->streamingService() : nullptr;
  };

  // Instant replay: the channels take the camera slots' frames, the mixed audio and the
  // program encoders' packets (below); clips are named after the live time.
  {
    HXReplayManager::Options o;
    o.defaults = &defaults;
    o.center = &center;
    o.masterClockSeconds = [clock] { return clock ? static_cast<double>(clock->getMasterClockSeconds()) : 0.0; };
    o.liveStreamTime = [this]() -> std::optional<std::string> {
      if (!recorder_ || recorder_->recorderState() != Recorder::kRunning) return std::nullopt;
      return HXUtils::formattedTimeStringForCurrentLiveVideoTime();
    };
    o.audioHasActiveSource = [this] { return audioMixer_ && audioMixer_->hasActiveSource(); };
    o.physicalMemoryBytes = [settings = settings_] { return settings->sysProfileUtils().physicalMemoryBytes(); };
    o.logicalProcessors = [settings = settings_] { return settings->sysProfileUtils().numVirtualCores(); };
    o.renderedVideoSize = HXSize();  // the settings' program size, read at each clip
    HXReplayManager::setSharedOptions(std::move(o));
  }
  HXReplayManager& replay = HXReplayManager::sharedManager();

  // 3. The recorder: program frames from the video mixer's hand-off array, audio from the
  // audio mixer (below), streams for the current destination's selected broadcast.
  {
    Recorder::Environment e;
    e.liveReplayDelegate = [&replay] { return replay.liveReplayDelegate(); };
    e.streamingService = [currentService]() -> std::shared_ptr<StreamingServiceProtocol> { return currentService(); };
    e.settings = settings_;
    e.masterClock = clock;
    e.encoderVideoArray = [this]() -> Recorder::HandOffArray* {
      return videoMixer_ ? &videoMixer_->encoderVideoArray() : nullptr;
    };
    e.setSigpipeOccurred = options.setSigpipeOccurred;
    e.videoOptions = options.videoOptions;
    e.archiveFolder = options.archiveFolder;
    e.clock = options.recorderClock;
    e.makeThumbnailUploader = [settings = settings_]() -> std::shared_ptr<ThumbnailUploaderProtocol> {
      HXThumbnailUploader::Environment thumbnails;
      thumbnails.settings = settings;
      return HXThumbnailUploader::create(thumbnails);
    };
    Recorder::setSharedEnvironment(std::move(e));
  }
  recorder_ = &Recorder::sharedManager();

  // 4. The streaming destinations: they start and stop the recorder and own the status.
  {
    HXStreamingServiceManager::Environment e;
    e.recorder = recorder_;
    e.settings = settings_;
    e.defaults = &defaults;
    e.notificationCenter = &center;
    e.keychain = &keychain;
    e.encoderConfigManager = presets_;
    e.clock = options.destinationClock;
    e.videoMixer = [this]() -> std::shared_ptr<HXMixerProtocol> { return videoMixer_; };
    HXStreamingServiceManager::setSharedEnvironment(std::move(e));
  }
  serviceManager_ = &HXStreamingServiceManager::sharedManager();

  // 5. Devices: the colour source, pictures, cameras and microphones; the video mixer
  // starts its thread once the first enumeration is complete.
  {
    HXAVDeviceEnumerator::Environment e;
    e.provider = options.captureProvider;
    e.settings = std::shared_ptr<HXSettings>(settings_, [](HXSettings*) {});
    e.notificationCenter = &center;
    // Network sources added in the Devices pane come back at the next start.
    e.cachedDeviceFactories["HXRemoteDevice"] = [](const nlohmann::json& s) -> std::shared_ptr<HXBaseDevice> {
      return HXRemoteDevice::initFromSettings(s);
    };
    e.cachedDeviceFactories["HXJVCDevice"] = [](const nlohmann::json& s) -> std::shared_ptr<HXBaseDevice> {
      return HXJVCDevice::initFromSettings(s);
    };
    e.cachedDeviceFactories["HXZektDevice"] = [](const nlohmann::json& s) -> std::shared_ptr<HXBaseDevice> {
      return HXZektDevice::initFromSettings(s);
    };
    e.activeStreamingService = [currentService, registry]() -> std::shared_ptr<StreamingServiceProtocol> {
      return (*registry)->streamStateActive() ? currentService() : nullptr;
    };
    HXAVDeviceEnumerator::setSharedEnvironment(std::move(e));
  }
  devices_ = HXAVDeviceEnumerator::sharedManager();

  // 6. The audio mixer: follows the video mixer's live input, feeds the program outputs
  // and, while the recorder runs, the recorder's AAC encoder.
  {
    HXAudioMixer::Environment e;
    e.masterClock = clock;
    e.notificationCenter = &center;
    e.videoActiveInput = [this] { return videoMixer_ ? videoMixer_->activeInput() : 0; };
    e.programOutput = [this](int32_t id) -> std::shared_ptr<HXBaseAVObject> {
      if (!videoMixer_) return nullptr;
      return id == HXCameraConstants::kProgramOutput1 ? videoMixer_->programOutputAVObject1()
                                                        : videoMixer_->programOutputAVObject2();
    };
    e.recorderState = [this] { return recorder_->recorderState(); };
    e.processAudioSampleData = [this](const std::shared_ptr<SampleData>& block) {
      recorder_->processAudioSampleData(block);
    };
    e.streamingService = [currentService]() -> std::shared_ptr<StreamEventChannel> { return currentService(); };
    e.setFoundAudio = [stats = settings_->streamStats()](bool found) { stats->setFoundAudio(found); };
    e.postReplayAudioFrame = [&replay](const std::shared_ptr<SampleData>& block) { replay.postAudioFrame(block); };
    HXAudioMixer::setSharedEnvironment(std::move(e));
  }
  audioMixer_ = HXAudioMixer::sharedManager();
  if (!audioMixer_) {
    HXLogError("Engine: the audio mixer could not be made");
    return false;
  }

  // 7a. Overlays and watermarks on the program: the operator's "OverlayAdd" puts the
  // overlays on the cameras and the background (not the picture-in-picture sources)
  // together with the overlay input; "OverlayClear" takes them off.
  {
    HXWatermarkManager::Environment w;
    w.makeViews = options.makeWatermarkNoticeViews;
    w.drawDebugText = options.drawDebugWatermarkText;
    w.debugLines = [](const std::string& separator) { return HXDebugLines::joined(debugStation(), separator); };
    HXWatermarkManager::setSharedEnvironment(std::move(w));
    watermarkManager_ = HXWatermarkManager::sharedManager();
    HXOverlayManager::Environment o;
    o.notificationCenter = &center;
    o.watermarkManager = watermarkManager_;
    o.activeTransitionImage = [](Size2D size) { return HXTransitionControl::sharedInstance()->getActiveTransitionImage(size); };
    o.fireOverlayTransition = [](int32_t button) {
      return HXTransitionControl::sharedInstance()->fireOverlayTransitionForButtonNumber(button);
    };
    o.autoselectDebugWatermark = [] { return HXDevSettings::shared().autoselectDebugWatermark(); };
    HXOverlayManager::setSharedEnvironment(std::move(o));
    overlayManager_ = HXOverlayManager::sharedManager();
    std::weak_ptr<HXOverlayManager> overlays = overlayManager_;
    center.addObserver("OverlayAdd", nullptr, [overlays](const Notification&) {
      auto m = overlays.lock();
      if (!m) return;
      for (int32_t id = HXCameraConstants::kCamera1; id <= HXCameraConstants::kCamera8; ++id) m->enableSourceForOverlay(id);
      m->enableSourceForOverlay(HXCameraConstants::kBackgroundSource);
      m->setVideoSourceOverlayEnabled(true);
      m->addSelectedOverlays();
    });
    center.addObserver("OverlayClear", nullptr, [overlays](const Notification&) {
      auto m = overlays.lock();
      if (!m) return;
      m->setVideoSourceOverlayEnabled(false);
      m->clearAllOverlays();
    });
  }

  // 7. The video mixer: slots over the registry's devices, the program renderer, the
  // recorder's feed thread started with the mixer thread, stream events to the service.
  {
    HXVideoMixer::Environment e;
    e.settings = settings_;
    e.notificationCenter = &center;
    e.setAudioActiveInput = [mixer = audioMixer_](int32_t id) { mixer->setActiveInput(id); };
    e.startRecorderProcessThread = [this] { recorder_->startProcessThread(); };
    e.initializationComplete = [devices = devices_] { return devices->initializationComplete(); };
    e.enumeratorObservers = &devices_->propertyObservers();
    e.slotEnvironment.base.masterClock = clock;
    e.slotEnvironment.base.notificationCenter = &center;
    e.slotEnvironment.base.settings = settings_;
    e.slotEnvironment.deviceList = [devices = devices_] { return devices->devices(); };
    e.slotEnvironment.cacheStore = &defaults;
    e.slotEnvironment.streamStateActive = [registry] { return (*registry)->streamStateActive(); };
    e.slotEnvironment.replayDelegate = [&replay](const std::string& name) -> std::shared_ptr<HXReplayDelegate> {
      return replay.replayObjectForDeviceName(name);
    };
    // attachPipManager and updatePipSources stay empty: the mixer then takes the shared
    // picture-in-picture manager itself, and keeps it for layering the PIP pictures.
    e.streamingServiceType = [currentService] {
      auto service = currentService();
      return service ? service->type() : 0;
    };
    e.streamEvent = [currentService](const std::string& title, const std::string& description, int32_t level) {
      if (auto service = currentService()) service->streamEventOccurred(title, description, static_cast<uint32_t>(level));
    };
    e.overlays = overlayManager_;
    HXVideoMixer::setSharedEnvironment(std::move(e));
  }
  videoMixer_ = HXVideoMixer::sharedManager();
  if (!videoMixer_) {
    HXLogError("Engine: the video mixer could not be made");
    return false;
  }

  // 8. The switcher drives the mixer's program and preview sources.
  transitionControl_ = HXTransitionControl::sharedInstance();
  transitionControl_->setVideoMixer(videoMixer_);
  transitionControl_->setTallyCameraCount(settings_->maxCameraSupport());
  // The four custom transition buttons play opened transition packages.
  for (int button = 1; button <= HXTransitionControl::kCustomTransitionCount; ++button)
    if (!transitionControl_->transitionForIndex(button))
      transitionControl_->setCustomTransition(button, NZOverlayTransition::create());

  // 9. Streaming status changes reach every slot (the overlay output locks while streaming).
  statusObserver_ = serviceManager_->addPropertyObserver("streamingStatus", [this] {
    if (const auto table = videoMixer_->deviceDictionary()) {
      for (const auto& [id, slot] : *table)
        if (auto av = std::dynamic_pointer_cast<HXAVObject>(slot)) av->streamingStatusChanged();
    }
  });
  // 10. The bandwidth test: one tester serves every run of the result manager.
  NZStreamTestResultManager::sharedManager().setTester(
      [tester = std::make_shared<NZStreamTest>()](const HXSpeedTestConfig& target, double durationSec,
                                                  const NZStreamTestResultManager::RunHooks& hooks) {
        tester->performSpeedTestForNumberOfSeconds(durationSec, target, hooks);
      });
  HXLogInfo("Engine assembled");
  return true;
}
