// Overlay upload and cloud delete against the local fake of the cloud platform and the
// S3-compatible storage server, which checks every put's SigV4 signature.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "OverlayLibraryFixture.h"
#include "cloud/NZAPI.h"
#include "cloud/UploaderTestSupport.h"
#include "foundation/HXZipUtils.h"
#include "overlays/Overlay.h"
#include "overlays/OverlayOpenInstance.h"
#include "platform/DispatchQueue.h"
#include "servers/CloudFakeServer.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kBucket = "strevio-overlays";
// Cloud time given to synced items and used as their sync time.
constexpr const char* kOld = "2016-05-04T10:00:00+0000";

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

class OverlayUploadTest : public OverlayLibraryFixture {
 protected:
  // One storage server is started for the whole suite and shared by its tests. A failed start is
  // reported by each test's SetUp through s3Error_ instead of stopping here.
  static void SetUpTestSuite() {
    std::string error;
    s3_ = S3TestServer::start("strevio-overlay-s3", kBucket, &error).release();
    s3Error_ = error;
  }
  static void TearDownTestSuite() {
    delete s3_;
    s3_ = nullptr;
  }

  // Each test gets its own fake platform server and signs in through it. It runs the main queue
  // for up to 30 seconds until the login callback fires, then points the library at both servers
  // and opens it.
  void SetUp() override {
    OverlayLibraryFixture::SetUp();
    ASSERT_NE(s3_, nullptr) << s3Error_;
    std::string error;
    server_ = CloudFakeServer::start(&error);
    ASSERT_TRUE(server_) << error;
    api_ = NZAPI::create(server_->clientConfiguration());
    bool signedIn = false;
    api_->POST(server_->url("api/vorn/login"),
               {{"email", "operator@example.test"}, {"password", "correct horse \"battery\""}},
               [&](const NZAPIOperation&, const json&) { signedIn = true; }, nullptr);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return signedIn; }, std::chrono::seconds(30)));
    platformBaseURL_ = server_->base();
    storageEndpoint_ = s3_->endpoint();
    openLibrary();
  }

  // Item 5 of the library, owned by the user, downloaded, with a cached package and
  // thumbnail, and one open instance of it whose container holds the form's data.
  OverlayOpenInstance openItem(const std::string& uuid = "inst-a", int64_t serverId = 5) {
    // Item serverId is synced with a user owner and section 7 and marked downloaded. Fake package
    // and thumbnail files are written at its cached paths, and its container gets a formData.json
    // and an open instance named Scorebug.
    json element = item(serverId, kOld);
    element["owner"] = {{"id", 1}, {"title", "Ann"}, {"type", "user"}};
    element["section"] = {{"id", 7}, {"title", "Sports"}};
    manager_->syncOverlayMetadata(json::array({element}), kOld);
    auto overlay = *Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", serverId);
    overlay.adoptNewestAsDownloaded(*overlay.lastModified);
    EXPECT_TRUE(overlay.save(context()));
    fs::create_directories(cache());
    std::ofstream(manager_->pathForOverlay(overlay, true, ".stvo")) << "old package";
    std::ofstream(manager_->pathForOverlay(overlay, true, ".png")) << "thumbnail";
    const fs::path container = support() / "containers" / uuid;
    fs::create_directories(container);
    std::ofstream(container / "formData.json") << R"({"home":"Lions"})";
    auto instance =
        OverlayOpenInstance::overlayOpenInstanceForOverlay(context(), overlay, uuid, container.string() + "/");
    EXPECT_TRUE(instance);
    instance->name = "Scorebug";
    EXPECT_TRUE(instance->save(context()));
    EXPECT_TRUE(store_->saveObjectContext());
    // Clears the notifications from setup, so waitForEnd and postedNames see only what the upload
    // posts.
    posted_.clear();
    return *instance;
  }

  // Reads the instance back from the store by key, because the copy a test holds does not see the
  // manager's later changes.
  OverlayOpenInstance stored(int64_t key) {
    const auto rows = context().executeFetchRequest({"OverlayOpenInstance", "id = ?", {key}, {}, 1});
    EXPECT_TRUE(rows && !rows->empty());
    return OverlayOpenInstance::fromRow(rows->front());
  }

  // Runs the main queue until every upload of `keys` has ended.
  void waitForEnd(const std::vector<int64_t>& keys) {
    // An upload counts as ended once any UpdateUploadProgress posted so far carries an instance
    // with that key and uploading false. All keys must meet this within 60 seconds.
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] {
          return std::all_of(keys.begin(), keys.end(), [&](int64_t key) {
            return std::any_of(posted_.begin(), posted_.end(), [&](const auto& p) {
              if (p.first != "UpdateUploadProgress") return false;
              const auto instance = std::static_pointer_cast<OverlayOpenInstance>(p.second);
              return instance->id == key && !instance->uploading;
            });
          });
        },
        std::chrono::seconds(60)));
  }

  // Keeps only calls to the overlay endpoints, in the order the server received them, dropping the
  // login.
  std::vector<std::string> platformCalls() const {
    std::vector<std::string> calls;
    for (const auto& r : server_->requests())
      if (r.path.rfind("/api/client/overlay/", 0) == 0) calls.push_back(r.method + " " + r.path);
    return calls;
  }
  // Where the storage server keeps an object's bytes for a key; the object's metadata file sits
  // next to it with another suffix.
  static fs::path storedObject(const std::string& key) {
    return s3_->dir() / "store" / kBucket / (key + "._S3rver_object");
  }

  static inline S3TestServer* s3_ = nullptr;
  static inline std::string s3Error_;
  std::unique_ptr<CloudFakeServer> server_;
};

TEST_F(OverlayUploadTest, SaveAsNewRunsTheCallsInOrderAndAddsASecondItem) {
  const auto instance = openItem();
  auto original = *Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 5);
  const fs::path originalPackage = manager_->pathForOverlay(original, true, ".stvo");

  // true asks for a new item. The calls are create, then the handshake for storage credentials,
  // then the put, then upload to register the stored file.
  manager_->uploadOverlay(instance, "Scorebug 2", "With the clock", true);
  // uploading is already set in the store when uploadOverlay returns.
  EXPECT_TRUE(stored(instance.id).uploading);
  // A second press while it runs starts nothing.
  manager_->uploadOverlay(instance, "Scorebug 2", "With the clock", true);
  // The second press started nothing, so each platform call is listed once below.
  waitForEnd({instance.id});

  EXPECT_TRUE(alerts_.empty()) << alerts_.front();
  EXPECT_EQ(platformCalls(),
            (std::vector<std::string>{"POST /api/client/overlay/create", "GET /api/client/overlay/s3handshake",
                                      "GET /api/client/overlay/upload"}));
  const auto create = server_->requestsTo("/api/client/overlay/create").front();
  // Create sends the item's section id and owner type along with the new title and description.
  EXPECT_EQ(create.body, (json{{"type", "Overlay"}, {"section_id", 7}, {"title", "Scorebug 2"},
                               {"description", "With the clock"}, {"ownership_type", "user"}}));
  EXPECT_EQ(server_->requestsTo("/api/client/overlay/s3handshake").front().query,
            (json{{"filename", "inst-a.stvo"}}));
  // Register sends the new id from create (901), the handshake's temporary file id and the storage
  // key.
  EXPECT_EQ(server_->requestsTo("/api/client/overlay/upload").front().query,
            (json{{"id", "901"}, {"tmp_file_id", "tmp-inst-a.stvo"}, {"tmp_file_name", "uploads/inst-a.stvo"}}));
  // The storage holds the zip of the container, put as a zip.
  const auto metadata = json::parse(bytesOf(s3_->dir() / "store" / kBucket / "uploads/inst-a.stvo._S3rver_metadata.json"));
  EXPECT_EQ(metadata.value("content-type", ""), "application/zip");

  // The new item is added as downloaded, with the uploaded zip as its cached package, so its bytes
  // equal the stored object. The temporary zip named after the instance is gone.
  const auto added = Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 901);
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->isDownloaded());
  EXPECT_EQ(added->downloadTitle, "Scorebug 2");
  const fs::path package = manager_->pathForOverlay(*added, true, ".stvo");
  EXPECT_EQ(bytesOf(package), bytesOf(storedObject("uploads/inst-a.stvo")));
  const fs::path unpacked = dir_.path() / "unpacked";
  ASSERT_TRUE(HXZipUtils::extractNow(package.string(), unpacked.string()));
  EXPECT_EQ(bytesOf(unpacked / "formData.json"), R"({"home":"Lions"})");
  EXPECT_FALSE(fs::exists(cache() / "inst-a.stvo"));
  // The item the instance came from keeps its record, package and thumbnail; the
  // thumbnail is copied to the new item.
  EXPECT_TRUE(Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 5));
  EXPECT_EQ(bytesOf(originalPackage), "old package");
  EXPECT_EQ(bytesOf(manager_->pathForOverlay(original, true, ".png")), "thumbnail");
  EXPECT_EQ(bytesOf(manager_->pathForOverlay(*added, true, ".png")), "thumbnail");

  // The instance now points at the new item, and its progress is 100.
  const auto after = stored(instance.id);
  EXPECT_EQ(after.overlay, added->id);
  EXPECT_FALSE(after.uploading);
  EXPECT_EQ(after.uploadProgress, 100);
  const auto names = postedNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "OverlayInstanceUploaded"), names.end());
  EXPECT_EQ(names.back(), "RefreshOverlayTableViews");
  EXPECT_EQ(manager_->activeTransfers(), 0u);
}

TEST_F(OverlayUploadTest, OverwriteKeepsTheIdReplacesThePackageAndMovesTheThumbnail) {
  const auto instance = openItem();
  const auto original = *Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 5);
  const fs::path oldPackage = manager_->pathForOverlay(original, true, ".stvo");
  const fs::path oldThumbnail = manager_->pathForOverlay(original, true, ".png");
  // Closing the form tab during the upload only defers the close.
  manager_->uploadOverlay(instance, "Scorebug", "Updated", false);
  manager_->overlayClosed(instance);
  EXPECT_TRUE(stored(instance.id).pendingDeletion);
  EXPECT_TRUE(fs::exists(instance.containerPath));
  waitForEnd({instance.id});

  EXPECT_TRUE(alerts_.empty());
  // false overwrites item 5: update is called instead of create, and upload registers the file
  // under id 5.
  EXPECT_EQ(server_->requestsTo("/api/client/overlay/update").front().body,
            (json{{"id", 5}, {"title", "Scorebug"}, {"description", "Updated"}, {"ownership_type", "user"}}));
  EXPECT_EQ(server_->requestsTo("/api/client/overlay/upload").front().query.value("id", ""), "5");
  const auto updated = *Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 5);
  // The new cached version time gives new cache paths. The old package and thumbnail are removed,
  // and the thumbnail is moved to the new path.
  EXPECT_NE(updated.downloadLastModified, original.downloadLastModified);
  EXPECT_TRUE(fs::exists(manager_->pathForOverlay(updated, true, ".stvo")));
  EXPECT_FALSE(fs::exists(oldPackage));
  EXPECT_FALSE(fs::exists(oldThumbnail));
  EXPECT_EQ(bytesOf(manager_->pathForOverlay(updated, true, ".png")), "thumbnail");
  // Overwriting adds no item.
  EXPECT_EQ(manager_->overlaysWithPredicate(std::nullopt).size(), 1u);
  // The deferred close ran once the upload had succeeded.
  EXPECT_TRUE(context().executeFetchRequest({"OverlayOpenInstance", {}, {}, {}, 0})->empty());
  EXPECT_FALSE(fs::exists(instance.containerPath));
}

TEST_F(OverlayUploadTest, EveryFailedStepEndsInFailureAndLeavesTheLibrary) {
  struct Case {
    const char* name;
    json rule;  // the platform's answer to one call
    const char* alert;
    bool reachesRegister;
  };
  // Each case makes one platform call answer once with a failure. The platform refuses create, the
  // handshake or register; the storage rejects a put signed with a wrong secret; or a region with
  // a space stops the transfer before any put. Every case must post exactly one alert, reset the
  // flag and progress, leave the library as it was and free the transfer.
  const json refused = {{"success", false}, {"error", {{"code", 500}, {"message", "Refused"}}}};
  const json handshake = {{"success", true},       {"access_key", "S3RVER"}, {"secret", "S3RVER"},
                          {"token", "t"},          {"region", "eu-central-1"}, {"bucket", kBucket},
                          {"key", "uploads/x.stvo"}, {"id", "tmp-x"}};
  json wrongSecret = handshake;
  wrongSecret["secret"] = "not-the-secret";
  json badRegion = handshake;
  badRegion["region"] = "bad region";
  const Case cases[] = {
      {"create refused", {{"path", "/api/client/overlay/create"}, {"body", refused}},
       "Failed to send updated data to server.  Please try again.", false},
      {"handshake refused", {{"path", "/api/client/overlay/s3handshake"}, {"body", refused}},
       "Failed to retrieve upload information for overlay.  Please try again.", false},
      {"put refused by the storage", {{"path", "/api/client/overlay/s3handshake"}, {"body", wrongSecret}},
       "Failed to upload overlay.  Please try again.", false},
      {"transfer cannot start", {{"path", "/api/client/overlay/s3handshake"}, {"body", badRegion}},
       "Failed to upload overlay.  Please try again.", false},
      {"register refused", {{"path", "/api/client/overlay/upload"}, {"body", refused}},
       "Failed to send final data to server.  Please try again.", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new uuid per case keeps each case's container and instance apart from those of earlier
    // cases.
    const std::string uuid = "fail-" + std::to_string(++n);
    const auto instance = openItem(uuid);
    server_->clearRequests();
    json rule = c.rule;
    // times 1 makes the override answer only once, so later calls get normal answers.
    rule["times"] = 1;
    ASSERT_TRUE(server_->override(rule));
    alerts_.clear();
    manager_->uploadOverlay(instance, "Scorebug 2", "", true);
    waitForEnd({instance.id});
    EXPECT_EQ(alerts_, std::vector<std::string>{c.alert});
    const auto after = stored(instance.id);
    EXPECT_FALSE(after.uploading);
    EXPECT_EQ(after.uploadProgress, 0);
    // Only the register failure gets as far as the upload call.
    EXPECT_EQ(server_->requestsTo("/api/client/overlay/upload").empty(), !c.reachesRegister);
    // Nothing of the library changed: one item, the instance still on it.
    EXPECT_EQ(manager_->overlaysWithPredicate(std::nullopt).size(), 1u);
    EXPECT_EQ(after.overlay, instance.overlay);
    EXPECT_EQ(manager_->activeTransfers(), 0u);
    // The instance is closable again: the close is not deferred.
    manager_->overlayClosed(after);
    EXPECT_TRUE(context().executeFetchRequest({"OverlayOpenInstance", "id = ?", {instance.id}, {}, 1})->empty());
  }
}

TEST_F(OverlayUploadTest, AFailedMoveLeavesNoEntryWithoutItsPackage) {
  const auto instance = openItem();
  // Where the uploaded version would be cached stands a folder the zip cannot replace.
  Overlay probe;
  // probe yields the path the new item 901 would get from its domain, id, type and the cloud time
  // expected for it.
  probe.domain = kDomain;
  probe.serverId = 901;
  probe.type = "Overlay";
  probe.lastModified = OverlayTimeFormat::parse("2017-01-01T10:02:00+0000");
  const fs::path target = manager_->pathForOverlay(probe, false, ".stvo");
  // A non-empty folder stands at that path, and the zip cannot replace it, so the move fails.
  fs::create_directories(target / "occupied");
  manager_->uploadOverlay(instance, "Scorebug 2", "", true);
  waitForEnd({instance.id});
  EXPECT_EQ(alerts_, std::vector<std::string>{"Failed to move overlay after update.  Please try again."});
  // The new record is removed again, so no item is left without a package, and the instance stays
  // on its original item.
  EXPECT_FALSE(Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 901));
  EXPECT_EQ(stored(instance.id).overlay, instance.overlay);
  EXPECT_EQ(stored(instance.id).uploadProgress, 0);
}

TEST_F(OverlayUploadTest, TwoConcurrentUploadsPutWithTheirOwnCredentials) {
  const auto a = openItem("inst-a", 5);
  const auto b = openItem("inst-b", 6);
  // The first handshake answered hands out good keys, the second a wrong secret: with
  // a client of its own per upload only the second upload fails.
  json handshake = {{"success", true}, {"access_key", "S3RVER"}, {"secret", "S3RVER"}, {"token", "t"},
                    {"region", "eu-central-1"}, {"bucket", kBucket}, {"id", "tmp"}};
  json first = handshake, second = handshake;
  first["key"] = "uploads/first.stvo";
  second["key"] = "uploads/second.stvo";
  second["secret"] = "not-the-secret";
  ASSERT_TRUE(server_->override({{"path", "/api/client/overlay/s3handshake"}, {"body", first}, {"times", 1}}));
  ASSERT_TRUE(server_->override({{"path", "/api/client/overlay/s3handshake"}, {"body", second}, {"times", 1}}));
  manager_->uploadOverlay(a, "A", "", true);
  manager_->uploadOverlay(b, "B", "", true);
  // Which upload reaches the handshake first is not fixed, so the test learns the order from the
  // recorded handshake queries.
  waitForEnd({a.id, b.id});

  const auto handshakes = server_->requestsTo("/api/client/overlay/s3handshake");
  ASSERT_EQ(handshakes.size(), 2u);
  const bool aFirst = handshakes[0].query.value("filename", "") == "inst-a.stvo";
  const auto& good = aFirst ? a : b;
  const auto& bad = aFirst ? b : a;
  EXPECT_EQ(stored(good.id).uploadProgress, 100);
  EXPECT_EQ(stored(bad.id).uploadProgress, 0);
  // Only the first key was stored; the put signed with the wrong secret was refused.
  EXPECT_TRUE(fs::exists(storedObject("uploads/first.stvo")));
  EXPECT_FALSE(fs::exists(storedObject("uploads/second.stvo")));
  EXPECT_EQ(alerts_, std::vector<std::string>{"Failed to upload overlay.  Please try again."});
  // The transfer count is back to zero after the failure as well.
  EXPECT_EQ(manager_->activeTransfers(), 0u);
}

TEST_F(OverlayUploadTest, CloudDeleteRemovesTheRecordOnlyWhenThePlatformAgrees) {
  struct Case {
    const char* name;
    bool refuse;
  };
  // The refused pass runs first. The agreed pass syncs the same item 42 again, which finds the
  // record still there.
  for (const Case c : {Case{"refused", true}, Case{"agreed", false}}) {
    SCOPED_TRACE(c.name);
    manager_->syncOverlayMetadata(json::array({item(42, kOld)}), kOld);
    const auto overlay = *Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 42);
    const fs::path cached = manager_->pathForOverlay(overlay, false, ".stvo");
    fs::create_directories(cache());
    std::ofstream(cached) << "package";
    if (c.refuse)
      ASSERT_TRUE(server_->override({{"path", "/api/client/overlay/delete"},
                                     {"body", {{"success", false}, {"error", {{"code", 403}, {"message", "No"}}}}},
                                     {"times", 1}}));
    server_->clearRequests();
    alerts_.clear();
    posted_.clear();
    manager_->deleteOverlayFromServer(overlay);
    // Waits for the request to arrive, then runs the main queue until an alert or a notification
    // shows that the answer was handled.
    ASSERT_TRUE(server_->waitForRequests("/api/client/overlay/delete", 1));
    ASSERT_TRUE(DispatchQueue::runMainUntil(
        [&] { return !alerts_.empty() || !posted_.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(server_->requestsTo("/api/client/overlay/delete").front().body, (json{{"id", 42}}));
    const bool exists = Overlay::overlayForDomainUserServerId(context(), kDomain, "ann", 42).has_value();
    // The record is removed only when the platform agrees. The cached package stays in both cases.
    EXPECT_EQ(exists, c.refuse);
    EXPECT_EQ(alerts_.size(), c.refuse ? 1u : 0u);
    if (!c.refuse)
      EXPECT_EQ(postedNames(),
                (std::vector<std::string>{"RefreshOverlayTabNotifications", "RefreshOverlayTableViews"}));
    EXPECT_TRUE(fs::exists(cached));
  }
}

// An uploading flag saved by a run that stopped mid-upload is cleared at restore. After that the
// instance closes at once, and its record and container are removed.
TEST_F(OverlayUploadTest, AFlagLeftByAnInterruptedRunIsClearedAtRestore) {
  auto instance = openItem();
  ASSERT_TRUE(context().updateObject("OverlayOpenInstance", instance.id, {{"uploading", true}}));
  ASSERT_TRUE(store_->saveObjectContext());
  openLibrary();  // the next start
  manager_->restore();
  EXPECT_FALSE(stored(instance.id).uploading);
  manager_->overlayClosed(stored(instance.id));
  EXPECT_TRUE(context().executeFetchRequest({"OverlayOpenInstance", "id = ?", {instance.id}, {}, 1})->empty());
  EXPECT_FALSE(fs::exists(instance.containerPath));
}
