// The overlay library's manager: the account's view of the library records (queries,
// badge counts), the sync with the platform's overlay index, package downloads into
// the download cache and their opening into instance containers, and the housekeeping
// of open instances (restore at start, clean-up at close, closing, tab order). Owner
// thread: the main thread, which also owns the store's context and receives the
// network completions; notifications are posted there, synchronously.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "overlays/ManagedObjectContext.h"
#include "overlays/Overlay.h"
#include "overlays/HXOverlayUploadS3POR.h"
#include "overlays/OverlayOpenInstance.h"
#include "overlays/OverlayOwner.h"
#include "overlays/OverlaySection.h"

class HXAWS;
class NotificationCenter;
class NZAPI;
class NZAPIOperation;
struct NZAPIError;

class HXOverlayDownloadManager {
 public:
  using SortDescriptors = std::vector<ManagedObjectContext::SortDescriptor>;
  // A condition over the records written by code, with "?" placeholders for its values.
  struct Predicate {
    std::string sql;
    ManagedObjectContext::Bindings bindings;
  };

  struct Environment {
    // The store's context; null while the store cannot be opened.
    std::function<std::shared_ptr<ManagedObjectContext>()> context;
    std::function<bool()> saveObjectContext;  // empty: the context's own save
    NotificationCenter* notificationCenter = nullptr;  // null: the default center
    std::function<bool()> restoreOverlays;   // empty: HXSettings' preference
    std::filesystem::path downloadCachePath;  // empty: "download" in application support
    std::function<OverlayTimeFormat::Date()> now;  // empty: the system clock
    // The cloud client; null: NZAPI::sharedManager(). Its completions must run on the
    // owner thread (its main queue).
    NZAPI* api = nullptr;
    // Tells the operator; empty: HXAlertPresenter's alert, when one is installed.
    std::function<void(const std::string& message)> alert;
    // Base address of the library's upload and delete calls; empty: "https://<domain>/".
    std::string platformBaseURL;
    // An S3-compatible storage service's base address for uploads; empty: the
    // storage's regional endpoint.
    std::string storageEndpoint;
  };

  // An index sync stops after this many pages: a platform that keeps paging is not
  // followed forever.
  static constexpr int kMaxIndexPages = 200;

  static constexpr const char* kRefreshOverlayTabNotifications = "RefreshOverlayTabNotifications";
  static constexpr const char* kRefreshOverlayTableViews = "RefreshOverlayTableViews";
  static constexpr const char* kAddOverlay = "AddOverlay";
  static constexpr const char* kConfigureTransition = "ConfigureTransition";
  static constexpr const char* kOveralyInstanceChange = "OveralyInstanceChange";
  static constexpr const char* kUpdateUploadProgress = "UpdateUploadProgress";
  static constexpr const char* kUpdateDownloadProgress = "UpdateDownloadProgress";
  static constexpr const char* kUpdateUpdateProgress = "UpdateUpdateProgress";
  static constexpr const char* kOverlayInstanceUploaded = "OverlayInstanceUploaded";

  // The process-wide library, made on first use (main thread). Its store is the one the
  // application hands over with setSharedStore(); without one it holds nothing.
  static HXOverlayDownloadManager& sharedManager();
  using ContextProvider = std::function<std::shared_ptr<ManagedObjectContext>()>;
  // Main thread; an empty provider forgets the store (the application closes it).
  static void setSharedStore(ContextProvider context, std::function<bool()> saveObjectContext);

  explicit HXOverlayDownloadManager(Environment environment);
  ~HXOverlayDownloadManager();
  HXOverlayDownloadManager(const HXOverlayDownloadManager&) = delete;
  HXOverlayDownloadManager& operator=(const HXOverlayDownloadManager&) = delete;

  void setUser(const std::string& username, const std::string& domain);
  // After login: the endpoints "overlay_create", "overlay_index" and "overlay_webindex"
  // (taken only when all three are present), the user and domain; then the first sync.
  void setUp(const nlohmann::json& endpoints, const std::string& username,
             const std::string& domain);
  bool hasEndpoints() const;

  // --- Metadata sync against the platform's overlay index; each returns at once.
  // Incremental: items modified after the last sync (all when there was none).
  void updateOverlayMetadata();
  void refreshMetadataCache();
  void updateOverlayMetadata(int64_t serverId);
  const std::string& username() const { return username_; }
  const std::string& domain() const { return domain_; }
  const std::filesystem::path& downloadCachePath() const { return env_.downloadCachePath; }

  // --- Queries, limited to the domain and user
  // Absent until both the user and the domain are set; then fixed for the process.
  const std::optional<Predicate>& domainUserPredicate();
  std::vector<Overlay> overlaysWithPredicate(const std::optional<Predicate>& predicate,
                                             const SortDescriptors& sortDescriptors = {});
  // Instances of items of type "Overlay", by `index` ascending.
  std::vector<OverlayOpenInstance> overlayOpenInstances();
  std::vector<std::string> distinctSectionsWithAny(bool any);
  static std::vector<std::string> distinctOwnersWithAny(bool any);
  // The newest sync's time in the cloud's format; absent without one or without a user.
  std::optional<std::string> lastSyncTime();

  // Sets some properties of one library record (marks, busy flags) in the store's
  // context, leaving the others as the library last wrote them; saved with the next save.
  bool updateOverlayValues(int64_t key, const nlohmann::json& values);
  std::optional<OverlaySection> sectionWithKey(std::optional<int64_t> key);
  std::optional<OverlayOwner> ownerWithKey(std::optional<int64_t> key);
  // Whether the item has open instances (true when that cannot be told).
  bool hasOpenInstances(const Overlay& overlay);
  // Commits the store's context.
  void saveObjectContext() { save(); }

  // --- Badge counts
  uint64_t overlayDownloadNotifications();
  uint64_t overlayUpdateNotifications();
  uint64_t overlayOpenNotifications();
  uint64_t transitionDownloadNotifications();
  uint64_t transitionUpdateNotifications();
  uint64_t transitionOpenNotifications();

  // --- Index merge: the elements of one index answer and its "request_time".
  void syncOverlayMetadata(const nlohmann::json& overlays, const std::string& requestTime);

  // --- Download cache
  // "<domain>_<serverId>_<time>.<type>" in the cache folder, of the cached version
  // (`downloadVersion`) or the newest cloud one; `fileType` carries its dot.
  std::filesystem::path pathForOverlay(const Overlay& overlay, bool downloadVersion,
                                       const std::string& fileType) const;
  // Removes the cached package unless another user's record refers to that version.
  void deleteOverlayFromFileSystem(const Overlay& overlay);
  // Removes the cached package and forgets the download; saves.
  void deleteOverlayLocally(Overlay& overlay);

  // --- Packages. The caller has set `downloading` (or `updating`) on each item.
  // A package streams into a temporary file beside the cache and takes its cache name
  // only once it arrived whole, so a failed download leaves nothing that looks cached.
  // Progress goes to `downloadProgress` (`updateProgress`) as a percentage, announced by
  // "UpdateDownloadProgress" ("UpdateUpdateProgress") with the item, a few times per
  // download rather than per received chunk.
  void downloadOverlays(const std::vector<Overlay>& overlays);
  void updateOverlays(const std::vector<Overlay>& overlays);
  // Unpacks each cached package into a new instance container under "Ambrel/Containers",
  // where the form tabs open their packages too, and announces it. A package that is
  // unreadable, empty, too large unpacked or holds an entry that would land outside its
  // container is reported and leaves no container.
  void openOverlays(const std::vector<Overlay>& overlays);
  int64_t transitionButtonIndex() const { return transitionButtonIndex_; }
  void setTransitionButtonIndex(int64_t button) { transitionButtonIndex_ = button; }
  void clearTransition();

  // --- Upload and delete; each returns at once.
  // Sends an open instance's container to the cloud library: a new item with
  // `forceNew`, else over the instance's item. Every upload has a storage transfer
  // client of its own, with the credentials of its own handshake. At the end
  // `uploading` is 0 and `uploadProgress` 100 exactly when the upload succeeded.
  void uploadOverlay(const OverlayOpenInstance& instance, const std::string& title,
                     const std::string& description, bool forceNew);
  // Deletes the item on the cloud and, once the cloud agreed, its record.
  void deleteOverlayFromServer(const Overlay& overlay);
  // Uploads whose storage transfer is running.
  size_t activeTransfers() const { return transfers_.size(); }

  // --- Open instances
  void restore();
  void cleanUp();
  void overlayClosed(OverlayOpenInstance instance);
  // The instances of the open form tabs, in tab order.
  void updateReorderedOverlayTabs(const std::vector<OverlayOpenInstance>& tabInstances);
  void updateInstance(const OverlayOpenInstance& instance);
  void delayedTransitionRestoreForIndex(int64_t buttonNumber);

 private:
  std::shared_ptr<ManagedObjectContext> context();
  void save();
  void post(const char* name, std::shared_ptr<void> object = nullptr);
  // The predicate joined with the domain-and-user condition.
  ManagedObjectContext::FetchRequest scoped(const std::string& entity, const std::string& sql,
                                            ManagedObjectContext::Bindings bindings);
  uint64_t count(const char* type, const std::string& condition);
  std::vector<OverlayOpenInstance> openInstancesOfUser(const std::string& extraSql,
                                                       ManagedObjectContext::Bindings bindings);
  struct IndexSync;
  void download(Overlay overlay, bool update);
  void finishDownload(int64_t key, bool update, const std::filesystem::path& part,
                      const std::string& error);
  void reportProgress(int64_t key, bool update, int64_t received, int64_t expected);
  // Temporary files of downloads that a previous run left unfinished.
  void removeUnfinishedDownloads();
  void tellOperator(const std::string& message);
  void requestIndex(nlohmann::json searchParams);
  void requestIndexPage(std::shared_ptr<IndexSync> sync);
  std::string platformURL(const std::string& path) const;
  std::optional<OverlayOpenInstance> instanceWithKey(int64_t key);
  void setUploadFields(int64_t instanceKey, const nlohmann::json& values);
  void saveFileGetS3Info(int64_t instanceKey, int64_t pendingOverlayId);
  void sendHandshake(int64_t instanceKey, int64_t pendingOverlayId, const std::string& zipPath);
  void uploadOverlayToS3(HXOverlayUploadS3POR request);
  void successfullyPutObjectForInstance(const HXOverlayUploadS3POR& request);
  void failedToPutObjectForInstance(const HXOverlayUploadS3POR& request, const std::string& error);
  void adoptUpload(const HXOverlayUploadS3POR& request, const nlohmann::json& item);
  // Ends an upload: `uploading` 0 (and `uploadProgress` 0 after a failure), then
  // "UpdateUploadProgress"; a close deferred by the upload runs now.
  void endUpload(int64_t instanceKey, bool failed, const std::string& message = {});
  static std::string failureText(const NZAPIOperation& operation, const NZAPIError& error);

  Environment env_;
  std::string username_;
  std::string domain_;
  std::optional<Predicate> domainUserPredicate_;
  std::string createEndpoint_, indexEndpoint_, webEndpoint_;
  int64_t transitionButtonIndex_ = 1;
  // Instances whose upload runs in this process.
  std::set<int64_t> uploadsRunning_;
  // The storage transfer client of each running upload, by instance key.
  std::map<int64_t, std::shared_ptr<HXAWS>> transfers_;
  // Network completions hold it weakly: none runs after the manager has gone.
  std::shared_ptr<HXOverlayDownloadManager*> alive_;
};
