// The update check: reads the appcast feed (an RSS document whose items carry the
// version and download address of each release) from the address in the settings,
// and tells the operator when a newer version than this one is out. It only notifies:
// nothing is downloaded or installed. checkNow blocks (any thread but the main one);
// checkForUpdates runs it on a background queue and answers on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DispatchQueue;
class UserDefaults;

class HXSoftwareUpdater {
 public:
  // The feed's address (http or https); no check while it is empty.
  static constexpr const char* kFeedURLKey = "HXSoftwareUpdateFeedURL";
  static constexpr std::size_t kMaxFeedBytes = 2 * 1024 * 1024;

  struct Item {
    std::string title;
    std::string version;       // the build version compared with ours
    std::string shortVersion;  // the version shown to the operator
    std::string downloadURL;   // the release's page or package: shown, never fetched
    std::string releaseNotesURL;
    std::string signature;     // the feed's signature of the package, if any
    int64_t length = 0;
  };

  struct Result {
    bool loaded = false;          // the feed was read and parsed
    std::optional<Item> update;   // the newest item newer than ours
    std::string error;            // why the check failed
  };

  struct Environment {
    UserDefaults* defaults = nullptr;  // the standard user defaults
    std::string currentVersion;        // this build's version
    // Main queue: the check's outcome; `userInitiated` for the menu's check.
    std::function<void(const Result& result, bool userInitiated)> finished;
    std::shared_ptr<DispatchQueue> workQueue;  // a utility global queue
    std::shared_ptr<DispatchQueue> replyQueue;  // the main queue
    long timeoutSec = 20;
  };

  explicit HXSoftwareUpdater(Environment environment);

  // Items of the feed in document order; an empty list and `error` for a document that
  // is not an appcast. Items without a version or download address are skipped.
  static std::vector<Item> parseAppcast(const std::string& xml, std::string* error = nullptr);
  // Dotted versions compared number by number ("1.10" after "1.9"); -1, 0 or 1.
  static int compareVersions(const std::string& a, const std::string& b);
  // The newest item newer than `current`, if any.
  static std::optional<Item> newestUpdate(const std::vector<Item>& items, const std::string& current);
  static bool isWebAddress(const std::string& url);

  Result checkNow() const;
  // `finished` runs on the reply queue; it must stay valid until then.
  void checkForUpdates(bool userInitiated);

 private:
  std::string feedURL() const;
  static Result check(const std::string& feed, const std::string& currentVersion, long timeoutSec);

  Environment env_;
};
