/*
 * Tests how open instances of library items are restored, reordered, cleaned up and closed;
 * overlays open as tabs and transitions on buttons. The helper open() creates or reuses a
 * downloaded item for a server id, makes its container folder and saves an instance with an index
 * and a name, to both the context and the store. Tests then call openLibrary() to reload from the
 * store, as after a restart. announced() keeps only the AddOverlay and ConfigureTransition
 * notifications, each tagged with its instance's uuid, so the order of restoration can be compared
 * as a list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "OverlayLibraryFixture.h"
#include "overlays/Overlay.h"
#include "overlays/OverlayOpenInstance.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

class OverlayOpenInstancesTest : public OverlayLibraryFixture {
 protected:
  // A downloaded item and an instance of it whose container exists (when `made`).
  OverlayOpenInstance open(int64_t serverId, const std::string& type, const std::string& uuid,
                           std::optional<int64_t> index, bool made = true) {
    // Reuses the record when the server id was opened before, so several instances can share one
    // item; c and a both use item 1.
    auto overlay = Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", serverId);
    if (!overlay) {
      overlay = Overlay::overlayForDomainUserDict(context(), kDomain, "ann",
                                                  item(serverId, "2016-05-04T10:00:00+0000", type));
      overlay->adoptNewestAsDownloaded(*overlay->lastModified);
      EXPECT_TRUE(overlay->save(context()));
    }
    const fs::path container = dir_.path() / "containers" / uuid;
    // With made false the container is never created, and restore treats such an instance as
    // broken.
    if (made) fs::create_directories(container);
    auto instance = OverlayOpenInstance::overlayOpenInstanceForOverlay(
        context(), *overlay, uuid, container.string() + "/");
    EXPECT_TRUE(instance);
    instance->index = index;
    instance->name = "Tab " + uuid;
    EXPECT_TRUE(instance->save(context()));
    EXPECT_TRUE(store_->saveObjectContext());
    return *instance;
  }

  std::vector<std::string> announced() const {
    std::vector<std::string> out;
    for (const auto& [name, object] : posted_) {
      // The cast takes the posted object of these two names to be an OverlayOpenInstance.
      if (name == "AddOverlay" || name == "ConfigureTransition")
        out.push_back(name + " " + static_cast<OverlayOpenInstance*>(object.get())->uuid);
    }
    return out;
  }
};

TEST_F(OverlayOpenInstancesTest, RestoreAfterARestartReopensInTabOrderAndDropsTheBroken) {
  open(1, "Overlay", "c", 2);
  open(1, "Overlay", "a", 0);
  open(2, "Overlay", "b", 1);
  // This instance has no container, so restore drops it and removes its record.
  open(3, "Overlay", "gone", 3, /*made=*/false);
  // t2 and t2again share button index 2. The expectations below show that only the first one
  // opened is kept.
  open(4, "Transition", "t2", 2);
  open(5, "Transition", "t2again", 2);
  open(6, "Transition", "t1", 1);
  // Another user's instance is not ours to restore.
  auto bobs = *Overlay::overlayForDomainUserDict(context(), kDomain, "bob",
                                                 item(1, "2016-05-04T10:00:00+0000"));
  bobs.adoptNewestAsDownloaded(*bobs.lastModified);
  ASSERT_TRUE(bobs.save(context()));
  fs::create_directories(dir_.path() / "containers" / "bob");
  ASSERT_TRUE(OverlayOpenInstance::overlayOpenInstanceForOverlay(
      context(), bobs, "bob", (dir_.path() / "containers" / "bob").string() + "/"));
  ASSERT_TRUE(store_->saveObjectContext());

  // Reloads the library from the store, as a fresh start would, before restoring.
  openLibrary();
  manager_->restore();
  // By index; equal indexes in the order they were opened.
  EXPECT_EQ(announced(), (std::vector<std::string>{"AddOverlay a", "AddOverlay b",
                                                   "ConfigureTransition t1", "AddOverlay c",
                                                   "ConfigureTransition t2"}));
  // Records left after restore, sorted by uuid: gone and t2again are removed, and bob's instance
  // stays although it is not restored.
  std::vector<std::string> left;
  const auto rows =
      context().executeFetchRequest({"OverlayOpenInstance", {}, {}, {{"uuid", true}}, 0});
  for (const auto& row : *rows) left.push_back(row["uuid"]);
  EXPECT_EQ(left, (std::vector<std::string>{"a", "b", "bob", "c", "t1", "t2"}));
  std::vector<std::string> names;
  // The list holds only ann's overlay tabs, in tab order; transitions and bob's instance are not
  // in it.
  for (const auto& i : manager_->overlayOpenInstances()) names.push_back(*i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Tab a", "Tab b", "Tab c"}));
}

TEST_F(OverlayOpenInstancesTest, TabOrderIsKeptAcrossARestart) {
  const auto a = open(1, "Overlay", "a", 0);
  const auto b = open(2, "Overlay", "b", 1);
  const auto c = open(3, "Overlay", "c", 2);
  // Stores the order c, a, b. Restore announces that order after the reload.
  manager_->updateReorderedOverlayTabs({c, a, b});
  openLibrary();
  manager_->restore();
  EXPECT_EQ(announced(),
            (std::vector<std::string>{"AddOverlay c", "AddOverlay a", "AddOverlay b"}));
}

TEST_F(OverlayOpenInstancesTest, CleanUpFollowsThePreference) {
  // The false pass runs second. Its cleanUp must also remove the instance kept by the true pass,
  // or the list would not end empty.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    open(1, "Overlay", keep ? "k" : "d", 0);
    restoreOverlays_ = keep;
    manager_->cleanUp();
    openLibrary();
    EXPECT_EQ(manager_->overlayOpenInstances().empty(), !keep);
    // Containers stay either way.
    EXPECT_TRUE(fs::is_directory(dir_.path() / "containers" / (keep ? "k" : "d")));
  }
}

TEST_F(OverlayOpenInstancesTest, ClosingWaitsForARunningUpload) {
  auto instance = open(1, "Overlay", "a", 0);
  const fs::path container = instance.containerPath;
  // While an upload runs, closing only flags the record pendingDeletion and keeps its container.
  instance.uploading = true;
  ASSERT_TRUE(instance.save(context()));
  manager_->overlayClosed(instance);
  auto stored = manager_->overlayOpenInstances();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored.front().pendingDeletion);
  EXPECT_TRUE(fs::is_directory(container));

  // Once uploading is cleared, the same close removes the record and the container and posts the
  // change notification last.
  instance.uploading = false;
  ASSERT_TRUE(instance.save(context()));
  manager_->overlayClosed(instance);
  EXPECT_TRUE(manager_->overlayOpenInstances().empty());
  EXPECT_FALSE(fs::exists(container));
  EXPECT_EQ(postedNames().back(), "OveralyInstanceChange");
}

// Two transitions on button 3. The delayed restore announces only the first and removes the other
// from the store.
TEST_F(OverlayOpenInstancesTest, DelayedTransitionRestoreKeepsTheFirstOfAButton) {
  open(4, "Transition", "first", 3);
  open(5, "Transition", "second", 3);
  manager_->delayedTransitionRestoreForIndex(3);
  EXPECT_EQ(announced(), (std::vector<std::string>{"ConfigureTransition first"}));
  openLibrary();
  EXPECT_EQ(context().executeFetchRequest({"OverlayOpenInstance", {}, {}, {}, 0})->size(), 1u);
}

TEST_F(OverlayOpenInstancesTest, TransitionPostsNameTheirButton) {
  // The switcher finds the button in "index"; a cleared button comes without instance.
  std::vector<std::pair<bool, json>> seen;
  ScopedObserver watch(center_, center_.addObserver("ConfigureTransition", nullptr, [&](const Notification& n) {
    seen.emplace_back(n.object() != nullptr, n.userInfo());
  }));
  open(4, "Transition", "first", 3);
  manager_->delayedTransitionRestoreForIndex(3);
  // setTransitionButtonIndex posts no ConfigureTransition here. clearTransition posts one with a
  // null object that still carries the index, so two posts are seen in all.
  manager_->setTransitionButtonIndex(3);
  manager_->clearTransition();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<bool, json>{true, {{"index", 3}}}));
  EXPECT_EQ(seen[1], (std::pair<bool, json>{false, {{"index", 3}}}));
}
