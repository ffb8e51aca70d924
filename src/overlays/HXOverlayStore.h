// The overlay library's store stack, owned by the application delegate: the data model,
// the coordinator with "Overlay.sqlite" open and the one context the library works in.
// Each is made on first use and kept; after a failure the next call tries again.
// Owner thread: the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ManagedObjectContext;
class ManagedObjectModel;
class PersistentStoreCoordinator;
class UserDefaults;

class HXOverlayStore {
 public:
  struct Environment {
    std::filesystem::path applicationSupportPath;       // empty: HXUtils::applicationSupportPath()
    UserDefaults* defaults = nullptr;                   // UserDefaults::standardUserDefaults()
    std::optional<std::filesystem::path> resourcesDir;  // "resources" beside the executable
    // Runs inside the model load, while "CoreDataFailure" is set (tests stand in for a
    // load that kills the process).
    std::function<void(const std::filesystem::path& modelFile)> onModelLoad;
    // Time stamp of a damaged store set aside; empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> now;
  };

  static constexpr const char* kCoreDataFailureKey = "CoreDataFailure";
  static constexpr const char* kStoreFileName = "Overlay.sqlite";
  static constexpr const char* kStoresFolderName = "stores";
  static constexpr const char* kModelFileName = "Overlay.model.json";

  HXOverlayStore();
  explicit HXOverlayStore(Environment environment);
  ~HXOverlayStore();
  HXOverlayStore(const HXOverlayStore&) = delete;
  HXOverlayStore& operator=(const HXOverlayStore&) = delete;

  // The model; null when its resource cannot be loaded.
  std::shared_ptr<const ManagedObjectModel> managedObjectModel();
  // The coordinator with the store open and migrated; null when it cannot be opened. A
  // store that cannot serve the model is moved aside (see setStoreAside) so that the
  // next attempt starts an empty one; any other failure leaves the file as it is.
  std::shared_ptr<PersistentStoreCoordinator> persistentStoreCoordinator();
  // The context on the coordinator; null while there is none.
  std::shared_ptr<ManagedObjectContext> managedObjectContext();
  // Saves the context when it has changes; a failure is logged with the call stack and
  // the changes stay. Answers false only for a failed save.
  bool saveObjectContext();

  std::filesystem::path storePath() const;
  std::filesystem::path modelPath() const;
  // Renames the store and its side files to "Overlay.sqlite.damaged-<UTC
  // yyyyMMdd-HHmmss>" (plus "-wal", "-shm", "-journal"); answers the new store path, or
  // nothing when a file could not be moved (the store then stays where it was) or the
  // store is open.
  std::optional<std::filesystem::path> setStoreAside();

 private:
  Environment env_;
  std::shared_ptr<const ManagedObjectModel> model_;
  std::shared_ptr<PersistentStoreCoordinator> coordinator_;
  std::shared_ptr<ManagedObjectContext> context_;
};
