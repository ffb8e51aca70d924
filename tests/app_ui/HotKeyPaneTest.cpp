// The HotKeys preference pane on its own hot key manager and user defaults: New, Edit,
// Delete, Cancel and Save, the empty-title error, and an edited built-in mapping kept
// as the operator's own. With STREVIO_SHOT_DIR set the pane is saved there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

#include "app/HXHotKeyManager.h"
#include "app/ui/HXHotKeyViewController.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace {

// Test fixture that builds a hot key manager on its own temp-file user defaults, notification
// center and serial refresh queue, then the pane over it; each alert the pane raises is recorded
// as "title / body" in alerts.
struct Pane {
  Pane() : defaults(dir.path() / "defaults.json") {
    HXHotKeyManager::Environment e;
    e.defaults = &defaults;
    e.username = [] { return std::string("operator"); };
    e.center = &center;
    e.refreshQueue = queue;
    manager = HXHotKeyManager::create(std::move(e));
    // Syncing an empty block on the serial queue returns only after work already queued there has
    // run, so the pane is built on a manager whose refresh has finished.
    queue->sync([] {});
    pane = std::make_unique<HXHotKeyViewController>(
        manager.get(), [this](const std::string& t, const std::string& b) { alerts.push_back(t + " / " + b); });
  }
  // Picks a function for a hot key by its stored data key, not its visible text; key is 1-based,
  // so choose(5, "FireAd") sets chooser 4, which the test later reads as function(4).
  void choose(int key, const char* functionKey) {
    auto* chooser = pane->functionChooser(key - 1);
    const int at = chooser->findData(QString(functionKey));
    // A failed ASSERT here returns from choose only; the calling test goes on.
    ASSERT_GE(at, 0);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand, as an operator's
    // pick would emit it.
    chooser->setCurrentIndex(at);
    emit chooser->activated(at);
  }
  // Reads the titles back from user defaults, so they reflect what Save stored, not what the pane
  // shows.
  std::vector<std::string> stored() const {
    std::vector<std::string> titles;
    for (const auto& m : manager->loadMappingsFromDefaults()) titles.push_back(m.title());
    return titles;
  }

  // Members are built in declaration order: dir must come before defaults, whose file path lies
  // inside it.
  TempDir dir;
  UserDefaults defaults;
  NotificationCenter center;
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("hot key pane refresh");
  std::shared_ptr<HXHotKeyManager> manager;
  std::unique_ptr<HXHotKeyViewController> pane;
  std::vector<std::string> alerts;
};

}  // namespace

TEST(HotKeyPane, NewMappingNeedsATitleThenBecomesTheMappingInForce) {
  Pane p;
  EXPECT_EQ(p.pane->mappingChooser()->count(), 6);
  EXPECT_EQ(p.pane->mappingChooser()->currentText(), "Default");
  EXPECT_FALSE(p.pane->deleteButton()->isEnabled());  // built-ins stay
  EXPECT_FALSE(p.pane->saveButton()->isEnabled());

  p.pane->newButton()->click();
  ASSERT_TRUE(p.pane->editMapping());
  EXPECT_TRUE(p.pane->functionChooser(0)->isEnabled());
  EXPECT_EQ(p.pane->functionChooser(0)->currentText(), "Empty");
  p.choose(1, "StartLiveStream");
  p.pane->saveButton()->click();
  // An empty title raises the alert and stores nothing, while editing continues with the picked
  // function kept.
  EXPECT_EQ(p.alerts, std::vector<std::string>{"Hot Key Error / Hot key mapping title cannot be empty."});
  EXPECT_TRUE(p.stored().empty());
  ASSERT_TRUE(p.pane->editMapping());  // still editing, the choice kept

  p.pane->titleTextField()->setText("Late game");
  p.pane->saveButton()->click();
  EXPECT_FALSE(p.pane->editMapping());
  EXPECT_EQ(p.stored(), std::vector<std::string>{"Late game"});
  ASSERT_TRUE(p.manager->selectedMapping());
  EXPECT_EQ(p.manager->selectedMapping()->title(), "Late game");
  EXPECT_EQ(p.manager->selectedMapping()->function(0)->key(), "StartLiveStream");
  EXPECT_EQ(p.pane->mappingChooser()->currentText(), "Late game");
  EXPECT_TRUE(p.pane->deleteButton()->isEnabled());

  // The screenshot is taken with the pane in edit mode, then Cancel leaves the stored mappings as
  // they were.
  if (const char* dir = getenv("STREVIO_SHOT_DIR")) {
    p.pane->resize(720, 420);
    p.pane->show();
    p.pane->editButton()->click();
    QApplication::processEvents();
    EXPECT_TRUE(p.pane->grab().save(QString::fromUtf8(dir) + "/hot-key-pane.png"));
    p.pane->cancelButton()->click();
  }
}

TEST(HotKeyPane, EditReplacesCustomAndCopiesBuiltIn) {
  Pane p;
  p.pane->newButton()->click();
  p.pane->titleTextField()->setText("Mine");
  p.pane->saveButton()->click();
  // Edit of a custom mapping replaces it.
  p.pane->editButton()->click();
  p.choose(5, "FireAd");
  p.pane->titleTextField()->setText("Mine 2");
  p.pane->saveButton()->click();
  EXPECT_EQ(p.stored(), std::vector<std::string>{"Mine 2"});
  EXPECT_EQ(p.manager->selectedMapping()->function(4)->key(), "FireAd");

  // Cancel stores nothing.
  p.pane->editButton()->click();
  p.choose(5, "StopAd");
  p.pane->cancelButton()->click();
  // Entry 0 in defaults is "Mine 2"; after Cancel its fifth key still holds FireAd, not StopAd.
  EXPECT_EQ(p.manager->loadMappingsFromDefaults().at(0).function(4)->key(), "FireAd");

  // Edit of a built-in makes the operator's own copy, which is then in force; the
  // built-in stays as it was.
  const int football = p.pane->mappingChooser()->findText("Football");
  p.pane->mappingChooser()->setCurrentIndex(football);
  // As with choose, the activated signal is emitted by hand so the manager switches to Football,
  // whose identifier is "1".
  emit p.pane->mappingChooser()->activated(football);
  EXPECT_EQ(p.manager->selectedMapping()->identifier(), "1");
  p.pane->editButton()->click();
  EXPECT_EQ(p.pane->titleTextField()->text(), "Football (custom)");
  p.choose(8, "SoccerHomeGoal");
  p.pane->saveButton()->click();
  EXPECT_EQ(p.stored(), (std::vector<std::string>{"Mine 2", "Football (custom)"}));
  const auto selected = p.manager->selectedMapping();
  EXPECT_TRUE(selected->custom());
  // The saved copy is a custom mapping with a new identifier, so the built-in Football keeps "1"
  // and an empty eighth key.
  EXPECT_NE(selected->identifier(), "1");
  EXPECT_EQ(selected->function(7)->key(), "SoccerHomeGoal");
  EXPECT_EQ(p.manager->footballMapping().function(7)->key(), "Empty");

  // Delete of the selected custom mapping: the last mapping is gone, Default is in force.
  p.pane->deleteButton()->click();
  // Deleting the selected copy leaves only "Mine 2" stored, and selection falls back to Default,
  // identifier "0".
  EXPECT_EQ(p.stored(), std::vector<std::string>{"Mine 2"});
  EXPECT_EQ(p.manager->selectedMapping()->identifier(), "0");
  EXPECT_EQ(p.pane->mappingChooser()->currentText(), "Default");
}
