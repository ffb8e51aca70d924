/*
 * Drives the manager's metadata merge directly with hand-built index items, without a server. One
 * merge is checked against a table of expected outcomes, empty answers must record no sync, and
 * queries must see only the current user's records. Each test feeds syncOverlayMetadata, then
 * reads the results back through record lookups, fetch requests and the manager's query methods.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "OverlayLibraryFixture.h"
#include "overlays/Overlay.h"
#include "overlays/OverlayOpenInstance.h"
#include "overlays/OverlaySync.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

using OverlayLibrarySyncTest = OverlayLibraryFixture;

namespace {

constexpr const char* kOld = "2016-05-04T10:00:00+0000";
constexpr const char* kNew = "2016-06-04T10:00:00+0000";

}  // namespace

TEST_F(OverlayLibrarySyncTest, IndexMergeTable) {
  // The library before the sync: 1 unchanged, 2 changed on the cloud, 3 trashed,
  // 4 trashed but open, 5 a downloaded transition that changed; 7 belongs to bob.
  for (int64_t id : {1, 2, 3, 4}) manager_->syncOverlayMetadata(json::array({item(id, kOld)}), kOld);
  manager_->syncOverlayMetadata(json::array({item(5, kOld, "Transition")}), kOld);
  auto five = *Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 5);
  // Item 5 is marked downloaded at its current version, so a later change counts as an update of a
  // cached copy.
  five.adoptNewestAsDownloaded(five.lastModified.value());
  five.isNewDownload = false;
  ASSERT_TRUE(five.save(context()));
  const auto four = *Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 4);
  // An open instance keeps item 4 alive when it is trashed.
  ASSERT_TRUE(OverlayOpenInstance::overlayOpenInstanceForOverlay(context(), four, "u4", "/c/u4/"));
  auto three = *Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 3);
  three.adoptNewestAsDownloaded(*three.lastModified);
  ASSERT_TRUE(three.save(context()));
  // A package file is created for item 3 to show that trashing deletes it.
  const fs::path threePackage = manager_->pathForOverlay(three, true, ".stvo");
  touch(threePackage);
  for (int64_t id : {1, 2, 3, 4}) {
    auto o = *Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", id);
    o.isNewDownload = false;
    ASSERT_TRUE(o.save(context()));
  }
  posted_.clear();

  json trashed3 = item(3, kNew);
  trashed3["status"] = "trashed";
  json trashed4 = item(4, kNew);
  trashed4["status"] = "trashed";
  json trashedUnknown = item(6, kNew);
  trashedUnknown["status"] = "trashed";
  json bad = item(8, kNew);
  bad.erase("url");
  // One merge: item 1 unchanged, 2 and 5 newer, 3, 4 and unknown 6 trashed, 8 without a url, 9
  // new.
  manager_->syncOverlayMetadata(json::array({item(1, kOld), item(2, kNew), trashed3, trashed4,
                                             item(5, kNew, "Transition"), trashedUnknown, bad,
                                             item(9, kNew)}),
                                "2016-06-05T00:00:00+0000");

  struct Expect {
    int64_t id;
    bool exists;
    bool isNewDownload;
    const char* sync;  // "new", "update" or ""
  };
  const Expect expectations[] = {
      {1, true, false, ""},  {2, true, true, "update"}, {3, false, false, ""},
      // Open elsewhere: kept and refreshed, an update rather than trashed.
      {4, true, true, "update"}, {5, true, true, "update"}, {6, false, false, ""},
      {8, false, false, ""}, {9, true, true, "new"},
  };
  // Sorting by id, descending, with limit 1 gives the sync this merge wrote. Records pointing to
  // it as their new or update sync are the ones this merge added or changed.
  const auto syncs = *context().executeFetchRequest({"OverlaySync", {}, {}, {{"id", false}}, 1});
  const int64_t syncKey = syncs.front()["id"];
  for (const auto& e : expectations) {
    const auto o = Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", e.id);
    ASSERT_EQ(o.has_value(), e.exists) << e.id;
    if (!o) continue;
    EXPECT_EQ(o->isNewDownload, e.isNewDownload) << e.id;
    EXPECT_EQ(o->theNewSync == syncKey, std::string(e.sync) == "new") << e.id;
    EXPECT_EQ(o->theUpdateSync == syncKey, std::string(e.sync) == "update") << e.id;
  }
  EXPECT_EQ(Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 4)->lastModified,
            OverlayTimeFormat::parse(kNew));
  // Trashing item 3 deleted its cached package.
  EXPECT_FALSE(fs::exists(threePackage));
  EXPECT_EQ(manager_->lastSyncTime(), "2016-06-05T00:00:00+0000");
  EXPECT_EQ(postedNames(),
            (std::vector<std::string>{"RefreshOverlayTabNotifications",
                                      "RefreshOverlayTabNotifications",
                                      "RefreshOverlayTabNotifications",
                                      "RefreshOverlayTabNotifications", "RefreshOverlayTableViews"}));
  // Badges: 9 new; 2 and 4 changed and never downloaded; 5 an update of a cached version.
  EXPECT_EQ(manager_->overlayDownloadNotifications(), 3u);
  EXPECT_EQ(manager_->overlayUpdateNotifications(), 0u);
  EXPECT_EQ(manager_->transitionUpdateNotifications(), 1u);
  EXPECT_EQ(manager_->transitionDownloadNotifications(), 0u);
  // Everything was saved: a restart sees it.
  openLibrary();
  // Five records survive the restart: 1, 2, 4, 5 and 9.
  EXPECT_EQ(manager_->overlaysWithPredicate(std::nullopt).size(), 5u);
}

TEST_F(OverlayLibrarySyncTest, AnEmptyAnswerWritesNoSync) {
  manager_->syncOverlayMetadata(json::array({item(1, kOld)}), "2016-05-05T00:00:00+0000");
  // An empty answer leaves the last sync time untouched.
  manager_->syncOverlayMetadata(json::array(), "2016-07-05T00:00:00+0000");
  EXPECT_EQ(manager_->lastSyncTime(), "2016-05-05T00:00:00+0000");
  // A sync whose time cannot be read is written without a date and is never the last.
  manager_->syncOverlayMetadata(json::array({item(2, kOld)}), "yesterday");
  // Two sync rows: the first one and the one with the unreadable time.
  EXPECT_EQ(context().executeFetchRequest({"OverlaySync", {}, {}, {}, 0})->size(), 2u);
  EXPECT_EQ(manager_->lastSyncTime(), "2016-05-05T00:00:00+0000");
}

TEST_F(OverlayLibrarySyncTest, QueriesSeeOnlyTheUsersRecords) {
  json a = item(1, kOld);
  a["section"] = {{"id", 1}, {"title", "Sports"}};
  json b = item(2, kOld);
  b["section"] = {{"id", 2}, {"title", "Sports"}};
  json c = item(3, kOld);
  c["section"] = {{"id", 3}, {"title", "News"}};
  json d = item(4, kOld);
  d["section"] = {{"id", 4}, {"title", ""}};
  manager_->syncOverlayMetadata(json::array({a, b, c, d, item(5, kOld)}), kOld);
  json bobs = item(6, kOld);
  bobs["section"] = {{"id", 6}, {"title", "Weather"}};
  // Bob's record is written directly and must not appear in Ann's queries.
  ASSERT_TRUE(Overlay::overlayForDomainUserDict(context(), kDomain, "bob", bobs));

  // "Any Section" comes first and "Sports" is listed once. The empty title, untitled item 5 and
  // bob's "Weather" add nothing.
  EXPECT_EQ(manager_->distinctSectionsWithAny(true),
            (std::vector<std::string>{"Any Section", "Sports", "News"}));
  EXPECT_EQ(manager_->distinctOwnersWithAny(false),
            (std::vector<std::string>{"User", "Site", "Customer", "Domain"}));
  // Server ids above 2, descending, give 5, 4 and 3.
  const auto titles = manager_->overlaysWithPredicate(
      HXOverlayDownloadManager::Predicate{"serverId > ?", {2}}, {{"serverId", false}});
  ASSERT_EQ(titles.size(), 3u);
  EXPECT_EQ(titles.front().serverId, 5);
  EXPECT_EQ(titles.back().serverId, 3);
}
