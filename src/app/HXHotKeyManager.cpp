/*
 * Builds the fixed catalogue of 83 hot key functions and the six built-in mappings once per
 * manager, then merges them with the user's stored custom mappings and dispatches F1 to F12
 * presses to the selected mapping's function. Construction queues a first refreshMappings on a
 * background queue, so the mapping list, the selection, the main window callbacks and the random
 * state are read and written only under mutex_. Edits go through addOrUpdateMapping and
 * removeMapping, which rewrite the stored JSON; the in-memory list changes only on the next
 * refreshMappings. A notification switches a randomizer that presses random keys at random
 * intervals on the main thread.
 */
#include "app/HXHotKeyManager.h"

#include <nlohmann/json.hpp>

#include <array>
#include <random>
#include <utility>

#include "ads/HXAdTriggerProtocol.h"
#include "foundation/HXSettings.h"
#include "mixer/HXTransitionControl.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

// Guards gSharedCreated and the pending shared environment, so setSharedEnvironment and the first
// sharedManager call cannot interleave.
Mutex gSharedMutex;
bool gSharedCreated GUARDED_BY(gSharedMutex) = false;
// Function-local static, so the environment exists before any caller touches it, whatever the
// order of static initialisation.
HXHotKeyManager::Environment& sharedEnvironment() {
  static HXHotKeyManager::Environment environment;
  return environment;
}

// Only an ASCII capital is lowered, e.g. "Camera1Cut" becomes "camera1Cut"; other first characters
// are left as they are.
std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The action name is always the key with a lowered first letter, so the catalogue never spells it
// separately.
HXHotKeyFunctionPtr make(std::string key, std::string descript, HXHotKeyFunction::Action action) {
  std::string actionName = lowerFirst(key);
  return std::make_shared<const HXHotKeyFunction>(std::move(key), std::move(descript), std::move(actionName),
                                                  std::move(action));
}

// Entry 0 is the Empty function, followed by 42 transitions, 4 camera selects, 2 inert selects,
// Capture Replay, the clock, 2 streams, 2 ads, 24 score keys and 4 overlay and PIP keys, 83 in
// all.
std::vector<HXHotKeyFunctionPtr> buildCatalogue() {
  std::vector<HXHotKeyFunctionPtr> list{HXHotKeyFunction::emptyFunction()};
  struct Type {
    const char* name;
    const char* descriptPrefix;  // the text before the target's name
    int32_t type;
    int32_t tag;
  };
  // The two custom rows share the custom type and differ only by tag, which
  // selectedCameraTransition and transitionToSource receive as the custom tag.
  static constexpr std::array<Type, 6> types{{{"Cut", "Cut to ", HXTransitionControl::kCut, 0},
                                              {"Dissolve", "Dissolve to ", HXTransitionControl::kDissolve, 0},
                                              {"Flash", "Flash to ", HXTransitionControl::kFlash, 0},
                                              {"Swipe", "Swipe to ", HXTransitionControl::kSwipe, 0},
                                              {"Custom1", "First custom transition to ", HXTransitionControl::kCustom, 1},
                                              {"Custom2", "Second custom transition to ", HXTransitionControl::kCustom, 2}}};
  struct Target {
    const char* name;
    const char* title;
    int32_t source;  // 0: the switcher's own target or selected source
  };
  static constexpr std::array<Target, 7> targets{{{"Camera1", "Camera 1", 1},
                                                  {"Camera2", "Camera 2", 2},
                                                  {"Camera3", "Camera 3", 3},
                                                  {"Camera4", "Camera 4", 4},
                                                  {"Clip", "Video Clip", 17},
                                                  {"Replay", "Replay Clip", 18},
                                                  {"SelectedCamera", "Selected Camera", 0}}};
  // Every transition type is crossed with every target, e.g. Dissolve with Replay gives key
  // "ReplayDissolve", text "Dissolve to Replay Clip" and source 18.
  for (const Type& t : types) {
    for (const Target& target : targets) {
      std::string descript = std::string(t.descriptPrefix) + target.title;
      // This one pair gets a description whose wording differs from the prefix-plus-title pattern.
      if (target.source == 0 && std::string_view(t.name) == "Custom1")
        descript = "First transition custom to Selected Camera";
      // Copies into locals so the lambdas capture plain integers rather than references into the
      // static tables.
      const int32_t source = target.source, type = t.type, tag = t.tag;
      // Source 0 goes through the selected-camera transitions; any other source names its channel
      // directly.
      HXHotKeyFunction::Action action =
          source == 0 ? HXHotKeyFunction::Action([type, tag](HXHotKeyManager& m) { m.selectedCameraTransition(type, tag); })
                      : HXHotKeyFunction::Action(
                            [source, type, tag](HXHotKeyManager& m) { m.transitionToSource(source, type, tag); });
      list.push_back(make(std::string(target.name) + t.name, std::move(descript), std::move(action)));
    }
  }
  // Camera1Select to Camera4Select pass source IDs 1 to 4 to cameraSelect.
  for (int32_t camera = 1; camera <= 4; ++camera) {
    list.push_back(make("Camera" + std::to_string(camera) + "Select", "Select Camera " + std::to_string(camera),
                        [camera](HXHotKeyManager& m) { m.cameraSelect(camera); }));
  }
  // Nothing to select for the clip and replay channels: the keys exist, do nothing.
  list.push_back(make("ClipSelect", "Select Video Clip", [](HXHotKeyManager&) {}));
  list.push_back(make("ReplaySelect", "Select Replay Clip", [](HXHotKeyManager&) {}));
  list.push_back(make("CaptureReplay", "Capture Replay", [](HXHotKeyManager& m) { m.captureReplay(); }));
  // Builds a function that only posts a notification, named after the key unless another name is
  // given.
  auto post = [](std::string key, std::string descript, std::string notification = {}) {
    if (notification.empty()) notification = key;
    return make(std::move(key), std::move(descript),
                [notification](HXHotKeyManager& m) { m.postHotKeyNotification(notification); });
  };
  list.push_back(post("StartStopCpClock", "Start/Stop Control Panel Clock"));
  list.push_back(make("StartTestStream", "Start Test Stream", [](HXHotKeyManager& m) { m.startTestStream(); }));
  list.push_back(make("StartLiveStream", "Start Live Stream", [](HXHotKeyManager& m) { m.startLiveStream(); }));
  list.push_back(make("FireAd", "Fire Ad", [](HXHotKeyManager& m) { m.fireAd(); }));
  list.push_back(make("StopAd", "Stop Ad", [](HXHotKeyManager& m) { m.stopAd(); }));
  static constexpr std::array<std::pair<const char*, const char*>, 24> scores{{
      {"FootballToggleDownDistVisibility", "Toggle Down and Distance Visibility (Football)"},
      {"FootballFirstAnd10", "Set Down and Distance to 1st and 10 (Football)"},
      {"FootballToggleFlagVisibility", "Toggle Flag Visibility (Football)"},
      {"SoccerAwayGoal", "Add Away Goal (Soccer)"},
      {"SoccerHomeGoal", "Add Home Goal (Soccer)"},
      {"VolleyballAwayPoint", "Add Away Point (Volleyball)"},
      {"VolleyballHomePoint", "Add Home Point (Volleyball)"},
      {"VolleyballNextSet", "Next Set (Volleyball)"},
      {"VolleyballAwaySetPoint", "Add Away Set Point (Volleyball)"},
      {"VolleyballHomeSetPoint", "Add Home Set Point (Volleyball)"},
      {"VolleyballToggleMatchScoreVisibility", "Toggle Match Score Visibility (Volleyball)"},
      {"BasketballAwayOnePoint", "Away One Point (Basketball)"},
      {"BasketballAwayTwoPoints", "Away Two Points (Basketball)"},
      {"BasketballAwayThreePoints", "Away Three Points (Basketball)"},
      {"BasketballHomeOnePoint", "Home One Point (Basketball)"},
      {"BasketballHomeTwoPoints", "Home Two Points (Basketball)"},
      {"BasketballHomeThreePoints", "Home Three Points (Basketball)"},
      {"BaseballAwayPoint", "Away Point (Baseball)"},
      {"BaseballHomePoint", "Home Point (Baseball)"},
      {"BaseballHomeRun", "Home Run (Baseball)"},
      {"BaseballAddBall", "Add Ball (Baseball)"},
      {"BaseballAddStrike", "Add Strike (Baseball)"},
      {"BaseballAddOut", "Add Out (Baseball)"},
      {"BaseballReset", "Reset (Baseball)"},
  }};
  // Each score key posts a notification of exactly its own key name.
  for (const auto& [key, descript] : scores) list.push_back(post(key, descript));
  // The overlay keys post names without the "HotKey" prefix, e.g. "OverlayAdd"; the PIP keys post
  // their full key.
  list.push_back(post("HotKeyOverlayAdd", "Add Overlay Graphic", "OverlayAdd"));
  list.push_back(post("HotKeyOverlayClear", "Clear Overlay Graphic", "OverlayClear"));
  list.push_back(post("HotKeyPIPAdd", "Add PIP Source"));
  list.push_back(post("HotKeyPIPRemove", "Remove PIP Source"));
  return list;
}

// The twelve keys of a built-in mapping; null for an empty key.
using Row = std::array<const char*, HXHotKeyMapping::kKeyCount>;

// Returns the built-ins in table order (Default, Football, Soccer, Volleyball, Basketball,
// Baseball), the order the built-in accessors in the header index.
std::vector<HXHotKeyMapping> buildBuiltIns(const HXHotKeyMapping::Lookup& lookup) {
  struct BuiltIn {
    const char* identifier;
    const char* title;
    Row keys;
  };
  // Each row lists F1 to F12 in order; a null entry leaves that key Empty.
  static const std::array<BuiltIn, 6> table{{
      {"0", "Default",
       {"Camera1Cut", "Camera2Cut", "Camera3Cut", "Camera4Cut", "ClipCut", "SelectedCameraCut", "Camera1Select",
        "Camera2Select", "Camera3Select", "Camera4Select", "StartStopCpClock", "CaptureReplay"}},
      {"1", "Football",
       {"Camera1Cut", "Camera2Cut", "Camera3Cut", "Camera4Cut", "ClipCut", "SelectedCameraCut",
        "FootballToggleDownDistVisibility", nullptr, "FootballFirstAnd10", "FootballToggleFlagVisibility",
        "StartStopCpClock", "CaptureReplay"}},
      {"2", "Soccer",
       {"Camera1Cut", "Camera2Cut", "Camera3Cut", "Camera4Cut", "ClipCut", "SelectedCameraCut", "SoccerAwayGoal",
        "SoccerHomeGoal", nullptr, nullptr, "StartStopCpClock", "CaptureReplay"}},
      {"3", "Volleyball",
       {"Camera1Cut", "Camera2Cut", "Camera3Cut", "Camera4Cut", "ClipCut", "SelectedCameraCut",
        "VolleyballAwayPoint", "VolleyballHomePoint", "VolleyballNextSet", "VolleyballToggleMatchScoreVisibility",
        nullptr, "CaptureReplay"}},
      {"4", "Basketball",
       {"Camera1Cut", "Camera2Cut", "Camera3Cut", "Camera4Cut", "BasketballAwayOnePoint", "BasketballAwayTwoPoints",
        "BasketballAwayThreePoints", "BasketballHomeOnePoint", "BasketballHomeTwoPoints",
        "BasketballHomeThreePoints", "StartStopCpClock", "CaptureReplay"}},
      {"5", "Baseball",
       {"Camera1Cut", "Camera2Cut", "Camera3Cut", "Camera4Cut", "BaseballAwayPoint", "BaseballHomePoint",
        "BaseballHomeRun", "BaseballAddBall", "BaseballAddStrike", "BaseballAddOut", "BaseballReset",
        "CaptureReplay"}},
  }};
  std::vector<HXHotKeyMapping> result;
  for (const BuiltIn& b : table) {
    nlohmann::json keys = nlohmann::json::object();
    for (int i = 0; i < HXHotKeyMapping::kKeyCount; ++i)
      keys[HXHotKeyMapping::keyName(i)] = b.keys[i] ? nlohmann::json(b.keys[i]) : nlohmann::json(nullptr);
    // Goes through the same dictionary path as stored mappings, with custom false so
    // customMappingsWithout never stores a built-in.
    result.push_back(HXHotKeyMapping::initWithDict(
        {{"identifier", b.identifier}, {"title", b.title}, {"custom", false}, {"mapping", std::move(keys)}}, lookup));
  }
  return result;
}

}  // namespace

// The shared_ptr is heap-allocated and never deleted, so weak_from_this and the weak captures in
// create keep working for the whole process.
HXHotKeyManager& HXHotKeyManager::sharedManager() {
  // Never destroyed: the background refresh and late key presses may still reach it.
  static auto* instance = new std::shared_ptr<HXHotKeyManager>([] {
    Environment environment;
    {
      // Marks creation before copying the environment, so any later setSharedEnvironment answers
      // false instead of being silently ignored.
      MutexLock lock(gSharedMutex);
      gSharedCreated = true;
      environment = sharedEnvironment();
    }
    // Built outside the lock, as create runs the whole catalogue and mapping construction.
    return create(std::move(environment));
  }());
  return **instance;
}

bool HXHotKeyManager::setSharedEnvironment(Environment environment) {
  MutexLock lock(gSharedMutex);
  if (gSharedCreated) return false;
  sharedEnvironment() = std::move(environment);
  return true;
}

std::shared_ptr<HXHotKeyManager> HXHotKeyManager::create(Environment environment) {
  // Plain new because the constructor is private, which rules out make_shared.
  std::shared_ptr<HXHotKeyManager> manager(new HXHotKeyManager(std::move(environment)));
  // Queued work and the observer hold only a weak reference, so they never keep a manager alive
  // and do nothing once it is gone.
  std::weak_ptr<HXHotKeyManager> weak = manager;
  // An injected queue replaces the background global queue.
  auto queue = manager->env_.refreshQueue ? manager->env_.refreshQueue : DispatchQueue::global(DispatchQueue::QoS::Background);
  // The first load does not hold up the window that asked for the manager.
  queue->async([weak] {
    // No identifier, so the selection falls back to the user's last mapping, then Default.
    if (auto self = weak.lock()) self->refreshMappings(std::nullopt);
  });
  manager->randomizerObserver_ = ScopedObserver(
      manager->center_, manager->center_.addObserver(kRandomizerTestNotification, nullptr, [weak](const Notification& n) {
        auto self = weak.lock();
        if (!self) return;
        const auto& info = n.userInfo();
        // A missing or non-object user info, or a missing "status", counts as off.
        const auto status = info.is_object() ? info.find("status") : info.end();
        // On means a true boolean or a non-zero number; a string such as "1" is off.
        const bool on = status != info.end() && ((status->is_boolean() && status->get<bool>()) ||
                                                 (status->is_number() && status->get<double>() != 0));
        self->randomizerTestRunning_ = on;
        // Each on notification schedules a randomizer chain; an off one only clears the flag, so
        // the next step of a running chain stops.
        if (on) self->randomizeHotKey();
      }));
  return manager;
}

// Member order matters: defaults_ and center_ read env_, and builtIns_ looks keys up in
// functions_, so each is initialised after what it reads.
HXHotKeyManager::HXHotKeyManager(Environment environment)
    : env_(std::move(environment)),
      defaults_(env_.defaults ? *env_.defaults : UserDefaults::standardUserDefaults()),
      center_(env_.center ? *env_.center : NotificationCenter::defaultCenter()),
      functions_(buildCatalogue()),
      builtIns_(buildBuiltIns([this](const nlohmann::json& key) { return functionForKey(key); })) {
  // The lock is taken only because randomState_ is declared guarded by mutex_.
  MutexLock lock(mutex_);
  // Seeds the built-in generator; an injected random function bypasses it.
  randomState_ = std::random_device{}();
}

HXHotKeyManager::~HXHotKeyManager() = default;

HXHotKeyFunctionPtr HXHotKeyManager::functionForKey(const nlohmann::json& key) const {
  // Null, numbers and every other non-text value map to Empty.
  if (!key.is_string()) return HXHotKeyFunction::emptyFunction();
  const auto& text = key.get_ref<const std::string&>();
  if (text.empty()) return HXHotKeyFunction::emptyFunction();
  // A linear search over the 83 entries; an exact, case-sensitive match is needed.
  for (const auto& f : functions_)
    if (f->key() == text) return f;
  return HXHotKeyFunction::emptyFunction();
}

void HXHotKeyManager::hotKeyPressed(char16_t code) {
  // The subtraction is cast to unsigned, so a code below F1 wraps to a large index, e.g. F1 minus
  // one gives 65535 and is ignored; F12 gives 11.
  const auto index = static_cast<uint16_t>(code - kF1FunctionKey);
  if (index >= HXHotKeyMapping::kKeyCount) return;
  const auto mapping = selectedMapping();
  if (!mapping) return;
  // Keep the function alive while it runs, whatever a refresh does meanwhile.
  const HXHotKeyFunctionPtr function = mapping->function(index);
  // The selection is a shared snapshot, so a concurrent refresh that replaces it does not free the
  // mapping or its function mid-call.
  function->perform(*this);
}

std::string HXHotKeyManager::userKey(const char* prefix) const {
  // Yields "<prefix>.<user>", so each signed-in user keeps separate stored mappings and last
  // selection.
  const std::string user = env_.username ? env_.username() : HXSettings::sharedManager().username();
  return std::string(prefix) + "." + user;
}

std::shared_ptr<const HXHotKeyMapping> HXHotKeyManager::selectedMapping() const {
  MutexLock lock(mutex_);
  return selectedMapping_;
}

std::vector<HXHotKeyMapping> HXHotKeyManager::mappings() const {
  MutexLock lock(mutex_);
  // Before the first refresh publishes a list, the answer is empty.
  return mappings_ ? *mappings_ : std::vector<HXHotKeyMapping>();
}

bool HXHotKeyManager::isBuiltInIdentifier(const std::string& identifier) {
  // Matches exactly the identifiers "0" to "5" of the built-in table.
  return identifier.size() == 1 && identifier[0] >= '0' && identifier[0] <= '5';
}

void HXHotKeyManager::refreshMappings(const std::optional<std::string>& identifier) {
  auto list = std::make_shared<std::vector<HXHotKeyMapping>>();
  // Reorders the built-ins to Default, Baseball, Basketball, Football, Soccer, Volleyball;
  // builtIns_ itself keeps its table order.
  for (int i : {0, 5, 4, 1, 2, 3}) list->push_back(builtIns_[static_cast<std::size_t>(i)]);
  for (auto& m : loadMappingsFromDefaults()) list->push_back(std::move(m));
  {
    MutexLock lock(mutex_);
    // Published before a mapping is chosen, so readers may briefly see the new list with the
    // previous selection.
    mappings_ = list;
  }
  // The returned pointer points into list, which this call keeps alive; a stored mapping reusing a
  // built-in identifier is never found, as the built-in comes first.
  auto find = [&](const std::string& id) -> const HXHotKeyMapping* {
    for (const auto& m : *list)
      if (m.identifier() == id) return &m;
    return nullptr;
  };
  const HXHotKeyMapping* chosen = identifier ? find(*identifier) : nullptr;
  // An unknown requested identifier, or none, falls back to the user's last stored identifier.
  if (!chosen) chosen = find(defaults_.stringForKey(userKey(kLastMappingKey)));
  // Default is the last resort, e.g. when the last mapping was a custom one since removed.
  setSelectedMapping(chosen ? *chosen : defaultMapping());
}

void HXHotKeyManager::setSelectedMapping(const HXHotKeyMapping& mapping) {
  // Stored as a copy, so later edits to the caller's mapping do not reach the selection.
  auto selected = std::make_shared<const HXHotKeyMapping>(mapping);
  {
    MutexLock lock(mutex_);
    selectedMapping_ = std::move(selected);
  }
  // Written after publishing; even a refresh that falls back to Default rewrites the last-mapping
  // key.
  defaults_.setObject(userKey(kLastMappingKey), mapping.identifier());
}

std::vector<HXHotKeyMapping> HXHotKeyManager::loadMappingsFromDefaults() const {
  std::vector<HXHotKeyMapping> result;
  const std::string key = userKey(kHotKeyDefaultsKey);
  const std::string text = defaults_.stringForKey(key);
  if (text.empty()) return result;
  // Parsed without exceptions: malformed text yields a discarded value, which the array check
  // rejects.
  const auto array = nlohmann::json::parse(text, nullptr, false);
  if (!array.is_array()) {
    HXLogWarning("[HXHotKeyManager] Stored hot key mappings under {} are unreadable; none loaded", key);
    return result;
  }
  // One non-object element discards the whole stored list rather than loading part of it.
  for (const auto& element : array) {
    if (!element.is_object()) {
      HXLogWarning("[HXHotKeyManager] Stored hot key mappings under {} are unreadable; none loaded", key);
      return {};
    }
  }
  // Missing fields are filled in by initWithDict, e.g. a new UUID when the identifier is absent.
  for (const auto& element : array)
    result.push_back(HXHotKeyMapping::initWithDict(element, [this](const nlohmann::json& k) { return functionForKey(k); }));
  return result;
}

bool HXHotKeyManager::saveMappingsToDefaults(const std::vector<HXHotKeyMapping>& mappings) {
  nlohmann::json array = nlohmann::json::array();
  // Saves exactly the list given; the in-memory mappings stay as they are until refreshMappings.
  for (const auto& m : mappings) array.push_back(m.toDict());
  return defaults_.setObject(userKey(kHotKeyDefaultsKey), array.dump());
}

std::vector<HXHotKeyMapping> HXHotKeyManager::customMappingsWithout(const std::string& identifier) const {
  std::vector<HXHotKeyMapping> kept;
  // Takes a snapshot of the published list and keeps only custom mappings, so built-ins are never
  // written back.
  for (auto& m : mappings())
    if (m.custom() && m.identifier() != identifier) kept.push_back(std::move(m));
  return kept;
}

bool HXHotKeyManager::addOrUpdateMapping(const HXHotKeyMapping& mapping) {
  auto kept = customMappingsWithout(mapping.identifier());
  // A replaced mapping moves to the end of the stored order rather than keeping its place.
  kept.push_back(mapping);
  return saveMappingsToDefaults(kept);
}

bool HXHotKeyManager::removeMapping(const HXHotKeyMapping& mapping) {
  // Only the identifier matters; removing one that is not stored rewrites the list unchanged.
  return saveMappingsToDefaults(customMappingsWithout(mapping.identifier()));
}

void HXHotKeyManager::setMainWindow(MainWindow window) {
  MutexLock lock(mutex_);
  mainWindow_ = std::move(window);
}

void HXHotKeyManager::clearMainWindow() { setMainWindow({}); }

uint32_t HXHotKeyManager::draw(uint32_t bound) {
  // The modulo keeps an injected draw in range; callers pass a non-zero bound.
  if (env_.random) return env_.random(bound) % bound;
  MutexLock lock(mutex_);
  // splitmix64: enough for a developer's random key presses.
  uint64_t z = (randomState_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>((z ^ (z >> 31)) % bound);
}

void HXHotKeyManager::randomizeHotKey() {
  // A delay of 10 to 59 seconds.
  const uint32_t delaySec = draw(50) + 10;
  // Needs shared ownership, which create and sharedManager provide.
  std::weak_ptr<HXHotKeyManager> weak = weak_from_this();
  auto step = [weak, delaySec] {
    if (auto self = weak.lock()) self->randomizerStep(delaySec);
  };
  const auto delay = std::chrono::seconds(delaySec);
  if (env_.afterOnMain) env_.afterOnMain(delay, std::move(step));
  else DispatchQueue::main()->after(delay, std::move(step));
}

void HXHotKeyManager::randomizerStep(uint32_t delaySec) {
  // Checked when the delayed step runs, so clearing the flag ends the chain at its next step.
  if (!randomizerTestRunning_) return;
  const uint32_t n = draw(12);
  HXLogInfo("Execute HotKey F{} after delay of: {}", n + 1, delaySec);
  // n is 0 to 11, so the code lands on F1 to F12 and is never ignored.
  hotKeyPressed(static_cast<char16_t>(kF1FunctionKey + n));
  // Schedules the next step with a new delay, so a chain goes on until the flag is cleared.
  randomizeHotKey();
}

void HXHotKeyManager::transitionToSource(int32_t sourceID, int32_t type, int32_t customTag) {
  // The switcher is fetched on each call; a null one makes the key do nothing.
  auto control = env_.transitionControl ? env_.transitionControl() : HXTransitionControl::sharedInstance();
  if (control) control->transitionToSource(sourceID, type, customTag);
}

void HXHotKeyManager::selectedCameraTransition(int32_t type, int32_t customTag) {
  auto control = env_.transitionControl ? env_.transitionControl() : HXTransitionControl::sharedInstance();
  if (!control) return;
  switch (type) {
    case HXTransitionControl::kCut: control->cutTransition(); break;
    case HXTransitionControl::kSwipe: control->swipeTransition(); break;
    case HXTransitionControl::kDissolve: control->dissolveTransition(); break;
    case HXTransitionControl::kFlash: control->flashTransition(); break;
    // Any type other than the four named ones, kCustom included, runs the custom transition with
    // the tag.
    default: control->customTransition(customTag); break;
  }
}

void HXHotKeyManager::cameraSelect(int32_t sourceID) {
  auto control = env_.transitionControl ? env_.transitionControl() : HXTransitionControl::sharedInstance();
  if (control) control->setTargetCameraSource(sourceID);
}

namespace {
// An empty callback, before setMainWindow or after clearMainWindow, is logged and otherwise
// ignored.
void pressInMainWindow(const std::function<void()>& press, const char* what) {
  if (press) press();
  else HXLogInfo("[HXHotKeyManager] {}: no main window yet", what);
}
}  // namespace

void HXHotKeyManager::captureReplay() {
  std::function<void()> press;
  {
    MutexLock lock(mutex_);
    // Copied under the lock and called after it is released, so the callback may call
    // setMainWindow or clearMainWindow without deadlocking.
    press = mainWindow_.replayButtonPressed;
  }
  pressInMainWindow(press, "Capture Replay");
}

void HXHotKeyManager::startTestStream() {
  std::function<void()> press;
  {
    MutexLock lock(mutex_);
    press = mainWindow_.clickPreTestButton;
  }
  pressInMainWindow(press, "Start Test Stream");
}

void HXHotKeyManager::startLiveStream() {
  std::function<void()> press;
  {
    MutexLock lock(mutex_);
    press = mainWindow_.clickStreamButton;
  }
  pressInMainWindow(press, "Start Live Stream");
}

void HXHotKeyManager::fireAd() {
  // An unset provider and a provider answering null both lead to the log line.
  if (auto trigger = env_.adTrigger ? env_.adTrigger() : nullptr) trigger->fireAd();
  else HXLogInfo("[HXHotKeyManager] Fire Ad waits for the ad breaks, which this build does not have yet");
}

void HXHotKeyManager::stopAd() {
  if (auto trigger = env_.adTrigger ? env_.adTrigger() : nullptr) trigger->stopAd();
  else HXLogInfo("[HXHotKeyManager] Stop Ad waits for the ad breaks, which this build does not have yet");
}

// Posts on center_, which is the injected center when one is given.
void HXHotKeyManager::postHotKeyNotification(const std::string& name) { center_.post(name); }
