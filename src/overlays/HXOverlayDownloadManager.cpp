/*
 * Keeps the user's local overlay and transition library in step with the platform, and moves
 * packages between the platform, a download cache folder and open form tabs. Index pages are
 * fetched by POST, gathered in an IndexSync and merged into the store by syncOverlayMetadata. A
 * download writes to a temporary ".part-" file that finishDownload renames into the cache;
 * openOverlays extracts a cached package and records an open instance. An upload runs
 * uploadOverlay, saveFileGetS3Info, sendHandshake, uploadOverlayToS3,
 * successfullyPutObjectForInstance and adoptUpload in turn, and every failure ends in endUpload.
 * Callbacks hold alive_ weakly and do nothing once the manager is gone; store access goes through
 * the Environment's context and save hooks, and notifications tell the views what changed.
 */
#include "overlays/HXOverlayDownloadManager.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "cloud/HXAWS.h"
#include "cloud/HXAWSHelper.h"
#include "cloud/NZAPI.h"
#include "cloud/NZAPIOperation.h"
#include "cloud/NZErrorInfo.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXSettings.h"
#include "foundation/HXZipUtils.h"
#include "foundation/HXUtils.h"
#include "overlays/OverlayPackageOpener.h"
#include "overlays/OverlayRecordValues.h"
#include "overlays/OverlaySection.h"
#include "overlays/OverlaySync.h"
#include "platform/DispatchQueue.h"
#include "platform/DurableFile.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace fs = std::filesystem;

namespace {

using Bindings = ManagedObjectContext::Bindings;

// An item is updatable when it is flagged new, has been downloaded before, and its newest platform
// time is later than the time of the version on disk. The downloadDate test keeps this count and
// the downloadable one apart, so no item is counted in both.
constexpr const char* kUpdatableCondition =
    "isNewDownload = 1 AND downloadDate IS NOT NULL AND lastModified > downloadLastModified";
constexpr const char* kDownloadableCondition = "isNewDownload = 1 AND downloadDate IS NULL";
// isNewOpen is set by finishDownload after a successful download, and cleared when the item is
// opened or deleted locally.
constexpr const char* kOpenableCondition = "isNewOpen = 1";

// Only the overlay type gets ".stvo". Every other value, including no type at all, gets ".stvt":
// for example "Transition" or nullopt both give ".stvt".
std::string fileTypeOf(const std::optional<std::string>& type) {
  return type == Overlay::kTypeOverlay ? ".stvo" : ".stvt";
}

}  // namespace

// Each Environment hook left empty gets the process default, so a caller only sets what should
// differ. alive_ is created before the cache work, and the cache folder is prepared before
// leftover partial files are swept.
HXOverlayDownloadManager::HXOverlayDownloadManager(Environment environment)
    : env_(std::move(environment)) {
  if (!env_.notificationCenter) env_.notificationCenter = &NotificationCenter::defaultCenter();
  if (!env_.restoreOverlays)
    env_.restoreOverlays = [] { return HXSettings::sharedManager().restoreOverlays(); };
  if (!env_.now) env_.now = [] { return std::chrono::system_clock::now(); };
  if (!env_.api) env_.api = &NZAPI::sharedManager();
  if (!env_.alert)
    env_.alert = [](const std::string& message) {
      if (const auto presenter = HXAlertPresenter::shared()) presenter->showAlert(message, {});
    };
  // alive_ is the token that every asynchronous callback holds as a weak_ptr. It dies with this
  // object, so a completion that arrives later fails its lock() and returns without touching freed
  // memory.
  alive_ = std::make_shared<HXOverlayDownloadManager*>(this);
  if (env_.downloadCachePath.empty())
    env_.downloadCachePath = fs::path(HXUtils::applicationSupportPath()) / "download";
  // The error_code overload never throws. A folder that already exists is not an error, and a real
  // failure is only logged, so construction always completes.
  std::error_code ec;
  fs::create_directories(env_.downloadCachePath, ec);
  if (ec)
    HXLogError("Cannot create the overlay download folder {}: {}",
               env_.downloadCachePath.string(), ec.message());
  // This runs in the constructor, before this manager can have started any download, so none of
  // its own transfers can be writing a ".part-" file yet.
  removeUnfinishedDownloads();
}

namespace {

// Marks the temporary name of a package while it downloads.
constexpr const char* kPartMarker = ".part-";

}  // namespace

// Deletes every cache entry whose name contains the marker. A directory read error ends the loop
// quietly through ec, and a single failed removal is logged without stopping the sweep.
void HXOverlayDownloadManager::removeUnfinishedDownloads() {
  std::error_code ec;
  for (fs::directory_iterator it(env_.downloadCachePath, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find(kPartMarker) == std::string::npos) continue;
    std::error_code removeError;
    fs::remove(it->path(), removeError);
    if (removeError)
      HXLogError("Cannot remove the unfinished download {}: {}", it->path().string(),
                 removeError.message());
  }
}

namespace {

// The shared library's way to the application's store; main thread only.
HXOverlayDownloadManager::ContextProvider& sharedContext() {
  // A function-local static, so setSharedStore may run before or after sharedManager is first
  // used. The shared manager's hooks read it on every call, so a store set later is still seen.
  static HXOverlayDownloadManager::ContextProvider provider;
  return provider;
}

// Holds the save hook for the shared manager. It stays empty until setSharedStore runs, and while
// it is empty the shared manager's save reports false.
std::function<bool()>& sharedSave() {
  static std::function<bool()> save;
  return save;
}

}  // namespace

// Built once and never deleted. Its context and save hooks are wrappers around sharedContext and
// sharedSave. Until setSharedStore runs, context() gives null, every store-backed method returns
// early, and save() reports false.
HXOverlayDownloadManager& HXOverlayDownloadManager::sharedManager() {
  static HXOverlayDownloadManager* shared = [] {
    Environment env;
    env.context = [] { return sharedContext() ? sharedContext()() : nullptr; };
    env.saveObjectContext = [] {
      if (sharedSave()) return sharedSave()();
      return false;
    };
    return new HXOverlayDownloadManager(std::move(env));  // lives as long as the process
  }();
  return *shared;
}

// Sets the store that the shared manager's wrappers read. Instances built with their own
// Environment are not affected.
void HXOverlayDownloadManager::setSharedStore(ContextProvider context, std::function<bool()> saveObjectContext) {
  sharedContext() = std::move(context);
  sharedSave() = std::move(saveObjectContext);
}

// Completions stay harmless after this: their weak alive_ no longer locks once the alive_ member
// is destroyed with this object.
HXOverlayDownloadManager::~HXOverlayDownloadManager() {
  // Running puts stop; their completions find the manager gone.
  for (auto& [key, transfer] : transfers_) transfer->disconnect();
}

// The state of one index request, shared by every page callback of that request. searchParams is
// sent unchanged on each page, page is the number being asked for, and overlays collects the items
// of every page so they are merged once at the end.
struct HXOverlayDownloadManager::IndexSync {
  nlohmann::json searchParams;
  int page = 0;
  nlohmann::json overlays = nlohmann::json::array();
  std::string requestTime;  // the first page's: nothing older can be missed next time
};

// The three endpoints are taken only when all of them are non-empty strings, so a partial set
// keeps the previous ones. With no endpoints at all, requestIndex does nothing. The user is set
// before the sync because lastSyncTime and the query scope read it.
void HXOverlayDownloadManager::setUp(const nlohmann::json& endpoints, const std::string& username,
                                     const std::string& domain) {
  // Returns an empty string for a missing key, a value that is not a string, or endpoints that are
  // not an object. An empty result counts as "no endpoint".
  const auto text = [&](const char* key) {
    const auto it = endpoints.is_object() ? endpoints.find(key) : endpoints.end();
    return it != endpoints.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string create = text("overlay_create"), index = text("overlay_index"),
                    web = text("overlay_webindex");
  if (!create.empty() && !index.empty() && !web.empty()) {
    createEndpoint_ = create;
    indexEndpoint_ = index;
    webEndpoint_ = web;
  }
  setUser(username, domain);
  updateOverlayMetadata();
}

bool HXOverlayDownloadManager::hasEndpoints() const {
  return !createEndpoint_.empty() && !indexEndpoint_.empty() && !webEndpoint_.empty();
}

// An incremental sync: when an earlier sync date exists, only items changed after it are asked
// for. Otherwise a null json is passed, no search_params are sent, and the full index is fetched.
void HXOverlayDownloadManager::updateOverlayMetadata() {
  const auto since = lastSyncTime();
  requestIndex(since ? nlohmann::json{{"date_modified_after", *since}} : nlohmann::json());
}

// A null parameter always asks for the full index, whatever the last sync date is.
void HXOverlayDownloadManager::refreshMetadataCache() { requestIndex(nullptr); }

// Asks for one item by its platform id. The answer goes through the same paging and merge as any
// other index request.
void HXOverlayDownloadManager::updateOverlayMetadata(int64_t serverId) {
  requestIndex({{"id", serverId}});
}

// Without endpoints nothing is sent and nothing is logged.
void HXOverlayDownloadManager::requestIndex(nlohmann::json searchParams) {
  if (!hasEndpoints()) return;
  auto sync = std::make_shared<IndexSync>();
  sync->searchParams = std::move(searchParams);
  requestIndexPage(std::move(sync));
}

// The body is, for example, {"page":0,"search_params":{"date_modified_after":"…"}}. An error
// inside a successful answer ends the whole sync, and pages already collected are dropped. A
// transport failure logs the operation's own error, and falls back to the transport error when
// there is none or its code is -1.
void HXOverlayDownloadManager::requestIndexPage(std::shared_ptr<IndexSync> sync) {
  nlohmann::json body = {{"page", sync->page}};
  if (!sync->searchParams.is_null()) body["search_params"] = sync->searchParams;
  std::weak_ptr<HXOverlayDownloadManager*> alive = alive_;
  env_.api->POST(
      indexEndpoint_, NZAPI::kDefaultPostTimeoutSec, body,
      [alive, sync](const NZAPIOperation&, const nlohmann::json& response) {
        const auto self = alive.lock();
        if (!self) return;
        if (const auto error = NZAPI::responseError(response)) {
          HXLogError("Failed to update overlay metadata: {}", error->formattedError());
          return;
        }
        const auto it = response.find("overlays");
        const nlohmann::json page =
            it != response.end() && it->is_array() ? *it : nlohmann::json::array();
        HXLogInfo("Successfully returned overlay metadata: [{}]", page.size());
        // Only the first page's time is kept: later pages belong to the same query, and an earlier
        // time can only widen the next incremental request.
        if (sync->page == 0) sync->requestTime = response.value("request_time", std::string());
        for (const auto& element : page) sync->overlays.push_back(element);
        // Further pages only while the platform says there are some and sends items.
        const auto pages = response.find("pages");
        // With "pages": 3 the loop goes from page 0 to 1, then from 1 to 2, and stops after page 2
        // because 3 > 3 is false. An empty page or kMaxIndexPages also stops it, even when the
        // platform reports more pages.
        if (!page.empty() && pages != response.end() && pages->is_number_integer() &&
            pages->get<int64_t>() > sync->page + 1 && sync->page + 1 < kMaxIndexPages) {
          ++sync->page;
          (*self)->requestIndexPage(sync);
          return;
        }
        // When nothing came back at all, no OverlaySync row is written, so the next incremental
        // request asks from the same time as before.
        if (!sync->overlays.empty())
          (*self)->syncOverlayMetadata(sync->overlays, sync->requestTime);
      },
      [alive](const NZAPIOperation& operation, const NZAPIError& error) {
        if (!alive.lock()) return;
        HXLogError("Failed to update overlay metadata:");
        auto info = NZAPI::responseError(operation.responseObject());
        if (!info || info->code() == -1) info = NZAPI::responseError(error);
        HXLogError("{}", info ? info->formattedError() : error.localizedDescription);
      });
}

void HXOverlayDownloadManager::setUser(const std::string& username, const std::string& domain) {
  username_ = username;
  domain_ = domain;
}

// Null when no provider is set or the provider gives none. Each caller treats null as "nothing to
// do".
std::shared_ptr<ManagedObjectContext> HXOverlayDownloadManager::context() {
  return env_.context ? env_.context() : nullptr;
}

// When a save hook exists, only the hook saves and its result is ignored. Only without a hook is
// the context saved directly, with a failure logged.
void HXOverlayDownloadManager::save() {
  if (env_.saveObjectContext) {
    env_.saveObjectContext();
    return;
  }
  if (auto ctx = context()) {
    std::string error;
    if (!ctx->save(error)) HXLogError("Error saving Managed Object Context: {}", error);
  }
}

// Returns false when there is no store or the update fails.
bool HXOverlayDownloadManager::updateOverlayValues(int64_t key, const nlohmann::json& values) {
  auto ctx = context();
  return ctx && ctx->updateObject(Overlay::kEntity, key, values);
}

// Empty when there is no store or no key.
std::optional<OverlaySection> HXOverlayDownloadManager::sectionWithKey(std::optional<int64_t> key) {
  auto ctx = context();
  return ctx && key ? OverlaySection::withKey(*ctx, *key) : std::nullopt;
}

std::optional<OverlayOwner> HXOverlayDownloadManager::ownerWithKey(std::optional<int64_t> key) {
  auto ctx = context();
  return ctx && key ? OverlayOwner::withKey(*ctx, *key) : std::nullopt;
}

void HXOverlayDownloadManager::post(const char* name, std::shared_ptr<void> object) {
  env_.notificationCenter->post(name, std::move(object));
}

// Built the first time both domain and user are known, and kept from then on. Until then it stays
// empty, and scoped() adds no user condition.
const std::optional<HXOverlayDownloadManager::Predicate>&
HXOverlayDownloadManager::domainUserPredicate() {
  if (!domainUserPredicate_ && !domain_.empty() && !username_.empty())
    domainUserPredicate_ = Predicate{"domain = ? AND vornUser = ?", {domain_, username_}};
  return domainUserPredicate_;
}

// Example: with the scope "domain = ? AND vornUser = ?" bound to [d, u] and sql "type = ?" bound
// to [t], the predicate becomes "(domain = ? AND vornUser = ?) AND (type = ?)" bound to [d, u, t].
// The scope's values are placed first because their placeholders come first.
ManagedObjectContext::FetchRequest HXOverlayDownloadManager::scoped(const std::string& entity,
                                                                    const std::string& sql,
                                                                    Bindings bindings) {
  ManagedObjectContext::FetchRequest request{entity, {}, {}, {}, 0};
  const auto& scope = domainUserPredicate();
  if (scope) {
    request.predicate = "(" + scope->sql + ")";
    request.bindings = scope->bindings;
  }
  if (!sql.empty()) {
    request.predicate += (request.predicate.empty() ? "(" : " AND (") + sql + ")";
    for (auto& b : bindings) request.bindings.push_back(std::move(b));
  }
  return request;
}

// Without a predicate, this returns every item of the current domain and user, sorted as asked.
std::vector<Overlay> HXOverlayDownloadManager::overlaysWithPredicate(
    const std::optional<Predicate>& predicate, const SortDescriptors& sortDescriptors) {
  auto ctx = context();
  if (!ctx) return {};
  auto request = predicate ? scoped(Overlay::kEntity, predicate->sql, predicate->bindings)
                           : scoped(Overlay::kEntity, {}, {});
  request.sortDescriptors = sortDescriptors;
  return Overlay::fetch(*ctx, request);
}

// Returns the current user's open instances ordered by tab index. Extra SQL narrows the set
// further, and its bindings follow the scope's bindings.
std::vector<OverlayOpenInstance> HXOverlayDownloadManager::openInstancesOfUser(
    const std::string& extraSql, Bindings bindings) {
  std::vector<OverlayOpenInstance> result;
  auto ctx = context();
  if (!ctx) return result;
  auto request = scoped(OverlayOpenInstance::kEntity, extraSql, std::move(bindings));
  request.sortDescriptors = {{"index", true}};
  if (const auto rows = ctx->executeFetchRequest(request)) {
    for (const auto& row : *rows) result.push_back(OverlayOpenInstance::fromRow(row));
  }
  return result;
}

// Only instances whose library item has the overlay type are returned; transitions are left out.
std::vector<OverlayOpenInstance> HXOverlayDownloadManager::overlayOpenInstances() {
  return openInstancesOfUser("overlay IN (SELECT id FROM Overlay WHERE type = ?)",
                             {Overlay::kTypeOverlay});
}

// "Any Section" comes first when asked for, and is returned even without a store. After it comes
// each non-empty section title of the user's items, once, in the order the items are first met.
std::vector<std::string> HXOverlayDownloadManager::distinctSectionsWithAny(bool any) {
  std::vector<std::string> result;
  if (any) result.push_back("Any Section");
  auto ctx = context();
  if (!ctx) return result;
  std::set<std::string> seen;
  for (const auto& overlay : overlaysWithPredicate(std::nullopt)) {
    if (!overlay.section) continue;
    const auto section = OverlaySection::withKey(*ctx, *overlay.section);
    if (!section || !section->title || section->title->empty()) continue;
    if (seen.insert(*section->title).second) result.push_back(*section->title);
  }
  return result;
}

// A fixed list that needs no store: "Any Access" first when asked for, then the four access
// levels.
std::vector<std::string> HXOverlayDownloadManager::distinctOwnersWithAny(bool any) {
  std::vector<std::string> result;
  if (any) result.push_back("Any Access");
  for (const char* owner : {"User", "Site", "Customer", "Domain"}) result.push_back(owner);
  return result;
}

// Stays null until the user scope is known, so the first sync for a user always fetches the full
// index. Otherwise it returns the newest dated OverlaySync row of this user, in the platform's
// time format.
std::optional<std::string> HXOverlayDownloadManager::lastSyncTime() {
  auto ctx = context();
  if (!ctx || !domainUserPredicate()) return std::nullopt;
  auto request = scoped(OverlaySync::kEntity, "date IS NOT NULL", {});
  request.sortDescriptors = {{"date", false}};
  request.fetchLimit = 1;
  const auto rows = ctx->executeFetchRequest(request);
  if (!rows || rows->empty()) return std::nullopt;
  const auto sync = OverlaySync::fromRow(rows->front());
  if (!sync.date) return std::nullopt;
  return OverlayTimeFormat::format(*sync.date);
}

// Example for downloadable overlays: "SELECT count(*) AS n FROM Overlay WHERE (domain = ? AND
// vornUser = ?) AND (type = ? AND isNewDownload = 1 AND downloadDate IS NULL)". Without a store or
// a result row the count is 0.
uint64_t HXOverlayDownloadManager::count(const char* type, const std::string& condition) {
  auto ctx = context();
  if (!ctx) return 0;
  const auto request = scoped(Overlay::kEntity, "type = ? AND " + condition, {type});
  const auto rows = ctx->execute(
      "SELECT count(*) AS n FROM Overlay WHERE " + request.predicate, request.bindings);
  if (!rows || rows->empty()) return 0;
  return (*rows)[0].value("n", uint64_t{0});
}

uint64_t HXOverlayDownloadManager::overlayDownloadNotifications() {
  return count(Overlay::kTypeOverlay, kDownloadableCondition);
}
uint64_t HXOverlayDownloadManager::overlayUpdateNotifications() {
  return count(Overlay::kTypeOverlay, kUpdatableCondition);
}
uint64_t HXOverlayDownloadManager::overlayOpenNotifications() {
  return count(Overlay::kTypeOverlay, kOpenableCondition);
}
uint64_t HXOverlayDownloadManager::transitionDownloadNotifications() {
  return count(Overlay::kTypeTransition, kDownloadableCondition);
}
uint64_t HXOverlayDownloadManager::transitionUpdateNotifications() {
  return count(Overlay::kTypeTransition, kUpdatableCondition);
}
uint64_t HXOverlayDownloadManager::transitionOpenNotifications() {
  return count(Overlay::kTypeTransition, kOpenableCondition);
}

// Counts open instances of every user, because this query is not scoped.
bool HXOverlayDownloadManager::hasOpenInstances(const Overlay& overlay) {
  auto ctx = context();
  if (!ctx) return false;
  const auto rows = ctx->execute("SELECT count(*) AS n FROM OverlayOpenInstance WHERE overlay = ?",
                                 {overlay.id});
  // When in doubt the item counts as open: it is kept.
  return !rows || rows->empty() || (*rows)[0].value("n", int64_t{0}) > 0;
}

// Merges index items into the store. A known item marked trashed and not open anywhere is
// refreshed and then deleted. Any other known item is refreshed, and flagged as a new download
// only when its time is later than the stored one. An unknown item is added and flagged unless it
// is trashed; an unknown trashed item is ignored. A trashed item that is still open is handled as
// an ordinary update, so its record stays. At the end the sync row is linked, trashed items are
// removed, the store is saved once, and one table refresh is posted.
void HXOverlayDownloadManager::syncOverlayMetadata(const nlohmann::json& overlays,
                                                   const std::string& requestTime) {
  auto ctx = context();
  if (!ctx || !overlays.is_array() || overlays.empty()) return;
  HXLogInfo("{} overlays modified since {} available to user: {}, at domain: {}", overlays.size(),
            lastSyncTime().value_or("(null)"), username_, domain_);
  // The sync row takes the first page's request time. When no row results, updated and added items
  // are saved without a sync link.
  const auto sync = OverlaySync::overlaySyncWithDomainUserDate(
      *ctx, domain_, username_, OverlayTimeFormat::parse(requestTime));
  std::vector<Overlay> trashed;
  std::vector<int64_t> updated;
  std::vector<int64_t> added;
  size_t updatedOverlays = 0, updatedTransitions = 0, newOverlays = 0, newTransitions = 0;
  for (const auto& element : overlays) {
    const auto id = OverlayRecordValues::cloudId(element);
    std::optional<Overlay> found;
    if (id) found = Overlay::overlayForDomainUserServerId(*ctx, domain_, username_, *id);
    // Only the exact JSON string "trashed" counts as trashed; a missing or non-string status never
    // does.
    const bool isTrashed = element.is_object() && element.value("status", nlohmann::json()) ==
                                                      nlohmann::json("trashed");
    std::optional<Overlay> result;
    if (found && isTrashed && !hasOpenInstances(*found)) {
      result = Overlay::overlayForDomainUserDict(*ctx, domain_, username_, element);
      // When the refresh fails, the stored record is still queued for deletion.
      trashed.push_back(result.value_or(*found));
    } else if (found) {
      const auto modified = element.find("last_modified");
      const auto time = modified != element.end() && modified->is_string()
                            ? OverlayTimeFormat::parse(modified->get<std::string>())
                            : std::nullopt;
      // The stored time is read before overlayForDomainUserDict rewrites the record. Stored 10:00
      // and answer 10:05 means changed; equal times mean not changed. A missing or unparsable time
      // never counts as changed, although the record is still refreshed.
      const bool changed = time && (!found->lastModified || *time > *found->lastModified);
      result = Overlay::overlayForDomainUserDict(*ctx, domain_, username_, element);
      if (changed && result) {
        result->isNewDownload = true;
        result->save(*ctx);
        updated.push_back(result->id);
        (result->type == Overlay::kTypeOverlay ? updatedOverlays : updatedTransitions)++;
        post(kRefreshOverlayTabNotifications, std::make_shared<Overlay>(*result));
      }
    } else if (!isTrashed) {
      result = Overlay::overlayForDomainUserDict(*ctx, domain_, username_, element);
      if (result) {
        result->isNewDownload = true;
        result->save(*ctx);
        added.push_back(result->id);
        (result->type == Overlay::kTypeOverlay ? newOverlays : newTransitions)++;
        post(kRefreshOverlayTabNotifications, std::make_shared<Overlay>(*result));
      }
    }
    if (result)
      HXLogInfo("Overlay: id:{}, lastModified:{}", result->serverId,
                result->lastModified ? OverlayTimeFormat::format(*result->lastModified) : "(null)");
  }
  // Only trashed items of the overlay type are counted in this log line.
  size_t trashedOverlays = 0;
  for (const auto& t : trashed) trashedOverlays += t.type == Overlay::kTypeOverlay ? 1 : 0;
  HXLogInfo("{} trashed overlays", trashedOverlays);
  HXLogInfo("{} updated overlays", updatedOverlays);
  HXLogInfo("{} updated transitions", updatedTransitions);
  HXLogInfo("{} new overlays", newOverlays);
  HXLogInfo("{} new transitions", newTransitions);
  // The sync links are written after the loop, by record key, once every record has its id.
  if (sync) {
    for (int64_t key : updated) ctx->updateObject(Overlay::kEntity, key, {{"theUpdateSync", sync->id}});
    for (int64_t key : added) ctx->updateObject(Overlay::kEntity, key, {{"theNewSync", sync->id}});
  }
  // The file is removed before the record. deleteOverlayFromFileSystem keeps the file when another
  // user's record names the same downloaded version.
  for (auto& t : trashed) {
    deleteOverlayFromFileSystem(t);
    ctx->deleteObject(Overlay::kEntity, t.id);
  }
  save();
  post(kRefreshOverlayTableViews);
}

// The name is domain_serverId_time plus the extension; for domain "a/b", server id 42 and an
// overlay, that gives "a_b_42_<time>.stvo". downloadVersion picks the version on disk
// (downloadLastModified) instead of the newest on the platform (lastModified), and a missing time
// becomes "(null)".
fs::path HXOverlayDownloadManager::pathForOverlay(const Overlay& overlay, bool downloadVersion,
                                                  const std::string& fileType) const {
  const auto& when = downloadVersion ? overlay.downloadLastModified : overlay.lastModified;
  const std::string time = when ? OverlayTimeFormat::fileNameTime(*when) : "(null)";
  // The domain is the account's host name; anything that could leave the folder is
  // replaced so that a name is always a plain file in the cache.
  std::string domain = overlay.domain;
  for (char& c : domain) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  if (domain == "." || domain == "..") domain = "_";
  return env_.downloadCachePath /
         (domain + "_" + std::to_string(overlay.serverId) + "_" + time + fileType);
}

// The cached file is shared by every user of the domain who downloaded the same version. It is
// kept when another user's record names that version, and also when there is no store or no count
// result.
void HXOverlayDownloadManager::deleteOverlayFromFileSystem(const Overlay& overlay) {
  auto ctx = context();
  std::optional<std::vector<ManagedObjectContext::Row>> others;
  if (ctx)
    others = ctx->execute(
        "SELECT count(*) AS n FROM Overlay WHERE domain = ? AND serverId = ? AND "
        "downloadLastModified = ? AND vornUser != ?",
        {overlay.domain, overlay.serverId, OverlayRecordValues::stored(overlay.downloadLastModified),
         overlay.vornUser});
  if (!others || others->empty() || (*others)[0].value("n", int64_t{0}) > 0) {
    HXLogInfo("Attempted to delete file, but another user shared a reference to it.");
    return;
  }
  const fs::path file = pathForOverlay(overlay, true, fileTypeOf(overlay.type));
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    HXLogWarning("Attempted to delete file, but it did not exist.");
    return;
  }
  if (!fs::remove(file, ec) || ec)
    HXLogError("Could not delete file at path: {}, failed with error: {}.", file.string(),
               ec.message());
}

// Changes the caller's object: the file goes, the download fields are cleared, and isNewOpen goes
// false, so the item is counted neither as openable nor as downloaded. It is then saved and
// announced.
void HXOverlayDownloadManager::deleteOverlayLocally(Overlay& overlay) {
  deleteOverlayFromFileSystem(overlay);
  overlay.clearDownloadFields();
  overlay.isNewOpen = false;
  if (auto ctx = context()) overlay.save(*ctx);
  post(kRefreshOverlayTabNotifications, std::make_shared<Overlay>(overlay));
  post(kRefreshOverlayTableViews);
  save();
}

// Brings back the user's open form tabs at start. Instances whose item or container folder is gone
// are deleted. Overlays are posted to be added, and for each transition button only the first
// instance met is configured while later ones are deleted. Instances of any other downloadType are
// left as they are.
void HXOverlayDownloadManager::restore() {
  auto ctx = context();
  if (!ctx) return;
  std::set<int64_t> restoredButtons;
  for (auto instance : openInstancesOfUser({}, {})) {
    // No upload runs at start: a flag left by a run that ended mid-upload would keep
    // the instance from closing and from uploading again.
    if (instance.uploading && !uploadsRunning_.count(instance.id)) {
      instance.uploading = false;
      ctx->updateObject(OverlayOpenInstance::kEntity, instance.id, {{"uploading", false}});
      save();
    }
    const auto overlay = instance.overlay ? Overlay::withKey(*ctx, *instance.overlay) : std::nullopt;
    std::error_code ec;
    if (!overlay || instance.containerPath.empty() ||
        !fs::is_directory(instance.containerPath, ec)) {
      ctx->deleteObject(OverlayOpenInstance::kEntity, instance.id);
      save();
      continue;
    }
    if (overlay->downloadType == Overlay::kTypeOverlay) {
      post(kAddOverlay, std::make_shared<OverlayOpenInstance>(instance));
    } else if (overlay->downloadType == Overlay::kTypeTransition) {
      // An instance with no index counts as button 0.
      const int64_t button = instance.index.value_or(0);
      if (!restoredButtons.insert(button).second) {
        ctx->deleteObject(OverlayOpenInstance::kEntity, instance.id);
        save();
      } else {
        // The button number goes with the notification as "index", next to the instance.
        env_.notificationCenter->post(kConfigureTransition, std::make_shared<OverlayOpenInstance>(instance),
                                      {{"index", button}});
      }
    }
  }
}

// When the restore setting is on, nothing is removed. Otherwise every open instance record of the
// user is deleted and the store is saved once.
void HXOverlayDownloadManager::cleanUp() {
  if (env_.restoreOverlays()) return;
  auto ctx = context();
  if (!ctx) return;
  for (const auto& instance : openInstancesOfUser({}, {}))
    ctx->deleteObject(OverlayOpenInstance::kEntity, instance.id);
  save();
}

// An instance that is still uploading only gets pendingDeletion, and endUpload completes the close
// later. Otherwise the container folder is removed (a failure is only logged), the record is
// deleted, and the change is announced.
void HXOverlayDownloadManager::overlayClosed(OverlayOpenInstance instance) {
  auto ctx = context();
  if (!ctx) return;
  // The stored record decides: the copy may predate an upload that began since.
  if (const auto rows = ctx->executeFetchRequest(
          {OverlayOpenInstance::kEntity, "id = ?", {instance.id}, {}, 1});
      rows && !rows->empty())
    instance = OverlayOpenInstance::fromRow(rows->front());
  if (instance.uploading) {
    ctx->updateObject(OverlayOpenInstance::kEntity, instance.id, {{"pendingDeletion", true}});
    save();
    return;
  }
  std::error_code ec;
  if (!instance.containerPath.empty()) {
    fs::remove_all(instance.containerPath, ec);
    if (ec) HXLogError("Failed to remove instance container: {}", ec.message());
  }
  ctx->deleteObject(OverlayOpenInstance::kEntity, instance.id);
  save();
  post(kOveralyInstanceChange);
}

// Each instance's index becomes its position in the given list: [c, a, b] gives c 0, a 1, b 2.
void HXOverlayDownloadManager::updateReorderedOverlayTabs(
    const std::vector<OverlayOpenInstance>& tabInstances) {
  auto ctx = context();
  if (!ctx) return;
  for (size_t i = 0; i < tabInstances.size(); ++i)
    ctx->updateObject(OverlayOpenInstance::kEntity, tabInstances[i].id,
                      {{"index", static_cast<int64_t>(i)}});
  post(kOveralyInstanceChange);
  save();
}

// Only the name is written to the stored record; the other fields of the given instance are
// ignored.
void HXOverlayDownloadManager::updateInstance(const OverlayOpenInstance& instance) {
  if (auto ctx = context()) ctx->updateObject(OverlayOpenInstance::kEntity, instance.id,
                                              {{"name", OverlayRecordValues::stored(instance.name)}});
  post(kOveralyInstanceChange);
  save();
}

// The first instance bound to the button is configured, and every further one is deleted. The
// store is saved only when something was deleted.
void HXOverlayDownloadManager::delayedTransitionRestoreForIndex(int64_t buttonNumber) {
  auto ctx = context();
  if (!ctx) return;
  const auto instances = openInstancesOfUser("\"index\" = ?", {buttonNumber});
  if (instances.empty()) return;
  env_.notificationCenter->post(kConfigureTransition, std::make_shared<OverlayOpenInstance>(instances.front()),
                                {{"index", buttonNumber}});
  for (size_t i = 1; i < instances.size(); ++i)
    ctx->deleteObject(OverlayOpenInstance::kEntity, instances[i].id);
  if (instances.size() > 1) save();
}

// Shows the message through the alert hook. By default that hook uses the shared presenter, and
// the message is dropped when there is none.
void HXOverlayDownloadManager::tellOperator(const std::string& message) { env_.alert(message); }

// Each item goes through the same path as an update. The flag only picks which selection, busy and
// progress fields are used.
void HXOverlayDownloadManager::downloadOverlays(const std::vector<Overlay>& overlays) {
  for (const auto& overlay : overlays) download(overlay, false);
}

void HXOverlayDownloadManager::updateOverlays(const std::vector<Overlay>& overlays) {
  for (const auto& overlay : overlays) download(overlay, true);
}

namespace {

// Clears only the pair that belongs to the operation, so a download and an update of one item keep
// separate flags.
void clearFlags(Overlay& overlay, bool update) {
  if (update) {
    overlay.selectedForUpdate = false;
    overlay.updating = false;
  } else {
    overlay.selectedForDownload = false;
    overlay.downloading = false;
  }
}

}  // namespace

// Checks run in this order: shared version, url and type present, request built, type valid. Only
// then does the transfer start. A request that cannot be built also clears isNewDownload, so the
// item stops counting as downloadable.
void HXOverlayDownloadManager::download(Overlay overlay, bool update) {
  auto ctx = context();
  if (!ctx) return;
  const std::string title = overlay.title.value_or("");
  // A version that another user of the domain (or this record) already has is shared.
  const auto shared = Overlay::fetch(
      *ctx, {Overlay::kEntity,
             "domain = ? AND serverId = ? AND downloadLastModified = ?",
             {overlay.domain, overlay.serverId, OverlayRecordValues::stored(overlay.lastModified)},
             {},
             1});
  // No transfer is needed when a record already has the newest version on disk: its download
  // fields are copied. An item with no lastModified never takes this shortcut.
  if (overlay.lastModified && !shared.empty()) {
    overlay.copyDownloadFields(shared.front());
    clearFlags(overlay, update);
    overlay.save(*ctx);
    post(kRefreshOverlayTableViews);
    return;
  }
  if (!overlay.url || !overlay.type) {
    HXLogError("Overlay metadata does not contain url and/or type");
    tellOperator("\"" + title +
                 "\" is missing critical metadata.  Please contact support for assistance in using "
                 "this file.");
    clearFlags(overlay, update);
    overlay.save(*ctx);
    post(kRefreshOverlayTableViews);
    return;
  }
  NZAPIError requestError;
  auto request = env_.api->requestWithMethod("GET", *overlay.url, nullptr, &requestError);
  if (!request) {
    HXLogError("Error constructing overlay download request");
    tellOperator("Failed to construct request for \"" + title + "\".  Please try again.");
    clearFlags(overlay, update);
    overlay.isNewDownload = false;
    overlay.save(*ctx);
    post(kRefreshOverlayTabNotifications, std::make_shared<Overlay>(overlay));
    post(kRefreshOverlayTableViews);
    save();
    return;
  }
  if (overlay.type != Overlay::kTypeOverlay && overlay.type != Overlay::kTypeTransition) {
    HXLogError("Overlay is not of type 'overlay' or 'transition'");
    tellOperator("Type is not '.stvt' or '.stvo' for \"" + title +
                 "\".  Please contact support for assistance in using this file.");
    clearFlags(overlay, update);
    overlay.save(*ctx);
    post(kRefreshOverlayTableViews);
    return;
  }
  // Example: "<cache>/d_42_<time>.stvo.part-<uuid>". The UUID keeps two downloads of the same
  // version apart, and the marker lets the next start remove a leftover.
  const fs::path part = pathForOverlay(overlay, false, fileTypeOf(overlay.type)).string() +
                        kPartMarker + HXSettings::UUIDString();
  // Only the key is captured, so progress and completion reread the stored record instead of this
  // copy.
  const int64_t key = overlay.id;
  ctx->updateObject(Overlay::kEntity, key, {{update ? "updateProgress" : "downloadProgress", 0.0}});
  std::weak_ptr<HXOverlayDownloadManager*> alive = alive_;
  env_.api->download(
      std::move(*request), part.string(),
      [alive, key, update](int64_t received, int64_t expected) {
        if (const auto self = alive.lock()) (*self)->reportProgress(key, update, received, expected);
      },
      [alive, key, update, part](const NZAPIOperation&, const nlohmann::json&) {
        const auto self = alive.lock();
        if (!self) {
          std::error_code ec;
          fs::remove(part, ec);
          return;
        }
        (*self)->finishDownload(key, update, part, {});
      },
      [alive, key, update, part](const NZAPIOperation&, const NZAPIError& error) {
        const auto self = alive.lock();
        if (!self) return;
        (*self)->finishDownload(key, update, part,
                                error.localizedDescription.empty() ? "download failed"
                                                                   : error.localizedDescription);
      });
}

// Nothing is reported when the size is unknown (expected ≤ 0) or the item is gone. Example: 512 of
// 2048 bytes gives 25.0; the value is capped at 100.
void HXOverlayDownloadManager::reportProgress(int64_t key, bool update, int64_t received,
                                              int64_t expected) {
  auto ctx = context();
  auto overlay = ctx ? Overlay::withKey(*ctx, key) : std::nullopt;
  if (!overlay || expected <= 0) return;
  const double percent =
      std::min(100.0, static_cast<double>(received) * 100.0 / static_cast<double>(expected));
  (update ? overlay->updateProgress : overlay->downloadProgress) = percent;
  ctx->updateObject(Overlay::kEntity, key, {{update ? "updateProgress" : "downloadProgress", percent}});
  post(update ? kUpdateUpdateProgress : kUpdateDownloadProgress, std::make_shared<Overlay>(*overlay));
}

// When the item is gone, the temporary file is removed. On success the file is renamed to the name
// of the newest version, and a rename error counts as a failure. After a failure, progress returns
// to 0 and the selection flags are cleared.
void HXOverlayDownloadManager::finishDownload(int64_t key, bool update, const fs::path& part,
                                              const std::string& error) {
  auto ctx = context();
  std::error_code ec;
  auto overlay = ctx ? Overlay::withKey(*ctx, key) : std::nullopt;
  if (!overlay) {
    fs::remove(part, ec);
    return;
  }
  const std::string url = overlay->url.value_or("");
  std::string failure = error;
  if (failure.empty()) {
    const fs::path target = pathForOverlay(*overlay, false, fileTypeOf(overlay->type));
    fs::rename(part, target, ec);
    if (ec)
      failure = ec.message();
    else
      DurableFile::syncFolder(target.parent_path());  // the file itself is on disk already
  }
  // On failure the partial file is removed and the operator is told, while isNewDownload is kept,
  // so the item still counts as downloadable or updatable.
  if (!failure.empty()) {
    fs::remove(part, ec);
    HXLogError("Failed to download overlay ({}): {}", url, failure);
    tellOperator("Failed to download \"" + overlay->title.value_or("") + "\".  Please try again.");
    clearFlags(*overlay, update);
    (update ? overlay->updateProgress : overlay->downloadProgress) = 0;
    overlay->save(*ctx);
    post(kRefreshOverlayTableViews);
    return;
  }
  // The previous version goes only once the new one is in place.
  if (update && overlay->downloadDate && overlay->downloadLastModified != overlay->lastModified)
    deleteOverlayFromFileSystem(*overlay);
  HXLogInfo("Successfully downloaded overlay ({})", url);
  overlay->adoptNewestAsDownloaded(env_.now());
  clearFlags(*overlay, update);
  overlay->isNewDownload = false;
  overlay->isNewOpen = true;
  overlay->save(*ctx);
  post(kRefreshOverlayTabNotifications, std::make_shared<Overlay>(*overlay));
  post(kRefreshOverlayTableViews);
  save();
}

// The first item's type decides the extension and the kind for the whole batch. The first item
// that fails to extract ends the batch: items before it stay open, and the final save and the
// "OverlayWindowBack" notification are skipped.
void HXOverlayDownloadManager::openOverlays(const std::vector<Overlay>& overlays) {
  auto ctx = context();
  if (!ctx || overlays.empty()) return;
  const bool openingOverlays = overlays.front().type == Overlay::kTypeOverlay;
  for (auto overlay : overlays) {
    const fs::path package =
        pathForOverlay(overlay, true, openingOverlays ? ".stvo" : ".stvt");
    // The form tabs' own opening: the same containers, the same checks. A cached
    // package is a file; anything else there is not opened.
    std::error_code ec;
    std::optional<std::string> containerPath;
    // Only the version on disk is opened, and only when it is a regular file; otherwise
    // containerPath stays empty and the item fails.
    if (fs::is_regular_file(package, ec))
      containerPath = OverlayPackageOpener::openItem(package.string()).containerPath;
    if (!containerPath) {
      HXLogError("Failed to extract overlay package {}", package.string());
      tellOperator("There was a problem extracting \"" + overlay.title.value_or("") +
                   "\".  Please try again.");
      overlay.opening = false;
      overlay.save(*ctx);
      post(kRefreshOverlayTableViews);
      return;
    }
    overlay.opening = false;
    overlay.selectedForOpen = false;
    // "<containers>/<uuid>/": the folder's name is the instance's UUID.
    const std::string uuid = fs::path(*containerPath).parent_path().filename().string();
    auto instance =
        OverlayOpenInstance::overlayOpenInstanceForOverlay(*ctx, overlay, uuid, *containerPath);
    if (instance) {
      if (!openingOverlays) {
        // Transitions are bound to the button currently chosen, and the binding is stored before
        // the switcher is told.
        instance->index = transitionButtonIndex_;
        instance->save(*ctx);
      }
      if (openingOverlays)
        post(kAddOverlay, std::make_shared<OverlayOpenInstance>(*instance));
      else
        env_.notificationCenter->post(kConfigureTransition, std::make_shared<OverlayOpenInstance>(*instance),
                                      {{"index", transitionButtonIndex_}});
      overlay.isNewOpen = false;
      post(kRefreshOverlayTabNotifications, std::make_shared<Overlay>(overlay));
      post(kRefreshOverlayTableViews);
    } else {
      // No record refers to it: nothing would ever remove it.
      fs::remove_all(fs::path(*containerPath).parent_path(), ec);
    }
    overlay.save(*ctx);
  }
  save();
  post("OverlayWindowBack");
}

// Only the first instance bound to the current button is deleted. The switcher is told only when
// one existed.
void HXOverlayDownloadManager::clearTransition() {
  auto ctx = context();
  if (!ctx) return;
  const auto bound = openInstancesOfUser("\"index\" = ?", {transitionButtonIndex_});
  if (bound.empty()) return;
  ctx->deleteObject(OverlayOpenInstance::kEntity, bound.front().id);
  save();
  // No instance: the switcher clears the button named by "index".
  env_.notificationCenter->post(kConfigureTransition, nullptr, {{"index", transitionButtonIndex_}});
}

// --- Upload and delete

namespace {

constexpr const char* kFailedToUpload = "Failed to upload overlay.  Please try again.";

// Accepts a JSON integer, or a string that is wholly an integer: "42" gives 42, "42x" gives
// nothing because only 2 of 3 characters were used. Other types, and out-of-range numbers (stoll
// throws), give nothing.
std::optional<int64_t> integerOf(const nlohmann::json& dict, const char* key) {
  if (!dict.is_object()) return std::nullopt;
  const auto it = dict.find(key);
  if (it == dict.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    try {
      size_t used = 0;
      const std::string text = it->get<std::string>();
      const int64_t value = std::stoll(text, &used);
      if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// Strings come back as they are and integers as decimal text; any other type comes back empty, and
// callers treat empty as missing.
std::string textOf(const nlohmann::json& dict, const char* key) {
  if (!dict.is_object()) return {};
  const auto it = dict.find(key);
  if (it == dict.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return {};
}

}  // namespace

std::string HXOverlayDownloadManager::platformURL(const std::string& path) const {
  std::string base = env_.platformBaseURL.empty() ? "https://" + domain_ + "/" : env_.platformBaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

// Uses the same order as the index failure: the answer's own error first, and the transport error
// when there is none or its code is -1.
std::string HXOverlayDownloadManager::failureText(const NZAPIOperation& operation,
                                                  const NZAPIError& error) {
  auto info = NZAPI::responseError(operation.responseObject());
  if (!info || info->code() == -1) info = NZAPI::responseError(error);
  return info ? info->formattedError() : error.localizedDescription;
}

// Looks up by primary key without the user scope, so an instance is found whatever the current
// user.
std::optional<OverlayOpenInstance> HXOverlayDownloadManager::instanceWithKey(int64_t key) {
  auto ctx = context();
  if (!ctx) return std::nullopt;
  const auto rows = ctx->executeFetchRequest({OverlayOpenInstance::kEntity, "id = ?", {key}, {}, 1});
  if (!rows || rows->empty()) return std::nullopt;
  return OverlayOpenInstance::fromRow(rows->front());
}

// Every call also saves the store, so upload state survives a crash between steps.
void HXOverlayDownloadManager::setUploadFields(int64_t instanceKey, const nlohmann::json& values) {
  auto ctx = context();
  if (!ctx) return;
  ctx->updateObject(OverlayOpenInstance::kEntity, instanceKey, values);
  save();
}

// The running mark is cleared even when the instance is gone, so a new upload can start. A failure
// resets progress to 0, while a success keeps it. A close that was deferred during the upload then
// runs.
void HXOverlayDownloadManager::endUpload(int64_t instanceKey, bool failed,
                                         const std::string& message) {
  if (!message.empty()) tellOperator(message);
  uploadsRunning_.erase(instanceKey);
  auto instance = instanceWithKey(instanceKey);
  if (!instance) return;
  instance->uploading = false;
  if (failed) instance->uploadProgress = 0;
  setUploadFields(instanceKey,
                  {{"uploading", false}, {"uploadProgress", instance->uploadProgress}});
  post(kUpdateUploadProgress, std::make_shared<OverlayOpenInstance>(*instance));
  // The operator closed the form tab during the upload: that close completes now, also
  // after a failure, so that no hidden instance comes back at the next start.
  if (instance->pendingDeletion) overlayClosed(*instance);
}

// Works from the stored instance, not the given copy. uploadsRunning_ allows one upload per
// instance at a time. uploading is stored before the request is sent, so a close during the upload
// becomes pendingDeletion. forceNew creates a new item with its type and section; otherwise the
// existing item is updated by id.
void HXOverlayDownloadManager::uploadOverlay(const OverlayOpenInstance& given,
                                             const std::string& title,
                                             const std::string& description, bool forceNew) {
  auto ctx = context();
  if (!ctx) return;
  const auto instance = instanceWithKey(given.id);
  const auto overlay = instance && instance->overlay ? Overlay::withKey(*ctx, *instance->overlay)
                                                     : std::nullopt;
  // This return comes before the running mark is set, so there is nothing for endUpload to undo.
  if (!instance || !overlay) {
    HXLogError("CMS error while updating overlay information: the instance has no library item");
    tellOperator("Failed to send updated data to server.  Please try again.");
    return;
  }
  const int64_t key = instance->id;
  if (!uploadsRunning_.insert(key).second) {
    HXLogWarning("An upload of this overlay instance is already running");
    return;
  }
  setUploadFields(key, {{"uploading", true}, {"uploadProgress", 0.0}});
  nlohmann::json body = {{"title", title}, {"description", description}, {"ownership_type", "user"}};
  if (forceNew) {
    body["type"] = overlay->type.value_or("");
    if (overlay->section) {
      if (const auto section = OverlaySection::withKey(*ctx, *overlay->section))
        body["section_id"] = section->serverId;
    }
  } else {
    body["id"] = overlay->serverId;
  }
  // The id is captured now, because the record may change before the answer arrives.
  const int64_t existingId = overlay->serverId;
  std::weak_ptr<HXOverlayDownloadManager*> alive = alive_;
  static constexpr const char* kFailedToSend = "Failed to send updated data to server.  Please try again.";
  env_.api->POST(
      platformURL(forceNew ? "/api/client/overlay/create" : "/api/client/overlay/update"),
      NZAPI::kDefaultPostTimeoutSec, body,
      [alive, key, forceNew, existingId](const NZAPIOperation&, const nlohmann::json& response) {
        const auto self = alive.lock();
        if (!self) return;
        if (const auto error = NZAPI::responseError(response)) {
          HXLogError("CMS error while updating overlay information: {}", error->formattedError());
          (*self)->endUpload(key, true, kFailedToSend);
          return;
        }
        std::optional<int64_t> pending = existingId;
        // A create must return overlay.id as an integer or numeric string; without it the upload
        // ends as failed.
        if (forceNew) pending = integerOf(response.value("overlay", nlohmann::json()), "id");
        if (!pending) {
          HXLogError("CMS error while updating overlay information: {}",
                     "the answer names no new overlay id");
          (*self)->endUpload(key, true, kFailedToSend);
          return;
        }
        (*self)->saveFileGetS3Info(key, *pending);
      },
      [alive, key](const NZAPIOperation& operation, const NZAPIError& error) {
        const auto self = alive.lock();
        if (!self) return;
        HXLogError("HTTP client failed while updating overlay information: {}",
                   failureText(operation, error));
        (*self)->endUpload(key, true, kFailedToSend);
      });
}

// Packs the instance's container into "<cache>/<instance uuid><extension>". The zip runs
// asynchronously; its result is awaited on a utility queue, and the next step runs back on the
// main queue. A zip that cannot start and a zip that reports false both end the upload.
void HXOverlayDownloadManager::saveFileGetS3Info(int64_t instanceKey, int64_t pendingOverlayId) {
  static constexpr const char* kFailedToPackage =
      "Failed to package overlay for upload.  Please try again.";
  auto ctx = context();
  const auto instance = instanceWithKey(instanceKey);
  const auto overlay = ctx && instance && instance->overlay
                           ? Overlay::withKey(*ctx, *instance->overlay)
                           : std::nullopt;
  if (!overlay) {
    HXLogError("Failed to zip folder: {}", "the instance or its library item has gone");
    endUpload(instanceKey, true, kFailedToPackage);
    return;
  }
  const fs::path zip = env_.downloadCachePath / (instance->uuid + fileTypeOf(overlay->type));
  // The zip tool adds to an archive that exists: a left-over of an earlier attempt goes.
  std::error_code ec;
  fs::remove(zip, ec);
  // A default shared_future is invalid, so a missing container is handled the same as a zip that
  // could not start.
  std::shared_future<bool> zipped;
  if (!instance->containerPath.empty() && fs::is_directory(instance->containerPath, ec))
    zipped = HXZipUtils::zipFrom(instance->containerPath, zip.string());
  if (!zipped.valid()) {
    HXLogError("Failed to zip folder: {}", instance->containerPath);
    endUpload(instanceKey, true, kFailedToPackage);
    return;
  }
  std::weak_ptr<HXOverlayDownloadManager*> alive = alive_;
  const std::string zipPath = zip.string();
  DispatchQueue::global(DispatchQueue::QoS::Utility)->async([alive, zipped, instanceKey,
                                                            pendingOverlayId, zipPath] {
    // get() blocks until the zip ends, which is why the wait runs off the main queue. The store is
    // used only after the hop back to main.
    const bool ok = zipped.get();
    DispatchQueue::main()->async([alive, ok, instanceKey, pendingOverlayId, zipPath] {
      const auto self = alive.lock();
      if (!self) return;
      if (!ok) {
        HXLogError("Failed to zip folder: {}", zipPath);
        (*self)->endUpload(instanceKey, true, kFailedToPackage);
        return;
      }
      (*self)->sendHandshake(instanceKey, pendingOverlayId, zipPath);
    });
  });
}

// Asks for temporary storage credentials for the package's file name. The answer must carry
// non-empty access_key, secret, bucket, key and id, where numbers count through textOf. token and
// region are optional, and the whole answer travels on as s3Dict.
void HXOverlayDownloadManager::sendHandshake(int64_t instanceKey, int64_t pendingOverlayId,
                                             const std::string& zipPath) {
  static constexpr const char* kFailedToRetrieve =
      "Failed to retrieve upload information for overlay.  Please try again.";
  std::weak_ptr<HXOverlayDownloadManager*> alive = alive_;
  env_.api->GET(
      platformURL("/api/client/overlay/s3handshake"),
      {{"filename", fs::path(zipPath).filename().string()}},
      [alive, instanceKey, pendingOverlayId, zipPath](const NZAPIOperation&,
                                                      const nlohmann::json& response) {
        const auto self = alive.lock();
        if (!self) return;
        if (const auto error = NZAPI::responseError(response)) {
          HXLogError("CMS error while getting S3 handshake information: {}", error->formattedError());
          (*self)->endUpload(instanceKey, true, kFailedToRetrieve);
          return;
        }
        for (const char* field : {"access_key", "secret", "bucket", "key", "id"}) {
          if (textOf(response, field).empty()) {
            HXLogError("CMS error while getting S3 handshake information: no \"{}\"", field);
            (*self)->endUpload(instanceKey, true, kFailedToRetrieve);
            return;
          }
        }
        (*self)->uploadOverlayToS3({instanceKey, pendingOverlayId, response, zipPath});
      },
      [alive, instanceKey](const NZAPIOperation& operation, const NZAPIError& error) {
        const auto self = alive.lock();
        if (!self) return;
        HXLogError("HTTP client failed while getting S3 handshake information: {}",
                   failureText(operation, error));
        (*self)->endUpload(instanceKey, true, kFailedToRetrieve);
      });
}

// Checks the package file first and the credentials second. Progress is reported to the main queue
// only when the whole percent changes. The client is registered in transfers_ so the destructor
// can disconnect it. The put runs on a utility queue, and its result is handled on the main queue.
void HXOverlayDownloadManager::uploadOverlayToS3(HXOverlayUploadS3POR request) {
  // A client of its own: a concurrent upload has other credentials, and its end must
  // not take this one's client away.
  auto transfer = std::make_shared<HXAWS>();
  nlohmann::json credentials = {{"bucket", textOf(request.s3Dict, "bucket")},
                                {"key", textOf(request.s3Dict, "access_key")},
                                {"secret", textOf(request.s3Dict, "secret")},
                                {"sessionToken", textOf(request.s3Dict, "token")},
                                {"region", HXAWSHelper::stringToRegion(textOf(request.s3Dict, "region"))}};
  // A configured storage endpoint replaces the default one for this client.
  if (!env_.storageEndpoint.empty()) credentials["endpoint"] = env_.storageEndpoint;
  std::error_code ec;
  std::string notStarted;
  if (!fs::is_regular_file(request.filePath, ec))
    notStarted = "no package at " + request.filePath;
  else if (!transfer->connectWithCredentials(credentials))
    notStarted = "the storage credentials or region are not usable";
  if (!notStarted.empty()) {
    // Nothing was sent: the upload ends here, and the operator is told.
    HXLogError("Failed upload: {}", notStarted);
    endUpload(request.instance, true, kFailedToUpload);
    return;
  }
  transfer->setContentType(request.contentType);
  std::weak_ptr<HXOverlayDownloadManager*> alive = alive_;
  const int64_t key = request.instance;
  auto lastPercent = std::make_shared<int>(-1);  // the putting thread's alone
  transfer->setProgressHandler([alive, key, lastPercent](int64_t sent, int64_t total) {
    if (total <= 0) return;
    // Example: 1234 of 10000 bytes gives 12. Further callbacks at 12 are skipped, so the main
    // queue gets at most one update per percent, 101 in all.
    const int percent = static_cast<int>(std::min<int64_t>(100, sent * 100 / total));
    if (percent == *lastPercent) return;
    *lastPercent = percent;
    DispatchQueue::main()->async([alive, key, percent, total] {
      const auto self = alive.lock();
      if (!self) return;
      auto instance = (*self)->instanceWithKey(key);
      // Progress that arrives after endUpload cleared the uploading flag is dropped, so it cannot
      // overwrite the reset value.
      if (!instance || !instance->uploading) return;
      instance->uploadProgress = percent;
      (*self)->setUploadFields(key, {{"uploadProgress", static_cast<double>(percent)}});
      HXLogInfo("[{}] % of [{}] bytes uploaded to Amazon", percent, total);
      (*self)->post(kUpdateUploadProgress, std::make_shared<OverlayOpenInstance>(*instance));
    });
  });
  transfers_[key] = transfer;
  const std::string objectKey = textOf(request.s3Dict, "key");
  // The client is captured by value, which keeps it alive until the put returns, even after its
  // entry leaves transfers_.
  DispatchQueue::global(DispatchQueue::QoS::Utility)->async([alive, transfer, request, objectKey] {
    const bool ok = transfer->putFile(request.filePath, objectKey, 1);
    DispatchQueue::main()->async([alive, transfer, request, ok] {
      const auto self = alive.lock();
      if (!self) return;
      // Only this upload's own client is unregistered.
      const auto it = (*self)->transfers_.find(request.instance);
      if (it != (*self)->transfers_.end() && it->second == transfer) (*self)->transfers_.erase(it);
      if (ok)
        (*self)->successfullyPutObjectForInstance(request);
      else
        (*self)->failedToPutObjectForInstance(request, "the storage refused or the put broke off");
    });
  });
}

// Every put failure ends with the same operator message; the detail goes only to the log.
void HXOverlayDownloadManager::failedToPutObjectForInstance(const HXOverlayUploadS3POR& request,
                                                            const std::string& error) {
  HXLogError("Failed to upload overlay to Amazon: {}", error);
  endUpload(request.instance, true, kFailedToUpload);
}

// Registers the stored file with the platform under the pending item id, using the handshake's id
// and key. The answer's "overlay" goes to adoptUpload; when it is missing, a null json is passed,
// which adoptUpload rejects.
void HXOverlayDownloadManager::successfullyPutObjectForInstance(const HXOverlayUploadS3POR& request) {
  static constexpr const char* kFailedFinal = "Failed to send final data to server.  Please try again.";
  HXLogInfo("Overlay successfully uploaded to Amazon");
  std::weak_ptr<HXOverlayDownloadManager*> alive = alive_;
  env_.api->GET(
      platformURL("/api/client/overlay/upload"),
      {{"id", request.pendingOverlayId},
       {"tmp_file_id", textOf(request.s3Dict, "id")},
       {"tmp_file_name", textOf(request.s3Dict, "key")}},
      [alive, request](const NZAPIOperation&, const nlohmann::json& response) {
        const auto self = alive.lock();
        if (!self) return;
        if (const auto error = NZAPI::responseError(response)) {
          HXLogError("CMS error while updating S3 upload information: {}", error->formattedError());
          (*self)->endUpload(request.instance, true, kFailedFinal);
          return;
        }
        (*self)->adoptUpload(request, response.value("overlay", nlohmann::json()));
      },
      [alive, request](const NZAPIOperation& operation, const NZAPIError& error) {
        const auto self = alive.lock();
        if (!self) return;
        HXLogError("HTTP client failed while updating S3 upload information: {}",
                   failureText(operation, error));
        (*self)->endUpload(request.instance, true, kFailedFinal);
      });
}

// The old package and thumbnail names are taken from the previous record before anything changes.
// The zip is moved to the name the answer gives before the library is touched. After that, the new
// item is stored and the instance is pointed at it.
void HXOverlayDownloadManager::adoptUpload(const HXOverlayUploadS3POR& request,
                                           const nlohmann::json& item) {
  static constexpr const char* kFailedToMove = "Failed to move overlay after update.  Please try again.";
  HXLogInfo("Successfully updated CMS with S3 upload information");
  auto ctx = context();
  const auto instance = instanceWithKey(request.instance);
  const auto previous = ctx && instance && instance->overlay
                            ? Overlay::withKey(*ctx, *instance->overlay)
                            : std::nullopt;
  if (!previous) {
    HXLogError("Failed to rename overlay from temporary file name to permanent name: {}",
               "the instance or its library item has gone");
    endUpload(request.instance, true, kFailedToMove);
    return;
  }
  const fs::path oldThumbnail = pathForOverlay(*previous, true, ".png");
  const fs::path oldPackage = pathForOverlay(*previous, true, fileTypeOf(previous->type));
  const int64_t oldServerId = previous->serverId;

  // The cached name of the uploaded version, from the registration's answer. The zip
  // takes it before anything in the library changes: a failed move leaves the
  // library as it was rather than an entry that points at a missing package.
  Overlay probe;
  // pathForOverlay needs only the domain, server id, type and newest time; the probe carries just
  // those.
  probe.domain = domain_;
  const auto serverId = OverlayRecordValues::cloudId(item);
  const std::string type = textOf(item, "type");
  const auto modified = OverlayTimeFormat::parse(textOf(item, "last_modified"));
  // The answer needs a server id, a type, a parsable last_modified and a url. Without them no file
  // is moved and nothing is stored.
  if (!serverId || type.empty() || !modified || textOf(item, "url").empty()) {
    HXLogError("Failed to rename overlay from temporary file name to permanent name: {}",
               "the registration's answer holds no usable overlay");
    endUpload(request.instance, true, "Failed to send final data to server.  Please try again.");
    return;
  }
  probe.serverId = *serverId;
  probe.type = type;
  probe.lastModified = modified;
  // Example: server id 7, time T and the overlay type give "<domain>_7_<T>.stvo", the name a later
  // download of the same version would use.
  const fs::path package = pathForOverlay(probe, false, fileTypeOf(probe.type));
  std::error_code ec;
  fs::rename(request.filePath, package, ec);
  if (ec) {
    HXLogError("Failed to rename overlay from temporary file name to permanent name: {}",
               ec.message());
    endUpload(request.instance, true, kFailedToMove);
    return;
  }
  // If storing fails here, the zip has already been moved under its permanent name and stays in
  // the cache.
  auto adopted = Overlay::overlayForDomainUserDict(*ctx, domain_, username_, item);
  if (!adopted) {
    HXLogError("Failed to rename overlay from temporary file name to permanent name: {}",
               "the uploaded overlay could not be stored");
    endUpload(request.instance, true, kFailedToMove);
    return;
  }
  adopted->adoptNewestAsDownloaded(env_.now());
  adopted->save(*ctx);
  ctx->updateObject(OverlayOpenInstance::kEntity, request.instance, {{"overlay", adopted->id}});
  save();
  // An overwrite supersedes the previous cached version (never the one just moved in).
  if (oldServerId == request.pendingOverlayId && oldPackage != package) {
    fs::remove(oldPackage, ec);
    if (ec) HXLogError("Failed to remove overwritten version of overlay: {}", ec.message());
  }
  const fs::path thumbnail = pathForOverlay(*adopted, true, ".png");
  // An overwrite moves the thumbnail to the new name. A new item gets a copy, because the previous
  // item still uses the old one.
  if (fs::exists(oldThumbnail, ec) && oldThumbnail != thumbnail) {
    if (oldServerId == request.pendingOverlayId)
      fs::rename(oldThumbnail, thumbnail, ec);
    else
      fs::copy_file(oldThumbnail, thumbnail, fs::copy_options::overwrite_existing, ec);
    if (ec) HXLogError("Failed to rename overlay thumbnail: {}", ec.message());
  }
  // 100 is written before endUpload, which keeps the progress of an upload that succeeded.
  setUploadFields(request.instance, {{"uploadProgress", 100.0}});
  // The instance is read before endUpload, which may delete it when a close was pending, so the
  // uploaded notification still gets its copy.
  const auto uploaded = instanceWithKey(request.instance);
  endUpload(request.instance, false);
  if (uploaded) post(kOverlayInstanceUploaded, std::make_shared<OverlayOpenInstance>(*uploaded));
  post(kRefreshOverlayTableViews);
}

// Asks the platform to delete the item by its server id. On success the local record is deleted
// only if it still exists, and the views are told; either kind of failure only tells the operator.
void HXOverlayDownloadManager::deleteOverlayFromServer(const Overlay& overlay) {
  static constexpr const char* kFailedToDelete = "Failed to delete overlay.  Please try again.";
  std::weak_ptr<HXOverlayDownloadManager*> alive = alive_;
  const int64_t key = overlay.id;
  env_.api->POST(
      platformURL("/api/client/overlay/delete"), NZAPI::kDefaultPostTimeoutSec,
      {{"id", overlay.serverId}},
      [alive, key](const NZAPIOperation&, const nlohmann::json& response) {
        const auto self = alive.lock();
        if (!self) return;
        if (const auto error = NZAPI::responseError(response)) {
          HXLogError("CMS error while deleting overlay: {}", error->formattedError());
          (*self)->tellOperator(kFailedToDelete);
          return;
        }
        auto ctx = (*self)->context();
        const auto stored = ctx ? Overlay::withKey(*ctx, key) : std::nullopt;
        if (!stored) return;
        ctx->deleteObject(Overlay::kEntity, key);
        (*self)->post(kRefreshOverlayTabNotifications, std::make_shared<Overlay>(*stored));
        (*self)->post(kRefreshOverlayTableViews);
        (*self)->save();
      },
      [alive](const NZAPIOperation& operation, const NZAPIError& error) {
        const auto self = alive.lock();
        if (!self) return;
        HXLogError("HTTP client failed while deleting overlay: {}", failureText(operation, error));
        (*self)->tellOperator(kFailedToDelete);
      });
}
