// The helper programs that do not ship with the application: the known versions, the
// once-per-launch comparison with the helper host's versions file, and the verified
// download of a helper's zip archive (retried, checked against the SHA-256 the versions
// file gives, unpacked only when every entry stays inside the extras folder). Any
// thread; the check and the downloads run on background queues.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Mutex.h"

class HXExtraUtil;
class UserDefaults;

class HXExtrasManager {
 public:
  static constexpr const char* kVersionsPath = "Extras/OSX/versions-release.json";
  static constexpr const char* kVersionsCacheKey = "com.corvanetech.stv.extras";
  // The helper file host ("https://host"), a setting.
  static constexpr const char* kHelperHostKey = "com.corvanetech.Strevio.HelperHost";
  // SHA-256 (hexadecimal) of each executable installed from a verified archive.
  static constexpr const char* kInstalledKey = "com.corvanetech.stv.extras.installed";

  struct Options {
    UserDefaults* defaults = nullptr;  // UserDefaults::standardUserDefaults()
    std::string extrasFolder;          // HXUtils::userExtrasPath()
    std::string tempFolder;            // HXUtils::userTempPath()
    std::string host;                  // empty: the kHelperHostKey setting
    // Schemes a download address may use.
    std::vector<std::string> allowedSchemes = {"https"};
  };

  static HXExtrasManager& sharedManager();
  static std::unique_ptr<HXExtrasManager> create(Options options);
  ~HXExtrasManager();
  HXExtrasManager(const HXExtrasManager&) = delete;
  HXExtrasManager& operator=(const HXExtrasManager&) = delete;

  // The installed (accepted) version of a helper, or in `source`; "0.0.0" when none.
  std::string version(const std::string& name) const;
  static std::string version(const std::string& name, const nlohmann::json& source);
  // The "path" of the helper's entry in the accepted versions; empty when none.
  std::string downloadPath(const std::string& name) const;
  // The "sha256" of the helper's entry in the accepted versions; empty when none.
  std::string checksum(const std::string& name) const;
  nlohmann::json versions() const;

  // Reads the host's versions file: the new dictionary when it differs from the
  // accepted one, nullopt when up to date or unreadable. Blocks the calling thread.
  std::optional<nlohmann::json> fetchVersions();
  // The whole check on a background queue: fetch, accept a new dictionary, then bring
  // every registered helper up to date. `done` runs when it has finished.
  void versionCheck(std::function<void()> done = nullptr);
  // Accepts `newVersions` (when given) and brings every registered helper up to date;
  // the check's completion, on the calling thread.
  void updateHelpers(const std::optional<nlohmann::json>& newVersions);
  void registerHelper(std::shared_ptr<HXExtraUtil> helper);

  // Downloads `source` (an address, or a path on the helper host) with up to `retries`
  // further attempts, checks it against `sha256` and unpacks it into `destination`;
  // true when all of that succeeded. Blocks the calling thread.
  bool download(const std::string& source, const std::string& destination, int retries, const std::string& sha256);

  UserDefaults& defaults() const;
  std::string extrasFolder() const;
  std::string host() const;

 private:
  explicit HXExtrasManager(Options options);
  void start();
  std::optional<std::string> addressFor(const std::string& source) const;

  Options options_;
  mutable Mutex mutex_;
  nlohmann::json versions_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<HXExtraUtil>> helpers_ GUARDED_BY(mutex_);
};
