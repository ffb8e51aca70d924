/*
 * Mixes the audio blocks of all registered inputs into one program block, with a background thread
 * that runs passes whenever inputs have data. Control changes (preview, enable, solo, override,
 * follow-video) are turned into 32-bit per-source flag words by audioControlUpdate; the thread's
 * passes read them without locks. Each pass pulls one block per flagged input and sums the chosen
 * blocks pairwise. It sends the result to the program outputs, replay and the recorder, and feeds
 * a separate preview mix to a monitor output it starts and stops on demand. When no input
 * delivers, silent blocks are generated to keep the recorder's timeline close to the master clock.
 * Slots and the main configuration must exist before the thread starts, and the control observer
 * is added after both.
 */
#include "audio/HXAudioMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/HXAudioObject.h"
#include "audio/HXAudioQueueOutput.h"
#include "audio/HXPulseAudioSink.h"
#include "capture/HXCameraConstants.h"
#include "foundation/AVUtils.h"
#include "foundation/AudioBufferList.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/HXSettings.h"
#include "foundation/HXStreamStats.h"
#include "foundation/SampleData.h"
#include "foundation/StreamEventChannel.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "mixer/HXVideoMixer.h"
#include "platform/CallStack.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {
// Highest source ID that the hot-thread flush and each pass scan for.
constexpr int32_t kMaxSourceID = 25;

// The flag bit for a source. IDs wrap modulo 32, so 33 would share bit 1 with source 1.
uint32_t bit(int32_t sourceID) { return 1u << (static_cast<uint32_t>(sourceID) % 32u); }

bool isFileVideo(int32_t sourceID) { return HXCameraConstants::SourceIsTypeOfVideo(sourceID); }

// Samples one channel of a block really holds.
int64_t channelSamples(const SampleData& block, uint32_t channel) {
  const AudioBufferList* list = block.bufferList;
  if (!list || channel >= list->numberBuffers || !list->buffers[channel].data) return 0;
  // Limited by the block's sample count and by the bytes actually in the buffer. A missing buffer
  // or a missing channel counts as zero samples.
  return std::min<int64_t>(block.numSamples(), list->buffers[channel].dataByteSize / sizeof(float));
}

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}
}  // namespace

namespace {
Mutex sharedMutex;
bool sharedMade = false;
HXAudioMixer::Environment& sharedEnvironment() {
  static HXAudioMixer::Environment environment;
  return environment;
}
}  // namespace

// Accepted only until sharedManager has built the shared mixer; after that it returns false and
// changes nothing.
bool HXAudioMixer::setSharedEnvironment(Environment environment) {
  MutexLock lock(sharedMutex);
  if (sharedMade) return false;
  sharedEnvironment() = std::move(environment);
  return true;
}

std::shared_ptr<HXAudioMixer> HXAudioMixer::sharedManager() {
  static std::once_flag once;
  static std::shared_ptr<HXAudioMixer> shared;
  std::call_once(once, [] {
    Environment environment;
    {
      MutexLock lock(sharedMutex);
      sharedMade = true;
      environment = sharedEnvironment();
    }
    // Without injected lookups, the shared mixer asks the shared video mixer each time, and falls
    // back to 0 or null while that does not exist.
    if (!environment.videoActiveInput) {
      environment.videoActiveInput = [] {
        auto video = HXVideoMixer::sharedManager();
        return video ? video->activeInput() : 0;
      };
    }
    if (!environment.programOutput) {
      environment.programOutput = [](int32_t id) -> std::shared_ptr<HXBaseAVObject> {
        auto video = HXVideoMixer::sharedManager();
        if (!video) return nullptr;
        return id == HXCameraConstants::kProgramOutput1 ? video->programOutputAVObject1()
                                                          : video->programOutputAVObject2();
      };
    }
    shared = create(std::move(environment));
  });
  return shared;
}

std::shared_ptr<HXAudioMixer> HXAudioMixer::create(Environment environment) {
  if (!environment.masterClock) environment.masterClock = HXAVClockReference::sharedManager();
  // With no master clock, from the environment or shared, no mixer is made.
  if (!environment.masterClock) return nullptr;
  std::shared_ptr<HXAudioMixer> mixer(new HXAudioMixer(std::move(environment)));
  mixer->setupAudioObjects();
  // Only once the slots are in place: the configurations' setters post this notification
  // from a background queue, and the handler walks the slot list.
  std::weak_ptr<HXAudioMixer> weak = mixer;
  mixer->controlObserver_ = ScopedObserver(
      *mixer->center_, mixer->center_->addObserver(kAudioControlUpdateNotification, nullptr, [weak](const Notification&) {
        if (auto strong = weak.lock()) strong->audioControlUpdate();
      }));
  return mixer;
}

HXAudioMixer::HXAudioMixer(Environment environment)
    : env_(std::move(environment)),
      clock_(env_.masterClock),
      center_(env_.notificationCenter ? env_.notificationCenter : &NotificationCenter::defaultCenter()),
      inputSources_(std::make_shared<const InputTable>()) {
  // Default steady clock and PulseAudio preview sink when the environment supplies neither.
  if (!env_.steadyClock) env_.steadyClock = Clock::system();
  if (!env_.previewSinkFactory) env_.previewSinkFactory = [] { return std::make_unique<HXPulseAudioSink>(); };
  statisticsStart_ = now();
}

HXAudioMixer::~HXAudioMixer() {
  // Stops new control updates before the thread and output are torn down.
  controlObserver_.reset();
  cancelled_.store(true);
  // If the last reference is dropped on the processing thread itself, joining would deadlock, so
  // the thread is detached instead.
  if (processingThread_.joinable() && processingThread_.get_id() != std::this_thread::get_id()) {
    processingThread_.join();
  } else if (processingThread_.joinable()) {
    processingThread_.detach();
  }
  std::shared_ptr<HXAudioQueueOutput> output;
  {
    MutexLock lock(outputMutex_);
    output = std::move(audioOutput_);
  }
  // The output is taken out under the lock but stopped outside it.
  if (output && output->audioQueueEnabled()) output->stop();
}

std::shared_ptr<HXAudioSourceConfiguration> HXAudioMixer::makeConfiguration() const {
  return env_.configurationFactory ? env_.configurationFactory() : HXAudioSourceConfiguration::create();
}

void HXAudioMixer::setupAudioObjects() {
  // The slots and the main configuration exist before the thread that reads them.
  for (int32_t id = HXCameraConstants::kAudio1; id <= HXCameraConstants::kAudio4; ++id) addAVObject(id);
  audioConfiguration_ = makeConfiguration();
  audioConfiguration_->setSourceID(kMainAudio);
  audioConfiguration_->setSourceTitle(HXCameraConstants::SourceString(kMainAudio));
  audioConfiguration_->setAudioEnabled(true);
  audioConfiguration_->setIsActive(true);
  setFoundAudio(false);
  // The thread starts only when the environment asks for it, and only after the slots and main
  // configuration it reads are set.
  if (env_.startThread) processingThread_ = std::thread([this] { threadBody(); });
}

void HXAudioMixer::addAVObject(int32_t sourceID) {
  HXBaseAVObject::Environment slotEnvironment;
  slotEnvironment.masterClock = clock_;
  slotEnvironment.notificationCenter = center_;
  // The slot holds a weak reference back to the mixer and shares its clock and notification
  // center.
  auto slot = std::make_shared<HXAudioObject>(HXCameraConstants::SourceString(sourceID), sourceID, weak_from_this(),
                                              slotEnvironment, env_.slotTiming);
  auto configuration = makeConfiguration();
  configuration->setSourceID(sourceID);
  configuration->setSourceTitle(slot->name());
  slot->setAudioConfiguration(configuration);
  if (avObjectsArray_.empty()) avObjectsArray_.reserve(4);
  avObjectsArray_.push_back(slot);
  registerAVObject(slot);
}

// Copy-on-write: readers hold a snapshot of the table without the lock while a new table replaces
// it. A source ID already present keeps its first input.
void HXAudioMixer::registerAVObject(const std::shared_ptr<HXBaseAVObject>& input) {
  if (!input) return;
  MutexLock lock(inputsMutex_);
  if (inputSources_->count(input->sourceID())) return;
  auto copy = std::make_shared<InputTable>(*inputSources_);
  copy->emplace(input->sourceID(), input);
  inputSources_ = std::move(copy);
}

std::shared_ptr<const HXAudioMixer::InputTable> HXAudioMixer::inputSources() const {
  MutexLock lock(inputsMutex_);
  return inputSources_;
}

void HXAudioMixer::markActiveSource(int32_t sourceID) { activeSourceFlag_.fetch_or(bit(sourceID)); }

void HXAudioMixer::clearActiveSource(int32_t sourceID) { activeSourceFlag_.fetch_and(~bit(sourceID)); }

// Marks that this input has data waiting, so the next cycle considers it.
void HXAudioMixer::processAVObject(const HXBaseAVObject* input) {
  if (input) processingFlag_.fetch_or(bit(input->sourceID()));
}

// --- Control

void HXAudioMixer::setActiveInput(int32_t sourceID) {
  int32_t requested = sourceID;
  // Clearing the input also turns off the main preview.
  if (sourceID == 0 && audioConfiguration_) audioConfiguration_->setAudioPreviewEnabled(false);
  if (HXCameraConstants::SourceIsTypeOfAudio(sourceID) || HXCameraConstants::SourceIsTypeOfVideo(sourceID)) {
    activeInput_.store(sourceID);
  } else if (HXCameraConstants::SourceIsTypeOfCamera(sourceID)) {
    HXLogError("I don't think we support camera sources as audio input");
    activeInput_.store(0);
  } else if (sourceID != 0) {
    HXLogError("Not implemented: Unsupported value set to audio setActiveInput:");
    requested = 0;
  } else {
    activeInput_.store(0);
  }
  const int32_t active = activeInput_.load();
  HXLogInfo("Set Audio to '{}' active audio input: {}", HXCameraConstants::SourceString(requested),
            HXCameraConstants::SourceString(active));
  if (audioConfiguration_) audioConfiguration_->setSourceTitle(HXCameraConstants::SourceString(active));
  // Every call recomputes the flag words through audioControlUpdate.
  center_->post(kAudioControlUpdateNotification);
}

void HXAudioMixer::audioControlUpdate() {
  // Posts run on whatever thread posted them, several at once: one at a time, each
  // reading the configurations afresh, so the last to run stores the latest state.
  MutexLock control(controlMutex_);
  const int32_t video = env_.videoActiveInput ? env_.videoActiveInput() : 0;
  // Video inputs 1 to 4 map to 13 to 16, so video 2 gives 14; any other value passes through
  // unchanged.
  const int32_t mapped = (video >= 1 && video <= 4) ? video + 12 : video;
  audioDeviceMappedToActiveVideo_.store(mapped);

  for (const auto& slot : avObjectsArray_) {
    auto c = slot->audioConfiguration();
    if (c && c->audioPreviewEnabled()) audioPreviewFlag_.fetch_or(bit(slot->sourceID()));
    else audioPreviewFlag_.fetch_and(~bit(slot->sourceID()));
  }
  if (audioConfiguration_ && audioConfiguration_->audioPreviewEnabled()) audioPreviewFlag_.fetch_or(bit(kMainAudio));
  else audioPreviewFlag_.fetch_and(~bit(kMainAudio));

  float maxDelay = 0.0f;
  uint32_t enabled = 0, overrides = 0, solos = 0, fallback = 0;
  for (const auto& [id, input] : *inputSources()) {
    auto c = input->audioConfiguration();
    if (!c) continue;
    const int32_t s = input->sourceID();
    maxDelay = std::max(maxDelay, c->audioDelay());
    if (!input->isActiveSource()) continue;
    // The first active audio-type source seen before any enabled bit is set becomes the fallback.
    // This check comes before the follow-video skip, so a source skipped below can still be the
    // fallback.
    if (HXCameraConstants::SourceIsTypeOfAudio(s) && enabled == 0 && fallback == 0) fallback = bit(s);
    // A follow-video source counts only while it matches the mapped active video.
    if (c->audioFollowVideo() && s != mapped) continue;
    if (c->audioEnabled()) enabled |= bit(s);
    // An override counts only on the mapped source. Otherwise the source's solo flag is used.
    if (c->audioOverride() && s == mapped) overrides |= bit(s);
    else if (c->audioSolo()) solos |= bit(s);
  }
  // A larger maximum delay than last stored makes the next silence check start a fresh
  // dropped-audio window.
  if (maxDelay > static_cast<float>(maxAudioDelayUpdate_.load())) resetAudioWarning_.store(true);
  maxAudioDelayUpdate_.store(static_cast<int32_t>(maxDelay));

  // Overrides take precedence over solos. For example, enabled {13,14} with 14 soloed and no
  // override gives enabled {13,14} and muted {13}.
  const uint32_t exclusive = overrides != 0 ? overrides : solos;
  const uint32_t base = enabled != 0 ? enabled : fallback;
  audioEnabledFlag_.exchange(base | exclusive);
  if (exclusive != 0) audioMutedFlag_.exchange(base & ~exclusive);
  else audioMutedFlag_.exchange(enabled == 0 ? fallback : 0);
  checkAdBreakState();
}

void HXAudioMixer::checkAdBreakState() {
  const bool mute = env_.shouldMuteForAdBreak ? env_.shouldMuteForAdBreak() : false;
  const bool previous = adBreakAudioMute_.exchange(mute);
  // Logs only when the ad-break state actually changes.
  if (previous != mute) HXLogInfo("AudioMixer: {} audio for adbreak state change", mute ? "MUTE" : "UNMUTE");
}

void HXAudioMixer::startAudioMonitor() {
  HXLogInfo("Enable audio monitor for device {}", HXCameraConstants::SourceString(activeInput_.load()));
  MutexLock lock(outputMutex_);
  // Already running: nothing to do.
  if (audioOutput_) return;
  auto output = std::make_shared<HXAudioQueueOutput>(env_.previewSinkFactory());
  output->start();
  audioOutput_ = std::move(output);
}

void HXAudioMixer::stopAudioMonitor() {
  HXLogInfo("Disable audio monitor for device {}", HXCameraConstants::SourceString(activeInput_.load()));
  std::shared_ptr<HXAudioQueueOutput> output;
  {
    MutexLock lock(outputMutex_);
    output = std::move(audioOutput_);
  }
  if (output) output->stop();
}

std::shared_ptr<HXAudioQueueOutput> HXAudioMixer::audioOutput() const {
  MutexLock lock(outputMutex_);
  return audioOutput_;
}

bool HXAudioMixer::tryShutdown() {
  // Once the background block has finished, every later call reports done at once.
  if (shutdownComplete_.load()) return true;
  // One shut-down block, however often the window asks.
  if (!shutdownStarted_.exchange(true)) {
    shutdownBlocksStarted_.fetch_add(1);
    auto self = shared_from_this();
    DispatchQueue::global(DispatchQueue::QoS::Background)->async([self] {
      if (auto output = self->audioOutput(); output && output->audioQueueEnabled()) output->stop();
      for (const auto& slot : self->avObjectsArray_) slot->shutdown();
      std::this_thread::sleep_for(self->env_.shutdownWait);
      self->cancelled_.store(true);
      if (self->processingThread_.joinable()) self->processingThread_.join();
      // Taking and releasing the process lock waits for any pass still holding it.
      self->processLock_.lock();
      self->processLock_.unlock();
      self->shutdownComplete_.store(true);
    });
  }
  // Until shutdown completes, the answer depends only on whether an active input is still set.
  return activeInput_.load() == 0;
}

// --- Lookups

std::shared_ptr<HXBaseAVObject> HXAudioMixer::getObjectForEnum(int32_t sourceID) const {
  auto table = inputSources();
  auto it = table->find(sourceID);
  return it == table->end() ? nullptr : it->second;
}

std::shared_ptr<HXBaseAVObject> HXAudioMixer::getObjectForInputName(const std::string& name) const {
  for (const auto& [id, input] : *inputSources()) {
    if (input->name() == name) return input;
  }
  return nullptr;
}

// Searches only the mixer's own slots, not every registered input.
std::shared_ptr<HXBaseAVObject> HXAudioMixer::getLiveObject() const {
  const int32_t active = activeInput_.load();
  for (const auto& slot : avObjectsArray_) {
    if (slot->sourceID() == active) return slot;
  }
  return nullptr;
}

std::string HXAudioMixer::getLiveObjectName() const { return HXCameraConstants::SourceString(activeInput_.load()); }

MediaTime HXAudioMixer::lastAudioTimeCode() const {
  MutexLock lock(timeCodeMutex_);
  return lastAudioTimeCode_;
}

void HXAudioMixer::setFoundAudio(bool v) {
  // An injected hook replaces the shared settings' stream statistics.
  if (env_.setFoundAudio) {
    env_.setFoundAudio(v);
    return;
  }
  if (auto stats = HXSettings::sharedManager().streamStats()) stats->setFoundAudio(v);
}

void HXAudioMixer::reportStreamEvent(const std::string& title, const std::string& description) {
  auto service = env_.streamingService ? env_.streamingService() : nullptr;
  if (service) service->streamEventOccurred(title, description, StreamEventChannel::kLevelError);
}

// --- The thread

void HXAudioMixer::threadBody() {
  statisticsStart_ = now();
  {
    MutexLock lock(timeCodeMutex_);
    lastAudioTimeCode_ = MediaTime{};
  }
  while (!cancelled_.load()) {
    const Cycle cycle = runCycle();
    if (cycle == Cycle::Cancelled) break;
    // Only an idle cycle sleeps. Passes and lock timeouts loop again at once.
    if (cycle == Cycle::Idle) std::this_thread::sleep_for(kIdleSleep);
  }
  HXLogInfo("Audio Mixer thread has ended");
}

HXAudioMixer::Cycle HXAudioMixer::runCycle() {
  if (cancelled_.load()) return Cycle::Cancelled;
  const auto t = now();
  // Every 30 seconds, logs passes and blocks per second and restarts the counts.
  if (secondsBetween(statisticsStart_, t) > 30.0) {
    const double period = secondsBetween(statisticsStart_, t);
    HXLogInfo("AudioMixer rate: [{:f}] samples: [{:f}]", passCounter_ / period, blockCounter_ / period);
    passCounter_ = 0;
    blockCounter_ = 0;
    statisticsStart_ = t;
  }

  const uint32_t pending = processingFlag_.load();
  const uint32_t active = activeSourceFlag_.load();
  // True when every active source has data pending; with no active sources it is trivially true.
  const bool allReady = (pending & active) == active;
  bool forced = false;
  bool dead = false;
  bool run = false;
  // Until enough idle cycles pass, a pass waits for every active source to be ready.
  if (idleCount_ < kIdleCyclesBeforeForcing) {
    run = pending != 0 && allReady;
  } else if (pending == 0) {
    // After that many idle cycles with nothing pending, a forced pass reads the main audio anyway.
    forced = true;
    run = true;
  } else if (allReady) {
    run = true;
  } else {
    HXLogInfo("processing: [{:x}] active sources: [{:x}] dead source: [{:x}]", pending, active, pending & active);
    // The silent sources are no longer waited for; their next block marks them again.
    activeSourceFlag_.fetch_and(pending);
    dead = true;
    run = true;
  }
  if (!run) {
    ++idleCount_;
    busyCount_ = 0;
    return Cycle::Idle;
  }
  // Consecutive normal passes count towards running hot; dead-source passes do not.
  if (!dead) ++busyCount_;
  if (busyCount_ >= kHotPassCount) {
    HXLogError("Audio Mixer Thread is running HOT! processing: [{:x}] active sources: [{:x}] count: [{}]",
               processingFlag_.load(), activeSourceFlag_.load(), busyCount_);
    // Running hot drops every registered input's queued audio and its pending bit.
    for (int32_t id = 0; id <= kMaxSourceID; ++id) {
      if (auto input = getObjectForEnum(id)) {
        input->flushAudioQueue();
        processingFlag_.fetch_and(~bit(id));
      }
    }
    busyCount_ = 0;
  }

  const bool locked = processLock_.try_lock_for(kLockTimeout);
  if (cancelled_.load()) {
    if (locked) processLock_.unlock();
    return Cycle::Cancelled;
  }
  // Counted even when the lock times out.
  ++passCounter_;
  if (!locked) {
    HXLogError("Failed to acquire audio mixer process lock");
    return Cycle::LockTimeout;
  }
  try {
    passBody(forced);
  } catch (const std::exception& e) {
    HXLogError("Caught exception processing audio: {}", e.what());
    HXLogError("{}", CallStack::symbols());
    reportStreamEvent("Audio Encoder Failure", e.what());
  } catch (...) {
    HXLogError("Caught exception processing audio: {}", "unknown exception");
    HXLogError("{}", CallStack::symbols());
    reportStreamEvent("Audio Encoder Failure", "unknown exception");
  }
  processLock_.unlock();
  // A dead-source pass keeps the idle count, so the next cycle still uses the forcing rules.
  if (!dead) idleCount_ = 0;
  return forced ? Cycle::ForcedPass : dead ? Cycle::DeadSourcePass : Cycle::Pass;
}

void HXAudioMixer::passBody(bool forced) {
  std::vector<std::shared_ptr<SampleData>> mixList;
  std::vector<std::shared_ptr<SampleData>> previewList;
  bool first = true;
  bool found = false;
  const auto inputs = inputSources();
  for (int32_t n = 0; n <= kMaxSourceID; ++n) {
    // A forced pass reads the main audio once even though its pending bit is not set.
    if (n == kMainAudio && forced) {
      forced = false;
    } else if ((processingFlag_.load() & bit(n)) == 0) {
      continue;
    }
    auto it = inputs->find(n);
    if (it == inputs->end()) continue;
    const auto& input = it->second;
    // The first block found sets the time code; later inputs are asked with that time code.
    auto block = input->requestAudioFrame(first ? MediaTime{} : lastAudioTimeCode());
    // The pending bit clears once at most one frame is left queued after this request.
    if (input->audioFramesQueued() <= 1) processingFlag_.fetch_and(~bit(n));
    if (!block || !block->isValid()) continue;
    const int32_t sid = block->sourceID();
    // Blocks from sources no longer active are dropped, after their pending bit was handled.
    if ((activeSourceFlag_.load() & bit(sid)) == 0) continue;
    if (first) {
      const int32_t previous = lastAudioTimeCodeSource_.load();
      if (previous != sid) HXLogInfo("Switch time sync source: {} != {}", previous, sid);
      lastAudioTimeCodeSource_.store(sid);
      MutexLock lock(timeCodeMutex_);
      lastAudioTimeCode_ = block->frameTimeStamp();
    }
    updateMeterDecibelLevels(*block, sid);
    const int32_t active = activeInput_.load();
    // Under main audio every enabled source is mixed; otherwise only the block of the active
    // input.
    const bool mixed = (active == kMainAudio && (audioEnabledFlag_.load() & bit(sid)) != 0) || active == sid;
    auto configuration = input->audioConfiguration();
    if (mixed) {
      if (configuration) configuration->setIsActive(true);
      mixList.push_back(block);
      // Muted blocks stay in the mix but are flagged muted, and their configuration is shown as
      // inactive.
      if ((audioMutedFlag_.load() & bit(sid)) != 0) {
        block->setIsMuted(true);
        if (configuration) configuration->setIsActive(false);
      }
    } else if (configuration) {
      configuration->setIsActive(false);
    }
    // File-video sources never reach the preview.
    if ((audioPreviewFlag_.load() & bit(sid)) != 0 && !isFileVideo(sid)) previewList.push_back(block);
    ++blockCounter_;
    found = true;
    first = false;
  }
  if (!found) {
    // No block this pass: the main meters show no signal.
    audioConfiguration_->setLeftLevel(kNoSignalLevel);
    audioConfiguration_->setRightLevel(kNoSignalLevel);
  }
  // The preview is taken before the program mix mutes and scales the same blocks.
  auto previewMix = mixAudioArray(std::move(previewList), 1.0f, false);
  // A single preview block comes back as the same object that may also sit in the mix list. The
  // copy keeps the program mix's muting and scaling out of the preview.
  previewList.clear();
  if (previewMix) {
    auto copy = std::make_shared<SampleData>();
    copy->cloneAndCopy(previewMix.get());
    previewList.push_back(copy);
  }
  // An ad break silences the program through a zero fader.
  const float fader = adBreakAudioMute_.load() ? 0.0f : audioConfiguration_->faderValue();
  auto program = mixAudioArray(std::move(mixList), fader, true);
  if (program) {
    program->setFrameTimeStamp(lastAudioTimeCode());
    setFoundAudio(true);
    updateMeterDecibelLevels(*program, kMainAudio);
    // The program joins the preview only when the main preview is on.
    if (audioConfiguration_->audioPreviewEnabled()) previewList.push_back(program);
  }
  handleAudioPreview(previewList);
  if (program) {
    if (!audioConfiguration_->audioEnabled()) {
      // Disabled main audio still sends a block, muted, so the outputs keep receiving audio.
      program->setIsMuted(true);
      program->setVolumeScaler(1.0f);
      AVUtils::multiplyVolumeLevel(*program, true);
    }
    sendToRecorder(program);
  } else {
    // Nothing mixed: may insert a generated block if the recorder falls behind the master clock.
    checkAudioSync();
  }
}

// --- Block operations

std::shared_ptr<SampleData> HXAudioMixer::mixAudioArray(std::vector<std::shared_ptr<SampleData>> blocks,
                                                        float faderPosition, bool applyMute) {
  blocks.erase(std::remove(blocks.begin(), blocks.end(), nullptr), blocks.end());
  if (blocks.empty()) return nullptr;
  // Pairwise in queue order: (1+2), (3+4), ..., then the partial sums.
  size_t head = 0;
  // Five blocks, for example, reduce as (1+2)=A, (3+4)=B, (5+A)=C, (B+C)=D, and D is returned. One
  // block is returned unchanged and uncopied.
  while (blocks.size() - head >= 2) {
    auto a = blocks[head];
    auto b = blocks[head + 1];
    head += 2;
    // The input faders were applied at capture: this step carries out the mutes.
    AVUtils::multiplyVolumeLevel(*a, applyMute);
    AVUtils::multiplyVolumeLevel(*b, applyMute);
    auto c = std::make_shared<SampleData>();
    c->cloneAndCopy(a.get());
    c->setAudioDisposable(true);
    // The sum starts from a copy of a, reset to unscaled and unmuted.
    c->setVolumeScaler(1.0f);
    c->setIsMuted(false);
    if (c->bufferList && b->bufferList) {
      const uint32_t channels = std::min(c->bufferList->numberBuffers, b->bufferList->numberBuffers);
      for (uint32_t ch = 0; ch < channels; ++ch) {
        // Over the shorter of the two: a shorter b adds nothing past its end.
        const int64_t n = std::min(channelSamples(*c, ch), channelSamples(*b, ch));
        auto* dst = static_cast<float*>(c->bufferList->buffers[ch].data);
        const auto* src = static_cast<const float*>(b->bufferList->buffers[ch].data);
        for (int64_t i = 0; i < n; ++i) dst[i] += src[i];
      }
    }
    blocks.push_back(std::move(c));
  }
  auto result = blocks[head];
  // At full fader with no mute, no scaling pass is needed.
  if (faderPosition == 1.0f && !result->isMuted()) return result;
  result->setVolumeScaler(AVUtils::convertFaderTodBFloat(faderPosition));
  AVUtils::multiplyVolumeLevel(*result, applyMute);
  return result;
}

void HXAudioMixer::updateMeterDecibelLevels(SampleData& block, int32_t sourceID) {
  // File-video sources are never metered.
  if (isFileVideo(sourceID)) return;
  AVUtils::calculatedBLevel(block);
  const float left = block.leftDecibelLevel();
  const float right = block.rightDecibelLevel();
  // Running peaks only rise here.
  if (left > maxRunningLeft_.load()) maxRunningLeft_.store(left);
  if (right > maxRunningRight_.load()) maxRunningRight_.store(right);
  std::shared_ptr<HXAudioSourceConfiguration> configuration;
  if (sourceID == kMainAudio) {
    configuration = audioConfiguration_;
  } else if (sourceID >= HXCameraConstants::kAudio1 && sourceID <= HXCameraConstants::kAudio4) {
    if (auto input = getObjectForEnum(sourceID)) configuration = input->audioConfiguration();
  }
  if (configuration) {
    configuration->setLeftLevel(left);
    configuration->setRightLevel(right);
  }
}

void HXAudioMixer::handleAudioPreview(const std::vector<std::shared_ptr<SampleData>>& blocks) {
  const uint32_t flags = audioPreviewFlag_.load();
  auto output = audioOutput();
  // Any preview flag starts the monitor and no flag stops it; this is re-checked each pass.
  if (flags != 0 && !output) startAudioMonitor();
  else if (flags == 0 && output) stopAudioMonitor();
  output = audioOutput();
  if (blocks.empty() || !output || !output->audioQueueEnabled()) return;
  auto mix = mixAudioArray(blocks, 1.0f, false);
  if (output->playbackPaused()) {
    HXLogError("audio queue paused, restarting.");
    // A paused queue is stopped. Since the flags are unchanged, the next pass starts a fresh
    // output.
    stopAudioMonitor();
    return;
  }
  output->enqueueAudioBuffer(mix);
}

void HXAudioMixer::sendToRecorder(const std::shared_ptr<SampleData>& block) {
  if (!block) {
    HXLogError("nil audio sample sent to recorder");
    return;
  }
  if (env_.programOutput) {
    for (int32_t id : {HXCameraConstants::kProgramOutput1, HXCameraConstants::kProgramOutput2}) {
      if (auto slot = env_.programOutput(id)) slot->postOutputAudioFrame(block);
    }
  }
  // Stamped with wall-clock time after the program outputs have received it, before replay and the
  // recorder.
  block->setCaptureTime(std::chrono::system_clock::now());
  if (env_.postReplayAudioFrame) env_.postReplayAudioFrame(block);
  // The recorder gets the block only while it reports Running.
  if (env_.recorderState && env_.recorderState() == RecorderState::Running && env_.processAudioSampleData) {
    env_.processAudioSampleData(block);
  }
}

void HXAudioMixer::checkAudioSync() {
  const MediaTime last = lastAudioTimeCode();
  // A zero time code means no block has been timed since the thread started.
  if (last.value == 0) return;
  const MediaTime master = clock_ ? clock_->getRoundedMasterClockForTimescale(last.timescale, kBlockSamples)
                                  : MediaTime::make(0, last.timescale);
  // Lagging the master clock by more than kMaxLagSamples, in the time code's timescale, inserts a
  // block at the master time.
  if (last.value - master.value < -kMaxLagSamples) sendToRecorder(generateAudioSampleForTimeCode(master));
}

std::shared_ptr<SampleData> HXAudioMixer::generateAudioSampleForTimeCode(const MediaTime& timeCode) {
  const auto t0 = now();
  // A new 120-second window begins on the first call, after a delay increase, or when the window
  // expires. Only a replaced window posts a quality notification.
  if (resetAudioWarning_.load() || !droppedAudioTimer_ || secondsBetween(*droppedAudioTimer_, t0) > 120.0) {
    resetAudioWarning_.store(false);
    if (droppedAudioTimer_) center_->post(kAudioQualityNotification);
    droppedAudioTimer_ = t0;
    droppedAudioSamples_ = 0;
  }
  const double t = secondsBetween(*droppedAudioTimer_, t0);
  const int32_t active = activeInput_.load();
  if (active != 0 && activeSourceFlag_.load() != 0) {
    droppedAudioSamples_ += kBlockSamples;
    // Dropped samples per second of 48 kHz audio. For example, 720000 samples over 25 s gives 0.6,
    // which passes the 0.5 limit after 20 s.
    const double ratio = t > 0.0 ? static_cast<double>(droppedAudioSamples_) / (48000.0 * t) : 0.0;
    if ((t > 60.0 && ratio > 0.05) || (t > 20.0 && ratio > 0.5)) {
      HXLogError(
          "[{}] : Recorder is dropping a significant amount of audio due to slow audio capture rate.  [{:f}] : "
          "[{:f}]",
          HXCameraConstants::SourceString(active), t, ratio);
      center_->post(kAudioQualityNotification, std::make_shared<std::string>(kAudioQualityWarning));
      // A very high drop rate moves the active input to main audio, unless it is already there.
      if (ratio > 0.5 && active != kMainAudio) {
        HXLogInfo("Force audio input to main");
        setActiveInput(kMainAudio);
      }
      // Clearing the timer starts the next window without another notification.
      droppedAudioTimer_.reset();
    }
  } else if (env_.recorderState && env_.recorderState() == RecorderState::Running &&
             (activeInput_.load() == 0 || activeSourceFlag_.load() == 0) && t > 30.0) {
    HXLogError("Audio Source not configured correctly.");
    center_->post(kAudioQualityNotification, std::make_shared<std::string>(kAudioSourceWarning));
    droppedAudioTimer_.reset();
  }

  auto description = HXAudioDescription::makeFloatStereo48k();
  auto block = std::make_shared<SampleData>();
  block->bufferList = AVUtils::AEAllocateAndInitAudioBufferList(*description, kBlockSamples);
  block->setAudioDescription(std::move(description));
  block->setAudioDisposable(true);
  block->setNumSamples(kBlockSamples);
  block->setFrameTimeStamp(timeCode);
  block->setFrameDuration(MediaTime::make(kBlockSamples, kAudioTimescale));
  // The block is valid only if its buffer list was allocated.
  block->setIsValid(block->bufferList != nullptr);
  return block;
}
