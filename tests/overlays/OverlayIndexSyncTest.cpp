// The overlay index sync against the local fake of the cloud platform, which pages its
// index two items at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <nlohmann/json.hpp>

#include "OverlayLibraryFixture.h"
#include "PackageZip.h"
#include "cloud/NZAPI.h"
#include "overlays/NZOverlayInputUtilities.h"
#include "overlays/Overlay.h"
#include "overlays/OverlaySection.h"
#include "platform/DispatchQueue.h"
#include "servers/CloudFakeServer.h"

using json = nlohmann::json;

// Adds the local cloud fake to the library fixture: each test starts its own fake, signs a fresh
// client into it, and reopens the library so the manager talks to that client.
class OverlayIndexSyncTest : public OverlayLibraryFixture {
 protected:
  void SetUp() override {
    OverlayLibraryFixture::SetUp();
    std::string error;
    server_ = CloudFakeServer::start(&error);
    // A fake that fails to start stops set-up here, with the fake's own error message as the
    // reason.
    ASSERT_TRUE(server_) << error;
    api_ = NZAPI::create(server_->clientConfiguration());
    bool signedIn = false;
    // The callback only sets a flag, and the main queue is run below for up to thirty seconds
    // until it is set. A refused login therefore fails set-up by time-out, because no failure
    // handler is passed.
    api_->POST(server_->url("api/vorn/login"),
               {{"email", "operator@example.test"}, {"password", "correct horse \"battery\""}},
               [&](const NZAPIOperation&, const json&) { signedIn = true; }, nullptr);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return signedIn; }, std::chrono::seconds(30)));
    // The manager built by the base set-up holds the client created before api_ was replaced here,
    // and openLibrary copies api_.get() into the new manager's environment.
    openLibrary();
  }

  // Runs the main queue until the sync has stored its result.
  void syncAndWait(const std::function<void()>& start) {
    // Clearing first stops a table refresh posted by an earlier sync from ending this wait at
    // once.
    posted_.clear();
    start();
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] {
          const auto names = postedNames();
          // The sync counts as done only while the table refresh is the newest notification, so
          // any notification posted after it keeps the loop running.
          return !names.empty() && names.back() == "RefreshOverlayTableViews";
        },
        std::chrono::seconds(30)));
  }

  // Gives the manager all three endpoints, which it needs before it asks for anything, and waits
  // for its first full index sync.
  void signIn(const std::string& user = "ann") {
    const json endpoints = {{"overlay_create", server_->url("api/overlays/create")},
                            {"overlay_index", server_->url("api/overlays")},
                            {"overlay_webindex", server_->url("web/overlays")}};
    syncAndWait([&] { manager_->setUp(endpoints, user, kDomain); });
  }
  // The lookup is dereferenced unchecked, so the record must already exist for this user, domain
  // and server id.
  Overlay record(int64_t serverId, const std::string& user = "ann") {
    return *Overlay::overlayForDomainUserServerId(context(), kDomain, user, serverId);
  }
  // Reads the whole file unchanged in binary mode, so packages can be compared byte for byte.
  static std::string bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Sorting makes the comparisons independent of directory order. The throwing iterator makes a
  // missing cache folder an error rather than an empty list.
  std::vector<std::string> cacheFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(cache()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Request bodies to the index path, in the order the fake received them, so tests can check the
  // exact paging and search parameters.
  json indexBodies() const {
    json bodies = json::array();
    for (const auto& r : server_->requestsTo("/api/overlays")) bodies.push_back(r.body);
    return bodies;
  }

  std::unique_ptr<CloudFakeServer> server_;
};

// The fake pages two items at a time, so the five items it serves take three index requests,
// numbered 0, 1 and 2. The first sync sends no search parameters.
TEST_F(OverlayIndexSyncTest, FollowsThePagesAndMergesTheWholeIndex) {
  const json endpoints = {{"overlay_create", server_->url("api/overlays/create")},
                          {"overlay_index", server_->url("api/overlays")},
                          {"overlay_webindex", server_->url("web/overlays")}};
  syncAndWait([&] { manager_->setUp(endpoints, "ann", kDomain); });
  EXPECT_EQ(indexBodies(), json::parse(R"([{"page":0},{"page":1},{"page":2}])"));

  // 104 is trashed and unknown, 105 has a text id: neither is stored.
  std::vector<int64_t> ids;
  // No predicate selects every record of the user, in ascending server id. None of them has been
  // downloaded yet, so each carries the new-download flag.
  for (const auto& o : manager_->overlaysWithPredicate(std::nullopt, {{"serverId", true}})) {
    ids.push_back(o.serverId);
    EXPECT_TRUE(o.isNewDownload);
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{101, 102, 103}));
  const auto scorebug = Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 101);
  EXPECT_EQ(OverlaySection::withKey(context(), *scorebug->section)->title, "Sports");
  // The three stored items give two overlay badges and one transition badge, so one of them is a
  // transition.
  EXPECT_EQ(manager_->overlayDownloadNotifications(), 2u);
  EXPECT_EQ(manager_->transitionDownloadNotifications(), 1u);
  // This stored time is what later syncs send as date_modified_after, as the request bodies below
  // show.
  EXPECT_EQ(manager_->lastSyncTime(), "2016-06-05T00:00:00+0000");

  // The next sync asks for what changed since; one item is asked for by its id.
  server_->clearRequests();
  // A sync without an id walks all pages again, filtered by the stored time. With id 103 it sends
  // a single page-0 request that searches by that id.
  syncAndWait([&] { manager_->updateOverlayMetadata(); });
  syncAndWait([&] { manager_->updateOverlayMetadata(103); });
  EXPECT_EQ(indexBodies(), json::parse(R"([
      {"page":0,"search_params":{"date_modified_after":"2016-06-05T00:00:00+0000"}},
      {"page":1,"search_params":{"date_modified_after":"2016-06-05T00:00:00+0000"}},
      {"page":2,"search_params":{"date_modified_after":"2016-06-05T00:00:00+0000"}},
      {"page":0,"search_params":{"id":103}}])"));
}

// With only the index endpoint the manager has nothing to call, even when asked to refresh
// directly.
TEST_F(OverlayIndexSyncTest, NothingIsAskedWithoutAllThreeEndpoints) {
  manager_->setUp({{"overlay_index", server_->url("api/overlays")}}, "ann", kDomain);
  manager_->refreshMetadataCache();
  // Draining the main queue makes any request these calls might have queued run before the fake's
  // log is checked.
  DispatchQueue::drainMain();
  EXPECT_FALSE(manager_->hasEndpoints());
  EXPECT_TRUE(indexBodies().empty());
}

TEST_F(OverlayIndexSyncTest, AFailedDownloadLeavesNoCacheFileAndIsFetchedAgain) {
  signIn();
  // Failures: the answer breaks off half-way; the server refuses.
  const json failures[] = {{{"method", "GET"}, {"path", "/packages/101.zip"}, {"body", "PK-partial"},
                            {"cutHalfway", true}, {"times", 1}},
                           {{"method", "GET"}, {"path", "/packages/101.zip"}, {"status", 500},
                            {"times", 1}}};
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.dump());
    // A failed override stops the test at once, because later checks would then be testing the
    // wrong answer.
    ASSERT_TRUE(server_->override(failure));
    syncAndWait([&] { manager_->downloadOverlays({record(101)}); });
    // Neither failure leaves a partial file in the cache or marks the record downloaded.
    EXPECT_TRUE(cacheFiles().empty());
    EXPECT_FALSE(record(101).isDownloaded());
  }
  // One alert for each failed attempt.
  EXPECT_EQ(alerts_.size(), 2u);
  syncAndWait([&] { manager_->downloadOverlays({record(101)}); });
  // The cache name joins the domain, the server id and the item's modified time, with the colons
  // turned into dashes and the zone dropped.
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{"acme.example_101_2016-05-04T10-00-00.stvo"});
  // The cached file holds the downloaded zip exactly as served, only stored under the .stvo name.
  EXPECT_EQ(bytes(cache() / cacheFiles().front()),
            bytes(std::filesystem::path(STREVIO_FIXTURES_DIR) / "overlay_packages/101.zip"));
  const auto downloaded = record(101);
  EXPECT_TRUE(downloaded.isDownloaded());
  // A finished download moves the record from "new download" to "new open" and raises the open
  // badge to one.
  EXPECT_TRUE(downloaded.isNewOpen);
  EXPECT_FALSE(downloaded.isNewDownload);
  EXPECT_EQ(manager_->overlayOpenNotifications(), 1u);
  // Three requests: the two failures and the success. Failures are fetched again only when asked
  // again.
  EXPECT_EQ(server_->requestsTo("/packages/101.zip").size(), 3u);
}

TEST_F(OverlayIndexSyncTest, OpensACachedPackageAndRefusesOneThatEscapesItsFolder) {
  signIn();
  syncAndWait([&] { manager_->downloadOverlays({record(101)}); });
  syncAndWait([&] { manager_->downloadOverlays({record(103)}); });
  ASSERT_TRUE(record(103).isDownloaded());
  posted_.clear();
  // Both are opened in one call. Only one AddOverlay is expected, and the alert below names the
  // package that was refused.
  manager_->openOverlays({record(101), record(103)});
  std::vector<std::string> uuids;
  for (const auto& [name, object] : posted_) {
    // AddOverlay carries the open instance as its object, which is how its uuid is read here.
    if (name == "AddOverlay") uuids.push_back(static_cast<OverlayOpenInstance*>(object.get())->uuid);
  }
  ASSERT_EQ(uuids.size(), 1u);
  // Where the form tabs open their packages.
  const std::filesystem::path containers = *NZOverlayInputUtilities::tempContainerPathWithFolder("", "");
  EXPECT_EQ(manager_->overlayOpenInstances().front().containerPath,
            (containers / uuids.front()).string() + "/");
  EXPECT_EQ(bytes(containers / uuids.front() / "index.html"),
            "<html><body>Scorebug</body></html>\n");
  // The bad package opened nothing and wrote nothing, inside its container or beside it.
  EXPECT_FALSE(std::filesystem::exists(containers / "escaped.txt"));
  // Exactly one entry under the root, the good package's folder, so the refused package left no
  // folder of its own either.
  size_t folders = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(containers)) ++folders;
  EXPECT_EQ(folders, 1u);
  EXPECT_EQ(manager_->overlayOpenInstances().size(), 1u);
  const auto names = postedNames();
  // The refused open posts no OverlayWindowBack.
  EXPECT_EQ(std::find(names.begin(), names.end(), "OverlayWindowBack"), names.end());
  EXPECT_EQ(alerts_, std::vector<std::string>{
                         "There was a problem extracting \"Lower third\".  Please try again."});
}

TEST_F(OverlayIndexSyncTest, UsersOfADomainShareOneCachedPackage) {
  signIn();
  syncAndWait([&] { manager_->downloadOverlays({record(101)}); });
  // Reopening as bob gives a new store object and manager on the same files. Signing him in then
  // syncs his own copy of the index.
  openLibrary("bob");
  signIn("bob");
  // Bob's copy takes Ann's download without asking the platform again.
  posted_.clear();
  // No wait follows: the checks below rely on bob's download finishing within this call, from the
  // file Ann's download left in the cache.
  manager_->downloadOverlays({record(101, "bob")});
  EXPECT_TRUE(record(101, "bob").isDownloaded());
  // Still only Ann's one request for the package.
  EXPECT_EQ(server_->requestsTo("/packages/101.zip").size(), 1u);
  // A local delete by either keeps the file while the other's record refers to it.
  auto bobs = record(101, "bob");
  // Bob's local delete clears his record, but the file stays because Ann's record still refers to
  // it.
  manager_->deleteOverlayLocally(bobs);
  EXPECT_FALSE(record(101, "bob").isDownloaded());
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{"acme.example_101_2016-05-04T10-00-00.stvo"});
  // Switching back to Ann needs both a reopened library and setUser. Her delete removes the last
  // reference, and with it the file.
  openLibrary("ann");
  manager_->setUser("ann", kDomain);
  auto anns = record(101);
  manager_->deleteOverlayLocally(anns);
  EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(OverlayIndexSyncTest, AnUpdateReplacesTheCachedVersion) {
  signIn();
  syncAndWait([&] { manager_->downloadOverlays({record(101)}); });
  // The same item with a later modified time and the same package URL.
  json newer = {{"id", 101},
                {"type", "Overlay"},
                {"title", "Scorebug"},
                {"last_modified", "2016-07-01T08:00:00+0000"},
                {"url", server_->url("packages/101.zip")}};
  // The next index request, and only that one, returns just this item with a later request time.
  ASSERT_TRUE(server_->override({{"method", "POST"},
                                 {"path", "/api/overlays"},
                                 {"times", 1},
                                 {"body",
                                  {{"success", true},
                                   {"overlays", json::array({newer})},
                                   {"request_time", "2016-07-02T00:00:00+0000"}}}}));
  syncAndWait([&] { manager_->updateOverlayMetadata(101); });
  // The newer metadata makes 101 updatable, which shows as one update badge.
  EXPECT_EQ(manager_->overlayUpdateNotifications(), 1u);
  syncAndWait([&] { manager_->updateOverlays({record(101)}); });
  // The update replaces the cached file: its name now carries the newer time, and the older file
  // is gone.
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{"acme.example_101_2016-07-01T08-00-00.stvo"});
  EXPECT_EQ(manager_->overlayUpdateNotifications(), 0u);
  EXPECT_FALSE(record(101).isUpdatable());
}

namespace {

// The containers folder's entries.
size_t entriesIn(const std::filesystem::path& folder) {
  // The error_code form makes a missing folder count as zero instead of throwing, and counting
  // stops at the first error.
  size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace

TEST_F(OverlayIndexSyncTest, UnusablePackagesFromTheLibraryAreReportedAndLeaveNothing) {
  signIn();
  syncAndWait([&] { manager_->downloadOverlays({record(101)}); });
  // The cached package's path is taken from the manager, and the file is overwritten with each
  // broken package below while the record still counts as downloaded.
  const auto cached = manager_->pathForOverlay(record(101), true, ".stvo");
  ASSERT_TRUE(std::filesystem::exists(cached));
  const auto scratch = dir_.path() / "scratch.zip";
  ASSERT_TRUE(makeZip(scratch, {{"index.html", "<html></html>"}}));
  std::string claimsTooMuch = bytes(scratch);
  {
    // The central directory says the entry unpacks to 3.75 GiB.
    const auto at = claimsTooMuch.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(at, std::string::npos);
    // In the ZIP format, offset 24 of a central directory header holds the entry's uncompressed
    // size. Replacing only those four bytes changes the declared size and leaves the stored data
    // as it was.
    claimsTooMuch.replace(at + 24, 4, std::string("\x00\x00\x00\xf0", 4));
  }
  // The scratch file is reused for an archive with no entries.
  ASSERT_TRUE(makeZip(scratch, {}));
  const std::string noEntries = bytes(scratch);
  const struct {
    const char* name;
    std::string package;
  } cases[] = {{"empty file", ""},
               {"archive without entries", noEntries},
               {"not an archive", "PK\x03\x04 this is no zip archive"},
               {"too large unpacked", claimsTooMuch}};
  const std::filesystem::path containers = *NZOverlayInputUtilities::tempContainerPathWithFolder("", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Truncating and rewriting in place keeps the file name the manager looks up.
    std::ofstream(cached, std::ios::binary | std::ios::trunc) << c.package;
    alerts_.clear();
    posted_.clear();
    // The opening flag is set first, so the check below shows that a failed open clears it.
    manager_->updateOverlayValues(record(101).id, {{"opening", true}});
    manager_->openOverlays({record(101)});
    EXPECT_EQ(alerts_, std::vector<std::string>{
                           "There was a problem extracting \"Scorebug\".  Please try again."});
    // Nothing is left in the containers root, not even an empty folder.
    EXPECT_EQ(entriesIn(containers), 0u);
    EXPECT_TRUE(manager_->overlayOpenInstances().empty());
    EXPECT_FALSE(record(101).opening);
    const auto names = postedNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "AddOverlay"), 0);
  }
}

// Downloads that the fake sends in pieces and holds between them, so each progress report can be
// seen before the next piece arrives.
class HeldDownloadTest : public OverlayIndexSyncTest {
 protected:
  static constexpr int kPieces = 4;
  static constexpr const char* kOld = "2016-05-04T10:00:00+0000";
  static constexpr const char* kNew = "2016-07-01T08:00:00+0000";

  // A package of a hundred kilobytes (one argument of the zip tool) that does not shrink
  // on the wire.
  void SetUp() override {
    OverlayIndexSyncTest::SetUp();
    // The fixed seed makes the package identical on every run.
    std::mt19937 random(7);
    std::string filler;
    for (int i = 0; i < 100000; ++i) filler += "0123456789abcdef"[random() % 16];
    ASSERT_TRUE(makeZip(package_, {{"index.html", "<html><body>Big</body></html>"}, {"data.txt", filler}}));
    // Signing in comes after the package is built, so every test starts from a synced library.
    signIn();
  }

  // Tells the library about item `id` at version `modified`, fetched from `url`.
  void announce(int64_t id, const char* modified, const std::string& url) {
    ASSERT_TRUE(server_->override(
        {{"method", "POST"},
         {"path", "/api/overlays"},
         {"times", 1},
         {"body",
          {{"success", true},
           {"overlays", json::array({{{"id", id}, {"type", "Overlay"}, {"title", "Big"},
                                      {"last_modified", modified}, {"url", url}}})},
           {"request_time", "2016-07-02T00:00:00+0000"}}}}));
    // Syncing by id makes the single request the override answers.
    syncAndWait([&] { manager_->updateOverlayMetadata(id); });
  }

  // Runs a download whose answer the server holds after each piece, releasing the next
  // piece once the library reported progress for the last; answers the percentages
  // reported, in order.
  std::vector<double> heldDownload(int64_t id, bool update, int cutAt) {
    const std::string path = "/held/" + std::to_string(id) + ".zip";
    // With kPieces 4 and cutAt -1, the first piece goes out unasked and three releases send the
    // rest. With cutAt 2, two releases are made and the answer then breaks off.
    EXPECT_TRUE(server_->hold(path, package_.string(), kPieces, cutAt));
    const char* progressName = update ? "UpdateUpdateProgress" : "UpdateDownloadProgress";
    // Captures by reference, so each call reads posted_ as it stands, in posting order, taking the
    // progress field that matches the mode.
    auto reports = [&] {
      std::vector<double> values;
      for (const auto& [name, object] : posted_) {
        if (name != progressName) continue;
        const auto* o = static_cast<const Overlay*>(object.get());
        values.push_back(update ? o->updateProgress : o->downloadProgress);
      }
      return values;
    };
    posted_.clear();
    // The downloading or updating flag is set first, so the checks can see the manager clear it.
    manager_->updateOverlayValues(record(id).id, {{update ? "updating" : "downloading", true}});
    if (update)
      manager_->updateOverlays({record(id)});
    else
      manager_->downloadOverlays({record(id)});
    const int releases = cutAt >= 0 ? cutAt : kPieces - 1;
    // Release r waits for the r-th report, so the server never runs ahead of the library and each
    // piece yields at least one report.
    for (int r = 1; r <= releases; ++r) {
      EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return reports().size() >= static_cast<size_t>(r); },
                                              std::chrono::seconds(30)));
      EXPECT_TRUE(server_->release(path));
    }
    // The same end condition as syncAndWait, but posted_ is not cleared, because clearing would
    // drop the reports collected above.
    EXPECT_TRUE(DispatchQueue::runMainUntil(
        [&] {
          const auto names = postedNames();
          return !names.empty() && names.back() == "RefreshOverlayTableViews";
        },
        std::chrono::seconds(30)));
    return reports();
  }

  std::vector<std::string> unfinished() const {
    std::vector<std::string> names;
    for (const auto& name : cacheFiles())
      if (name.find(".part-") != std::string::npos) names.push_back(name);
    return names;
  }

  // Item `id` announced with the held package; for an update, an older version is
  // downloaded first.
  void announceHeld(int64_t id, bool update) {
    const std::string held = server_->url("held/" + std::to_string(id) + ".zip");
    if (update) {
      announce(id, kOld, server_->url("packages/101.zip"));
      syncAndWait([&] { manager_->downloadOverlays({record(id)}); });
    }
    announce(id, kNew, held);
    if (update) ASSERT_TRUE(record(id).isUpdatable());
  }

  const std::filesystem::path package_ = dir_.path() / "big.zip";
};

TEST_F(HeldDownloadTest, ProgressRisesToCompletionAndThePackageOpens) {
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "download");
    const int64_t id = update ? 202 : 201;
    ASSERT_NO_FATAL_FAILURE(announceHeld(id, update));
    const auto percents = heldDownload(id, update, -1);
    // One report at least per piece, each higher than the one before, the last complete.
    ASSERT_GE(percents.size(), static_cast<size_t>(kPieces));
    // Passing less_equal makes is_sorted reject equal neighbours, so this checks that each report
    // is strictly higher than the one before.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end(), std::less_equal<>()));
    EXPECT_GT(percents.front(), 0.0);
    EXPECT_LT(percents.front(), 100.0);
    EXPECT_DOUBLE_EQ(percents.back(), 100.0);
    EXPECT_DOUBLE_EQ(update ? record(id).updateProgress : record(id).downloadProgress, 100.0);
    EXPECT_TRUE(record(id).isDownloaded());
    EXPECT_FALSE(record(id).isUpdatable());
    const auto cached = manager_->pathForOverlay(record(id), true, ".stvo");
    EXPECT_EQ(cached.filename().string(), "acme.example_" + std::to_string(id) + "_2016-07-01T08-00-00.stvo");
    EXPECT_EQ(bytes(cached), bytes(package_));
    // Names containing ".part-" are partial downloads, and none may remain once the download has
    // finished.
    EXPECT_TRUE(unfinished().empty());
    EXPECT_TRUE(alerts_.empty());
  }
  // The update replaced the older version: one file per item.
  EXPECT_EQ(cacheFiles(), (std::vector<std::string>{"acme.example_201_2016-07-01T08-00-00.stvo",
                                                    "acme.example_202_2016-07-01T08-00-00.stvo"}));
  posted_.clear();
  manager_->openOverlays({record(201)});
  ASSERT_EQ(manager_->overlayOpenInstances().size(), 1u);
  // containerPath is "root/uuid/", so its parent is "root/uuid" and the parent of that is the
  // containers root.
  const std::filesystem::path container = manager_->overlayOpenInstances().front().containerPath;
  EXPECT_EQ(container.parent_path().parent_path(),
            std::filesystem::path(*NZOverlayInputUtilities::tempContainerPathWithFolder("", "")));
  EXPECT_EQ(bytes(container / "index.html"), "<html><body>Big</body></html>");
}

TEST_F(HeldDownloadTest, AnAnswerThatBreaksOffHalfWayReportsFailureAndCachesNothing) {
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "download");
    const int64_t id = update ? 202 : 201;
    ASSERT_NO_FATAL_FAILURE(announceHeld(id, update));
    alerts_.clear();
    // Two releases, then the answer breaks off.
    const auto percents = heldDownload(id, update, 2);
    ASSERT_GE(percents.size(), 2u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end(), std::less_equal<>()));
    EXPECT_LT(percents.back(), 100.0);
    EXPECT_EQ(alerts_, std::vector<std::string>{"Failed to download \"Big\".  Please try again."});
    // Not downloaded (or still at the older version), no progress left standing.
    const auto stored = record(id);
    // An update keeps the older version, so the record stays downloaded and updatable; a plain
    // download leaves nothing downloaded.
    EXPECT_EQ(stored.isDownloaded(), update);
    EXPECT_EQ(stored.isUpdatable(), update);
    // Progress goes back to zero and the flag is cleared, so no progress bar is left standing.
    EXPECT_DOUBLE_EQ(update ? stored.updateProgress : stored.downloadProgress, 0.0);
    EXPECT_FALSE(update ? stored.updating : stored.downloading);
    EXPECT_TRUE(unfinished().empty());
  }
  // Only the older version of the updated item is cached.
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{"acme.example_202_2016-05-04T10-00-00.stvo"});
}
