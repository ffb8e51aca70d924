// The function keys F1 to F12: the catalogue of 83 hot key functions, the six built-in
// mappings and the signed-in user's custom ones (JSON text in the user defaults), the
// mapping in force, and the key press that performs its function. Key presses, actions
// and the randomizer run on the main thread; the first load of the mappings runs on a
// background queue, so the mapping list and selection are published under mutex_.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/HXHotKeyFunction.h"
#include "app/HXHotKeyMapping.h"
#include "platform/Mutex.h"
#include "platform/NotificationCenter.h"

class DispatchQueue;
class HXAdTriggerProtocol;
class HXTransitionControl;
class UserDefaults;

class HXHotKeyManager : public std::enable_shared_from_this<HXHotKeyManager> {
 public:
  static constexpr char16_t kF1FunctionKey = 0xF704;
  static constexpr const char* kHotKeyDefaultsKey = "com.corvanetech.hotKeys";
  static constexpr const char* kLastMappingKey = "com.corvanetech.lastHotKeyMapping";
  static constexpr const char* kRandomizerTestNotification = "Randomizer Test Notification";
  static constexpr int kFunctionCount = 83;

  // What the keys press in the main window; set by the main window while it lives.
  struct MainWindow {
    std::function<void()> replayButtonPressed;
    std::function<void()> clickPreTestButton;
    std::function<void()> clickStreamButton;
  };

  struct Environment {
    UserDefaults* defaults = nullptr;                 // the standard user defaults
    std::function<std::string()> username;            // the settings' signed-in user
    std::function<std::shared_ptr<HXTransitionControl>()> transitionControl;  // the shared switcher
    NotificationCenter* center = nullptr;             // the default center
    std::shared_ptr<DispatchQueue> refreshQueue;      // the lowest-priority global queue
    // Runs work on the main thread after a delay; empty: the main queue's `after`.
    std::function<void(std::chrono::nanoseconds, std::function<void()>)> afterOnMain;
    // A uniform draw in [0, bound); empty: a seeded engine.
    std::function<uint32_t(uint32_t bound)> random;
    // The ad trigger, null until the ad subsystem provides one.
    std::function<std::shared_ptr<HXAdTriggerProtocol>()> adTrigger;
  };

  static HXHotKeyManager& sharedManager();
  // Environment for sharedManager(); only before its first use (answers false after).
  static bool setSharedEnvironment(Environment environment);
  // Builds the catalogue and queues the first refresh of the mappings.
  static std::shared_ptr<HXHotKeyManager> create(Environment environment);
  ~HXHotKeyManager();
  HXHotKeyManager(const HXHotKeyManager&) = delete;
  HXHotKeyManager& operator=(const HXHotKeyManager&) = delete;

  // F1 (0xF704) to F12 perform the selected mapping's function; other codes are ignored.
  void hotKeyPressed(char16_t code);
  // The catalogue entry with exactly that key; Empty for null, non-text, empty or unknown.
  HXHotKeyFunctionPtr functionForKey(const nlohmann::json& key) const;
  const std::vector<HXHotKeyFunctionPtr>& hotKeyFunctions() const { return functions_; }

  // Built-ins (Default, Baseball, Basketball, Football, Soccer, Volleyball) then the
  // stored custom mappings; selects `identifier`, else the user's last, else Default.
  void refreshMappings(const std::optional<std::string>& identifier);
  void setSelectedMapping(const HXHotKeyMapping& mapping);
  std::shared_ptr<const HXHotKeyMapping> selectedMapping() const;
  std::vector<HXHotKeyMapping> mappings() const;
  std::vector<HXHotKeyMapping> loadMappingsFromDefaults() const;
  bool saveMappingsToDefaults(const std::vector<HXHotKeyMapping>& mappings);
  // Stores the custom mappings with `mapping` added or replacing the one of its identifier.
  bool addOrUpdateMapping(const HXHotKeyMapping& mapping);
  bool removeMapping(const HXHotKeyMapping& mapping);

  const HXHotKeyMapping& defaultMapping() const { return builtIns_[0]; }
  const HXHotKeyMapping& footballMapping() const { return builtIns_[1]; }
  const HXHotKeyMapping& soccerMapping() const { return builtIns_[2]; }
  const HXHotKeyMapping& volleyballMapping() const { return builtIns_[3]; }
  const HXHotKeyMapping& basketballMapping() const { return builtIns_[4]; }
  const HXHotKeyMapping& baseballMapping() const { return builtIns_[5]; }
  static bool isBuiltInIdentifier(const std::string& identifier);

  void setMainWindow(MainWindow window);
  void clearMainWindow();

  // --- Randomizer test (a developer aid)
  bool randomizerTestRunning() const { return randomizerTestRunning_.load(); }
  void randomizeHotKey();

  // --- Actions of the catalogue
  // Transition to source (1-4 cameras, 17 clip, 18 replay) with type and custom tag.
  void transitionToSource(int32_t sourceID, int32_t type, int32_t customTag);
  // The selected camera's transitions: type 0 cut, 1 swipe, 2 dissolve, 3 flash, 4 custom `tag`.
  void selectedCameraTransition(int32_t type, int32_t customTag);
  void cameraSelect(int32_t sourceID);
  void captureReplay();
  void startTestStream();
  void startLiveStream();
  void fireAd();
  void stopAd();
  // Posts `name` on the default center with no object and no user information.
  void postHotKeyNotification(const std::string& name);

 private:
  explicit HXHotKeyManager(Environment environment);
  std::string userKey(const char* prefix) const;
  std::vector<HXHotKeyMapping> customMappingsWithout(const std::string& identifier) const;
  void randomizerStep(uint32_t delaySec);
  uint32_t draw(uint32_t bound);

  Environment env_;
  UserDefaults& defaults_;
  NotificationCenter& center_;
  const std::vector<HXHotKeyFunctionPtr> functions_;
  const std::vector<HXHotKeyMapping> builtIns_;
  std::atomic<bool> randomizerTestRunning_{false};
  ScopedObserver randomizerObserver_;

  mutable Mutex mutex_;
  std::shared_ptr<const std::vector<HXHotKeyMapping>> mappings_ GUARDED_BY(mutex_);
  std::shared_ptr<const HXHotKeyMapping> selectedMapping_ GUARDED_BY(mutex_);
  MainWindow mainWindow_ GUARDED_BY(mutex_);
  uint64_t randomState_ GUARDED_BY(mutex_) = 0;
};
