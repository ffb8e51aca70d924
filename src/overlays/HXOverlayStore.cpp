/*
 * Builds the overlay library's storage stack on demand: a model loaded from the resources folder,
 * a coordinator that opens the store file in the "stores" folder under application support, and a
 * context on that coordinator. Each getter returns its cached object or builds it from the layer
 * below, so managedObjectContext pulls in the coordinator and the coordinator pulls in the model.
 * A null result is not cached, so the next call tries again. The Environment that the constructor
 * completes supplies the paths, the defaults, the clock and a load hook. A store the model cannot
 * serve is renamed aside together with its journal files.
 */
#include "overlays/HXOverlayStore.h"

#include <time.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "foundation/HXUtils.h"
#include "overlays/ManagedObjectContext.h"
#include "overlays/ManagedObjectModel.h"
#include "overlays/PersistentStoreCoordinator.h"
#include "platform/CallStack.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

// Journal files SQLite keeps beside a database; moved first, so that a stale one can
// never meet a new store of the same name.
constexpr const char* kSideFileSuffixes[] = {"-wal", "-shm", "-journal"};

// True when the database or any of its side files is present. A filesystem error makes a path
// count as absent, because the error_code overload returns false.
bool anyExists(const fs::path& base) {
  std::error_code ec;
  if (fs::exists(base, ec)) return true;
  for (const char* suffix : kSideFileSuffixes) {
    if (fs::exists(base.string() + suffix, ec)) return true;
  }
  return false;
}

// "yyyyMMdd-HHmmss" in UTC.
std::string utcStamp(std::chrono::system_clock::time_point when) {
  const time_t seconds = std::chrono::system_clock::to_time_t(when);
  struct tm utc {};
  char text[32] = {};
  // If gmtime_r or strftime fails, the name still gets a fixed word in place of the stamp. The
  // collision loop in setStoreAside then keeps names distinct.
  if (!gmtime_r(&seconds, &utc) || strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc) == 0)
    return "unknown-time";
  return text;
}

}  // namespace

// Fills in every Environment field the caller left empty, so the other methods can use env_
// members without checks. The one exception is onModelLoad, which stays optional.
HXOverlayStore::HXOverlayStore(Environment environment) : env_(std::move(environment)) {
  if (env_.applicationSupportPath.empty())
    env_.applicationSupportPath = HXUtils::applicationSupportPath();
  if (!env_.defaults) env_.defaults = &UserDefaults::standardUserDefaults();
  if (!env_.resourcesDir) env_.resourcesDir = fs::path(HXUtils::bundlePath()) / "resources";
  if (!env_.now) env_.now = [] { return std::chrono::system_clock::now(); };
}

HXOverlayStore::HXOverlayStore() : HXOverlayStore(Environment{}) {}

HXOverlayStore::~HXOverlayStore() = default;

fs::path HXOverlayStore::storePath() const {
  return env_.applicationSupportPath / kStoresFolderName / kStoreFileName;
}

fs::path HXOverlayStore::modelPath() const { return *env_.resourcesDir / kModelFileName; }

std::shared_ptr<const ManagedObjectModel> HXOverlayStore::managedObjectModel() {
  // Only a loaded model is cached. After a failure model_ stays null, and each later call writes
  // the flag and tries the load again.
  if (model_) return model_;
  // Written to disk before the load: a process that dies inside it leaves the flag set,
  // and the next launch reports a damaged installation instead of dying again.
  env_.defaults->setObject(kCoreDataFailureKey, true);
  const fs::path file = modelPath();
  if (env_.onModelLoad) env_.onModelLoad(file);
  std::string error;
  model_ = ManagedObjectModel::load(file, error);
  // Cleared whether or not the load succeeded. It stays set only when the process dies between the
  // two writes.
  env_.defaults->setObject(kCoreDataFailureKey, false);
  if (!model_) HXLogError("Cannot load the overlay data model: {}", error);
  return model_;
}

std::shared_ptr<PersistentStoreCoordinator> HXOverlayStore::persistentStoreCoordinator() {
  if (coordinator_) return coordinator_;
  const fs::path file = storePath();
  std::error_code ec;
  // Errors from creating the folder are ignored here. A missing folder then shows up as a failure
  // of create below.
  if (!fs::exists(file.parent_path(), ec)) fs::create_directories(file.parent_path(), ec);
  auto model = managedObjectModel();
  if (!model) {
    // Without a model the store cannot be judged, so it is left alone.
    HXLogError("Failed to create managedObjectModel for persistent store");
    return nullptr;
  }
  PersistentStoreCoordinator::Error error;
  coordinator_ = PersistentStoreCoordinator::create(model, file, error);
  if (coordinator_) return coordinator_;
  // Only an incompatible store is moved. Any other open failure returns null and leaves the file
  // untouched, so the next call opens the same file again.
  if (!error.incompatible) {
    HXLogError("persistent store error: {}", error.description);
    HXLogError("Persistent store left in place at {}; it is opened again on the next attempt",
               file.string());
    return nullptr;
  }
  HXLogError("Current managedObjectModel is not compatible with persistent store.");
  HXLogError("persistent store error: {}", error.description);
  // Kept aside rather than deleted: the library can still be recovered from it.
  if (const auto aside = setStoreAside())
    HXLogError("Incompatible persistent store moved aside to {}", aside->string());
  // Returns null even after a successful move. Because coordinator_ stays empty, the next call
  // creates a new store at the original path.
  return nullptr;
}

std::optional<fs::path> HXOverlayStore::setStoreAside() {
  // Renaming files under an open coordinator would take them from under it, so the method refuses.
  if (coordinator_) return std::nullopt;  // open: not ours to move
  const fs::path file = storePath();
  const std::string stamp = utcStamp(env_.now());
  fs::path target = file.string() + ".damaged-" + stamp;
  // Picks a name that neither the store nor any of its side files uses yet. If
  // "Overlay.sqlite.damaged-<stamp>" or one of its suffixed forms exists, the loop tries "-2",
  // then "-3", and so on.
  for (int n = 2; anyExists(target); ++n)
    target = file.string() + ".damaged-" + stamp + "-" + std::to_string(n);
  std::error_code ec;
  // Side files are moved before the database, each to the target name plus the same suffix. The
  // first rename that fails stops the method and returns nothing.
  for (const char* suffix : kSideFileSuffixes) {
    const fs::path side = file.string() + suffix;
    if (!fs::exists(side, ec)) continue;
    fs::rename(side, target.string() + suffix, ec);
    if (ec) {
      HXLogError("Failed to move incompatible persistent store aside: {}: {}", side.string(),
                 ec.message());
      return std::nullopt;
    }
  }
  // A missing database is not an error. Only its side files, if any, are moved, and the target is
  // still returned.
  if (fs::exists(file, ec)) {
    fs::rename(file, target, ec);
    if (ec) {
      HXLogError("Failed to move incompatible persistent store aside: {}: {}", file.string(),
                 ec.message());
      return std::nullopt;
    }
  }
  return target;
}

std::shared_ptr<ManagedObjectContext> HXOverlayStore::managedObjectContext() {
  if (context_) return context_;
  auto coordinator = persistentStoreCoordinator();
  // With no coordinator, context_ stays null and the next call tries the whole chain again.
  if (coordinator) context_ = std::make_shared<ManagedObjectContext>(std::move(coordinator));
  return context_;
}

bool HXOverlayStore::saveObjectContext() {
  // Having nothing to save counts as success. Only a save that was attempted and failed returns
  // false.
  if (!context_ || !context_->hasChanges()) return true;
  std::string error;
  if (context_->save(error)) return true;
  HXLogError("Error saving Managed Object Context [{}]: {}", CallStack::symbols(), error);
  return false;
}
