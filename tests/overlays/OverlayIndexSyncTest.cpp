// The overlay index sync against the local fake of the cloud platform, which pages its
// index two items at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "OverlayLibraryFixture.h"
#include "cloud/NZAPI.h"
#include "overlays/Overlay.h"
#include "overlays/OverlaySection.h"
#include "platform/DispatchQueue.h"
#include "servers/CloudFakeServer.h"

using json = nlohmann::json;

class OverlayIndexSyncTest : public OverlayLibraryFixture {
 protected:
  void SetUp() override {
    OverlayLibraryFixture::SetUp();
    std::string error;
    server_ = CloudFakeServer::start(&error);
    ASSERT_TRUE(server_) << error;
    api_ = NZAPI::create(server_->clientConfiguration());
    bool signedIn = false;
    api_->POST(server_->url("api/vorn/login"),
               {{"email", "operator@example.test"}, {"password", "correct horse \"battery\""}},
               [&](const NZAPIOperation&, const json&) { signedIn = true; }, nullptr);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return signedIn; }, std::chrono::seconds(30)));
    openLibrary();
  }

  // Runs the main queue until the sync has stored its result.
  void syncAndWait(const std::function<void()>& start) {
    posted_.clear();
    start();
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] {
          const auto names = postedNames();
          return !names.empty() && names.back() == "RefreshOverlayTableViews";
        },
        std::chrono::seconds(30)));
  }

  json indexBodies() const {
    json bodies = json::array();
    for (const auto& r : server_->requestsTo("/api/overlays")) bodies.push_back(r.body);
    return bodies;
  }

  std::unique_ptr<CloudFakeServer> server_;
};

TEST_F(OverlayIndexSyncTest, FollowsThePagesAndMergesTheWholeIndex) {
  const json endpoints = {{"overlay_create", server_->url("api/overlays/create")},
                          {"overlay_index", server_->url("api/overlays")},
                          {"overlay_webindex", server_->url("web/overlays")}};
  syncAndWait([&] { manager_->setUp(endpoints, "ann", kDomain); });
  EXPECT_EQ(indexBodies(), json::parse(R"([{"page":0},{"page":1},{"page":2}])"));

  // 104 is trashed and unknown, 105 has a text id: neither is stored.
  std::vector<int64_t> ids;
  for (const auto& o : manager_->overlaysWithPredicate(std::nullopt, {{"serverId", true}})) {
    ids.push_back(o.serverId);
    EXPECT_TRUE(o.isNewDownload);
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{101, 102, 103}));
  const auto scorebug = Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 101);
  EXPECT_EQ(OverlaySection::withKey(context(), *scorebug->section)->title, "Sports");
  EXPECT_EQ(manager_->overlayDownloadNotifications(), 2u);
  EXPECT_EQ(manager_->transitionDownloadNotifications(), 1u);
  EXPECT_EQ(manager_->lastSyncTime(), "2016-06-05T00:00:00+0000");

  // The next sync asks for what changed since; one item is asked for by its id.
  server_->clearRequests();
  syncAndWait([&] { manager_->updateOverlayMetadata(); });
  syncAndWait([&] { manager_->updateOverlayMetadata(103); });
  EXPECT_EQ(indexBodies(), json::parse(R"([
      {"page":0,"search_params":{"date_modified_after":"2016-06-05T00:00:00+0000"}},
      {"page":1,"search_params":{"date_modified_after":"2016-06-05T00:00:00+0000"}},
      {"page":2,"search_params":{"date_modified_after":"2016-06-05T00:00:00+0000"}},
      {"page":0,"search_params":{"id":103}}])"));
}

TEST_F(OverlayIndexSyncTest, NothingIsAskedWithoutAllThreeEndpoints) {
  manager_->setUp({{"overlay_index", server_->url("api/overlays")}}, "ann", kDomain);
  manager_->refreshMetadataCache();
  DispatchQueue::drainMain();
  EXPECT_FALSE(manager_->hasEndpoints());
  EXPECT_TRUE(indexBodies().empty());
}
