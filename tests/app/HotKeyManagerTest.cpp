// The hot key manager against its own user defaults file and a switcher without a mixer:
// the catalogue, the built-in mappings, per-user storage of custom mappings and the
// randomizer stepped by hand.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/HXHotKeyManager.h"
#include "mixer/HXTransitionControl.h"
#include "overlays/SportHotKeyObserver.h"
#include "overlays/SportHotKeyScripts.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// F(n) turns a one-based function key number into the character code the manager receives: F(1) is
// kF1FunctionKey itself and F(12) is kF1FunctionKey + 11, so the twelve keys take consecutive
// codes.
constexpr char16_t F(int n) { return static_cast<char16_t>(HXHotKeyManager::kF1FunctionKey + n - 1); }

// Wires a manager to a defaults file in its own temporary folder, a private notification center, a
// serial refresh queue, a scheduler that only records delayed work and a fixed random draw, so
// each test drives timing and randomness by hand.
struct Fixture {
  Fixture() : defaults(dir.path() / "defaults.json") { make(); }
  // Tests may call make() again to build a fresh manager over the same defaults file and center.
  // The lambdas capture this, so later changes to user, control or nextDraw reach the manager
  // without rebuilding it.
  void make() {
    HXHotKeyManager::Environment e;
    e.defaults = &defaults;
    e.username = [this] { return user; };
    e.transitionControl = [this] { return control; };
    e.center = &center;
    e.refreshQueue = refreshQueue;
    e.afterOnMain = [this](std::chrono::nanoseconds delay, std::function<void()> work) {
      // The delay is kept as whole seconds, truncated by duration_cast, and the work runs only
      // when a test calls it.
      scheduled.push_back({std::chrono::duration_cast<std::chrono::seconds>(delay).count(), std::move(work)});
    };
    e.random = [this](uint32_t) { return nextDraw; };
    manager = HXHotKeyManager::create(std::move(e));
    // An empty sync on the serial queue returns only after everything queued before it has run,
    // including the first load; without it selectedMapping could be read before any mapping is
    // loaded.
    refreshQueue->sync([] {});  // the first load has run
    EXPECT_NE(manager->selectedMapping(), nullptr);
    HXHotKeyManager::MainWindow window;
    window.replayButtonPressed = [this] { pressed.push_back("replay"); };
    window.clickPreTestButton = [this] { pressed.push_back("test"); };
    window.clickStreamButton = [this] { pressed.push_back("stream"); };
    // Each window button appends its name to pressed, so tests can see which button a key reached.
    manager->setMainWindow(window);
  }

  TempDir dir;
  std::shared_ptr<DispatchQueue> refreshQueue = DispatchQueue::serial("hot key test refresh");
  // Members initialize in declaration order: dir comes before defaults, so the temporary folder
  // exists when the constructor builds defaults from its path.
  UserDefaults defaults;
  NotificationCenter center;
  std::string user = "ann";
  // center is declared above control, so the pointer handed to the transition control already
  // refers to a constructed center.
  std::shared_ptr<HXTransitionControl> control = HXTransitionControl::create(HXTransitionControl::Environment{&center, {}});
  std::shared_ptr<HXHotKeyManager> manager;
  std::vector<std::string> pressed;
  struct Task {
    int64_t delaySec;
    std::function<void()> work;
  };
  std::vector<Task> scheduled;
  // Every draw returns this value, whatever bound the manager passes.
  uint32_t nextDraw = 0;
};

// Only F1 (function index 0) is assigned; the test later finds the stored F8 written as "Empty".
HXHotKeyMapping customMapping(const HXHotKeyManager& manager, const std::string& title, const char* f1) {
  HXHotKeyMapping m;
  m.setTitle(title);
  m.setCustom(true);
  m.setFunction(0, manager.functionForKey(f1));
  return m;
}

}  // namespace

TEST(HotKeyManager, CatalogueHoldsEightyThreeFunctionsInOrder) {
  Fixture f;
  const auto& all = f.manager->hotKeyFunctions();
  ASSERT_EQ(all.size(), 83u);
  EXPECT_EQ(all.front(), HXHotKeyFunction::emptyFunction());
  EXPECT_FALSE(all.front()->hasAction());
  struct Case {
    std::size_t index;
    const char* key;
    const char* descript;
    const char* action;
  };
  for (const Case& c : std::vector<Case>{{1, "Camera1Cut", "Cut to Camera 1", "camera1Cut"},
                                         {12, "ClipDissolve", "Dissolve to Video Clip", "clipDissolve"},
                                         {28, "SelectedCameraSwipe", "Swipe to Selected Camera", "selectedCameraSwipe"},
                                         {35, "SelectedCameraCustom1", "First transition custom to Selected Camera",
                                          "selectedCameraCustom1"},
                                         {41, "ReplayCustom2", "Second custom transition to Replay Clip", "replayCustom2"},
                                         {43, "Camera1Select", "Select Camera 1", "camera1Select"},
                                         {49, "CaptureReplay", "Capture Replay", "captureReplay"},
                                         {82, "HotKeyPIPRemove", "Remove PIP Source", "hotKeyPIPRemove"}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(all.at(c.index)->key(), c.key);
    EXPECT_EQ(all.at(c.index)->descript(), c.descript);
    EXPECT_EQ(all.at(c.index)->actionName(), c.action);
    // The lookup must return the very instance held in the catalogue, not an equal copy.
    EXPECT_EQ(f.manager->functionForKey(c.key), all.at(c.index));
  }
  // Lookups are exact: the lower-case "camera1cut" misses. Null, empty, numeric and unknown keys
  // all give the shared empty function, never a null pointer.
  for (const nlohmann::json& key : {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json("camera1cut"),
                                    nlohmann::json(7), nlohmann::json("Nothing")})
    EXPECT_EQ(f.manager->functionForKey(key), HXHotKeyFunction::emptyFunction()) << key.dump();
}

TEST(HotKeyManager, BuiltInMappingsAssignTheirKeys) {
  Fixture f;
  struct Case {
    const HXHotKeyMapping& mapping;
    int key;
    const char* function;
  };
  auto& m = *f.manager;
  // The table counts keys from 1, and function() takes an index from 0, so F8 is function(7).
  for (const Case& c : std::vector<Case>{{m.defaultMapping(), 1, "Camera1Cut"},
                                         {m.defaultMapping(), 5, "ClipCut"},
                                         {m.defaultMapping(), 6, "SelectedCameraCut"},
                                         {m.defaultMapping(), 7, "Camera1Select"},
                                         {m.defaultMapping(), 11, "StartStopCpClock"},
                                         {m.defaultMapping(), 12, "CaptureReplay"},
                                         {m.footballMapping(), 8, "Empty"},
                                         {m.soccerMapping(), 9, "Empty"},
                                         {m.soccerMapping(), 10, "Empty"},
                                         {m.volleyballMapping(), 11, "Empty"},
                                         {m.basketballMapping(), 5, "BasketballAwayOnePoint"},
                                         {m.baseballMapping(), 11, "BaseballReset"}}) {
    SCOPED_TRACE(c.mapping.title() + " F" + std::to_string(c.key));
    EXPECT_EQ(c.mapping.function(c.key - 1)->key(), c.function);
    EXPECT_FALSE(c.mapping.custom());
  }
  std::vector<std::string> order;
  for (const auto& mapping : m.mappings()) order.push_back(mapping.identifier() + mapping.title());
  // Default comes first, and the other mappings follow in title order rather than identifier
  // order.
  EXPECT_EQ(order, (std::vector<std::string>{"0Default", "5Baseball", "4Basketball", "1Football", "2Soccer",
                                             "3Volleyball"}));
  EXPECT_EQ(m.selectedMapping()->identifier(), "0");
}

// The switcher's side (F1 cuts, F7 selects) needs a mixer: the production window test.
TEST(HotKeyManager, KeysPressMainWindowButtonsAndPostNotifications) {
  Fixture f;
  std::vector<std::string> posted;
  // An observer with an empty name receives every notification posted on this center;
  // ScopedObserver removes it when the test ends.
  ScopedObserver o(f.center, f.center.addObserver("", nullptr, [&](const Notification& n) { posted.push_back(n.name()); }));
  f.manager->hotKeyPressed(F(12));
  f.manager->hotKeyPressed(F(11));
  EXPECT_EQ(f.pressed, std::vector<std::string>{"replay"});
  EXPECT_EQ(posted, std::vector<std::string>{"StartStopCpClock"});
  // Neither F13 nor the code before F1 is a hot key; F8 of Football is empty.
  for (char16_t code : {char16_t(0xF710), char16_t(0xF703), char16_t('a')}) f.manager->hotKeyPressed(code);
  // In Football, F8 is Empty, so nothing happens, and F7 posts its sport notification without
  // pressing a button, so pressed keeps its single entry.
  f.manager->setSelectedMapping(f.manager->footballMapping());
  f.manager->hotKeyPressed(F(8));
  f.manager->hotKeyPressed(F(7));
  EXPECT_EQ(f.pressed.size(), 1u);
  EXPECT_EQ(posted, (std::vector<std::string>{"StartStopCpClock", "FootballToggleDownDistVisibility"}));
  // Without a main window the key says so instead of pressing anything.
  LogCapture log;
  // Once the window is cleared, F12 only writes a log line.
  f.manager->clearMainWindow();
  f.manager->hotKeyPressed(F(12));
  EXPECT_TRUE(log.contains("[HXHotKeyManager] Capture Replay: no main window yet"));
}

TEST(HotKeyManager, CustomMappingsRoundTripPerUser) {
  Fixture f;
  auto mine = customMapping(*f.manager, "Mine", "StartLiveStream");
  // Six built-in mappings plus this custom one make seven. refreshMappings with an identifier also
  // makes that mapping the selected one.
  ASSERT_TRUE(f.manager->addOrUpdateMapping(mine));
  f.manager->refreshMappings(mine.identifier());
  auto all = f.manager->mappings();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all.back().toDict(), mine.toDict());
  EXPECT_EQ(f.manager->selectedMapping()->identifier(), mine.identifier());
  // Both stored keys end with the user name, which keeps each user's mappings and selection apart.
  EXPECT_EQ(f.defaults.stringForKey("com.corvanetech.lastHotKeyMapping.ann"), mine.identifier());
  // Stored as a JSON array of dictionary forms; "Empty" for an empty key, never null.
  const auto stored = nlohmann::json::parse(f.defaults.stringForKey("com.corvanetech.hotKeys.ann"));
  ASSERT_TRUE(stored.is_array());
  EXPECT_EQ(stored.at(0).at("mapping").at("F8"), "Empty");
  // F1 of the selected custom mapping is StartLiveStream, which clicks the stream button.
  f.manager->hotKeyPressed(F(1));
  EXPECT_EQ(f.pressed, std::vector<std::string>{"stream"});

  // Updating keeps one copy; another user has neither mapping nor selection.
  mine.setTitle("Renamed");
  // The update matches on the unchanged identifier, so the mapping is replaced in place and the
  // count stays at seven.
  ASSERT_TRUE(f.manager->addOrUpdateMapping(mine));
  f.manager->refreshMappings(std::nullopt);
  EXPECT_EQ(f.manager->mappings().size(), 7u);
  EXPECT_EQ(f.manager->selectedMapping()->title(), "Renamed");
  // Bob's keys hold nothing, so he sees only the six built-ins and falls back to Default ("0").
  f.user = "bob";
  f.manager->refreshMappings(std::nullopt);
  EXPECT_EQ(f.manager->mappings().size(), 6u);
  EXPECT_EQ(f.manager->selectedMapping()->identifier(), "0");
  f.user = "ann";
  f.manager->refreshMappings(std::nullopt);
  EXPECT_EQ(f.manager->selectedMapping()->identifier(), mine.identifier());

  // A new manager reads the same store back; removing the selection falls back to Default.
  f.make();
  EXPECT_EQ(f.manager->selectedMapping()->toDict(), mine.toDict());
  ASSERT_TRUE(f.manager->removeMapping(mine));
  f.manager->refreshMappings(std::nullopt);
  EXPECT_EQ(f.manager->mappings().size(), 6u);
  EXPECT_EQ(f.manager->selectedMapping()->identifier(), "0");
}

TEST(HotKeyManager, UnreadableStoreGivesNoCustomMappings) {
  Fixture f;
  LogCapture log;
  // The inputs are text that is not JSON, an object instead of an array, an array of numbers and a
  // mixed array. Each one loads nothing at all, even the last, where one element is a readable
  // dictionary.
  for (const char* text : {"not json", "{\"identifier\":\"x\"}", "[1, 2]", "[{\"title\":\"ok\"}, 3]"}) {
    SCOPED_TRACE(text);
    f.defaults.setObject("com.corvanetech.hotKeys.ann", text);
    EXPECT_TRUE(f.manager->loadMappingsFromDefaults().empty());
    f.manager->refreshMappings(std::nullopt);
    EXPECT_EQ(f.manager->mappings().size(), 6u);
  }
  EXPECT_TRUE(log.contains("[HXHotKeyManager] Stored hot key mappings under com.corvanetech.hotKeys.ann are unreadable; none loaded"));
}

TEST(HotKeyMapping, DictionaryFormReadsDefensively) {
  Fixture f;
  auto lookup = [&](const nlohmann::json& key) { return f.manager->functionForKey(key); };
  const auto a = HXHotKeyMapping::initWithDict({{"title", "A"}}, lookup);
  const auto b = HXHotKeyMapping::initWithDict({{"title", "A"}}, lookup);
  // Without an identifier, each call makes a fresh 36-character one, so two mappings built from
  // the same dictionary still differ.
  EXPECT_EQ(a.identifier().size(), 36u);
  EXPECT_NE(a.identifier(), b.identifier());
  // A missing "custom" reads as false, while the number 1 reads as true.
  EXPECT_FALSE(a.custom());
  // Keys other than "F1".."F12" and unknown functions give Empty.
  const auto odd = HXHotKeyMapping::initWithDict(
      {{"identifier", "x"}, {"custom", 1}, {"mapping", {{"f1", "Camera1Cut"}, {"F2", "Bogus"}, {"F3", nullptr}}}}, lookup);
  EXPECT_TRUE(odd.custom());
  for (int i = 0; i < HXHotKeyMapping::kKeyCount; ++i) EXPECT_EQ(odd.function(i), HXHotKeyFunction::emptyFunction());
  // A round trip through toDict keeps every key, including Football's empty F8 at index 7.
  const auto back = HXHotKeyMapping::initWithDict(f.manager->footballMapping().toDict(), lookup);
  EXPECT_EQ(back.toDict(), f.manager->footballMapping().toDict());
  EXPECT_EQ(back.function(7), HXHotKeyFunction::emptyFunction());
}

TEST(HotKeyManager, RandomizerPressesKeysUntilSwitchedOff) {
  Fixture f;
  LogCapture log;
  // With every draw fixed at 11, the first step is scheduled 21 seconds out and presses function
  // index 11, which is F12.
  f.nextDraw = 11;
  f.center.post(HXHotKeyManager::kRandomizerTestNotification, nullptr, {{"status", true}});
  ASSERT_EQ(f.scheduled.size(), 1u);
  EXPECT_EQ(f.scheduled[0].delaySec, 21);
  f.scheduled[0].work();  // draws 11: F12 captures a replay, then schedules the next step
  EXPECT_EQ(f.pressed, std::vector<std::string>{"replay"});
  EXPECT_TRUE(log.contains("Execute HotKey F12 after delay of: 21"));
  ASSERT_EQ(f.scheduled.size(), 2u);
  // Switching off between steps leaves the already scheduled step to run. That step then presses
  // nothing and schedules nothing more.
  f.center.post(HXHotKeyManager::kRandomizerTestNotification, nullptr, {{"status", false}});
  f.scheduled[1].work();
  EXPECT_EQ(f.scheduled.size(), 2u);  // the chain ended
  EXPECT_EQ(f.pressed.size(), 1u);
  EXPECT_FALSE(f.manager->randomizerTestRunning());
}

// Every sport function of the catalogue reaches every open form page as the script of
// its notification.
TEST(HotKeyManager, SportFunctionsRunTheirScriptInEveryFormPage) {
  Fixture f;
  std::vector<std::string> first, second;
  // Both observers listen on the same center, so each sport notification reaches both pages.
  SportHotKeyObserver pageOne(f.center, [&](const std::string& script) { first.push_back(script); }, nullptr);
  SportHotKeyObserver pageTwo(f.center, [&](const std::string& script) { second.push_back(script); }, nullptr);
  std::vector<std::string> expected;
  for (const auto& entry : SportHotKeyScripts::table()) {
    SCOPED_TRACE(entry.notification);
    const auto function = f.manager->functionForKey(entry.notification);
    ASSERT_TRUE(function && function->hasAction());
    // perform posts the function's notification, and each observer turns it into its script. Both
    // pages must therefore list the scripts in table order.
    function->perform(*f.manager);
    expected.push_back(entry.script);
  }
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
}
